// The drawing interface every control paints through. Colours are 0xAARRGGBB.
// Each renderer class has one instance per process, made on first use and
// never replaced; all of them run on the UI thread only (they share scratch
// surfaces that grow to the largest request and are reused).
#pragma once

#include "win/gdi.h"

namespace zevirure {

// Only declared here: every slot takes the canvas and the image by pointer, so neither class's
// definition is needed in this header.
class CCanvas;
class CSkinImage;

// Placement flags of DrawImageCell.
enum : UINT {
  // The placement values are distinct bits meant to be ORed together; for example, IMAGE_HCENTER |
  // IMAGE_VCENTER is 0x05 and IMAGE_RIGHT | IMAGE_BOTTOM is 0x0A.
  IMAGE_HCENTER = 0x01,
  IMAGE_RIGHT = 0x02,
  IMAGE_VCENTER = 0x04,
  IMAGE_BOTTOM = 0x08,
  // IMAGE_FILL is 0x10, a bit apart from the four alignment bits 0x01 to 0x08, so uFlags &
  // IMAGE_FILL tests it on its own.
  IMAGE_FILL = 0x10,
};

// An abstract interface of seventeen pure virtual slots numbered 0 to 16; a caller holding a
// CDrawRender pointer reaches whichever renderer ChooseRender picked without knowing its class.
class CDrawRender {
 public:
  // Slot order is part of the interface.
  virtual void FillRect(CCanvas* pCanvas, const RECT* pRect, DWORD dwColor) = 0;                    // 0
  // Takes two colours in the 0xAARRGGBB form; unlike FillRect, this slot returns a BOOL result.
  virtual BOOL FillGradient(CCanvas* pCanvas, const RECT* pRect, DWORD dwTop, DWORD dwBottom) = 0;  // 1
  // Takes four separate ints instead of a RECT pointer, unlike FillRect, so callers pass the
  // coordinates by value.
  virtual void DrawRectangle(CCanvas* pCanvas, int l, int t, int r, int b, DWORD dwColor) = 0;      // 2
  // dwColor comes before the font and the rectangle here, the reverse of FillRect's order, so
  // check argument order against this declaration.
  virtual BOOL DrawText(CCanvas* pCanvas, DWORD dwColor, HFONT hFont, const RECT* pRect, LPCWSTR pszText, int nLength,
                        UINT uFormat) = 0;  // 3
  // Has no separate length as DrawText does: the parameter after pszText is nIgnored, and the
  // shadow offset follows as nShadowX and nShadowY before uFormat.
  virtual BOOL DrawShadowText(CCanvas* pCanvas, DWORD dwColor, HFONT hFont, const RECT* pRect, LPCWSTR pszText,
                              int nIgnored, int nShadowX, int nShadowY, UINT uFormat) = 0;          // 4
  // The only slot without a canvas: it takes an HWND instead and reports through the SIZE that
  // pSize points to.
  virtual BOOL MeasureText(LPCWSTR pszText, int nLength, HFONT hFont, HWND hWnd, SIZE* pSize) = 0;  // 5
  // The position and size are given separately as x, y, cx and cy rather than as a RECT.
  virtual BOOL DrawIcon(CCanvas* pCanvas, HICON hIcon, int x, int y, int cx, int cy) = 0;           // 6
  // The widest slot: it takes a source rectangle xSrc, ySrc, cxSrc, cySrc and a destination
  // rectangle xDst, yDst, cxDst, cyDst, with alpha as a BYTE from 0 to 255.
  virtual BOOL DrawImagePart(CCanvas* pCanvas, CSkinImage* pImage, int xDst, int yDst, int cxDst, int cyDst, int xSrc,
                             int ySrc, int cxSrc, int cySrc, BYTE alpha) = 0;  // 7
  // nRow and nCol choose the cell; uFlags combines the placement bits above, such as IMAGE_HCENTER
  // | IMAGE_BOTTOM, which is 0x09.
  virtual BOOL DrawImageCell(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int nRow, int nCol, UINT uFlags,
                             BYTE alpha) = 0;                                                                   // 8
  virtual BOOL DrawImageAt(CCanvas* pCanvas, CSkinImage* pImage, int x, int y) = 0;                             // 9
  virtual BOOL DrawImageAtAlpha(CCanvas* pCanvas, CSkinImage* pImage, int x, int y, BYTE alpha) = 0;            // 10
  virtual BOOL DrawImageStretch(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect) = 0;                   // 11
  virtual BOOL DrawImageStretchAlpha(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, BYTE alpha) = 0;  // 12
  virtual BOOL DrawImageRotate(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int nAngle,
                               BYTE alpha) = 0;  // 13
  // Takes a second RECT, pMargins, besides the target rectangle, and the same nRow and nCol cell
  // choice as DrawImageCell.
  virtual BOOL DrawImageNineGrid(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, const RECT* pMargins,
                                 int nRow, int nCol, BYTE alpha) = 0;  // 14
  // nEdge is a non-const int reference, so an implementation may write a value back to the caller;
  // the final BYTE is nIgnored where other slots take alpha.
  virtual BOOL DrawImageThreePart(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int& nEdge, int nRow,
                                  int nCol, BYTE nIgnored) = 0;  // 15
  // nOffsetX is the one extra int here beyond the row, column and alpha of the other cell slots.
  virtual BOOL DrawImageTile(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int nRow, int nCol, int nOffsetX,
                             BYTE alpha) = 0;  // 16
  // Virtual, so a renderer deleted through a CDrawRender pointer runs its own destructor; it has
  // no slot number.
  virtual ~CDrawRender() = default;
};

// Plain GDI drawing (windows that are not layered).
class CDrawRenderGdi : public CDrawRender {
 public:
  // The constructor is private, so this static accessor is the only way to obtain a
  // CDrawRenderGdi.
  static CDrawRenderGdi* GetInstance();
  // CDrawRender:
  void FillRect(CCanvas* pCanvas, const RECT* pRect, DWORD dwColor) override;
  // Together with FillRect above, every one of the seventeen slots is overridden, so this class
  // can be instantiated.
  BOOL FillGradient(CCanvas* pCanvas, const RECT* pRect, DWORD dwTop, DWORD dwBottom) override;
  void DrawRectangle(CCanvas* pCanvas, int l, int t, int r, int b, DWORD dwColor) override;
  BOOL DrawText(CCanvas* pCanvas, DWORD dwColor, HFONT hFont, const RECT* pRect, LPCWSTR pszText, int nLength,
                UINT uFormat) override;
  BOOL DrawShadowText(CCanvas* pCanvas, DWORD dwColor, HFONT hFont, const RECT* pRect, LPCWSTR pszText, int nIgnored,
                      int nShadowX, int nShadowY, UINT uFormat) override;
  BOOL MeasureText(LPCWSTR pszText, int nLength, HFONT hFont, HWND hWnd, SIZE* pSize) override;
  BOOL DrawIcon(CCanvas* pCanvas, HICON hIcon, int x, int y, int cx, int cy) override;
  BOOL DrawImagePart(CCanvas* pCanvas, CSkinImage* pImage, int xDst, int yDst, int cxDst, int cyDst, int xSrc, int ySrc,
                     int cxSrc, int cySrc, BYTE alpha) override;
  BOOL DrawImageCell(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int nRow, int nCol, UINT uFlags,
                     BYTE alpha) override;
  BOOL DrawImageAt(CCanvas* pCanvas, CSkinImage* pImage, int x, int y) override;
  BOOL DrawImageAtAlpha(CCanvas* pCanvas, CSkinImage* pImage, int x, int y, BYTE alpha) override;
  BOOL DrawImageStretch(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect) override;
  BOOL DrawImageStretchAlpha(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, BYTE alpha) override;
  BOOL DrawImageRotate(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int nAngle, BYTE alpha) override;
  BOOL DrawImageNineGrid(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, const RECT* pMargins, int nRow,
                         int nCol, BYTE alpha) override;
  BOOL DrawImageThreePart(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int& nEdge, int nRow, int nCol,
                          BYTE nIgnored) override;
  BOOL DrawImageTile(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int nRow, int nCol, int nOffsetX,
                     BYTE alpha) override;

