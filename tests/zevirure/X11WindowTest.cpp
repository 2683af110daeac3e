// The skinned main window on the real display backend (gtk under Xvfb):
// mapped at its size, its rounded corners cut by the window region, a click
// of xdotool delivering the button's WM_COMMAND, a drag on a free area moving
// the window, a tooltip over a button, and the close button closing it.
// Screenshots come from `import -window root`.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/Images.h"
#include "common/Pump.h"
#include "PanelTree.h"
#include "win/commctrl.h"
#include "win/gdiplus.h"
#include "win/kernel.h"
#include "win/winui.h"

namespace {

using p2wtest::ImagesDir;

std::string TmpDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

using p2wtest::Pump;
using p2wtest::PumpUntil;

// Runs an X tool on another thread while this one pumps messages.
int RunTool(const std::string& cmd) {
  std::atomic<bool> done{false};
  int rc = -1;
  std::thread t([&] {
    rc = std::system(cmd.c_str());
    done = true;
  });
  PumpUntil([&] { return done.load(); }, 15000);
  t.join();
  return rc;
}

// A screenshot of the whole screen, decoded; empty on failure.
struct Shot {
  std::unique_ptr<gdip::Picture> pic;
  std::string path;
  uint32_t At(int x, int y) const {
    return *reinterpret_cast<const uint32_t*>(pic->Bits() + static_cast<size_t>(y) * pic->Stride() + x * 4);
  }
};
Shot Screenshot(const std::string& name) {
  Shot s;
  s.path = TmpDir() + "/p2w-x11-" + name + ".png";
  if (RunTool("/usr/bin/import -window root '" + s.path + "' 2>/dev/null") != 0) return s;
  s.pic = gdip::Picture::FromFile(std::wstring(s.path.begin(), s.path.end()).c_str());
  return s;
}

bool Near(uint32_t a, uint32_t b, int tol) {
  for (int sh = 0; sh < 24; sh += 8) {
    int d = static_cast<int>((a >> sh) & 0xFF) - static_cast<int>((b >> sh) & 0xFF);
    if (d > tol || d < -tol) return false;
  }
  return true;
}

struct X11Test : ::testing::TestWithParam<int> {
  p2wtest::PanelWnd* wnd = nullptr;
  HWND hwnd = nullptr;
  int scale = 100;
  int S(int v) const { return zevirure::CDPIHelper::GetInstance()->ScaleValue(v); }

