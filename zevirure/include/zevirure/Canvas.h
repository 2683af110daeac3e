// The off-screen surface of one skinned top-level window: a memory DC with a
// top-down 32-bit DIB section, the clip stack of the painters, and the copy of
// the finished area to the window. UI thread only.
#pragma once

#include "win/gdi.h"

// The render core asks for a new render target (device lost).
#ifndef D2DERR_RECREATE_TARGET
#define D2DERR_RECREATE_TARGET ((HRESULT)0x8899000CL)
#endif

namespace zevirure {

// A reference-counted holder of one HDC. Deleted when the last reference goes.
class CGdiCompatibleDC {
 public:
  CGdiCompatibleDC(HDC hDC, void* pOwner) : m_nRef(1), m_hDC(hDC), m_pOwner(pOwner) {}
  virtual ~CGdiCompatibleDC() = default;
  virtual HDC GetHDC() { return m_hDC; }
  void AddRef() { ++m_nRef; }
  void Release() {
    if (--m_nRef == 0) delete this;
  }
  void* GetOwner() const { return m_pOwner; }

 protected:
  long m_nRef;
  HDC m_hDC;
  void* m_pOwner;
};

// An HDC borrowed from the hardware render core for a render target; handed
// back on destruction. Never made while the hardware flag is off.
class CHardwareDC : public CGdiCompatibleDC {
 public:
  CHardwareDC(HDC hDC, void* pRenderTarget) : CGdiCompatibleDC(hDC, pRenderTarget) {}
  ~CHardwareDC() override = default;
};

// A value handle holding one reference on a CGdiCompatibleDC. Must not
// outlive its canvas.
class CCanvasDC {
 public:
  explicit CCanvasDC(CGdiCompatibleDC* pDC = nullptr) : m_pDC(pDC) {}
  CCanvasDC(const CCanvasDC& o) : m_pDC(o.m_pDC) {
    if (m_pDC) m_pDC->AddRef();
  }
  CCanvasDC& operator=(const CCanvasDC& o) {
    if (o.m_pDC) o.m_pDC->AddRef();
    if (m_pDC) m_pDC->Release();
    m_pDC = o.m_pDC;
    return *this;
  }
  virtual ~CCanvasDC() {
    if (m_pDC) m_pDC->Release();
  }
  virtual HDC GetHDC() const { return m_pDC ? m_pDC->GetHDC() : nullptr; }

 private:
  CGdiCompatibleDC* m_pDC;
};

class CCanvas {
 public:
  explicit CCanvas(HWND hWnd = nullptr);
  ~CCanvas();
  CCanvas(const CCanvas&) = delete;
  CCanvas& operator=(const CCanvas&) = delete;

  void OnSize(int nWidth, int nHeight);
  // Recreates the memory surface for the rectangle; 0 (and an empty surface) on failure.
  BOOL Resize(const RECT* pRect);

  CCanvasDC GetDC();
  void PushClip(const RECT* pRect);
  void PopClip();
  // Copies the paint rectangle to the target at the same coordinates.
  BOOL Present(HDC hTarget);

  // Hardware drawing of one paint through the render core. This system has no
  // render core, so a hardware window never gets this far (its host falls
  // back to GDI when it is created); should one try, BeginHardwareDraw draws
  // nothing and EndHardwareDraw reports a lost target, which the host logs
  // and answers with RecreateHardwareTarget.
  HRESULT BeginHardwareDraw(HDC hdcTarget, const RECT* pPaint);
  HRESULT EndHardwareDraw();
  void RecreateHardwareTarget();
  int GetRecreateCountForTesting() const { return m_nRecreateCount; }

  void SetPaintRect(const RECT* pRect) { m_rcPaint = *pRect; }
  const RECT& GetPaintRect() const { return m_rcPaint; }
  // An owner-supplied HDC used instead of the memory surface (null: none).
  void SetAltDC(HDC hDC) { m_hAltDC = hDC; }
  BOOL IsHardware() const { return m_bHardware; }
  // The window served and whether it paints in hardware mode (told by the
  // host when its window is created).
  void SetWindow(HWND hWnd, BOOL bHardware) {
    m_hWnd = hWnd;
    m_bHardware = bHardware;
  }
  HWND GetHWnd() const { return m_hWnd; }
  HDC GetMemDC() const { return m_hMemDC; }
  HBITMAP GetBitmap() const { return m_hBitmap; }
  BYTE* GetBits() const { return m_pBits; }
  const RECT& GetSurfaceRect() const { return m_rcSurface; }

 private:
  void ReleaseSurface();

  HWND m_hWnd;
  HDC m_hMemDC;
  HBITMAP m_hBitmap;
  HGDIOBJ m_hOldBitmap;
  BYTE* m_pBits;
  RECT m_rcSurface;
  HDC m_hAltDC;
  // Hardware mode (render target, bitmap and device of the render core) is
  // never entered: the skin manager's hardware flag stays clear.
  BOOL m_bHardware;
  RECT m_rcPaint;
  HRGN m_hSavedClip;
  BOOL m_bClipPushed;
  int m_nRecreateCount = 0;
};

}  // namespace zevirure
