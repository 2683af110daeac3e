// The log lines of the control tree and the window host reach the log library
// with their file and function. The log folder of this test process is a
// fresh temporary one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/LogLines.h"
#include "TreeFixture.h"
#include "win/kernel.h"

namespace {

// Checks that the control tree and the window host write their log lines, each with its source
// file and function, into the log library's file. The state folder is picked once per process from
// TMPDIR and the process id. A static initializer exports it as XDG_STATE_HOME before any logger
// exists and removes it at exit. The single test runs mouse, timer, child-clearing, caret and
// paint actions on three host windows and forces the Direct2D path on two of them. It then reads
// the whole log and, for each case, looks for one line holding all the listed parts.
std::string StateDir() {
  static const std::string dir = [] {
    const char* t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp") + "/p2w-zvhostlog-" + std::to_string(GetCurrentProcessId());
  }();
  return dir;
}

// Before main, so the logger (made on first use) writes into the test's folder.
const bool g_stateDirSet = [] {
  // Overwrites any XDG_STATE_HOME the process started with, so the logger writes into the fresh
  // folder.
  setenv("XDG_STATE_HOME", StateDir().c_str(), 1);
  // The folder is removed when the process exits, after the test has read it.
  std::atexit([] { std::filesystem::remove_all(StateDir()); });
  return true;
}();

std::string ReadLog() {
  // A file that cannot be opened gives an empty string, which the test reports along with the
  // folder.
  std::ifstream in(StateDir() + "/pdf2word/log/test_zevirure_ui.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using p2wtest::HasLogLine;

TEST(HostLogLines, TreeAndHostLines) {
  ASSERT_TRUE(g_stateDirSet);
  zevirure::CDPIHelper::GetInstance()->ResetForTesting();
  {
    p2wtest::TestHostWnd wnd;
    ASSERT_TRUE(wnd.Create(0, L"log", WS_POPUP | WS_VISIBLE, 200, 100, nullptr));
    HWND h = wnd.GetHWnd();
    auto* btn = new p2wtest::RecButton("b");
    btn->Create(wnd.GetRoot(), 10, 10, 50, 20);
    SendMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(20, 15));
    SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 15));
    SendMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(20, 15));
    // This second left press carries wParam 0, which produces the line the "down without
    // MK_LBUTTON" case expects.
    SendMessageW(h, WM_LBUTTONDOWN, 0, MAKELPARAM(20, 15));
    SendMessageW(h, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(20, 15));
    SendMessageW(h, WM_RBUTTONUP, 0, MAKELPARAM(20, 15));
    SendMessageW(h, WM_MOUSELEAVE, 0, 0);
    // A timer is set and killed at once, only for the KillTimer line.
    UINT_PTR id = wnd.GetManager()->SetTimer(wnd.GetRoot(), 1000, [] {});
    wnd.GetManager()->KillTimer(wnd.GetRoot(), id);
    // The single button is the only child, so the log reports a child count of 1.
    wnd.GetRoot()->ClearAllChild();
    SendMessageW(h, WM_PAINT, 0, 0);
  }
  {
    p2wtest::TestHostWnd layered(TRUE);
    ASSERT_TRUE(layered.Create(0, L"log", WS_POPUP, 200, 100, nullptr));
    // Caret calls on a layered window, each logged with bLayeredWindow=1.
    layered.CreateCaret(nullptr, 2, 14);
    layered.ShowCaret(TRUE);
    layered.SetCaretPos(3, 4);
    // The Direct2D paths, forced: their render core does not exist, so every
    // paint fails, is logged and asks for a new target.
    layered.SetD2DEnabledForTesting(TRUE);
    // One failing paint asks for one new target.
    SendMessageW(layered.GetHWnd(), WM_PAINT, 0, 0);
    EXPECT_EQ(1, layered.GetCanvas()->GetRecreateCountForTesting());
  }
  {
    p2wtest::TestHostWnd normal;
    ASSERT_TRUE(normal.Create(0, L"log", WS_POPUP, 200, 100, nullptr));
    normal.SetD2DEnabledForTesting(TRUE);
    SendMessageW(normal.GetHWnd(), WM_PAINT, 0, 0);
    // Two paints give two failed EndDraw calls and two recreations, so painting is not stopped by
    // the first failure.
    SendMessageW(normal.GetHWnd(), WM_PAINT, 0, 0);
    EXPECT_EQ(2, normal.GetCanvas()->GetRecreateCountForTesting()) << "painting goes on with the next WM_PAINT";
  }
  // Read only after every window's scope has closed.
  std::string log = ReadLog();
  ASSERT_FALSE(log.empty()) << "no log file under " << StateDir();
  struct Case {
    const char* name;
    std::initializer_list<const char*> parts;
  } cases[] = {
      {"create", {"INFO", "VirSkinWnd.cpp", "CVirSkinWnd::OnCreate", "OnCreate(), m_hWnd=0x", "m_bEnableD2D=0"}},
      {"manager", {"zevirure::CVWndMgr::Init", "CVWndMgr::Init"}},
      {"track", {"CVirSkinWnd::OnMouseMove", "_TrackMouseEvent"}},
      {"down", {"CVirSkinWnd::OnLeftButtonDown", "OnLeftButtonDown"}},
      {"button down", {"OnMouseDown, bMouseIn=1, bMouseDown=1"}},
      {"button up", {"OnMouseUp, bMouseIn=1, bMouseDown=0"}},
      {"up", {"CVirSkinWnd::OnLeftButtonUp", "OnLeftButtonUp"}},
      {"down without MK_LBUTTON", {"OnLeftButtonDown: wParam(0) not have MK_LBUTTON"}},
      {"right down", {"CVirSkinWnd::OnRightButtonDown", "OnRightButtonDown"}},
      {"right up", {"CVirSkinWnd::OnRightButtonUp", "OnRightButtonUp"}},
      {"leave", {"CVirSkinWnd::OnMouseLeave", "OnMouseLeave, m_bMouseInWnd=1"}},
      {"kill timer", {"zevirure::CVWndMgr::KillTimer", "KillTimer, pWnd=0x", "bRet=1.  (timercount="}},
      {"clear", {"zevirure::CVContainer::ClearAllChild", "CVContainer::ClearAllChild, child count=1"}},
      {"paint", {"CVirSkinWnd::OnPaint", "layeredwindow=0, ClipRect=("}},
      {"caret", {"CVirSkinWnd::CreateCaret", "CreateCaret, hBmp=0x0, nWidth=2, nHeight=14, bLayeredWindow=1"}},
      {"show caret", {"CVirSkinWnd::ShowCaret", "ShowCaret, bShow=1, bLayeredWindow=1"}},
      {"caret pos", {"CVirSkinWnd::SetCaretPos", "SetCaretPos, Pos=(3,4), bLayeredWindow=1"}},
      {"layered end draw", {"CVirSkinWnd::OnPaint", "OnPaint(), layererd EndDraw() failed, hr=0x8899000c"}},
      {"end draw", {"CVirSkinWnd::OnPaint", "OnPaint(), EndDraw() failed, hr=0x8899000c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case passes when some line holds all its parts.
    EXPECT_TRUE(HasLogLine(log, c.parts));
  }
}

}  // namespace
