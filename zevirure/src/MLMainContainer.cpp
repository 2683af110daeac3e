/*
 * Lays out and drives one vertical menu panel. Its children are the items, and Layout measures and
 * stacks them using the metrics of the owning CVMenu. OnKeyDown moves a single highlight through
 * NextSelectable, opens submenus, or runs items, either directly or through mnemonic letters
 * registered with AddMnemonic. SendNotify hides the menu chain and posts the highlighted item's id
 * to the menu window.
 */
#include "zevirure/MLMainContainer.h"

#include <algorithm>

#include "ZvLog.h"
#include "zevirure/DrawRender.h"
#include "zevirure/SkinImage.h"
#include "zevirure/VMenu.h"
#include "zevirure/VMenuItem.h"
#include "zevirure/VWndMgr.h"
#include "win/imm.h"
#include "win/winui.h"

namespace zevirure {

CMLMainContainer::CMLMainContainer(CVMenu* pMenu) : m_pMenu(pMenu) {}

// Walks the child list from its start, so each call costs nIndex steps and IndexOf is quadratic;
// every child is taken to be a CVMenuItem.
CVMenuItem* CMLMainContainer::ItemAt(int nIndex) const {
  if (nIndex < 0 || nIndex >= m_nChildCount) return nullptr;
  return static_cast<CVMenuItem*>(*std::next(m_children.begin(), nIndex));
}

int CMLMainContainer::IndexOf(CVMenuItem* pItem) const {
  for (int i = 0; i < m_nChildCount; ++i)
    if (ItemAt(i) == pItem) return i;
  return -1;
}

// The old and new items are both invalidated so both repaint; passing null just clears the
// highlight.
void CMLMainContainer::SetHighlighted(CVMenuItem* pItem) {
  if (pItem == m_pHighlighted) return;
  if (m_pHighlighted) {
    m_pHighlighted->SetHighlightedFlag(FALSE);
    m_pHighlighted->Invalidate();
  }
  m_pHighlighted = pItem;
  if (pItem) {
    pItem->SetHighlightedFlag(TRUE);
    pItem->Invalidate();
  }
}

void CMLMainContainer::HideSubMenus(CVMenuItem* pExcept) {
  for (int i = 0; i < m_nChildCount; ++i) {
    CVMenuItem* item = ItemAt(i);
    if (item != pExcept) item->HideSubMenu();
  }
}

void CMLMainContainer::AddMnemonic(wchar_t chLetter, LPCWSTR pszItemText) {
  // Folds ASCII lowercase to uppercase so letters match the 'A'..'Z' virtual-key codes tested in
  // OnKeyDown; several texts may share one letter.
  if (chLetter >= L'a' && chLetter <= L'z') chLetter = static_cast<wchar_t>(chLetter - L'a' + L'A');
  m_mapMnemonics[chLetter].push_back(pszItemText ? pszItemText : L"");
}

void CMLMainContainer::ClearAllChild() {
  m_pHighlighted = nullptr;
  CVContainer::ClearAllChild();
}

SIZE CMLMainContainer::Layout() {
  CVMenu* m = m_pMenu;
  CDrawRender* render = GetRender();
  int widest = 0;
  // First pass finds the widest row: text 60, text margins 4+4, icon 16, icon left 2 and left
  // inset 3 give 89, a minimum width of 100 raises that, and insets 3+3 make the panel 106 wide.
  for (int i = 0; i < m_nChildCount; ++i) {
    CVMenuItem* item = ItemAt(i);
    SIZE text{0, 0};
    if (!item->IsSeparator() && render) {
      const std::wstring& s = item->GetText();
      render->MeasureText(s.c_str(), static_cast<int>(s.size()), m->m_hFont, m->GetHWnd(), &text);
    }
    int w = text.cx + m->m_nTextRight + m->m_nTextLeft + m->m_szIcon.cx + m->m_nIconLeft + m->m_rcFrameInset.left;
    widest = std::max(widest, w);
  }
  if (m->m_nMinWidth >= 0) widest = std::max(widest, m->m_nMinWidth);
  int width = widest + m->m_rcFrameInset.right + m->m_rcFrameInset.left;
  int y = m->m_rcFrameInset.top;
  // Second pass stacks rows from the top inset: with inset 2, items of 20, a separator of 5 and
  // another item of 20, rows start at 2, 22 and 27, and y ends at 47.
  for (int i = 0; i < m_nChildCount; ++i) {
    CVMenuItem* item = ItemAt(i);
    int h = item->IsSeparator() ? m->m_nSeparatorHeight : m->m_nItemHeight;
    RECT rc{m_rc.left + m->m_rcFrameInset.left, m_rc.top + y, m_rc.left + width - m->m_rcFrameInset.right,
            m_rc.top + y + h};
    item->SetItemRect(rc);
    item->SetSavedRect(rc);
    y += h;
  }
  int height = y + m->m_rcFrameInset.bottom;
  m_rc.right = m_rc.left + width;
  m_rc.bottom = m_rc.top + height;
  return SIZE{width, height};
}

CVMenuItem* CMLMainContainer::NextSelectable(CVMenuItem* pFrom, int nStep) const {
  int n = m_nChildCount;
  if (n == 0) return nullptr;
  // Without an origin the start sits one step outside the list, so the first step lands on index 0
  // going down or n-1 going up.
  int start = pFrom ? IndexOf(const_cast<CVMenuItem*>(pFrom)) : (nStep > 0 ? -1 : n);
  for (int k = 1; k <= n; ++k) {
    // Wraps both ways: with n 4, +1 from 3 gives 0 and -1 from 0 gives 3; the n-th try lands back
    // on the origin, and null means no enabled non-separator item exists.
    int i = ((start + nStep * k) % n + n) % n;
    CVMenuItem* item = ItemAt(i);
    if (!item->IsSeparator() && item->IsEnabled()) return item;
  }
  return nullptr;
}

void CMLMainContainer::OpenSubMenu(CVMenuItem* pItem, BOOL bHighlightFirst) {
  if (!pItem || !pItem->GetSubMenu()) return;
  pItem->OpenSubMenu();
  if (bHighlightFirst) {
    CMLMainContainer* sub = pItem->GetSubMenu()->GetMenuRoot();
    // Keyboard openings highlight the submenu's first selectable item so the arrow keys continue
    // there.
    if (sub) sub->SetHighlighted(sub->NextSelectable(nullptr, 1));
  }
}

void CMLMainContainer::OnKeyDown(UINT nVirtKey, LPARAM /*lParam*/) {
  switch (nVirtKey) {
    case VK_RETURN:
      if (m_pHighlighted) {
        if (m_pHighlighted->GetSubMenu())
          OpenSubMenu(m_pHighlighted, TRUE);
        else if (!m_pHighlighted->IsSeparator() && m_pHighlighted->IsEnabled())
          m_pHighlighted->Execute();
      }
      return;
    case VK_ESCAPE:
      m_pMenu->Hide();
      m_pMenu->ClearOwner();
      return;
    case VK_LEFT:
      HideSubMenus();
      return;
    case VK_RIGHT:
      if (m_pHighlighted && m_pHighlighted->GetSubMenu()) OpenSubMenu(m_pHighlighted, TRUE);
      return;
    case VK_UP:
    case VK_DOWN: {
      CVMenuItem* next = NextSelectable(m_pHighlighted, nVirtKey == VK_DOWN ? 1 : -1);
      if (next) SetHighlighted(next);
      return;
    }
    default:
      break;
  }
  if (nVirtKey < 'A' || nVirtKey > 'Z') return;
  auto it = m_mapMnemonics.find(static_cast<wchar_t>(nVirtKey));
  if (it == m_mapMnemonics.end()) return;
  // Copy: executing hides the menu and its owner may rebuild the table.
  std::vector<std::wstring> texts = it->second;
  // Texts are tried in the order they were added, and only the first matching non-separator item
  // acts; a disabled match hides the menu instead.
  for (const std::wstring& text : texts) {
    for (int i = 0; i < m_nChildCount; ++i) {
      CVMenuItem* item = ItemAt(i);
      if (item->IsSeparator() || item->GetText() != text) continue;
      SetHighlighted(item);
      if (!item->IsEnabled())
        m_pMenu->Hide();
      else if (item->GetSubMenu())
        OpenSubMenu(item, TRUE);
      else
        item->Execute();
      return;
    }
  }
}

void CMLMainContainer::OnDraw(CCanvas* pCanvas, const RECT* pClip) {
  if (!IsVisible()) return;
  CDrawRender* render = GetRender();
  CVMenu* m = m_pMenu;
  if (render && m->m_pBackground)
    render->DrawImageNineGrid(pCanvas, m->m_pBackground->GetImage(), &m_rc, &m->m_rcBackgroundMargins, 0, 0, 255);
  if (render && m->m_pBandImage) {
    RECT band{m_rc.left + m->m_nBandOffset + m_nPaintOffsetX, m_rc.top + m->m_rcFrameInset.top + m_nPaintOffsetY,
              m_rc.left + m->m_nBandOffset + m->m_nBandWidth + m_nPaintOffsetX, m_rc.bottom - m->m_rcFrameInset.bottom};
    render->DrawImageStretch(pCanvas, m->m_pBandImage->GetImage(), &band);
  }
  CVContainer::OnDraw(pCanvas, pClip);
}

LRESULT CMLMainContainer::SendNotify(UINT message, WPARAM /*wParam*/, LPARAM /*lParam*/) {
  if (message != WM_COMMAND) return 0;
  // The id is 0 when nothing is highlighted, and the window handle is read before the hide loop;
  // the id is posted in wParam, so it is handled after this call returns.
  UINT command = m_pHighlighted ? m_pHighlighted->GetCommandId() : 0;
  HWND hWnd = m_pMenu->GetHWnd();
  // A command from a submenu closes the whole chain it was opened from.
  for (CVMenu* menu = m_pMenu; menu; menu = menu->GetParentMenu()) menu->Hide();
  if (hWnd) PostMessageW(hWnd, WM_USER + 1, command, 0);
  return 0;
}

}  // namespace zevirure
