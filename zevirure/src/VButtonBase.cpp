/*
 * Gives a virtual button its hover, press and click behaviour. Entering and leaving set the
 * mouse-in flag, show or hide the tooltip through the manager, and repaint. A press records the
 * button's top-left corner and paints the pressed look at once. A release clicks only if the
 * pointer is still inside and that corner has not moved, so OnMouseDown must come before
 * OnMouseUp. A typed space also clicks.
 */
#include "zevirure/VButtonBase.h"

#include <cwchar>

#include "ZvLog.h"
#include "zevirure/VWndMgr.h"

namespace zevirure {

CVButtonBase::CVButtonBase() { m_nType = VWND_BUTTON; }
CVButtonBase::~CVButtonBase() = default;

void CVButtonBase::SetToolTip(LPCWSTR pszText) {
  // Copies at most 127 characters, and wcsncpy leaves the buffer unterminated when the source is
  // that long, so the next line writes the terminator. Null text clears the tooltip.
  wcsncpy(m_szToolTip, pszText ? pszText : L"", 127);
  m_szToolTip[127] = 0;
}

void CVButtonBase::OnMouseEnter() {
  SetFlag(VWF_MOUSEIN, TRUE);
  // An empty tooltip shows nothing, but leaving still hides whatever tooltip the manager shows.
  if (m_szToolTip[0] && m_pManager) m_pManager->ShowToolTip(m_szToolTip);
  if (IsShown()) Invalidate();
}

void CVButtonBase::OnMouseLeave() {
  SetFlag(VWF_MOUSEIN, FALSE);
  if (m_pManager) m_pManager->HideToolTip();
  if (IsShown()) Invalidate();
}

int CVButtonBase::OnMouseDown() {
  SetFlag(VWF_MOUSEDOWN, TRUE);
  ZV_LOG(4, L"VButtonBase.cpp", __LINE__, L"zevirure::CVButtonBase::OnMouseDown",
         L"OnMouseDown, bMouseIn=%d, bMouseDown=%d", IsMouseIn() ? 1 : 0, IsMouseDown() ? 1 : 0);
  // OnMouseUp compares these two values with the rect at release.
  m_nPressLeft = m_rc.left;
  m_nPressTop = m_rc.top;
  if (IsShown()) Invalidate();
  // The pressed look is painted at once, before whatever the press starts.
  if (m_pManager) m_pManager->UpdateWindow();
  return 1;
}

int CVButtonBase::OnMouseUp() {
  SetFlag(VWF_MOUSEDOWN, FALSE);
  ZV_LOG(4, L"VButtonBase.cpp", __LINE__, L"zevirure::CVButtonBase::OnMouseUp",
         L"OnMouseUp, bMouseIn=%d, bMouseDown=%d", IsMouseIn() ? 1 : 0, IsMouseDown() ? 1 : 0);
  if (IsShown()) Invalidate();
  // A button moved since the press (by a layout change the press caused)
  // does not click.
  if (IsMouseIn() && m_rc.left == m_nPressLeft && m_rc.top == m_nPressTop) OnClick();
  return 0;
}

void CVButtonBase::OnKeyMessage(UINT uMsg, WPARAM wParam, LPARAM) {
  // Only a WM_CHAR of space clicks; key-down and key-up messages and Enter do not.
  if (uMsg == WM_CHAR && wParam == VK_SPACE) OnClick();
}

}  // namespace zevirure
