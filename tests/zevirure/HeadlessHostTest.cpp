// The window host on the headless display backend: raw input injected at
// screen points, the loop run until idle, and the composed pixels read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Images.h"
#include "PanelTree.h"
#include "TreeFixture.h"
#include "win/internal/headless.h"
#include "win/kernel.h"
#include "win/winui.h"
#include "zevirure/DrawRender.h"

using namespace zevirure;

namespace {

using p2wtest::ImagesDir;

// Runs real host windows on the headless display backend. Each test creates a window, shows it,
// injects mouse input at screen points and runs the message loop until idle. It then reads
// composed pixels, the region, drag counts and cursor state back through the P2WHeadless calls.
// Before each test the fixture makes sure the backend is up, resets the DPI singleton and rebuilds
// the skin manager with the panel skin; afterwards it drains the loop and drops the skin manager,
// so pending messages and skins never reach the next test. Screen points are the window position
// plus client coordinates, e.g. 50 + 300 for a window moved to x 50. PngPath names a PNG under
// TMPDIR, or /tmp, into which failing probes write the window's picture.
std::string PngPath(const std::string& name) {
  const char* t = std::getenv("TMPDIR");
  return std::string(t && *t ? t : "/tmp") + "/p2w-pixels-host-" + name + ".png";
}

// A solid box painted through the renderer.
class ColourBox : public CVWndBase {
 public:
  explicit ColourBox(DWORD argb) : m_argb(argb) {}
  void OnDraw(CCanvas* c, const RECT*) override {
    // Fills the control's own rectangle m_rc with its colour; nothing is drawn when no renderer is
    // attached.
    if (CDrawRender* r = GetRender()) r->FillRect(c, &m_rc, m_argb);
  }

 private:
  DWORD m_argb;
};

// Records the clip of every DrawContent (one per paint).
class ClipHostWnd : public p2wtest::TestHostWnd {
 public:
  using TestHostWnd::TestHostWnd;
  // Keeps every clip, or an empty rect for a null clip, before painting, so a test can count
  // paints and check the merged area.
  int DrawContent(CCanvas* c, const RECT* pClip) override {
    clips.push_back(pClip ? *pClip : RECT{});
    return TestHostWnd::DrawContent(c, pClip);
  }
  std::vector<RECT> clips;
};

uint32_t Pixel(HWND h, int x, int y) {
  // Starts from a value no probe expects, so a failed read shows up as a mismatch instead of a
  // match.
  uint32_t px = 0xDEADBEEF;
  P2WHeadlessPixelAt(h, POINT{x, y}, &px);
  return px;
}

struct HeadlessTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(P2WHeadlessEnsure());
    CDPIHelper::GetInstance()->ResetForTesting();
    CSkinMgr::DestroyInstanceForTesting();
    p2wtest::RegisterPanelSkin(ImagesDir());
  }
  void TearDown() override {
    P2WHeadlessRunUntilIdle();
    CSkinMgr::DestroyInstanceForTesting();
  }
};

TEST_F(HeadlessTest, OverlappingChildrenLaterOnTopInPixels) {
  ClipHostWnd wnd;
  ASSERT_TRUE(wnd.Create(0, L"px", WS_POPUP, 200, 120, nullptr));
  HWND h = wnd.GetHWnd();
  (new ColourBox(0xFFFF0000))->Create(wnd.GetRoot(), 10, 10, 100, 60);
  (new ColourBox(0xFF0000FF))->Create(wnd.GetRoot(), 60, 30, 100, 60);
  ShowWindow(h, SW_SHOW);
  P2WHeadlessRunUntilIdle();
  struct Probe {
    const char* what;
    int x, y;
    uint32_t bgra;
  };
  // The red box covers 10..110 × 10..70 and the blue one 60..160 × 30..90. (80, 50) lies in both,
  // and the blue box was created later, so it must be on top.
  const Probe probes[] = {{"first box alone", 20, 20, 0xFFFF0000},
                          {"overlap shows the later box", 80, 50, 0xFF0000FF},
                          {"second box alone", 150, 80, 0xFF0000FF}};
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    uint32_t got = Pixel(h, p.x, p.y);
    // On a mismatch the picture is written out first, and the test stops with the PNG path in its
    // message.
    if (got != p.bgra) {
      P2WHeadlessWritePng(h, PngPath("overlap"));
      FAIL() << std::hex << got << " at (" << std::dec << p.x << "," << p.y << "); " << PngPath("overlap");
    }
  }
}

