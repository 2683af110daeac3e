/*
 * Implements the root container of a skinned main window. It copies the window record from the
 * skin and scales its pixel values once, so later code works in device pixels. It creates caption
 * buttons from the top-right leftwards: close always, and maximize and minimize when the owner's
 * cached style has those boxes. It draws the nine-grid background, the icon and the title under
 * its children. For hit testing, it maps border points to resize codes when the style allows
 * resizing, and otherwise to the caption unless a child claims the point.
 */
#include "zevirure/VirSkinMainContainer.h"

#include "win/commctrl.h"
#include "win/winui.h"
#include "zevirure/DpiHelper.h"
#include "zevirure/DrawRender.h"
#include "zevirure/VSysButton.h"
#include "zevirure/VirSkinMainWnd.h"

using zevirure::CDPIHelper;
using zevirure::CDpiScalingOff;
using zevirure::CVSysButton;

namespace {

void ScaleRectValues(RECT* r) {
  CDPIHelper* dpi = CDPIHelper::GetInstance();
  r->left = dpi->ScaleValue(r->left);
  r->top = dpi->ScaleValue(r->top);
  r->right = dpi->ScaleValue(r->right);
  r->bottom = dpi->ScaleValue(r->bottom);
}

// Left and top edges are inside the area; right and bottom are outside it.
bool InRect(const POINT* pt, int l, int t, int r, int b) { return pt->x >= l && pt->x < r && pt->y >= t && pt->y < b; }

// Width and height of one frame of a caption button's strip.
SIZE FrameSize(CVSysButton* btn) {
  zevirure::CImageNode* img = btn->GetImage();
  if (!img) return SIZE{0, 0};
  // A frame count of zero or less counts as one; a strip 120 wide with 4 frames gives a frame 30
  // wide.
  int frames = img->GetFrames() > 0 ? img->GetFrames() : 1;
  return SIZE{img->GetWidth() / frames, img->GetHeight()};
}

}  // namespace

// Without a skin record the member defaults stay in place, and they are scaled like record values.
CVirSkinMainContainer::CVirSkinMainContainer(CVirSkinMainWnd* pOwner) : m_pOwnerWnd(pOwner) {
  zevirure::CSkinMgr* skin = zevirure::CSkinMgr::GetInstance();
  if (const zevirure::WindowConfig* rec = skin->GetConfigWindow()) m_config = *rec;
  CDPIHelper* dpi = CDPIHelper::GetInstance();
  m_config.buttonsRight = dpi->ScaleValue(m_config.buttonsRight);
  m_config.buttonsTop = dpi->ScaleValue(m_config.buttonsTop);
  m_config.iconOffset.x = dpi->ScaleValue(m_config.iconOffset.x);
  m_config.iconOffset.y = dpi->ScaleValue(m_config.iconOffset.y);
  m_config.iconGap = dpi->ScaleValue(m_config.iconGap);
  m_config.topBandHeight = dpi->ScaleValue(m_config.topBandHeight);
  ScaleRectValues(&m_config.backgroundMargins);
  ScaleRectValues(&m_config.border);
  ScaleRectValues(&m_config.captionMargins);
  ScaleRectValues(&m_config.topBandMargins);
  m_hCaptionFont = skin->GetFont(m_config.titleFont.c_str());
}

DWORD CVirSkinMainContainer::OwnerStyle() const { return m_pOwnerWnd ? m_pOwnerWnd->GetCachedStyle() : 0; }

