/*
 * Implements a main window whose frame is drawn from the skin. Its message map handles non-client
 * paint and activation, creation, position changes and size on top of CVirSkinWnd. It keeps an
 * active flag and the creation style, which the root container reads. After every resize that is
 * not a minimise, it shapes the window to a region taken from the alpha of the skin background
 * drawn at the window's size.
 */
#include "zevirure/VirSkinMainWnd.h"

#include "win/commctrl.h"
#include "win/winui.h"
#include <cstring>

#include "zevirure/DrawRender.h"
#include "zevirure/SkinRegion.h"
#include "zevirure/VirSkinMainContainer.h"

using miniwnd::MsgHandler;

namespace {

// A nine-grid of the source part (sx, sy, sw, sh) of the picture into dst.
void NineGridPart(zevirure::CDrawRender* r, zevirure::CCanvas* c, zevirure::CSkinImage* img, int sx, int sy, int sw,
                  int sh, const RECT& dst, const RECT& m) {
  int dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  // Source and target are each cut into a 3x3 grid by the margins; cells of zero or negative size
  // are skipped. Example: source width 60 with margins 10 and 10 gives xs 0, 10, 50, 60; a target
  // width of 200 gives xd 0, 10, 190, 200, so the middle column of 40 stretches to 180.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  int xs[4] = {0, m.left, sw - m.right, sw};
  int ys[4] = {0, m.top, sh - m.bottom, sh};
  int xd[4] = {0, m.left, dw - m.right, dw};
  int yd[4] = {0, m.top, dh - m.bottom, dh};
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      int w = xd[i + 1] - xd[i], h = yd[j + 1] - yd[j];
      int ws = xs[i + 1] - xs[i], hs = ys[j + 1] - ys[j];
      if (w <= 0 || h <= 0 || ws <= 0 || hs <= 0) continue;
      r->DrawImagePart(c, img, dst.left + xd[i], dst.top + yd[j], w, h, sx + xs[i], sy + ys[j], ws, hs, 255);
    }
  }
}

}  // namespace

const miniwnd::MessageMap* CVirSkinMainWnd::GetThisMessageMap() {
  // The all-zero entry ends the table; messages not listed go to CVirSkinWnd's map.
  static const miniwnd::MessageMapEntry entries[] = {
      {WM_NCPAINT, 0, MsgHandler(&CVirSkinMainWnd::OnNcPaint)},
      {WM_NCCALCSIZE, 0, MsgHandler(&CVirSkinMainWnd::OnNcCalcSize)},
      {WM_NCACTIVATE, 0, MsgHandler(&CVirSkinMainWnd::OnNcActivate)},
      {WM_CREATE, 0, MsgHandler(&CVirSkinMainWnd::OnMainCreate)},
      {WM_WINDOWPOSCHANGING, 0, MsgHandler(&CVirSkinMainWnd::OnWindowPosChanging)},
      {WM_SIZE, 0, MsgHandler(&CVirSkinMainWnd::OnMainSize)},
      {0, 0, nullptr},
  };
  static const miniwnd::MessageMap map = {&CVirSkinWnd::GetThisMessageMap, entries};
  return &map;
}

const miniwnd::MessageMap* CVirSkinMainWnd::GetMessageMap() const { return GetThisMessageMap(); }

// Returning 0 without default processing keeps the system frame from being drawn.
LRESULT CVirSkinMainWnd::OnNcPaint(WPARAM, LPARAM) { return 0; }

LRESULT CVirSkinMainWnd::OnNcActivate(WPARAM wParam, LPARAM) {
  m_bActive = wParam ? TRUE : FALSE;
  InvalidateRect(nullptr, TRUE);
  // When deactivating, it returns TRUE so the change goes ahead. The whole window is invalidated
  // so the title can repaint in the active or inactive colour.
  return !m_bActive;
}

LRESULT CVirSkinMainWnd::OnMainCreate(WPARAM wParam, LPARAM lParam) {
  // The style is cached here, and the root container reads it through GetCachedStyle.
  m_dwStyle = static_cast<DWORD>(GetWindowLongW(m_hWnd, GWL_STYLE));
  m_bActive = GetActiveWindow() == m_hWnd;
  // -1 from OnCreate cancels window creation.
  return OnCreate(wParam, lParam) == -1 ? -1 : 0;
}

LRESULT CVirSkinMainWnd::OnWindowPosChanging(WPARAM, LPARAM lParam) {
  auto* root = dynamic_cast<CVirSkinMainContainer*>(GetRoot());
  if (!root) return 0;
  BOOL zoomed = IsZoomed(m_hWnd);
  // A maximized window is given exactly the work area.
  if (zoomed) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
    wp->x = work.left;
    wp->y = work.top;
    wp->cx = work.right - work.left;
    wp->cy = work.bottom - work.top;
  }
  // The maximize button is switched to the matching form on every position change.
  root->SetMaximizeForm(zoomed);
  return 0;
}

LRESULT CVirSkinMainWnd::OnMainSize(WPARAM wParam, LPARAM lParam) {
  OnSize(wParam, lParam);
  if (wParam == SIZE_MINIMIZED) return 0;
  // The region is not rebuilt while minimized; once set, the system owns the region handle.
  if (HRGN rgn = BuildWindowRegion()) SetWindowRgn(m_hWnd, rgn, TRUE);
  return 0;
}

HRGN CVirSkinMainWnd::BuildWindowRegion() {
  RECT wr{};
  GetWindowRect(m_hWnd, &wr);
  int w = wr.right - wr.left, h = wr.bottom - wr.top;
  if (m_bLayeredWindow) return CreateRectRgn(0, 0, w, h);
  auto* root = dynamic_cast<CVirSkinMainContainer*>(GetRoot());
  if (!root || w <= 0 || h <= 0) return nullptr;
  const zevirure::WindowConfig& cfg = root->GetConfig();
  zevirure::CImageNode* bg =
      cfg.background.empty() ? nullptr : zevirure::CSkinMgr::GetInstance()->LoadImage(cfg.background.c_str(), 1);
  if (!bg || !bg->GetImage()) return nullptr;
  zevirure::CCanvas surface;
  RECT all{0, 0, w, h};
  if (!surface.Resize(&all)) return nullptr;
  // Zeroed pixels keep alpha 0, so areas the background does not cover stay out of the region.
  std::memset(surface.GetBits(), 0, static_cast<size_t>(w) * h * 4);
  zevirure::CDrawRender* r = zevirure::CDrawRenderGdi::GetInstance();
  zevirure::CSkinImage* img = bg->GetImage();
  int band = cfg.topBandHeight;
  // When a top band shorter than the image is set, the rows above the band and the rows below it
  // are stretched separately, each with its own margins.
  if (band > 0 && band < img->GetHeight()) {
    NineGridPart(r, &surface, img, 0, 0, img->GetWidth(), band, RECT{0, 0, w, band}, cfg.topBandMargins);
    NineGridPart(r, &surface, img, 0, band, img->GetWidth(), img->GetHeight() - band, RECT{0, band, w, h},
                 cfg.backgroundMargins);
  } else {
    r->DrawImageNineGrid(&surface, img, &all, &cfg.backgroundMargins, 0, 0, 255);
  }
  int cr = 0, cg = 0, cb = 0;
  // When the skin has a colour scheme, the pixels are recoloured before the region is taken from
  // their alpha.
  if (zevirure::CSkinMgr::GetInstance()->GetColorScheme(&cr, &cg, &cb))
    zevirure::RecolorPixels(surface.GetBits(), w, h, cr, cg, cb);
  return zevirure::CreateRegionFromAlpha(surface.GetBits(), w, h);
}
