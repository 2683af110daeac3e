/*
 * Runs a pop-up menu window. It reads colours, images and DPI-scaled sizes from the skin's menu
 * configuration and builds items inside its root container. It keeps itself within the work area
 * and forwards item commands to its owner. LoadConfig must run before AppendMenu, because item
 * heights and insets come from it. PopupAt lays out the root before placing the window. When
 * m_bImeOff is set, Popup detaches the input context and Hide puts it back.
 */
#include "zevirure/VMenu.h"

#include "zevirure/DpiHelper.h"
#include "zevirure/MLMainContainer.h"
#include "zevirure/SkinMgr.h"
#include "zevirure/VMenuItem.h"
#include "win/imm.h"
#include "win/winui.h"

namespace zevirure {
namespace {

// All four edges are scaled, turning configured margins into pixels for the current DPI.
void ScaleRectValues(RECT* rc) {
  CDPIHelper* dpi = CDPIHelper::GetInstance();
  rc->left = dpi->ScaleValue(rc->left);
  rc->top = dpi->ScaleValue(rc->top);
  rc->right = dpi->ScaleValue(rc->right);
  rc->bottom = dpi->ScaleValue(rc->bottom);
}

CImageNode* LoadNamed(const std::wstring& name, int frames) {
  // An empty name loads nothing and leaves the pointer null; the drawing code checks for that.
  return name.empty() ? nullptr : CSkinMgr::GetInstance()->LoadImage(name.c_str(), frames);
}

}  // namespace

CVMenu::CVMenu() = default;

CVMenu::~CVMenu() = default;

CMLMainContainer* CVMenu::GetMenuRoot() const { return static_cast<CMLMainContainer*>(GetRoot()); }

CVContainer* CVMenu::CreateRootContainer() { return new CMLMainContainer(this); }

BOOL CVMenu::LoadConfig() {
  MenuConfig* r = CSkinMgr::GetInstance()->GetConfigMenu();
  if (!r) return FALSE;
  CSkinMgr* skin = CSkinMgr::GetInstance();
  CDPIHelper* dpi = CDPIHelper::GetInstance();
  if (r->text) {
    m_dwNormalColor = r->text->normalColor;
    m_dwHoverColor = r->text->hoverColor;
    m_dwDisabledColor = r->text->disabledColor;
    m_hFont = skin->GetFont(r->text->fontName.c_str());
  }
  m_pBackground = LoadNamed(r->backgroundImage, 1);
  m_pHoverImage = LoadNamed(r->hoverImage, 1);
  m_pSeparatorImage = LoadNamed(r->separatorImage, 1);
  m_pBandImage = LoadNamed(r->bandImage, 1);
  // The check image has two frames; VMenuItem::OnDraw uses frame 1 for a highlighted item.
  m_pCheckImage = LoadNamed(r->checkImage, 2);
  m_pRadioImage = LoadNamed(r->radioImage, 1);
  m_pArrowImage = LoadNamed(r->arrowImage, 1);
  m_rcBackgroundMargins = r->backgroundMargins;
  ScaleRectValues(&m_rcBackgroundMargins);
  m_rcFrameInset = r->frameInset;
  ScaleRectValues(&m_rcFrameInset);
  m_nItemHeight = dpi->ScaleValue(r->itemHeight);
  m_nSeparatorHeight = dpi->ScaleValue(r->separatorHeight);
  m_nTextLeft = dpi->ScaleValue(r->textLeft);
  m_szIcon = r->iconSize;
  dpi->ScaleSize(&m_szIcon);
  m_szArrow = r->arrowSize;
  dpi->ScaleSize(&m_szArrow);
  m_nIconLeft = dpi->ScaleValue(r->iconLeft);
  m_nArrowRight = dpi->ScaleValue(r->arrowRight);
  m_nTextRight = dpi->ScaleValue(r->textRight);
  m_nBandWidth = dpi->ScaleValue(r->bandWidth);
  m_nBandOffset = dpi->ScaleValue(r->bandOffset);
  m_nHoverInset = dpi->ScaleValue(r->hoverInset);
  return TRUE;
}

CVMenuItem* CVMenu::AppendMenu(UINT uFlags, UINT nCommandId, LPCWSTR pszText) {
  CMLMainContainer* root = GetMenuRoot();
  if (!root) return nullptr;
  auto* item = new CVMenuItem(nCommandId);
  int height = m_nItemHeight;
  // Separators take the separator height and get no text, grey or check state.
  if (uFlags & MF_SEPARATOR) {
    item->SetSeparator(TRUE);
    height = m_nSeparatorHeight;
  } else {
    item->SetText(pszText);
    if (uFlags & MF_GRAYED) item->SetEnabled(FALSE);
    if (uFlags & MF_CHECKED) item->SetChecked(TRUE);
  }
  // The ID is the item's index at append time; for example, the fourth item appended gets 3.
  item->SetID(static_cast<UINT>(root->ItemCount()));
  const RECT& rc = root->GetRect();
  int width = (rc.right - rc.left) - m_rcFrameInset.left - m_rcFrameInset.right;
  // The lengths are pixels already; Layout places the rows for good.
  CDPIHelper* dpi = CDPIHelper::GetInstance();
  // Each item starts at y 0 with the root's inner width; if the insets exceed the root width, the
  // width becomes 0.
  item->Create(root, dpi->UnscaleValue(m_rcFrameInset.left), 0, dpi->UnscaleValue(width > 0 ? width : 0),
               dpi->UnscaleValue(height));
  return item;
}

void CVMenu::AddMnemonic(wchar_t chLetter, LPCWSTR pszItemText) {
  if (CMLMainContainer* root = GetMenuRoot()) root->AddMnemonic(chLetter, pszItemText);
}

void CVMenu::SetSubMenu(CVMenuItem* pItem, CVMenu* pSubMenu) {
  if (!pItem) return;
  if (pSubMenu) pSubMenu->SetParentMenu(this);
  pItem->SetSubMenu(pSubMenu);
}

RECT CVMenu::GetWorkArea() {
  RECT work{0, 0, 0, 0};
  // If the work area cannot be queried, the whole desktop window rect is used instead.
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) GetWindowRect(GetDesktopWindow(), &work);
  return work;
}