void CVirSkinMainContainer::OnInit() {
  // Sizes and offsets here are device pixels already (scaled record, images
  // rendered for the scale); scaling is off only while the buttons are
  // placed, as the images are loaded for the current scale.
  int right = GetWidth() + m_config.buttonsRight;
  // Each button is placed left of the previous one. With width 400, buttonsRight -4 and a close
  // frame 30 wide, right becomes 366 and the close button starts at x 366.
  auto add = [&](UINT id, const std::wstring& image, int frames, LPCWSTR tip, UINT drawMode) {
    auto* btn = new CVSysButton(L"", id);
    btn->SetImage(image.c_str(), frames);
    btn->SetToolTip(tip);
    if (drawMode) btn->SetTextAlign(drawMode);
    SIZE sz = FrameSize(btn);
    right -= sz.cx;
    // Scaling is off so that Create does not scale device-pixel values a second time.
    CDpiScalingOff off;
    btn->Create(this, right, m_config.buttonsTop, sz.cx, sz.cy);
    return btn;
  };
  // The close strip has 4 frames unless the record says it has 1.
  m_pCloseBtn = add(SC_CLOSE, m_config.closeImage, m_config.closeFrames == 1 ? 1 : 4, L"关闭", 0);
  if (OwnerStyle() & WS_MAXIMIZEBOX)
    m_pMaxBtn = add(SC_MAXIMIZE, m_config.maximizeImage, 4, L"最大化", zevirure::IMAGE_FILL);
  if (OwnerStyle() & WS_MINIMIZEBOX)
    m_pMinBtn = add(SC_MINIMIZE, m_config.minimizeImage, 4, L"最小化", zevirure::IMAGE_FILL);
}

void CVirSkinMainContainer::OnSize() {
  CVContainer::OnSize();
  CDpiScalingOff off;
  // The visible buttons are placed again from the right edge in creation order; invisible ones are
  // skipped and leave no gap. SetPos would scale its arguments, hence the scaling-off scope.
  int right = GetWidth() + m_config.buttonsRight;
  for (CVSysButton* btn : {m_pCloseBtn, m_pMaxBtn, m_pMinBtn}) {
    if (!btn || !btn->IsVisible()) continue;
    right -= btn->GetWidth();
    btn->SetPos(right, m_config.buttonsTop);
  }
}

void CVirSkinMainContainer::SetMaximizeForm(BOOL bRestore) {
  if (!m_pMaxBtn) return;
  UINT target = bRestore ? SC_RESTORE : SC_MAXIMIZE;
  // When the button already has this form, the image reload and repaint are skipped.
  if (m_pMaxBtn->GetID() == target) return;
  m_pMaxBtn->SetID(target);
  m_pMaxBtn->SetImage(bRestore ? m_config.restoreImage.c_str() : m_config.maximizeImage.c_str(), 4);
  m_pMaxBtn->SetToolTip(bRestore ? L"还原" : L"最大化");
  m_pMaxBtn->Invalidate();
}

void CVirSkinMainContainer::OnDraw(zevirure::CCanvas* pCanvas, const RECT* pClip) {
  if (!IsVisible()) return;
  zevirure::CDrawRender* r = GetRender();
  if (r && !m_config.background.empty()) {
    if (zevirure::CImageNode* bg = zevirure::CSkinMgr::GetInstance()->LoadImage(m_config.background.c_str(), 1))
      r->DrawImageNineGrid(pCanvas, bg->GetImage(), &m_rc, &m_config.backgroundMargins, 0, 0, 255);
  }
  DrawCaption(pCanvas);
  // Children are drawn last, so they appear over the background and caption.
  CVContainer::OnDraw(pCanvas, pClip);
}