 private:
  CDrawRenderGdi() = default;
};

// Adds no member and overrides no slot, so it stays abstract and cannot be created on its own;
// CDrawRenderGdiLayered2 derives from it.
class CDrawRenderGdiLayered : public CDrawRender {};

// For layered windows: its own outline, text and icon; images through CDrawRenderGdi.
class CDrawRenderGdiLayered2 : public CDrawRenderGdiLayered {
 public:
  // This is the same single-instance accessor as CDrawRenderGdi::GetInstance; the constructor
  // below is private too.
  static CDrawRenderGdiLayered2* GetInstance();
  // CDrawRender:
  void FillRect(CCanvas* pCanvas, const RECT* pRect, DWORD dwColor) override;
  // All seventeen slots are overridden again here, which satisfies every pure declaration
  // inherited through the abstract middle class.
  BOOL FillGradient(CCanvas* pCanvas, const RECT* pRect, DWORD dwTop, DWORD dwBottom) override;
  void DrawRectangle(CCanvas* pCanvas, int l, int t, int r, int b, DWORD dwColor) override;
  BOOL DrawText(CCanvas* pCanvas, DWORD dwColor, HFONT hFont, const RECT* pRect, LPCWSTR pszText, int nLength,
                UINT uFormat) override;
  BOOL DrawShadowText(CCanvas* pCanvas, DWORD dwColor, HFONT hFont, const RECT* pRect, LPCWSTR pszText, int nIgnored,
                      int nShadowX, int nShadowY, UINT uFormat) override;
  BOOL MeasureText(LPCWSTR pszText, int nLength, HFONT hFont, HWND hWnd, SIZE* pSize) override;
  BOOL DrawIcon(CCanvas* pCanvas, HICON hIcon, int x, int y, int cx, int cy) override;
  BOOL DrawImagePart(CCanvas* pCanvas, CSkinImage* pImage, int xDst, int yDst, int cxDst, int cyDst, int xSrc, int ySrc,
                     int cxSrc, int cySrc, BYTE alpha) override;
  BOOL DrawImageCell(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int nRow, int nCol, UINT uFlags,
                     BYTE alpha) override;
  BOOL DrawImageAt(CCanvas* pCanvas, CSkinImage* pImage, int x, int y) override;
  BOOL DrawImageAtAlpha(CCanvas* pCanvas, CSkinImage* pImage, int x, int y, BYTE alpha) override;
  BOOL DrawImageStretch(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect) override;
  BOOL DrawImageStretchAlpha(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, BYTE alpha) override;
  BOOL DrawImageRotate(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int nAngle, BYTE alpha) override;
  BOOL DrawImageNineGrid(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, const RECT* pMargins, int nRow,
                         int nCol, BYTE alpha) override;
  BOOL DrawImageThreePart(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int& nEdge, int nRow, int nCol,
                          BYTE nIgnored) override;
  BOOL DrawImageTile(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int nRow, int nCol, int nOffsetX,
                     BYTE alpha) override;