  void SetUp() override {
    zevirure::CDPIHelper* dpi = zevirure::CDPIHelper::GetInstance();
    dpi->ResetForTesting();
    if (GetParam() != 96) {
      dpi->SetScale(GetParam());
      dpi->SetMode(2);
    }
    scale = dpi->GetScale();
    zevirure::CSkinMgr::DestroyInstanceForTesting();
    p2wtest::RegisterPanelSkin(ImagesDir());
    wnd = new p2wtest::PanelWnd();
    wnd->SetAutoDelete(TRUE);
    ASSERT_TRUE(wnd->Create(0, L"PDF转换器", WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU, S(600), S(460), nullptr));
    hwnd = wnd->GetHWnd();
    SetWindowPos(hwnd, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    Pump(700);
  }
  void TearDown() override {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    Pump(100);
    zevirure::CSkinMgr::DestroyInstanceForTesting();
    zevirure::CDPIHelper::GetInstance()->ResetForTesting();
  }
  // Screen point of a client point (design pixels).
  POINT Screen(int x, int y) const {
    RECT wr{};
    GetWindowRect(hwnd, &wr);
    return POINT{wr.left + S(x), wr.top + S(y)};
  }
  void ClickAt(POINT p) {
    RunTool("xdotool mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1");
    Pump(400);
  }
};

TEST_P(X11Test, MapsAtItsSizeWithTheCornersCutAndTheSkinPainted) {
  RECT wr{};
  GetWindowRect(hwnd, &wr);
  EXPECT_EQ(S(600), wr.right - wr.left);
  EXPECT_EQ(S(460), wr.bottom - wr.top);
  Shot shot = Screenshot("window-" + std::to_string(scale));
  ASSERT_TRUE(shot.pic) << "no screenshot";
  uint32_t desktop = shot.At(5, 5);
  EXPECT_TRUE(Near(desktop, shot.At(wr.left, wr.top), 8)) << "outside the rounded corner: the desktop; " << shot.path;
  EXPECT_TRUE(Near(desktop, shot.At(wr.right - 1, wr.bottom - 1), 8)) << shot.path;
  EXPECT_TRUE(Near(0xFFF7F9FC, shot.At(wr.left + S(60), wr.top + S(300)), 6)) << "light body; " << shot.path;
  EXPECT_TRUE(Near(0xFFC5CFDD, shot.At(wr.left, wr.top + S(300)), 12)) << "window border; " << shot.path;
  if (const char* keep = std::getenv("P2W_SCREENSHOT_OUT")) {
    std::string cmd = "/usr/bin/convert '" + shot.path + "' -crop " + std::to_string(wr.right - wr.left + 40) + "x" +
                      std::to_string(wr.bottom - wr.top + 40) + "+" + std::to_string(wr.left - 20) + "+" +
                      std::to_string(wr.top - 20) + " '" + keep + "-" + std::to_string(scale) + ".png'";
    RunTool(cmd);
  }
}

TEST_P(X11Test, ClickDragTooltipAndClose) {
  // A click on the convert button delivers its WM_COMMAND.
  ClickAt(Screen(300, 355));
  EXPECT_EQ((std::vector<UINT>{p2wtest::kTransferId}), wnd->commands);

  // A tooltip appears over a chooser button.
  POINT tipAt = Screen(430, 206);
  // Separate pointer moves over the button (GTK merges motion events that
  // arrive together): the first makes the tooltip, a later one starts its
  // wait. Between attempts the pointer leaves the window, which ends the
  // tooltip's current tool.
  auto tipShown = [&] {
    HWND t = wnd->GetManager()->GetToolTipWnd();
    return t && IsWindowVisible(t);
  };
  RECT wr{};
  GetWindowRect(hwnd, &wr);
  for (int i = 0; i < 4 && !tipShown(); ++i) {
    RunTool("xdotool mousemove " + std::to_string(wr.right + 30) + " " + std::to_string(tipAt.y));
    Pump(200);
    RunTool("xdotool mousemove " + std::to_string(tipAt.x) + " " + std::to_string(tipAt.y));
    Pump(200);
    RunTool("xdotool mousemove " + std::to_string(tipAt.x + 1) + " " + std::to_string(tipAt.y));
    PumpUntil(tipShown, 2000);
  }
  HWND tip = wnd->GetManager()->GetToolTipWnd();
  ASSERT_NE(nullptr, tip) << "the button asked for its tooltip";
  EXPECT_TRUE(IsWindow(tip));
  EXPECT_TRUE(IsWindowVisible(tip));

  // A drag on a free area moves the window.
  RECT before{};
  GetWindowRect(hwnd, &before);
  POINT from = Screen(200, 420);
  RunTool("xdotool mousemove " + std::to_string(from.x) + " " + std::to_string(from.y) + " mousedown 1");
  Pump(200);
  RunTool("xdotool mousemove " + std::to_string(from.x + 40) + " " + std::to_string(from.y + 30));
  Pump(200);
  RunTool("xdotool mousemove " + std::to_string(from.x + 80) + " " + std::to_string(from.y + 60) + " mouseup 1");
  Pump(500);
  RECT after{};
  GetWindowRect(hwnd, &after);
  EXPECT_EQ(before.left + 80, after.left);
  EXPECT_EQ(before.top + 60, after.top);

  // The close button closes the window (and the object deletes itself).
  RECT cr{};
  GetWindowRect(hwnd, &cr);
  ClickAt(POINT{cr.right - S(10), cr.top + S(10)});
  EXPECT_FALSE(IsWindow(hwnd));
  wnd = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Scales, X11Test, ::testing::Values(96, 144), [](const auto& info) {
  return info.param == 96 ? std::string("at100") : std::string("at150");
});

}  // namespace