void CVirSkinMainContainer::DrawCaption(zevirure::CCanvas* pCanvas) {
  if (m_config.hideCaption) return;
  zevirure::CDrawRender* r = GetRender();
  HWND hWnd = GetHWnd();
  if (!r) return;
  int x = m_config.border.left + m_config.iconOffset.x;
  int y = m_config.border.top + m_config.iconOffset.y;
  int iconW = 0, iconH = 0;
  // A skin icon takes precedence. Otherwise the window's small class icon is used, then WM_GETICON
  // small, then big, drawn at the scaled system small-icon size.
  if (!m_config.icon.empty()) {
    if (zevirure::CImageNode* icon = zevirure::CSkinMgr::GetInstance()->LoadImage(m_config.icon.c_str(), 1)) {
      iconW = icon->GetWidth();
      iconH = icon->GetHeight();
      r->DrawImageAt(pCanvas, icon->GetImage(), x, y);
    }
  } else if (hWnd) {
    HICON hIcon = reinterpret_cast<HICON>(GetClassLongPtrW(hWnd, GCLP_HICONSM));
    if (!hIcon) hIcon = reinterpret_cast<HICON>(SendMessageW(hWnd, WM_GETICON, ICON_SMALL, 0));
    if (!hIcon) hIcon = reinterpret_cast<HICON>(SendMessageW(hWnd, WM_GETICON, ICON_BIG, 0));
    if (hIcon) {
      CDPIHelper* dpi = CDPIHelper::GetInstance();
      iconW = dpi->ScaleValue(GetSystemMetrics(SM_CXSMICON));
      iconH = dpi->ScaleValue(GetSystemMetrics(SM_CYSMICON));
      r->DrawIcon(pCanvas, hIcon, x, y, iconW, iconH);
    }
  }
  x += iconW + m_config.iconGap;
  // The close button's enabled state is copied from the system menu's SC_CLOSE item each time the
  // caption is drawn.
  if (m_pCloseBtn && hWnd) {
    UINT state = GetMenuState(GetSystemMenu(hWnd, FALSE), SC_CLOSE, MF_BYCOMMAND);
    // -1: the menu has no such item.
    BOOL grayed = state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED));
    m_pCloseBtn->SetEnabled(!grayed);
  }
  // The title is read from the window only while the element text is empty, at most 1024
  // characters, and is then kept.
  if (m_strText.empty() && hWnd) {
    WCHAR title[1025] = {0};
    GetWindowTextW(hWnd, title, 1024);
    m_strText = title;
  }
  BOOL active = m_pOwnerWnd ? m_pOwnerWnd->IsActive() : TRUE;
  // The title row is as tall as the icon, or 20 pixels when no icon was drawn.
  RECT rc{x, y, m_rc.right - m_config.border.right, y + (iconH ? iconH : 20)};
  r->DrawText(pCanvas, active ? m_config.activeTitleColor : m_config.inactiveTitleColor, m_hCaptionFont, &rc,
              m_strText.c_str(), static_cast<int>(m_strText.size()), DT_SINGLELINE | DT_VCENTER | DT_WORD_ELLIPSIS);
}

int CVirSkinMainContainer::NcHitTest(const POINT* pt) {
  // Corners are tested before edges, so a corner point gets the corner code. The bottom-right grip
  // reaches 15 pixels further in: with border 4 on a 400x300 rectangle it covers x from 381 and y
  // from 281.
  if (pt && (OwnerStyle() & WS_THICKFRAME)) {
    const RECT& b = m_config.border;
    const RECT& R = m_rc;
    if (InRect(pt, 0, 0, b.left, b.top)) return HTTOPLEFT;
    if (InRect(pt, R.right - b.right, 0, R.right, b.top)) return HTTOPRIGHT;
    if (InRect(pt, 0, R.bottom - b.bottom, b.left, R.bottom)) return HTBOTTOMLEFT;
    if (InRect(pt, R.right - b.right - 15, R.bottom - b.bottom - 15, R.right, R.bottom)) return HTBOTTOMRIGHT;
    if (InRect(pt, 0, 0, b.left, R.bottom)) return HTLEFT;
    if (InRect(pt, R.right - b.right, 0, R.right, R.bottom)) return HTRIGHT;
    if (InRect(pt, 0, R.bottom - b.bottom, R.right, R.bottom)) return HTBOTTOM;
    if (InRect(pt, 0, 0, R.right, b.top)) return HTTOP;
  }
  // Any point no child claims becomes HTCAPTION.
  int r = CVContainer::NcHitTest(pt);
  return r != -1 ? r : HTCAPTION;
}
