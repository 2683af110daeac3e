// Test controls and host windows for the control tree and window host tests:
// controls that record what reaches them, a host window whose root is a
// recording container, and a main window with the skin's caption.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zevirure/DpiHelper.h"
#include "zevirure/SkinMgr.h"
#include "zevirure/VButtonBase.h"
#include "zevirure/VContainer.h"
#include "zevirure/VWndMgr.h"
#include "zevirure/VirSkinMainContainer.h"
#include "zevirure/VirSkinMainWnd.h"
#include "zevirure/VirSkinWnd.h"

namespace p2wtest {

// Calls seen by the test controls, "<name>:<call>", in order.
inline std::vector<std::string>& CallLog() {
  static std::vector<std::string> s;
  return s;
}

// A leaf that records its calls; NcHitTest as the base class (claims the mouse).
class RecBox : public zevirure::CVWndBase {
 public:
  explicit RecBox(std::string name) : m_name(std::move(name)) {}
  void OnMouseEnter() override { CallLog().push_back(m_name + ":enter"); }
  void OnMouseLeave() override { CallLog().push_back(m_name + ":leave"); }
  int OnMouseDown() override {
    CallLog().push_back(m_name + ":down");
    return 1;
  }
  int OnMouseUp() override {
    CallLog().push_back(m_name + ":up");
    return 0;
  }
  void OnDraw(zevirure::CCanvas*, const RECT* pClip) override {
    CallLog().push_back(m_name + ":draw");
    if (pClip) lastClip = *pClip;
  }
  void OnFocus(bool b) override { CallLog().push_back(m_name + (b ? ":focus" : ":blur")); }
  void OnShownChanged(bool b) override { CallLog().push_back(m_name + (b ? ":shown" : ":hidden")); }
  RECT lastClip{0, 0, 0, 0};

 private:
  std::string m_name;
};

// A button that counts clicks and can run an action from its OnClick.
class RecButton : public zevirure::CVButtonBase {
 public:
  explicit RecButton(std::string name) : m_name(std::move(name)) { SetFlag(zevirure::VWF_TABSTOP, TRUE); }
  void OnClick() override {
    ++clicks;
    CallLog().push_back(m_name + ":click");
    if (onClick) onClick();  // may delete this
  }
  int OnMouseDown() override {
    int r = CVButtonBase::OnMouseDown();
    if (onDown) onDown(this);
    return r;
  }
  int clicks = 0;
  std::function<void()> onClick;
  std::function<void(RecButton*)> onDown;

 private:
  std::string m_name;
};

class RecContainer : public zevirure::CVContainer {
 public:
  void OnDoubleClick(const SIZE* d) override {
    ++doubleClicks;
    lastDistance = *d;
  }
  int OnPostedCall(WORD lo, WORD hi) override {
    posted.push_back((hi << 16) | lo);
    return 7;
  }
  int doubleClicks = 0;
  SIZE lastDistance{0, 0};
  std::vector<int> posted;
};

// A host window whose root is a RecContainer; records the messages its
// controls send (WM_COMMAND, WM_SYSCOMMAND) and the WM_COPYDATA it receives.
class TestHostWnd : public CVirSkinWnd {
 public:
  explicit TestHostWnd(BOOL bLayered = FALSE) : CVirSkinWnd(bLayered) {}
  zevirure::CVContainer* CreateRootContainer() override { return new RecContainer(); }
  LRESULT WindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_COMMAND) {
      commands.push_back(static_cast<int>(LOWORD(wParam)));
      if (onCommand) onCommand(static_cast<int>(LOWORD(wParam)));
      return 0;
    }
    return CVirSkinWnd::WindowProc(uMsg, wParam, lParam);
  }
  RecContainer* Root() { return static_cast<RecContainer*>(GetRoot()); }
  std::vector<int> commands;
  std::function<void(int)> onCommand;
};

class TestMainWnd : public CVirSkinMainWnd {
 public:
  zevirure::CVContainer* CreateRootContainer() override { return new CVirSkinMainContainer(this); }
  CVirSkinMainContainer* Root() { return static_cast<CVirSkinMainContainer*>(GetRoot()); }
};

inline LPARAM Pt(int x, int y) { return MAKELPARAM(x, y); }

}  // namespace p2wtest