TEST_F(HeadlessTest, TwoInvalidationsMergeIntoOneLayeredUpdate) {
  ClipHostWnd wnd(TRUE);
  ASSERT_TRUE(wnd.Create(0, L"layered", WS_POPUP, 200, 120, nullptr));
  HWND h = wnd.GetHWnd();
  // The boxes cover 10..30 × 10..30 and 100..130 × 50..80, so their union, and the single clip
  // expected, is 10, 10, 130, 80.
  auto* a = new ColourBox(0xFF00FF00);
  a->Create(wnd.GetRoot(), 10, 10, 20, 20);
  auto* b = new ColourBox(0x80FF0000);
  b->Create(wnd.GetRoot(), 100, 50, 30, 30);
  ShowWindow(h, SW_SHOW);
  P2WHeadlessRunUntilIdle();
  // Present count before the invalidations, so exactly one more is expected after them.
  int presents = P2WHeadlessPresentCount(h);
  // Drops the clips of the first paint so only the merged repaint is counted.
  wnd.clips.clear();
  a->Invalidate();
  b->Invalidate();
  // Invalidating only grows the dirty rectangle; nothing is painted until the loop runs.
  EXPECT_EQ(10, wnd.GetDirtyRect().left);
  EXPECT_EQ(130, wnd.GetDirtyRect().right);
  P2WHeadlessRunUntilIdle();
  ASSERT_EQ(1u, wnd.clips.size()) << "one paint";
  EXPECT_EQ(10, wnd.clips[0].left);
  EXPECT_EQ(10, wnd.clips[0].top);
  EXPECT_EQ(130, wnd.clips[0].right);
  EXPECT_EQ(80, wnd.clips[0].bottom);
  EXPECT_EQ(presents + 1, P2WHeadlessPresentCount(h)) << "one layered update";
  EXPECT_TRUE(RECT{}.right == wnd.GetDirtyRect().right) << "dirty rectangle emptied";
  EXPECT_EQ(0xFF00FF00u, Pixel(h, 15, 15));
  uint32_t half = Pixel(h, 110, 60);
  // The half-transparent red box keeps an alpha within 2 of 0x80 in the layered window.
  EXPECT_NEAR(0x80, static_cast<int>(half >> 24), 2) << "per-pixel alpha kept";
  EXPECT_EQ(0u, Pixel(h, 60, 100) >> 24) << "untouched pixels stay transparent";
}

