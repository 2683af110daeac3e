/*
 * Owns an off-screen top-down 32-bit DIB section selected into a memory DC; drawing reaches it
 * through GetDC, and Present copies it into a target DC. Resize rebuilds the surface for a
 * rectangle and ReleaseSurface tears it down. PushClip and PopClip narrow the DC's clip and then
 * restore it, keeping only one saved region, so a second push replaces the region saved by the
 * first. The hardware entry points only record the paint rectangle or report failure.
 */
#include "zevirure/Canvas.h"

#include "Dib.h"
#include "ZvLog.h"

namespace zevirure {

CCanvas::CCanvas(HWND hWnd)
    : m_hWnd(hWnd),
      m_hMemDC(nullptr),
      m_hBitmap(nullptr),
      m_hOldBitmap(nullptr),
      m_pBits(nullptr),
      m_rcSurface{0, 0, 0, 0},
      m_hAltDC(nullptr),
      m_bHardware(FALSE),
      m_rcPaint{0, 0, 0, 0},
      m_hSavedClip(nullptr),
      m_bClipPushed(FALSE) {}

CCanvas::~CCanvas() {
  if (m_hSavedClip) DeleteObject(m_hSavedClip);
  ReleaseSurface();
}

void CCanvas::ReleaseSurface() {
  if (m_hMemDC) {
    // GDI cannot delete a bitmap that is still selected into a DC, so the DC's original bitmap
    // goes back in before the DC is deleted.
    if (m_hOldBitmap) SelectObject(m_hMemDC, m_hOldBitmap);
    DeleteDC(m_hMemDC);
  }
  if (m_hBitmap) DeleteObject(m_hBitmap);
  m_hMemDC = nullptr;
  m_hBitmap = nullptr;
  m_hOldBitmap = nullptr;
  m_pBits = nullptr;
}

void CCanvas::OnSize(int nWidth, int nHeight) {
  ZV_LOG(4, L"Canvas.cpp", __LINE__, L"zevirure::CCanvas::OnSize", L"OnSize(), w=%d, h=%d", nWidth, nHeight);
  // Hardware mode would recreate the core's bitmap and render target here; the
  // hardware flag is never set in this system.
}

// The paint rectangle is kept even though this fails, because Present copies exactly that area.
HRESULT CCanvas::BeginHardwareDraw(HDC, const RECT* pPaint) {
  if (pPaint) m_rcPaint = *pPaint;
  // No render target without the render core.
  return E_FAIL;
}

HRESULT CCanvas::EndHardwareDraw() { return D2DERR_RECREATE_TARGET; }

void CCanvas::RecreateHardwareTarget() {
  // The core's render target and bitmap would be released and made again for
  // the window here.
  ++m_nRecreateCount;
}

BOOL CCanvas::Resize(const RECT* pRect) {
  // The old surface is dropped first, so after any failed resize GetDC returns an empty wrapper.
  ReleaseSurface();
  if (!pRect) return FALSE;
  m_rcSurface = *pRect;
  int w = pRect->right - pRect->left, h = pRect->bottom - pRect->top;
  // A zero-sized rectangle such as (10, 10, 10, 50) gives w = 0 and returns FALSE, with
  // m_rcSurface already updated.
  if (w <= 0 || h <= 0) return FALSE;
  void* pBits = nullptr;
  HBITMAP hbm = CreateTopDownDib(w, h, &pBits);
  if (!hbm) return FALSE;
  HDC hdc = CreateCompatibleDC(nullptr);
  if (!hdc) {
    DeleteObject(hbm);
    return FALSE;
  }
  m_hBitmap = hbm;
  m_hMemDC = hdc;
  m_pBits = static_cast<BYTE*>(pBits);
  m_hOldBitmap = SelectObject(hdc, hbm);
  return TRUE;
}

CCanvasDC CCanvas::GetDC() {
  // An alternate DC, when set, takes precedence over the memory surface.
  HDC h = m_hAltDC ? m_hAltDC : m_hMemDC;
  if (!h) return CCanvasDC();
  return CCanvasDC(new CGdiCompatibleDC(h, this));
}

void CCanvas::PushClip(const RECT* pRect) {
  if (!pRect) return;
  CCanvasDC dc = GetDC();
  HDC hdc = dc.GetHDC();
  if (!hdc) return;
  if (m_hSavedClip) {
    DeleteObject(m_hSavedClip);
    m_hSavedClip = nullptr;
  }
  HRGN saved = CreateRectRgn(0, 0, 0, 0);
  // GetClipRgn returns 1 only when the DC has a clip region; otherwise m_hSavedClip stays null and
  // PopClip later selects null, which removes clipping entirely.
  if (GetClipRgn(hdc, saved) == 1) {
    m_hSavedClip = saved;
  } else {
    DeleteObject(saved);
  }
  HRGN r = CreateRectRgnIndirect(pRect);
  ExtSelectClipRgn(hdc, r, RGN_AND);
  DeleteObject(r);
  m_bClipPushed = TRUE;
}

void CCanvas::PopClip() {
  CCanvasDC dc = GetDC();
  HDC hdc = dc.GetHDC();
  if (hdc) SelectClipRgn(hdc, m_hSavedClip);
  if (m_hSavedClip) DeleteObject(m_hSavedClip);
  m_hSavedClip = nullptr;
  m_bClipPushed = FALSE;
}

BOOL CCanvas::Present(HDC hTarget) {
  CCanvasDC dc = GetDC();
  HDC hdc = dc.GetHDC();
  if (!hdc || !hTarget) return FALSE;
  // The same rectangle is used as source and destination, so surface and target share one
  // coordinate space.
  return BitBlt(hTarget, m_rcPaint.left, m_rcPaint.top, m_rcPaint.right - m_rcPaint.left,
                m_rcPaint.bottom - m_rcPaint.top, hdc, m_rcPaint.left, m_rcPaint.top, SRCCOPY);
}

}  // namespace zevirure