 private:
  CDrawRenderGdiLayered2() = default;
};

// Hardware rendering through the outside render core "ZeviRureCore.dll". The
// core is not part of this system: Init fails (logged once) and every slot
// draws nothing.
class CDrawRenderD2D : public CDrawRender {
 public:
  // The constructor is private again; the one instance also holds the core's load state, so every
  // caller shares the outcome of Init.
  static CDrawRenderD2D* GetInstance();
  // Loads the core on first call; the outcome is remembered.
  BOOL Init();
  // Returns m_pDevice as stored: an untyped pointer, initialised to null.
  void* GetDevice() const { return m_pDevice; }
  // CDrawRender:
  void FillRect(CCanvas* pCanvas, const RECT* pRect, DWORD dwColor) override;
  BOOL FillGradient(CCanvas* pCanvas, const RECT* pRect, DWORD dwTop, DWORD dwBottom) override;
  void DrawRectangle(CCanvas* pCanvas, int l, int t, int r, int b, DWORD dwColor) override;
  BOOL DrawText(CCanvas* pCanvas, DWORD dwColor, HFONT hFont, const RECT* pRect, LPCWSTR pszText, int nLength,
                UINT uFormat) override;
  BOOL DrawShadowText(CCanvas* pCanvas, DWORD dwColor, HFONT hFont, const RECT* pRect, LPCWSTR pszText, int nIgnored,
                      int nShadowX, int nShadowY, UINT uFormat) override;
  BOOL MeasureText(LPCWSTR pszText, int nLength, HFONT hFont, HWND hWnd, SIZE* pSize) override;
  BOOL DrawIcon(CCanvas* pCanvas, HICON hIcon, int x, int y, int cx, int cy) override;
  BOOL DrawImagePart(CCanvas* pCanvas, CSkinImage* pImage, int xDst, int yDst, int cxDst, int cyDst, int xSrc, int ySrc,
                     int cxSrc, int cySrc, BYTE alpha) override;
  BOOL DrawImageCell(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int nRow, int nCol, UINT uFlags,
                     BYTE alpha) override;
  BOOL DrawImageAt(CCanvas* pCanvas, CSkinImage* pImage, int x, int y) override;
  BOOL DrawImageAtAlpha(CCanvas* pCanvas, CSkinImage* pImage, int x, int y, BYTE alpha) override;
  BOOL DrawImageStretch(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect) override;
  BOOL DrawImageStretchAlpha(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, BYTE alpha) override;
  BOOL DrawImageRotate(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int nAngle, BYTE alpha) override;
  BOOL DrawImageNineGrid(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, const RECT* pMargins, int nRow,
                         int nCol, BYTE alpha) override;
  BOOL DrawImageThreePart(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int& nEdge, int nRow, int nCol,
                          BYTE nIgnored) override;
  BOOL DrawImageTile(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int nRow, int nCol, int nOffsetX,
                     BYTE alpha) override;

 private:
  CDrawRenderD2D() = default;
  int m_nInitState = -1;  // -1 not tried, 0 failed, 1 ready
  // The handle of the loaded core module, set to null at construction like the two pointers after
  // it.
  HMODULE m_hCore = nullptr;
  void* m_pCore = nullptr;
  // Exposed through GetDevice; void* keeps the core's own types out of this header.
  void* m_pDevice = nullptr;
};

// The renderer a top-level window uses: hardware when the skin manager's flag
// is set, the layered renderer for layered windows, else plain GDI.
CDrawRender* ChooseRender(BOOL bHardware, BOOL bLayered);

}  // namespace zevirure