void CVMenu::PopupAt(int x, int y) {
  CMLMainContainer* root = GetMenuRoot();
  if (!root) return;
  SIZE size = root->Layout();
  RECT work = CVMenu::GetWorkArea();
  // Only the right and bottom edges are pulled back. For example, with work.right 1920, width 200
  // and x 1800, x becomes 1720.
  if (x + size.cx > work.right) x = work.right - size.cx;
  if (y + size.cy > work.bottom) y = work.bottom - size.cy;
  CDPIHelper* dpi = CDPIHelper::GetInstance();
  // The origin is moved back by the frame inset, so the item area rather than the frame lands at
  // the requested point.
  Popup(x - m_rcFrameInset.left, y - m_rcFrameInset.top, dpi->UnscaleValue(size.cx), dpi->UnscaleValue(size.cy));
}

int CVMenu::Popup(int x, int y, int cx, int cy) {
  if (m_bImeOff && m_hWnd) {
    // The previous context is saved for Hide to restore. Focus is given to the menu window so it
    // receives keyboard input.
    m_hSavedImc = ImmAssociateContext(m_hWnd, nullptr);
    SetFocus(m_hWnd);
  }
  return CFloatWndMenu::Popup(x, y, cx, cy);
}

BOOL CVMenu::Hide() {
  if (m_bImeOff && m_hWnd) {
    ImmAssociateContext(m_hWnd, m_hSavedImc);
    m_hSavedImc = nullptr;
  }
  // Open submenus are hidden before this window.
  if (CMLMainContainer* root = GetMenuRoot()) root->HideSubMenus();
  return CFloatWndMenu::Hide();
}

BOOL CVMenu::WantsKey(UINT message, WPARAM key, LPARAM /*lParam*/) {
  if (message != WM_KEYDOWN && message != WM_KEYUP) return FALSE;
  // Only Enter, Escape, Up, Down and the letters A to Z are claimed, and only for key-down and
  // key-up messages.
  return key == VK_RETURN || key == VK_ESCAPE || key == VK_UP || key == VK_DOWN || (key >= 'A' && key <= 'Z');
}

BOOL CVMenu::IsPointerOutside() {
  CMLMainContainer* root = GetMenuRoot();
  if (!root || !m_hWnd) return TRUE;
  POINT pt{0, 0};
  GetCursorPos(&pt);
  ScreenToClient(m_hWnd, &pt);
  RECT items = root->GetRect();
  items.left += m_rcFrameInset.left;
  items.top += m_rcFrameInset.top;
  items.right -= m_rcFrameInset.right;
  items.bottom -= m_rcFrameInset.bottom;
  // Strict comparisons and the -1 make the edge rows and columns count as outside. For example,
  // with an item area from 5 to 105, only x from 6 to 103 is inside.
  bool inside = pt.x > items.left && pt.x < items.right - 1 && pt.y > items.top && pt.y < items.bottom - 1;
  return inside ? FALSE : TRUE;
}

BOOL CVMenu::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  // This message carries a command id in wParam, which goes to the owner as WM_COMMAND with lParam
  // 0.
  if (message == WM_USER + 1) {
    if (m_pOwner) m_pOwner->SendNotify(WM_COMMAND, wParam, 0);
    *pResult = 0;
    return TRUE;
  }
  return CFloatWndMenu::OnWndMsg(message, wParam, lParam, pResult);
}

}  // namespace zevirure