TEST_F(HeadlessTest, PanelPaintsAndAnInjectedClickPressesAndClicks) {
  auto* wnd = new p2wtest::PanelWnd();
  // The window deletes itself when destroyed, which the close click at the end relies on.
  wnd->SetAutoDelete(TRUE);
  ASSERT_TRUE(wnd->Create(0, L"PDF转换器", WS_POPUP, 600, 460, nullptr));
  HWND h = wnd->GetHWnd();
  // Window moved to (50, 40); every injected point below adds this offset to a client point.
  SetWindowPos(h, nullptr, 50, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(h, SW_SHOW);
  P2WHeadlessRunUntilIdle();
  EXPECT_EQ(0xFFF7F9FCu, Pixel(h, 60, 300)) << "light body";
  // GetWindowRgn copies into an existing region, so an empty one is made first.
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(ERROR, GetWindowRgn(h, rgn)) << "the region from the background's alpha";
  EXPECT_FALSE(PtInRegion(rgn, 0, 0)) << "rounded corner cut";
  EXPECT_TRUE(PtInRegion(rgn, 300, 200));
  DeleteObject(rgn);
  // The panel's third button lies under client point (300, 342).
  CVButton* transfer = wnd->Panel()->buttons[2];
  uint32_t normal = Pixel(h, 300, 342);
  P2WHeadlessMouseMove(POINT{50 + 300, 40 + 342});
  // Pressing button 1 must put the control in its pressed state and repaint it before the release.
  P2WHeadlessMouseButton(POINT{50 + 300, 40 + 342}, 1, true);
  P2WHeadlessRunUntilIdle();
  EXPECT_EQ(BTN_STATE_PRESSED, transfer->GetState());
  uint32_t pressed = Pixel(h, 300, 342);
  EXPECT_NE(normal, pressed) << "pressed frame painted; "
                             << (P2WHeadlessWritePng(h, PngPath("pressed")), PngPath("pressed"));
  P2WHeadlessMouseButton(POINT{50 + 300, 40 + 342}, 1, false);
  P2WHeadlessRunUntilIdle();
  // Releasing over the same button delivers exactly one command, the transfer id.
  EXPECT_EQ((std::vector<UINT>{p2wtest::kTransferId}), wnd->commands);
  // The close button: SC_CLOSE through DefWindowProc, the object deletes itself.
  P2WHeadlessMouseMove(POINT{50 + 590, 40 + 10});
  P2WHeadlessClick(POINT{50 + 590, 40 + 10});
  P2WHeadlessRunUntilIdle();
  EXPECT_FALSE(IsWindow(h));
  // Destroys the window only when the close click did not, so a failure does not leave it behind.
  if (IsWindow(h)) DestroyWindow(h);
}

TEST_F(HeadlessTest, ButtonCursorAndTooltip) {
  // A manual clock is used for the tooltip timing and switched off again at the end.
  P2WUseManualClockForTesting(TRUE);
  p2wtest::PanelWnd wnd;
  ASSERT_TRUE(wnd.Create(0, L"PDF转换器", WS_POPUP, 600, 460, nullptr));
  HWND h = wnd.GetHWnd();
  ShowWindow(h, SW_SHOW);
  P2WHeadlessRunUntilIdle();
  // The window stays at its created position (0, 0), so these screen points are also client
  // points.
  P2WHeadlessMouseMove(POINT{420, 200});
  P2WHeadlessMouseMove(POINT{430, 206});
  P2WHeadlessRunUntilIdle(2000);
  HWND tip = wnd.GetManager()->GetToolTipWnd();
  ASSERT_NE(nullptr, tip);
  EXPECT_TRUE(IsWindowVisible(tip));
  // Moving away from the control must hide the tip.
  P2WHeadlessMouseMove(POINT{300, 430});
  P2WHeadlessRunUntilIdle(2000);
  EXPECT_FALSE(IsWindowVisible(tip)) << "hidden on leave";
  P2WUseManualClockForTesting(FALSE);
}

}  // namespace

