// A layered popup window that never becomes active and closes itself when the
// user clicks outside it or the application loses activation.
//
// Every popped-up CFloatWndMenu is on the process-wide popup stack, in popping
// order; while the stack is not empty the UI thread has one WH_GETMESSAGE hook
// that hides popups on clicks outside them and hands keyboard messages to the
// popups that want them. Hiding is asynchronous: Hide posts
// "zevirure:WM_HIDEWINDOW", and the popup leaves the stack when that arrives.
// UI thread only.
#pragma once

#include <vector>

#include "zevirure/VirSkinWnd.h"

namespace zevirure {

class CFloatWndMenu : public CVirSkinWnd {
 public:
  CFloatWndMenu();
  // Takes the popup off the stack (and removes the hook when it was the last)
  // even when the pending hide never arrived.
  ~CFloatWndMenu() override;

  // Shows the window topmost without activating it, at (x, y) with the
  // unscaled size (cx, cy); a size that is not positive keeps the current
  // one. A popup that is already shown is only moved.
  virtual int Popup(int x, int y, int cx, int cy);  // 12
  // Posts "zevirure:WM_HIDEWINDOW" to itself when visible.
  virtual BOOL Hide();                                                                          // 13
  virtual void OnBeforePopup() {}                                                               // 14
  virtual void OnAfterHide() {}                                                                 // 15
  virtual BOOL WantsKey(UINT /*message*/, WPARAM /*key*/, LPARAM /*lParam*/) { return FALSE; }  // 16
  virtual BOOL IsPointerOutside() { return TRUE; }                                              // 17

  BOOL IsPopped() const { return m_bPopped; }

  // The popups currently shown, oldest first.
  static const std::vector<CFloatWndMenu*>& PopupStack();
  static UINT HideWindowMessage();

 protected:
  // BaseWND:
  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

 private:
  static LRESULT CALLBACK GetMessageHook(int nCode, WPARAM wParam, LPARAM lParam);
  void Unpop();

  HHOOK m_hHook = nullptr;  // the thread's hook while this popup installed it
  BOOL m_bPopped = FALSE;
};

}  // namespace zevirure
