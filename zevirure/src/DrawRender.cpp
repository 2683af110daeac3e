/*
 * Provides three renderers selected by ChooseRender: plain GDI, layered GDI and a hardware
 * renderer that loads an external core and otherwise draws nothing. The GDI paths draw shapes,
 * text and icons into a shared scratch DIB, rewrite its alpha bytes so drawn and untouched pixels
 * can be told apart, and then AlphaBlend or BitBlt the result onto the canvas DC. Images are
 * blended from a memory DC that temporarily holds the image's bitmap. The layered renderer keeps
 * colour alpha for outlines, leaves the canvas DC's background mode alone, draws icons itself and
 * hands every image call to the plain renderer. The scratch surfaces, the saved-pixel buffer and
 * the measuring DC are function statics shared by every call.
 */
#include "zevirure/DrawRender.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Dib.h"
#include "ZvLog.h"
#include "win/com.h"
#include "win/gdiplus.h"
#include "win/kernel.h"
#include "zevirure/Canvas.h"
#include "zevirure/SkinImage.h"

namespace zevirure {
namespace {

typedef BOOL (*PFN_AlphaBlend)(HDC, int, int, int, int, HDC, int, int, int, int, BLENDFUNCTION);
typedef BOOL (*PFN_GradientFill)(HDC, PTRIVERTEX, ULONG, PVOID, ULONG, ULONG);
typedef int (*PFN_DrawShadowText)(HDC, LPCWSTR, UINT, RECT*, DWORD, COLORREF, COLORREF, int, int);

// The msimg32 and comctl32 entry points, looked up once by name.
struct Imports {
  PFN_AlphaBlend pAlphaBlend = nullptr;
  PFN_GradientFill pGradientFill = nullptr;
  PFN_DrawShadowText pDrawShadowText = nullptr;
};

// Built once, on first use. GradientFill has no direct fallback and may stay null, in which case
// GradientImpl paints its own bands.
const Imports& Api() {
  static Imports s = [] {
    Imports i;
    P2WRegisterGdiExports();
    if (HMODULE h = LoadLibraryW(L"msimg32.dll")) {
      i.pAlphaBlend = P2WFromFarProc<PFN_AlphaBlend>(GetProcAddress(h, "AlphaBlend"));
      i.pGradientFill = P2WFromFarProc<PFN_GradientFill>(GetProcAddress(h, "GradientFill"));
    }
    if (HMODULE h = LoadLibraryW(L"comctl32.dll"))
      i.pDrawShadowText = P2WFromFarProc<PFN_DrawShadowText>(GetProcAddress(h, "DrawShadowText"));
    // The layer always has them; the direct calls keep drawing working if a
    // name look-up ever fails.
    if (!i.pAlphaBlend) i.pAlphaBlend = &::AlphaBlend;
    if (!i.pDrawShadowText) i.pDrawShadowText = &::DrawShadowText;
    return i;
  }();
  return s;
}

// With AC_SRC_ALPHA the source pixels' own alpha is applied as well as the constant alpha, so
// callers prepare the source's alpha bytes before blending.
BOOL Blend(HDC hDst, int x, int y, int w, int h, HDC hSrc, int xs, int ys, int ws, int hs, BYTE alpha) {
  BLENDFUNCTION bf{AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
  return Api().pAlphaBlend(hDst, x, y, w, h, hSrc, xs, ys, ws, hs, bf);
}

// Swaps the red and blue bytes and drops alpha: 0xFF336699 becomes 0x00996633.
COLORREF ToColorRef(DWORD argb) { return ((argb & 0xFF) << 16) | (argb & 0xFF00) | ((argb >> 16) & 0xFF); }

// A top-down 32-bit DIB section in its own memory DC, grown to the largest
// request and reused, so painting does not allocate per frame.
class CScratch {
 public:
  // Null on failure. The returned DC has the system font, no clip and
  // TRANSPARENT mode; the pixels of (0, 0, w, h) are undefined.
  HDC Get(int w, int h) {
    if (w <= 0 || h <= 0) return nullptr;
    // The surface only grows: an existing 200 x 50 surface asked for 100 x 80 becomes 200 x 80.
    // Growing discards the old pixels.
    if (w > m_nW || h > m_nH) {
      int nw = std::max(w, m_nW), nh = std::max(h, m_nH);
      Free();
      void* bits = nullptr;
      m_hBmp = CreateTopDownDib(nw, nh, &bits);
      // Free has already zeroed the size, so a failed allocation is retried on the next call.
      if (!m_hBmp) return nullptr;
      m_hDC = CreateCompatibleDC(nullptr);
      if (!m_hDC) {
        DeleteObject(m_hBmp);
        m_hBmp = nullptr;
        return nullptr;
      }
      m_hOld = SelectObject(m_hDC, m_hBmp);
      m_pBits = static_cast<uint32_t*>(bits);
      m_nW = nw;
      m_nH = nh;
    }
    // The clip and background mode are reset on every call because an earlier caller may have
    // changed them.
    SelectClipRgn(m_hDC, nullptr);
    SetBkMode(m_hDC, TRANSPARENT);
    return m_hDC;
  }
  // Rows are m_nW pixels apart, the allocated width rather than the requested one: with a
  // 200-pixel-wide surface, Row(3) starts at pixel 600.
  uint32_t* Row(int y) const { return m_pBits + static_cast<ptrdiff_t>(y) * m_nW; }
  void Fill(int w, int h, uint32_t v) const {
    // Only the top-left w x h block is filled.
    for (int y = 0; y < h; ++y) std::fill_n(Row(y), w, v);
  }

 private:
  void Free() {
    if (m_hDC) {
      SelectObject(m_hDC, m_hOld);
      DeleteDC(m_hDC);
    }
    if (m_hBmp) DeleteObject(m_hBmp);
    m_hDC = nullptr;
    m_hBmp = nullptr;
    m_nW = m_nH = 0;
  }
  HDC m_hDC = nullptr;
  HBITMAP m_hBmp = nullptr;
  HGDIOBJ m_hOld = nullptr;
  uint32_t* m_pBits = nullptr;
  int m_nW = 0;
  int m_nH = 0;
};

CScratch& Surface() {
  static CScratch s;
  return s;
}
// A second scratch with its own size, separate from Surface().
CScratch& RotateSurface() {
  static CScratch s;
  return s;
}
std::vector<uint32_t>& SavedPixels() {
  static std::vector<uint32_t> v;
  return v;
}

// A memory DC with an image's bitmap selected, for blending from it.
class CImageDC {
 public:
  explicit CImageDC(CSkinImage* pImage) {
    // An empty image or one without a bitmap leaves m_hDC null, so Get() returns null and the
    // callers return FALSE.
    if (!pImage || pImage->IsEmpty()) return;
    HBITMAP hbm = pImage->GetBitmap();
    if (!hbm) return;
    // One memory DC serves every instance; each instance selects its bitmap in, and the destructor
    // selects back whatever was there before.
    static HDC s_hDC = CreateCompatibleDC(nullptr);
    m_hDC = s_hDC;
    m_hOld = SelectObject(m_hDC, hbm);
  }
  ~CImageDC() {
    if (m_hDC) SelectObject(m_hDC, m_hOld);
  }
  HDC Get() const { return m_hDC; }

 private:
  HDC m_hDC = nullptr;
  HGDIOBJ m_hOld = nullptr;
};

// ---- shared slot bodies --------------------------------------------------------------------

void FillRectImpl(CCanvas* pCanvas, const RECT* pRect, DWORD dwColor) {
  // A zero or negative width or height makes Surface().Get fail, so nothing is drawn.
  if (!pCanvas || !pRect) return;
  int w = pRect->right - pRect->left, h = pRect->bottom - pRect->top;
  CCanvasDC dc = pCanvas->GetDC();
  HDC hdc = dc.GetHDC();
  HDC hs = Surface().Get(w, h);
  if (!hdc || !hs) return;
  // The scratch pixels are forced opaque so the blend's constant alpha alone sets the
  // transparency: 0x80FF0000 is filled as 0xFFFF0000 and blended at 128, while an alpha of 0xFF
  // takes the plain BitBlt.
  Surface().Fill(w, h, dwColor | 0xFF000000u);
  BYTE a = static_cast<BYTE>(dwColor >> 24);
  if (a < 0xFF)
    Blend(hdc, pRect->left, pRect->top, w, h, hs, 0, 0, w, h, a);
  else
    BitBlt(hdc, pRect->left, pRect->top, w, h, hs, 0, 0, SRCCOPY);
}

BOOL GradientImpl(CCanvas* pCanvas, const RECT* pRect, DWORD dwTop, DWORD dwBottom) {
  if (!pCanvas || !pRect) return FALSE;
  int w = pRect->right - pRect->left, h = pRect->bottom - pRect->top;
  if (w <= 0 || h <= 0) return FALSE;
  // The two ends' alphas are averaged: top 0x80 and bottom 0xFF give (128 + 255) / 2 = 191. When
  // both are 0, nothing is drawn and the result is still TRUE.
  int alpha = (static_cast<int>(dwTop >> 24) + static_cast<int>(dwBottom >> 24)) / 2;
  if (alpha == 0) return TRUE;
  CCanvasDC dc = pCanvas->GetDC();
  HDC hdc = dc.GetHDC();
  if (!hdc) return FALSE;
  // With both ends opaque the gradient is drawn straight onto the canvas at the rectangle's
  // position; otherwise it goes into the scratch at the origin and is blended afterwards.
  bool direct = (dwTop >> 24) == 0xFF && (dwBottom >> 24) == 0xFF;
  HDC target = hdc;
  int ox = pRect->left, oy = pRect->top;
  if (!direct) {
    target = Surface().Get(w, h);
    if (!target) return FALSE;
    ox = oy = 0;
  }
  // Vertices are opaque: the transparency is applied once, by the blend.
  TRIVERTEX v[2] = {
      {ox, oy, static_cast<COLOR16>(((dwTop >> 16) & 0xFF) << 8), static_cast<COLOR16>(((dwTop >> 8) & 0xFF) << 8),
       static_cast<COLOR16>((dwTop & 0xFF) << 8), 0xFF00},
      {ox + w, oy + h, static_cast<COLOR16>(((dwBottom >> 16) & 0xFF) << 8),
       static_cast<COLOR16>(((dwBottom >> 8) & 0xFF) << 8), static_cast<COLOR16>((dwBottom & 0xFF) << 8), 0xFF00}};
  // Vertex 0 is the top-left and vertex 1 the bottom-right corner; each colour byte sits in the
  // high byte of a 16-bit channel, so 0x33 becomes 0x3300.
  GRADIENT_RECT gr{0, 1};
  BOOL ok;
  if (Api().pGradientFill) {
    ok = Api().pGradientFill(target, v, 2, &gr, 1, GRADIENT_FILL_RECT_V);
  } else {
    // Solid bands of two pixels, each in the colour at its middle.
    ok = TRUE;
    // Example with h = 5: bands start at rows 0, 2 and 4 with middles 1, 3 and 4; from channel 0
    // to 200, row 1 gets 0 + 200 * 1 / 4 = 50.
    for (int y = 0; y < h; y += 2) {
      int mid = std::min(y + 1, h - 1);
      auto mix = [&](int sh) {
        int a = (dwTop >> sh) & 0xFF, b = (dwBottom >> sh) & 0xFF;
        // max(1, h - 1) keeps the divisor non-zero when h is 1.
        return static_cast<DWORD>(a + (b - a) * mid / std::max(1, h - 1));
      };
      DWORD c = 0xFF000000u | (mix(16) << 16) | (mix(8) << 8) | mix(0);
      RECT band{ox, oy + y, ox + w, oy + std::min(y + 2, h)};
      if (direct) {
        // In direct mode the target is the canvas DC, so FillRectImpl may use the scratch surface
        // for each band.
        FillRectImpl(pCanvas, &band, c);
      } else {
        for (int yy = band.top; yy < band.bottom; ++yy) std::fill_n(Surface().Row(yy), w, c);
      }
    }
  }
  // The blend runs only for the scratch path and only after a successful fill.
  if (!direct && ok) ok = Blend(hdc, pRect->left, pRect->top, w, h, target, 0, 0, w, h, static_cast<BYTE>(alpha));
  return ok;
}

// Draws a one-pixel outline of (l, t, r, b). The scratch starts opaque black, and the pass below
// treats any pixel whose alpha byte is no longer 0xFF as touched by the pen.
void RectangleImpl(CCanvas* pCanvas, int l, int t, int r, int b, DWORD dwColor, bool bKeepAlpha) {
  if (!pCanvas) return;
  int w = r - l, h = b - t;
  CCanvasDC dc = pCanvas->GetDC();
  HDC hdc = dc.GetHDC();
  HDC hs = Surface().Get(w, h);
  if (!hdc || !hs) return;
  Surface().Fill(w, h, 0xFF000000u);
  HPEN pen = CreatePen(PS_SOLID, 1, ToColorRef(dwColor));
  HGDIOBJ oldPen = SelectObject(hs, pen);
  HGDIOBJ oldBrush = SelectObject(hs, GetStockObject(NULL_BRUSH));
  Rectangle(hs, 0, 0, w, h);
  SelectObject(hs, oldBrush);
  SelectObject(hs, oldPen);
  DeleteObject(pen);
  // Untouched pixels become transparent; the outline gets the colour's alpha
  // (opaque for the plain renderer), premultiplied so the blend is exact.
  unsigned a = bKeepAlpha ? (dwColor >> 24) : 0xFF;
  for (int y = 0; y < h; ++y) {
    uint32_t* row = Surface().Row(y);
    for (int x = 0; x < w; ++x) {
      uint32_t p = row[x];
      if ((p >> 24) == 0xFF) {
        row[x] = 0;
      } else {
        // Premultiplies by the outline alpha: with a = 0x80, a red channel of 0xFF becomes 255 *
        // 128 / 255 = 128.
        unsigned bl = (p & 0xFF) * a / 255, g = ((p >> 8) & 0xFF) * a / 255, rd = ((p >> 16) & 0xFF) * a / 255;
        row[x] = bl | (g << 8) | (rd << 16) | (a << 24);
      }
    }
  }
  // A constant alpha of 255 is used because the transparency already sits in each pixel.
  Blend(hdc, l, t, w, h, hs, 0, 0, w, h, 255);
}

BOOL TextImpl(CCanvas* pCanvas, DWORD dwColor, HFONT hFont, const RECT* pRect, LPCWSTR pszText, int nLength,
              UINT uFormat, bool bSetCanvasMode) {
  // Copies the canvas area into the scratch, draws the text there and copies the whole area back
  // opaquely; pixels the text did not touch get their saved values, so only the glyphs change.
  if (!pCanvas || !pRect || !pszText) return FALSE;
  int w = pRect->right - pRect->left, h = pRect->bottom - pRect->top;
  CCanvasDC dc = pCanvas->GetDC();
  HDC hdc = dc.GetHDC();
  HDC hs = Surface().Get(w, h);
  if (!hdc || !hs) return FALSE;
  // Only the plain renderer switches the canvas DC to TRANSPARENT, and it restores the old mode at
  // the end.
  int oldMode = bSetCanvasMode ? SetBkMode(hdc, TRANSPARENT) : 0;
  BitBlt(hs, 0, 0, w, h, hdc, pRect->left, pRect->top, SRCCOPY);
  // Mark what GDI has not drawn yet: text clears the alpha byte of every pixel
  // it touches. Untouched pixels get their old value back afterwards.
  std::vector<uint32_t>& saved = SavedPixels();
  saved.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    uint32_t* row = Surface().Row(y);
    std::memcpy(&saved[static_cast<size_t>(y) * w], row, static_cast<size_t>(w) * 4);
    for (int x = 0; x < w; ++x) {
      uint32_t p = row[x];
      // Pixels whose alpha byte is 0 receive alpha 1 (an all-zero pixel becomes 0x01FFFFFF), so
      // after DrawTextW a zero alpha byte can only come from the text.
      if ((p >> 24) == 0) row[x] = p == 0 ? 0x01FFFFFFu : (p | 0x01000000u);
    }
  }
  HGDIOBJ oldFont = SelectObject(hs, hFont ? static_cast<HGDIOBJ>(hFont) : GetStockObject(SYSTEM_FONT));
  // The alpha byte is masked off; DrawTextW only takes the colour.
  SetTextColor(hs, ToColorRef(dwColor & 0x00FFFFFF));
  SetBkMode(hs, TRANSPARENT);
  RECT rc{0, 0, w, h};
  int res = DrawTextW(hs, pszText, nLength, &rc, uFormat);
  SelectObject(hs, oldFont);
  for (int y = 0; y < h; ++y) {
    uint32_t* row = Surface().Row(y);
    const uint32_t* old = &saved[static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x) {
      // Text pixels are made opaque, and all others are reset from the saved copy, which also
      // undoes the alpha-1 marking.
      if ((row[x] >> 24) == 0)
        row[x] |= 0xFF000000u;
      else
        row[x] = old[x];
    }
  }
  BitBlt(hdc, pRect->left, pRect->top, w, h, hs, 0, 0, SRCCOPY);
  if (bSetCanvasMode) SetBkMode(hdc, oldMode);
  // DrawTextW returns 0 on failure and the text height otherwise.
  return res != 0;
}

BOOL ShadowTextImpl(CCanvas* pCanvas, DWORD dwColor, HFONT hFont, const RECT* pRect, LPCWSTR pszText, int nShadowX,
                    int nShadowY, UINT uFormat) {
  if (!pCanvas || !pRect || !pszText) return FALSE;
  int w = pRect->right - pRect->left, h = pRect->bottom - pRect->top;
  CCanvasDC dc = pCanvas->GetDC();
  HDC hdc = dc.GetHDC();
  HDC hs = Surface().Get(w, h);
  if (!hdc || !hs) return FALSE;
  // The scratch is filled with the marker 0x01000001 so that untouched pixels can be recognised
  // after drawing.
  Surface().Fill(w, h, 0x01000001u);
  WCHAR buf[260];
  // The text is copied into a writable buffer because DT_MODIFYSTRING may rewrite it with an
  // ellipsis; anything past 259 characters is dropped.
  size_t n = std::min<size_t>(std::wcslen(pszText), 259);
  std::wmemcpy(buf, pszText, n);
  buf[n] = 0;
  // A zero format selects centred single-line text with an end ellipsis.
  if (uFormat == 0) uFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS | DT_MODIFYSTRING;
  HGDIOBJ oldFont = SelectObject(hs, hFont ? static_cast<HGDIOBJ>(hFont) : GetStockObject(SYSTEM_FONT));
  RECT rc{0, 0, w, h};
  int drawn =
      Api().pDrawShadowText(hs, buf, static_cast<UINT>(n), &rc, uFormat, ToColorRef(dwColor), 0, nShadowX, nShadowY);
  SelectObject(hs, oldFont);
  for (int y = 0; y < h; ++y) {
    uint32_t* row = Surface().Row(y);
    for (int x = 0; x < w; ++x) {
      uint32_t p = row[x];
      // The marker, with or without its alpha byte, becomes fully transparent; any other pixel
      // with alpha 0 was drawn and becomes opaque; pixels with a non-zero alpha byte are kept as
      // they are.
      if (p == 0x01000001u || p == 0x00000001u)
        row[x] = 0;
      else if ((p >> 24) == 0)
        row[x] = p | 0xFF000000u;
    }
  }
  BOOL blended = Blend(hdc, pRect->left, pRect->top, w, h, hs, 0, 0, w, h, 255);
  // TRUE only when something was drawn and the blend succeeded.
  return drawn > 0 && blended;
}

BOOL MeasureImpl(LPCWSTR pszText, int nLength, HFONT hFont, SIZE* pSize) {
  if (!pszText || !pSize) return FALSE;
  // Every DC measures alike here; one memory DC stands in for the window's.
  static HDC s_hDC = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(s_hDC, hFont ? static_cast<HGDIOBJ>(hFont) : GetStockObject(SYSTEM_FONT));
  // A negative length means the text is measured up to its terminator.
  int n = nLength < 0 ? static_cast<int>(std::wcslen(pszText)) : nLength;
  BOOL ok = GetTextExtentPoint32W(s_hDC, pszText, n, pSize);
  SelectObject(s_hDC, old);
  return ok;
}

// Example: with cells of 20 x 30, row 1 and column 2 start at (40, 30). Out-of-range cells return
// false and leave the outputs untouched.
bool CellOrigin(CSkinImage* pImage, int nRow, int nCol, int* px, int* py) {
  if (nRow < 0 || nCol < 0 || nRow >= pImage->GetRows() || nCol >= pImage->GetCols()) return false;
  *px = nCol * pImage->GetCellWidth();
  *py = nRow * pImage->GetCellHeight();
  return true;
}

}  // namespace

// ---- CDrawRenderGdi ---------------------------------------------------------------------------

CDrawRenderGdi* CDrawRenderGdi::GetInstance() {
  // Created on first call and never deleted.
  static CDrawRenderGdi* s = new CDrawRenderGdi();
  return s;
}

void CDrawRenderGdi::FillRect(CCanvas* pCanvas, const RECT* pRect, DWORD dwColor) {
  FillRectImpl(pCanvas, pRect, dwColor);
}

BOOL CDrawRenderGdi::FillGradient(CCanvas* pCanvas, const RECT* pRect, DWORD dwTop, DWORD dwBottom) {
  return GradientImpl(pCanvas, pRect, dwTop, dwBottom);
}

void CDrawRenderGdi::DrawRectangle(CCanvas* pCanvas, int l, int t, int r, int b, DWORD dwColor) {
  // The plain renderer masks off alpha and passes false, so its outlines are always opaque.
  RectangleImpl(pCanvas, l, t, r, b, dwColor & 0x00FFFFFF, false);
}

BOOL CDrawRenderGdi::DrawText(CCanvas* pCanvas, DWORD dwColor, HFONT hFont, const RECT* pRect, LPCWSTR pszText,
                              int nLength, UINT uFormat) {
  return TextImpl(pCanvas, dwColor, hFont, pRect, pszText, nLength, uFormat, true);
}

BOOL CDrawRenderGdi::DrawShadowText(CCanvas* pCanvas, DWORD dwColor, HFONT hFont, const RECT* pRect, LPCWSTR pszText,
                                    int, int nShadowX, int nShadowY, UINT uFormat) {
  return ShadowTextImpl(pCanvas, dwColor, hFont, pRect, pszText, nShadowX, nShadowY, uFormat);
}

BOOL CDrawRenderGdi::MeasureText(LPCWSTR pszText, int nLength, HFONT hFont, HWND, SIZE* pSize) {
  return MeasureImpl(pszText, nLength, hFont, pSize);
}

BOOL CDrawRenderGdi::DrawIcon(CCanvas* pCanvas, HICON hIcon, int x, int y, int cx, int cy) {
  if (!pCanvas || !hIcon) return FALSE;
  CCanvasDC dc = pCanvas->GetDC();
  HDC hdc = dc.GetHDC();
  if (!hdc) return FALSE;
  ICONINFO ii{};
  // GetIconInfo hands back bitmaps that the caller must delete, which happens below on every path
  // after this point.
  if (!GetIconInfo(hIcon, &ii)) return FALSE;
  std::unique_ptr<gdip::Picture> pic;
  BITMAP bm{};
  // Only a 32-bit colour bitmap that has at least one non-zero alpha byte is drawn from its
  // pixels; every other icon is drawn from the handle.
  if (ii.hbmColor && GetObjectW(ii.hbmColor, sizeof bm, &bm) && bm.bmBitsPixel == 32) {
    BYTE* top = nullptr;
    int step = 0, w = 0, h = 0;
    if (P2WGetBitmapPixels(ii.hbmColor, &top, &step, &w, &h) && step > 0) {
      bool anyAlpha = false;
      for (int yy = 0; yy < h && !anyAlpha; ++yy)
        for (int xx = 0; xx < w; ++xx)
          if (top[static_cast<ptrdiff_t>(yy) * step + xx * 4 + 3]) {
            anyAlpha = true;
            break;
          }
      if (anyAlpha) pic = gdip::Picture::FromBits(w, h, step, top, false);
    }
  }
  if (ii.hbmColor) DeleteObject(ii.hbmColor);
  if (ii.hbmMask) DeleteObject(ii.hbmMask);
  if (!pic) pic = gdip::Picture::FromIcon(hIcon);
  if (!pic) return FALSE;
  gdip::Painter painter(hdc);
  return painter.DrawImage(*pic, x, y, cx, cy);
}

BOOL CDrawRenderGdi::DrawImagePart(CCanvas* pCanvas, CSkinImage* pImage, int xDst, int yDst, int cxDst, int cyDst,
                                   int xSrc, int ySrc, int cxSrc, int cySrc, BYTE alpha) {
  if (!pCanvas || !pImage) return FALSE;
  CImageDC src(pImage);
  CCanvasDC dc = pCanvas->GetDC();
  if (!src.Get() || !dc.GetHDC()) return FALSE;
  // AlphaBlend stretches when the source and destination sizes differ.
  return Blend(dc.GetHDC(), xDst, yDst, cxDst, cyDst, src.Get(), xSrc, ySrc, cxSrc, cySrc, alpha);
}

BOOL CDrawRenderGdi::DrawImageCell(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int nRow, int nCol,
                                   UINT uFlags, BYTE alpha) {
  if (!pCanvas || !pImage || !pRect || pImage->IsEmpty()) return FALSE;
  int cx0, cy0;
  if (!CellOrigin(pImage, nRow, nCol, &cx0, &cy0)) return FALSE;
  int cw = pImage->GetCellWidth(), ch = pImage->GetCellHeight();
  int rw = pRect->right - pRect->left, rh = pRect->bottom - pRect->top;
  // With IMAGE_FILL, an image that has a picture is drawn by the painter into the whole rectangle;
  // otherwise the cell is stretched into it by blending.
  if (uFlags & IMAGE_FILL) {
    if (gdip::Picture* pic = pImage->GetPicture()) {
      CCanvasDC dc = pCanvas->GetDC();
      if (!dc.GetHDC()) return FALSE;
      gdip::Painter painter(dc.GetHDC());
      painter.SetAlpha(alpha);
      return painter.DrawImage(*pic, pRect->left, pRect->top, rw, rh);
    }
    return DrawImagePart(pCanvas, pImage, pRect->left, pRect->top, rw, rh, cx0, cy0, cw, ch, alpha);
  }
  int x = pRect->left, y = pRect->top;
  // Horizontal centring wins over right alignment: with a rectangle 100 wide and cells 40 wide, x
  // becomes left + 30.
  if (uFlags & IMAGE_HCENTER)
    x = pRect->left + (rw - cw) / 2;
  else if (uFlags & IMAGE_RIGHT)
    x = pRect->right - cw;
  if (uFlags & IMAGE_VCENTER)
    y = pRect->top + (rh - ch) / 2;
  else if (uFlags & IMAGE_BOTTOM)
    y = pRect->bottom - ch;
  // Cut off what lies outside the rectangle.
  int l = std::max(x, static_cast<int>(pRect->left)), t = std::max(y, static_cast<int>(pRect->top));
  int r = std::min(x + cw, static_cast<int>(pRect->right)), b = std::min(y + ch, static_cast<int>(pRect->bottom));
  // Nothing left to draw counts as success.
  if (l >= r || t >= b) return TRUE;
  return DrawImagePart(pCanvas, pImage, l, t, r - l, b - t, cx0 + (l - x), cy0 + (t - y), r - l, b - t, alpha);
}

BOOL CDrawRenderGdi::DrawImageAt(CCanvas* pCanvas, CSkinImage* pImage, int x, int y) {
  return DrawImageAtAlpha(pCanvas, pImage, x, y, 255);
}

BOOL CDrawRenderGdi::DrawImageAtAlpha(CCanvas* pCanvas, CSkinImage* pImage, int x, int y, BYTE alpha) {
  if (!pImage || pImage->IsEmpty() || pImage->GetRows() == 0 || pImage->GetCols() == 0) return FALSE;
  int cw = pImage->GetCellWidth(), ch = pImage->GetCellHeight();
  // Draws the top-left cell at its natural size.
  return DrawImagePart(pCanvas, pImage, x, y, cw, ch, 0, 0, cw, ch, alpha);
}

BOOL CDrawRenderGdi::DrawImageStretch(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect) {
  return DrawImageStretchAlpha(pCanvas, pImage, pRect, 255);
}

BOOL CDrawRenderGdi::DrawImageStretchAlpha(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, BYTE alpha) {
  if (!pImage || !pRect || pImage->IsEmpty()) return FALSE;
  // The whole image, not a single cell, is stretched into the rectangle.
  return DrawImagePart(pCanvas, pImage, pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top,
                       0, 0, pImage->GetWidth(), pImage->GetHeight(), alpha);
}

BOOL CDrawRenderGdi::DrawImageRotate(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int nAngle, BYTE alpha) {
  if (!pCanvas || !pImage || !pRect || pImage->IsEmpty()) return FALSE;
  gdip::Picture* pic = pImage->GetOrMakePicture();
  if (!pic) return FALSE;
  int w = pImage->GetWidth(), h = pImage->GetHeight();
  HDC hs = RotateSurface().Get(w, h);
  CCanvasDC dc = pCanvas->GetDC();
  if (!hs || !dc.GetHDC()) return FALSE;
  // The scratch is cleared to transparent so pixels left by an earlier rotation cannot show around
  // the turned picture.
  RotateSurface().Fill(w, h, 0);
  // The true centre of the picture. (With pixel centres at whole numbers it is
  // half the size rounded down, minus 0.5 in an even dimension; the painter puts
  // pixel centres at n + 0.5, where that is exactly half the size.)
  double cx = w / 2.0;
  double cy = h / 2.0;
  gdip::Painter painter(hs);
  if (!painter.DrawImageRotated(*pic, 0, 0, w, h, nAngle, cx, cy)) return FALSE;
  // The rotated picture, at its own size, is stretched into the rectangle by the blend.
  return Blend(dc.GetHDC(), pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top, hs, 0, 0,
               w, h, alpha);
}

BOOL CDrawRenderGdi::DrawImageNineGrid(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, const RECT* pMargins,
                                       int nRow, int nCol, BYTE alpha) {
  if (!pCanvas || !pImage || !pRect || pImage->IsEmpty()) return FALSE;
  int sx, sy;
  if (!CellOrigin(pImage, nRow, nCol, &sx, &sy)) return FALSE;
  CImageDC src(pImage);
  CCanvasDC dc = pCanvas->GetDC();
  HDC hdc = dc.GetHDC();
  if (!src.Get() || !hdc) return FALSE;
  RECT m = pMargins ? *pMargins : RECT{0, 0, 0, 0};
  int cw = pImage->GetCellWidth(), ch = pImage->GetCellHeight();
  int L = pRect->left, T = pRect->top, R = pRect->right, B = pRect->bottom;
  int rw = R - L, rh = B - T;
  // Margins are measured inside the cell. Example: a 30 x 30 cell with margins of 10 drawn into
  // 100 x 40 gives midSW = 10, midDW = 80 and midDH = 20.
  int midSW = cw - m.left - m.right, midSH = ch - m.top - m.bottom;
  int midDW = rw - m.left - m.right, midDH = rh - m.top - m.bottom;
  HDC hsrc = src.Get();
  auto piece = [&](int dx, int dy, int dw, int dh, int px, int py, int pw, int ph) {
    // Pieces with no width or height are skipped, so margins that fill the rectangle leave out the
    // stretched middle pieces.
    if (dw > 0 && dh > 0 && pw > 0 && ph > 0) Blend(hdc, dx, dy, dw, dh, hsrc, sx + px, sy + py, pw, ph, alpha);
  };
  // The four corners keep their size, the four edges stretch in one direction and the centre
  // stretches in both.
  piece(L, T, m.left, m.top, 0, 0, m.left, m.top);
  piece(R - m.right, T, m.right, m.top, cw - m.right, 0, m.right, m.top);
  piece(L, B - m.bottom, m.left, m.bottom, 0, ch - m.bottom, m.left, m.bottom);
  piece(R - m.right, B - m.bottom, m.right, m.bottom, cw - m.right, ch - m.bottom, m.right, m.bottom);
  piece(L + m.left, T, midDW, m.top, m.left, 0, midSW, m.top);
  piece(L + m.left, B - m.bottom, midDW, m.bottom, m.left, ch - m.bottom, midSW, m.bottom);
  piece(L, T + m.top, m.left, midDH, 0, m.top, m.left, midSH);
  piece(R - m.right, T + m.top, m.right, midDH, cw - m.right, m.top, m.right, midSH);
  piece(L + m.left, T + m.top, midDW, midDH, m.left, m.top, midSW, midSH);
  return TRUE;
}

// The parameter nEdge is only read; the final alpha argument is ignored, and every piece is
// blended at 255.
BOOL CDrawRenderGdi::DrawImageThreePart(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int& nEdge, int nRow,
                                        int nCol, BYTE) {
  if (!pCanvas || !pImage || !pRect || pImage->IsEmpty()) return FALSE;
  int sx, sy;
  if (!CellOrigin(pImage, nRow, nCol, &sx, &sy)) return FALSE;
  int cw = pImage->GetCellWidth(), ch = pImage->GetCellHeight();
  int e = nEdge;
  // The edge must be positive and fit twice into the cell.
  if (e <= 0 || cw < 2 * e) return FALSE;
  CImageDC src(pImage);
  CCanvasDC dc = pCanvas->GetDC();
  HDC hdc = dc.GetHDC();
  if (!src.Get() || !hdc) return FALSE;
  int mid = cw - 2 * e;
  int rw = pRect->right - pRect->left;
  // Example: cell 30, edge 10, rectangle 100 wide: the middle is 10 wide at left + 45, the left
  // strip repeats in widths 10, 10, 10, 10 and 5, and the right strip repeats the same way from
  // left + 55.
  int midX = pRect->left + (rw - mid) / 2;
  int top = pRect->top;
  for (int x = pRect->left; x < midX; x += e) {
    int w = std::min(e, midX - x);
    // Everything is drawn at the cell height, not the rectangle height.
    Blend(hdc, x, top, w, ch, src.Get(), sx, sy, w, ch, 255);
  }
  if (mid > 0) Blend(hdc, midX, top, mid, ch, src.Get(), sx + e, sy, mid, ch, 255);
  for (int x = midX + mid; x < pRect->right; x += e) {
    int w = std::min(e, static_cast<int>(pRect->right) - x);
    Blend(hdc, x, top, w, ch, src.Get(), sx + cw - e, sy, w, ch, 255);
  }
  return TRUE;
}

BOOL CDrawRenderGdi::DrawImageTile(CCanvas* pCanvas, CSkinImage* pImage, const RECT* pRect, int nRow, int nCol,
                                   int nOffsetX, BYTE alpha) {
  if (!pCanvas || !pImage || !pRect || pImage->IsEmpty()) return FALSE;
  int sx, sy;
  if (!CellOrigin(pImage, nRow, nCol, &sx, &sy)) return FALSE;
  int cw = pImage->GetCellWidth(), ch = pImage->GetCellHeight();
  if (cw <= 0 || ch <= 0) return FALSE;
  CImageDC src(pImage);
  CCanvasDC dc = pCanvas->GetDC();
  HDC hdc = dc.GetHDC();
  if (!src.Get() || !hdc) return FALSE;
  // Brings the offset into [0, cw): with cw = 16 and nOffsetX = -5, start is 11, so each row
  // begins with the last 5 columns of the cell.
  int start = ((nOffsetX % cw) + cw) % cw;
  for (int y = pRect->top; y < pRect->bottom; y += ch) {
    // The last row of tiles is cut to the rectangle's bottom.
    int h = std::min(ch, static_cast<int>(pRect->bottom) - y);
    int offset = start;
    for (int x = pRect->left; x < pRect->right;) {
      int w = std::min(cw - offset, static_cast<int>(pRect->right) - x);
      Blend(hdc, x, y, w, h, src.Get(), sx + offset, sy, w, h, alpha);
      x += w;
      offset = 0;
    }
  }
  return TRUE;
}

// ---- CDrawRenderGdiLayered2 ---------------------------------------------------------------------

CDrawRenderGdiLayered2* CDrawRenderGdiLayered2::GetInstance() {
  static CDrawRenderGdiLayered2* s = new CDrawRenderGdiLayered2();
  return s;
}

void CDrawRenderGdiLayered2::FillRect(CCanvas* pCanvas, const RECT* pRect, DWORD dwColor) {
  FillRectImpl(pCanvas, pRect, dwColor);
}

BOOL CDrawRenderGdiLayered2::FillGradient(CCanvas* pCanvas, const RECT* pRect, DWORD dwTop, DWORD dwBottom) {
  return GradientImpl(pCanvas, pRect, dwTop, dwBottom);
}

void CDrawRenderGdiLayered2::DrawRectangle(CCanvas* pCanvas, int l, int t, int r, int b, DWORD dwColor) {
  // Unlike the plain renderer, this one keeps the colour's alpha for the outline.
  RectangleImpl(pCanvas, l, t, r, b, dwColor, true);
}

BOOL CDrawRenderGdiLayered2::DrawText(CCanvas* pCanvas, DWORD dwColor, HFONT hFont, const RECT* pRect, LPCWSTR pszText,
                                      int nLength, UINT uFormat) {
  return TextImpl(pCanvas, dwColor, hFont, pRect, pszText, nLength, uFormat, false);
}

BOOL CDrawRenderGdiLayered2::DrawShadowText(CCanvas* pCanvas, DWORD dwColor, HFONT hFont, const RECT* pRect,
                                            LPCWSTR pszText, int, int nShadowX, int nShadowY, UINT uFormat) {
  return ShadowTextImpl(pCanvas, dwColor, hFont, pRect, pszText, nShadowX, nShadowY, uFormat);
}

BOOL CDrawRenderGdiLayered2::MeasureText(LPCWSTR pszText, int nLength, HFONT hFont, HWND, SIZE* pSize) {
  return MeasureImpl(pszText, nLength, hFont, pSize);
}

BOOL CDrawRenderGdiLayered2::DrawIcon(CCanvas* pCanvas, HICON hIcon, int x, int y, int cx, int cy) {
  if (!pCanvas || !hIcon) return FALSE;
  CCanvasDC dc = pCanvas->GetDC();
  HDC hdc = dc.GetHDC();
  // A zero or negative icon size makes Surface().Get fail, and the call returns FALSE.
  HDC hs = Surface().Get(cx, cy);
  if (!hdc || !hs) return FALSE;
  // Uses the same marker and alpha rewrite as ShadowTextImpl, so the icon's untouched area stays
  // transparent.
  Surface().Fill(cx, cy, 0x01000001u);
  BOOL drawn = DrawIconEx(hs, 0, 0, hIcon, cx, cy, 0, nullptr, DI_NORMAL);
  for (int yy = 0; yy < cy; ++yy) {
    uint32_t* row = Surface().Row(yy);
    for (int xx = 0; xx < cx; ++xx) {
      uint32_t p = row[xx];
      if (p == 0x01000001u || p == 0x00000001u)
        row[xx] = 0;
      else if ((p >> 24) == 0)
        row[xx] = p | 0xFF000000u;
    }
  }
  return Blend(hdc, x, y, cx, cy, hs, 0, 0, cx, cy, 255) && drawn;
}

// Images are drawn by the plain GDI renderer.
BOOL CDrawRenderGdiLayered2::DrawImagePart(CCanvas* c, CSkinImage* i, int a, int b, int cc, int d, int e, int f, int g,
                                           int h, BYTE al) {
  return CDrawRenderGdi::GetInstance()->DrawImagePart(c, i, a, b, cc, d, e, f, g, h, al);
}
BOOL CDrawRenderGdiLayered2::DrawImageCell(CCanvas* c, CSkinImage* i, const RECT* r, int row, int col, UINT fl,
                                           BYTE al) {
  return CDrawRenderGdi::GetInstance()->DrawImageCell(c, i, r, row, col, fl, al);
}
BOOL CDrawRenderGdiLayered2::DrawImageAt(CCanvas* c, CSkinImage* i, int x, int y) {
  return CDrawRenderGdi::GetInstance()->DrawImageAt(c, i, x, y);
}
BOOL CDrawRenderGdiLayered2::DrawImageAtAlpha(CCanvas* c, CSkinImage* i, int x, int y, BYTE al) {
  return CDrawRenderGdi::GetInstance()->DrawImageAtAlpha(c, i, x, y, al);
}
BOOL CDrawRenderGdiLayered2::DrawImageStretch(CCanvas* c, CSkinImage* i, const RECT* r) {
  return CDrawRenderGdi::GetInstance()->DrawImageStretch(c, i, r);
}
BOOL CDrawRenderGdiLayered2::DrawImageStretchAlpha(CCanvas* c, CSkinImage* i, const RECT* r, BYTE al) {
  return CDrawRenderGdi::GetInstance()->DrawImageStretchAlpha(c, i, r, al);
}
BOOL CDrawRenderGdiLayered2::DrawImageRotate(CCanvas* c, CSkinImage* i, const RECT* r, int an, BYTE al) {
  return CDrawRenderGdi::GetInstance()->DrawImageRotate(c, i, r, an, al);
}
BOOL CDrawRenderGdiLayered2::DrawImageNineGrid(CCanvas* c, CSkinImage* i, const RECT* r, const RECT* m, int row,
                                               int col, BYTE al) {
  return CDrawRenderGdi::GetInstance()->DrawImageNineGrid(c, i, r, m, row, col, al);
}
BOOL CDrawRenderGdiLayered2::DrawImageThreePart(CCanvas* c, CSkinImage* i, const RECT* r, int& e, int row, int col,
                                                BYTE ig) {
  return CDrawRenderGdi::GetInstance()->DrawImageThreePart(c, i, r, e, row, col, ig);
}
BOOL CDrawRenderGdiLayered2::DrawImageTile(CCanvas* c, CSkinImage* i, const RECT* r, int row, int col, int off,
                                           BYTE al) {
  return CDrawRenderGdi::GetInstance()->DrawImageTile(c, i, r, row, col, off, al);
}

// ---- CDrawRenderD2D -------------------------------------------------------------------------------

namespace {
// {8381A885-AE29-4D2C-AE72-0D3AFE071813}
constexpr GUID CLSID_ZeviRureCore = {0x8381A885, 0xAE29, 0x4D2C, {0xAE, 0x72, 0x0D, 0x3A, 0xFE, 0x07, 0x18, 0x13}};
// {0A47DE3F-7110-4BC7-94E5-0A5E0E8E3ED1}
constexpr GUID IID_ZeviRureRenderCore = {0x0A47DE3F, 0x7110, 0x4BC7, {0x94, 0xE5, 0x0A, 0x5E, 0x0E, 0x8E, 0x3E, 0xD1}};
}  // namespace

CDrawRenderD2D* CDrawRenderD2D::GetInstance() {
  static CDrawRenderD2D* s = new CDrawRenderD2D();
  return s;
}

BOOL CDrawRenderD2D::Init() {
  // m_nInitState is -1 before the first attempt, 0 after a failure and 1 after success; only one
  // attempt is made, and later calls return the cached result.
  if (m_nInitState >= 0) return m_nInitState == 1;
  m_nInitState = 0;
  WCHAR path[MAX_PATH] = {0};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  size_t slash = dir.find_last_of(L'/');
  // The directory runs up to and including the last '/'; without one, the bare file name is
  // loaded.
  dir = slash == std::wstring::npos ? std::wstring() : dir.substr(0, slash + 1);
  m_hCore = LoadLibraryW((dir + L"ZeviRureCore.dll").c_str());
  auto pfn = m_hCore ? P2WFromFarProc<LPFNGETCLASSOBJECT>(GetProcAddress(m_hCore, "DllGetClassObject")) : nullptr;
  IClassFactory* pFactory = nullptr;
  if (pfn && SUCCEEDED(pfn(CLSID_ZeviRureCore, IID_IClassFactory, reinterpret_cast<void**>(&pFactory))) && pFactory) {
    HRESULT hr = pFactory->CreateInstance(nullptr, IID_ZeviRureRenderCore, &m_pCore);
    // The factory is released whether or not the instance was created.
    pFactory->Release();
    if (SUCCEEDED(hr) && m_pCore) {
      // The core's own initialisation belongs to the outside component; without
      // its interface definition nothing further is called.
      m_nInitState = 1;
      return TRUE;
    }
  }
  ZV_LOG(4, L"DrawRender.cpp", __LINE__, L"zevirure::CDrawRenderD2D::Init", L"CDrawRenderD2D::Init(), load dll failed");
  return FALSE;
}

// Without a render core every hardware slot draws nothing.
void CDrawRenderD2D::FillRect(CCanvas*, const RECT*, DWORD) { Init(); }
BOOL CDrawRenderD2D::FillGradient(CCanvas*, const RECT*, DWORD, DWORD) { return FALSE; }
void CDrawRenderD2D::DrawRectangle(CCanvas*, int, int, int, int, DWORD) { Init(); }
BOOL CDrawRenderD2D::DrawText(CCanvas*, DWORD, HFONT, const RECT*, LPCWSTR, int, UINT) { return FALSE; }
BOOL CDrawRenderD2D::DrawShadowText(CCanvas*, DWORD, HFONT, const RECT*, LPCWSTR, int, int, int, UINT) { return FALSE; }
// Measuring needs no core and uses the same memory-DC path as the GDI renderers.
BOOL CDrawRenderD2D::MeasureText(LPCWSTR pszText, int nLength, HFONT hFont, HWND, SIZE* pSize) {
  return MeasureImpl(pszText, nLength, hFont, pSize);
}
BOOL CDrawRenderD2D::DrawIcon(CCanvas*, HICON, int, int, int, int) { return FALSE; }
BOOL CDrawRenderD2D::DrawImagePart(CCanvas*, CSkinImage*, int, int, int, int, int, int, int, int, BYTE) {
  return FALSE;
}
BOOL CDrawRenderD2D::DrawImageCell(CCanvas*, CSkinImage*, const RECT*, int, int, UINT, BYTE) { return FALSE; }
BOOL CDrawRenderD2D::DrawImageAt(CCanvas*, CSkinImage*, int, int) { return FALSE; }
BOOL CDrawRenderD2D::DrawImageAtAlpha(CCanvas*, CSkinImage*, int, int, BYTE) { return FALSE; }
BOOL CDrawRenderD2D::DrawImageStretch(CCanvas*, CSkinImage*, const RECT*) { return FALSE; }
BOOL CDrawRenderD2D::DrawImageStretchAlpha(CCanvas*, CSkinImage*, const RECT*, BYTE) { return FALSE; }
BOOL CDrawRenderD2D::DrawImageRotate(CCanvas*, CSkinImage*, const RECT*, int, BYTE) { return FALSE; }
BOOL CDrawRenderD2D::DrawImageNineGrid(CCanvas*, CSkinImage*, const RECT*, const RECT*, int, int, BYTE) {
  return FALSE;
}
BOOL CDrawRenderD2D::DrawImageThreePart(CCanvas*, CSkinImage*, const RECT*, int&, int, int, BYTE) { return FALSE; }
BOOL CDrawRenderD2D::DrawImageTile(CCanvas*, CSkinImage*, const RECT*, int, int, int, BYTE) { return FALSE; }

CDrawRender* ChooseRender(BOOL bHardware, BOOL bLayered) {
  // Hardware takes precedence over layered.
  if (bHardware) return CDrawRenderD2D::GetInstance();
  if (bLayered) return CDrawRenderGdiLayered2::GetInstance();
  return CDrawRenderGdi::GetInstance();
}

}  // namespace zevirure