namespace {

TEST_F(HeadlessTest, At150PercentTheWindowShowsThePicturesRenderedForTheScale) {
  // Scale and mode are set before the skin is registered again and the window created. The window
  // is opened at 900 × 690, which is 600 × 460 at 150 %.
  CDPIHelper::GetInstance()->SetScale(144);
  CDPIHelper::GetInstance()->SetMode(2);
  CSkinMgr::DestroyInstanceForTesting();
  p2wtest::RegisterPanelSkin(ImagesDir());
  p2wtest::PanelWnd wnd;
  ASSERT_TRUE(wnd.Create(0, L"PDF转换器", WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU, 900, 690, nullptr));
  HWND h = wnd.GetHWnd();
  ShowWindow(h, SW_SHOW);
  P2WHeadlessRunUntilIdle();
  // Writes a screenshot when P2W_SCREENSHOT_OUT names a file.
  if (const char* out = std::getenv("P2W_SCREENSHOT_OUT")) P2WHeadlessWritePng(h, out);
  EXPECT_EQ(0xFFF7F9FCu, Pixel(h, 90, 450)) << "light body";
  // The close button's normal frame is the 150 % rendering, unscaled: every
  // opaque pixel of its cross appears as it is in Close@150.png.
  CImageNode* close = CSkinMgr::GetInstance()->LoadImage(L"Close.png", 4);
  ASSERT_NE(nullptr, close);
  // The picture is 240 wide; the loop compares its leftmost 60 × 48 block with the window at x 840
  // = 900 − 60.
  ASSERT_EQ(240, close->GetWidth());
  HBITMAP bmp = close->GetImage()->GetBitmap();
  BYTE* top = nullptr;
  int step = 0, w = 0, hgt = 0;
  ASSERT_TRUE(P2WGetBitmapPixels(bmp, &top, &step, &w, &hgt));
  int compared = 0;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 60; ++x) {
      uint32_t src = *reinterpret_cast<const uint32_t*>(top + static_cast<ptrdiff_t>(y) * step + x * 4);
      // Only fully opaque pixels are compared, because translucent ones blend with whatever is
      // behind them.
      if ((src >> 24) != 0xFF) continue;
      ++compared;
      uint32_t got = Pixel(h, 840 + x, y);
      if (got != src) {
        P2WHeadlessWritePng(h, PngPath("close150"));
        FAIL() << "(" << x << "," << y << ") " << std::hex << got << " != " << src << "; " << PngPath("close150");
      }
    }
  }
  EXPECT_GT(compared, 20) << "the cross has opaque pixels";
  // Reset here as well, since the fixture's TearDown does not touch the DPI singleton.
  CDPIHelper::GetInstance()->ResetForTesting();
}

}  // namespace

