#include "zevirure/FloatWndMenu.h"

#include <algorithm>

#include "zevirure/DpiHelper.h"
#include "win/imm.h"
#include "win/winui.h"

namespace zevirure {
namespace {

std::vector<CFloatWndMenu*>& Stack() {
  static std::vector<CFloatWndMenu*> s;
  return s;
}

// The UI thread's hook, installed by the first popup and removed when the
// last one leaves the stack.
HHOOK& ThreadHook() {
  static thread_local HHOOK h = nullptr;
  return h;
}

bool IsButtonPress(UINT message) {
  return message == WM_NCLBUTTONDOWN || message == WM_NCRBUTTONDOWN || message == WM_LBUTTONDOWN ||
         message == WM_RBUTTONDOWN;
}

}  // namespace

CFloatWndMenu::CFloatWndMenu() : CVirSkinWnd(TRUE) {}

CFloatWndMenu::~CFloatWndMenu() { Unpop(); }

const std::vector<CFloatWndMenu*>& CFloatWndMenu::PopupStack() { return Stack(); }

UINT CFloatWndMenu::HideWindowMessage() { return GetHideWindowMessage(); }

void CFloatWndMenu::Unpop() {
  auto& stack = Stack();
  stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
  m_bPopped = FALSE;
  // The hook belongs to the thread: it goes with the last popup, not with
  // whichever popup happened to install it.
  if (stack.empty() && ThreadHook()) {
    UnhookWindowsHookEx(ThreadHook());
    ThreadHook() = nullptr;
  }
  m_hHook = nullptr;
}

int CFloatWndMenu::Popup(int x, int y, int cx, int cy) {
  CDPIHelper* dpi = CDPIHelper::GetInstance();
  int w = cx > 0 ? dpi->ScaleValue(cx) : 0;
  int h = cy > 0 ? dpi->ScaleValue(cy) : 0;
  const UINT flags = SWP_NOOWNERZORDER | SWP_SHOWWINDOW | SWP_NOACTIVATE;
  if (IsWindowVisible(m_hWnd) || m_bPopped) {
    if (cx > 0 && cy > 0) SetWindowPos(m_hWnd, HWND_TOPMOST, x, y, w, h, flags);
    return 1;
  }
  OnBeforePopup();
  UINT extra = (cx > 0 && cy > 0) ? 0 : (SWP_NOSIZE | SWP_NOMOVE);
  SetWindowPos(m_hWnd, HWND_TOPMOST, x, y, w, h, flags | extra);
  InvalidateRect(nullptr, FALSE);
  m_bPopped = TRUE;
  auto& stack = Stack();
  stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
  stack.push_back(this);
  if (!ThreadHook())
    ThreadHook() = SetWindowsHookExW(WH_GETMESSAGE, &CFloatWndMenu::GetMessageHook, nullptr, GetCurrentThreadId());
  m_hHook = ThreadHook();
  return 1;
}

BOOL CFloatWndMenu::Hide() {
  if (!m_hWnd || !IsWindowVisible(m_hWnd)) return FALSE;
  return PostMessageW(m_hWnd, HideWindowMessage(), 0, 0);
}

BOOL CFloatWndMenu::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message == WM_ACTIVATEAPP) {
    if (!wParam) Hide();
    *pResult = 0;
    return TRUE;
  }
  if (message == WM_MOUSEACTIVATE) {
    *pResult = MA_NOACTIVATE;
    return TRUE;
  }
  if (message == HideWindowMessage()) {
    Unpop();
    ShowWindow(m_hWnd, SW_HIDE);
    OnAfterHide();
    *pResult = 0;
    return TRUE;
  }
  if (message == WM_CLOSE) {
    Unpop();
    DestroyWindow(m_hWnd);
    OnAfterHide();
    *pResult = 0;
    return TRUE;
  }
  return CVirSkinWnd::OnWndMsg(message, wParam, lParam, pResult);
}

LRESULT CALLBACK CFloatWndMenu::GetMessageHook(int nCode, WPARAM wParam, LPARAM lParam) {
  // Peeks that leave the message in the queue come back here when it is
  // removed; acting on both would hide twice and redirect a copy.
  if (nCode == HC_ACTION && wParam == PM_REMOVE && lParam) {
    MSG* msg = reinterpret_cast<MSG*>(lParam);
    // A popup may be hidden or deleted while we walk, so walk a copy.
    std::vector<CFloatWndMenu*> stack = Stack();
    if (IsButtonPress(msg->message)) {
      int clicked = -1;
      for (size_t i = 0; i < stack.size(); ++i)
        if (stack[i]->m_hWnd == msg->hwnd) clicked = static_cast<int>(i);
      for (size_t j = 0; j < stack.size(); ++j) {
        int jj = static_cast<int>(j);
        if (jj == clicked) continue;
        // A click in a popup keeps the menus it was opened from and its own open submenu.
        if (clicked >= 0 && (jj < clicked || jj == clicked + 1)) continue;
        stack[j]->Hide();
      }
    } else if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) {
      for (CFloatWndMenu* popup : stack)
        if (popup->WantsKey(msg->message, msg->wParam, msg->lParam)) msg->hwnd = popup->m_hWnd;
    }
  }
  return CallNextHookEx(ThreadHook(), nCode, wParam, lParam);
}

}  // namespace zevirure
