/*
 * Handles one row of a menu: either a separator or a text item with an optional icon, a check or
 * radio mark, and a submenu arrow. Its parent is the menu's root container, which tracks the
 * highlighted item and delivers commands. Hovering highlights the row, calls HideSubMenus and
 * opens this item's submenu next to it. A release on a hovered, enabled item without a submenu
 * executes it. The item owns its submenu and, when told to, its icon.
 */
#include "zevirure/VMenuItem.h"

#include "ZvLog.h"
#include "zevirure/DpiHelper.h"
#include "zevirure/DrawRender.h"
#include "zevirure/MLMainContainer.h"
#include "zevirure/SkinImage.h"
#include "zevirure/VMenu.h"
#include "zevirure/VWndMgr.h"
#include "win/imm.h"
#include "win/winui.h"

namespace zevirure {

CVMenuItem::CVMenuItem(UINT nCommandId) : m_nCommandId(nCommandId) {}

CVMenuItem::~CVMenuItem() {
  // The submenu is always deleted; the icon is deleted only when owned.
  delete m_pSubMenu;
  if (m_bOwnsIcon) delete m_pIcon;
}

CMLMainContainer* CVMenuItem::Root() const { return static_cast<CMLMainContainer*>(m_pParent); }

void CVMenuItem::SetSubMenu(CVMenu* pSubMenu) {
  // Setting the current submenu again does nothing, so it is not deleted while still in use.
  if (pSubMenu == m_pSubMenu) return;
  delete m_pSubMenu;
  m_pSubMenu = pSubMenu;
}

void CVMenuItem::SetIcon(CImageNode* pIcon, BOOL bOwn) {
  // Replacing an owned icon deletes the old one. Setting the same pointer keeps it and takes the
  // new ownership flag.
  if (m_bOwnsIcon && m_pIcon != pIcon) delete m_pIcon;
  m_pIcon = pIcon;
  m_bOwnsIcon = bOwn;
}

void CVMenuItem::HideSubMenu() {
  if (m_pSubMenu) m_pSubMenu->Hide();
}

void CVMenuItem::Execute() {
  if (m_bSeparator || !IsEnabled()) return;
  // The item's own pointer travels in lParam along with the command id.
  if (CMLMainContainer* root = Root()) root->SendNotify(WM_COMMAND, m_nCommandId, reinterpret_cast<LPARAM>(this));
}

void CVMenuItem::OpenSubMenu() {
  CMLMainContainer* root = Root();
  if (!m_pSubMenu || !root || !m_pSubMenu->GetHWnd()) return;
  CVMenu* menu = root->GetMenu();
  CMLMainContainer* sub = m_pSubMenu->GetMenuRoot();
  if (!sub) return;
  // The submenu reports to the owner set on this item, or else to the parent menu's owner.
  m_pSubMenu->SetOwner(m_pSubMenuOwner ? m_pSubMenuOwner : menu->GetOwner());
  SIZE size = sub->Layout();
  RECT item = m_rc;
  HWND hWnd = menu->GetHWnd();
  POINT tl{item.left, item.top}, br{item.right, item.bottom};
  ClientToScreen(hWnd, &tl);
  ClientToScreen(hWnd, &br);
  RECT work = CVMenu::GetWorkArea();
  const int kOverlap = 5;
  const RECT& inset = m_pSubMenu->m_rcFrameInset;
  // The submenu's window, not its item area, is what must fit.
  int x = br.x - kOverlap;
  // For example, with the item's right edge at screen x 500 and a width of 200, x is 495. If 695
  // passes work.right, or the menu is not set to open rightwards, x becomes the item's left edge
  // minus 195.
  bool fitsRight = x + size.cx <= work.right;
  if (!menu->m_bOpenRight || !fitsRight) x = tl.x - size.cx + kOverlap;
  // The submenu's first row lines up with the item because its top inset is subtracted. If it
  // would overflow the bottom, its bottom is aligned to the item's bottom plus the bottom inset.
  int y = tl.y - inset.top;
  if (y + size.cy > work.bottom) y = br.y + inset.bottom - size.cy;
  // The final clamps apply to the left and top edges last, so those win when the submenu is larger
  // than the work area.
  if (x + size.cx > work.right) x = work.right - size.cx;
  if (x < work.left) x = work.left;
  if (y + size.cy > work.bottom) y = work.bottom - size.cy;
  if (y < work.top) y = work.top;
  ZV_LOG(4, L"VMenu.cpp", __LINE__, L"zevirure::CVMenuItem::OnMouseEnter", L"nPosX=%d,nPosY=%d", x, y);
  CDPIHelper* dpi = CDPIHelper::GetInstance();
  m_pSubMenu->Popup(x, y, dpi->UnscaleValue(size.cx), dpi->UnscaleValue(size.cy));
}

void CVMenuItem::OnMouseEnter() {
  m_bHover = TRUE;
  CMLMainContainer* root = Root();
  if (!root) return;
  root->SetHighlighted(this);
  root->HideSubMenus(this);
  // A disabled item never opens its submenu, though it is still highlighted.
  if (m_pSubMenu && IsEnabled()) OpenSubMenu();
}

void CVMenuItem::OnMouseLeave() {
  m_bHover = FALSE;
  if (CMLMainContainer* root = Root()) root->SetHighlighted(nullptr);
}

int CVMenuItem::OnMouseUp() {
  CMLMainContainer* root = Root();
  // Items with a submenu never execute on release, and a release without a preceding hover is
  // ignored.
  if (!m_bHover || m_pSubMenu || !root) return 0;
  if (CVMenuItem* previous = root->GetHighlighted()) {
    // The submenu of a different, previously highlighted item is closed before this item executes.
    if (previous != this) previous->HideSubMenu();
  }
  root->SetHighlighted(this);
  Execute();
  return 0;
}

void CVMenuItem::OnDraw(CCanvas* pCanvas, const RECT* /*pClip*/) {
  CMLMainContainer* root = Root();
  CDrawRender* render = GetRender();
  if (!root || !render) return;
  CVMenu* m = root->GetMenu();
  const RECT& rc = m_rc;
  int iconX = rc.left + m->m_nIconLeft;
  if (m_bSeparator) {
    if (m->m_pSeparatorImage) {
      int h = m->m_pSeparatorImage->GetHeight();
      // The separator image is centred vertically within the separator height and starts after the
      // icon column.
      int top = rc.top + (m->m_nSeparatorHeight - h) / 2;
      RECT line{iconX + m->m_szIcon.cx, top, rc.right, top + h};
      render->DrawImageStretch(pCanvas, m->m_pSeparatorImage->GetImage(), &line);
    }
    return;
  }
  BOOL enabled = IsEnabled();
  if (enabled && m_bHighlighted && m->m_pHoverImage) {
    // The hover background uses m_rcSaved rather than m_rc, narrowed on both sides by the hover
    // inset, with nine-grid margins of 2 pixels scaled for DPI.
    RECT hover = m_rcSaved;
    hover.left += m->m_nHoverInset;
    hover.right -= m->m_nHoverInset;
    int e = CDPIHelper::GetInstance()->ScaleValue(2);
    RECT margins{e, e, e, e};
    render->DrawImageNineGrid(pCanvas, m->m_pHoverImage->GetImage(), &hover, &margins, 0, 0, 255);
  }
  int height = rc.bottom - rc.top;
  RECT iconRc{iconX, rc.top + (height - m->m_szIcon.cy) / 2, iconX + m->m_szIcon.cx,
              rc.top + (height - m->m_szIcon.cy) / 2 + m->m_szIcon.cy};
  const UINT kCentred = IMAGE_HCENTER | IMAGE_VCENTER;
  // A checked item shows its check or radio mark in place of its icon.
  if (IsChecked()) {
    if (m_bRadio) {
      if (m->m_pRadioImage) render->DrawImageCell(pCanvas, m->m_pRadioImage->GetImage(), &iconRc, 0, 0, kCentred, 255);
    } else if (m->m_pCheckImage) {
      render->DrawImageCell(pCanvas, m->m_pCheckImage->GetImage(), &iconRc, 0, m_bHighlighted ? 1 : 0, kCentred, 255);
    }
  } else if (m_pIcon) {
    render->DrawImageCell(pCanvas, m_pIcon->GetImage(), &iconRc, 0, 0, kCentred, 255);
  }
  RECT textRc{iconX + m->m_szIcon.cx + m->m_nTextLeft, rc.top, rc.right - m->m_nTextRight, rc.bottom};
  // The disabled colour takes precedence over the hover colour.
  DWORD color = !enabled ? m->m_dwDisabledColor : (m_bHighlighted ? m->m_dwHoverColor : m->m_dwNormalColor);
  render->DrawText(pCanvas, color, m->m_hFont, &textRc, m_strText.c_str(), static_cast<int>(m_strText.size()),
                   DT_VCENTER | DT_SINGLELINE);
  if (enabled && m_pSubMenu && m->m_pArrowImage) {
    // The arrow is centred within the configured item height, not the item's actual height.
    int top = rc.top + (m->m_nItemHeight - m->m_szArrow.cy) / 2;
    RECT arrow{rc.right - m->m_nArrowRight - m->m_szArrow.cx, top, rc.right - m->m_nArrowRight, top + m->m_szArrow.cy};
    render->DrawImageCell(pCanvas, m->m_pArrowImage->GetImage(), &arrow, 0, 0, kCentred, 255);
  }
}

}  // namespace zevirure