namespace {

TEST_F(HeadlessTest, APressOnAFreeAreaStartsAMoveAndOnTheGripAResize) {
  p2wtest::PanelWnd wnd;
  ASSERT_TRUE(wnd.Create(0, L"PDF转换器", WS_POPUP | WS_THICKFRAME, 600, 460, nullptr));
  HWND h = wnd.GetHWnd();
  SetWindowPos(h, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(h, SW_SHOW);
  P2WHeadlessRunUntilIdle();
  P2WHeadlessMouseMove(POINT{100 + 200, 100 + 420});
  // Client point (200, 420) is free area, so the press becomes one move drag with HTCAPTION.
  P2WHeadlessMouseButton(POINT{100 + 200, 100 + 420}, 1, true);
  P2WHeadlessRunUntilIdle();
  P2WHeadlessMouseButton(POINT{100 + 200, 100 + 420}, 1, false);
  P2WHeadlessRunUntilIdle();
  P2WHeadlessWindowState st = P2WHeadlessGetWindowState(h);
  EXPECT_EQ(1, st.moveDrags);
  EXPECT_EQ(HTCAPTION, st.lastDragHitTest);
  P2WHeadlessMouseMove(POINT{100 + 590, 100 + 450});
  // Client point (590, 450) is in the thick frame's bottom-right grip, so the press becomes one
  // resize drag.
  P2WHeadlessMouseButton(POINT{100 + 590, 100 + 450}, 1, true);
  P2WHeadlessRunUntilIdle();
  P2WHeadlessMouseButton(POINT{100 + 590, 100 + 450}, 1, false);
  P2WHeadlessRunUntilIdle();
  st = P2WHeadlessGetWindowState(h);
  EXPECT_EQ(1, st.resizeDrags);
  EXPECT_EQ(HTBOTTOMRIGHT, st.lastDragHitTest);
  EXPECT_TRUE(wnd.commands.empty()) << "no control clicked";
}

}  // namespace

namespace {

TEST_F(HeadlessTest, CenterWindowUsesTheWorkAreaAVisibleOwnerOrTheParent) {
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  p2wtest::TestHostWnd top;
  ASSERT_TRUE(top.Create(0, L"top", WS_POPUP, 600, 460, nullptr));
  miniwnd::BaseWND::CenterWindow(top.GetHWnd());
  RECT rc{};
  GetWindowRect(top.GetHWnd(), &rc);
  // Centring on the work area: left = work.left + (work width − 600) / 2, and the same for the top
  // with 460.
  EXPECT_EQ(work.left + (work.right - work.left - 600) / 2, rc.left) << "centred on the work area";
  EXPECT_EQ(work.top + (work.bottom - work.top - 460) / 2, rc.top);

  // Owned by a visible window near the left edge: centred on the owner, kept
  // inside the work area.
  SetWindowPos(top.GetHWnd(), nullptr, 0, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(top.GetHWnd(), SW_SHOW);
  p2wtest::TestHostWnd owned;
  ASSERT_TRUE(owned.Create(0, L"owned", WS_POPUP, 700, 100, top.GetHWnd()));
  miniwnd::BaseWND::CenterWindow(owned.GetHWnd());
  GetWindowRect(owned.GetHWnd(), &rc);
  // The owner is at x 0 and 600 wide, so centring 700 pixels would give −50 and the window is kept
  // at work.left. Its top is 100 + (460 − 100) / 2 = 280.
  EXPECT_EQ(work.left, rc.left) << "(600 - 700) / 2 would leave the work area";
  EXPECT_EQ(100 + (460 - 100) / 2, rc.top);

  // A child window: centred in its parent's client area.
  HWND child = CreateWindowExW(0, L"KBZeviRure", L"", WS_CHILD, 0, 0, 100, 60, top.GetHWnd(), nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(nullptr, child);
  // A 100 × 60 child in the 600 × 460 client area goes to (600 − 100) / 2 = 250 and (460 − 60) / 2
  // = 200.
  miniwnd::BaseWND::CenterWindow(child);
  POINT tl{0, 0};
  MapWindowPoints(child, top.GetHWnd(), &tl, 1);
  EXPECT_EQ(250, tl.x);
  EXPECT_EQ(200, tl.y);
  DestroyWindow(child);
}

}  // namespace

namespace {

TEST_F(HeadlessTest, TheHoveredControlsCursorIsSetOverIt) {
  ButtonConfig link;
  // handCursor = 1 in the button config is what asks for the hand cursor over a button using it.
  link.handCursor = 1;
  CSkinMgr::GetInstance()->AddConfigButton(L"link", link);
  p2wtest::TestHostWnd wnd;
  ASSERT_TRUE(wnd.Create(0, L"cursor", WS_POPUP, 300, 200, nullptr));
  HWND h = wnd.GetHWnd();
  SetWindowPos(h, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  auto* btn = new CVButton(L"open", 7);
  ASSERT_TRUE(btn->SetConfig(L"link"));
  btn->Create(wnd.GetRoot(), 10, 10, 100, 20);
  ShowWindow(h, SW_SHOW);
  P2WHeadlessRunUntilIdle();
  // WM_SETCURSOR comes before the move that updates the hovered control, so
  // the cursor follows from the second move on (a pointer sends many).
  P2WHeadlessMouseMove(POINT{100 + 20, 100 + 15});
  P2WHeadlessRunUntilIdle();
  P2WHeadlessMouseMove(POINT{100 + 21, 100 + 15});
  P2WHeadlessRunUntilIdle();
  EXPECT_EQ(32649u, P2WHeadlessGetWindowState(h).cursor) << "IDC_HAND over the link";
  P2WHeadlessMouseMove(POINT{100 + 200, 100 + 150});
  P2WHeadlessRunUntilIdle();
  // Again two moves, so the second one is handled over empty space.
  P2WHeadlessMouseMove(POINT{100 + 201, 100 + 150});
  P2WHeadlessRunUntilIdle();
  EXPECT_EQ(32512u, P2WHeadlessGetWindowState(h).cursor) << "the class's arrow elsewhere";
}

}  // namespace
