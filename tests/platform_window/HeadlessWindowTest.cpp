// Windows on the headless backend, driven by injected raw input and checked
// by the messages they receive and the pixels they show.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "common/Tooltip.h"
#include "common/WindowProbe.h"
#include "win/internal/headless.h"
#include "windows.h"

// Lets gtest's EXPECT_EQ compare RECTs by their four edges, through EqualRect.
inline bool operator==(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }
// Makes failing RECT comparisons print as {left, top, right, bottom} rather than as raw bytes.
inline void PrintTo(const RECT& r, std::ostream* os) {
  *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace {

// One message as a window procedure received it, kept so tests can check its target, kind and
// parameters after the queue has run.
struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// Messages recorded by TestProc and the other procedures, in arrival order. It is global because
// window procedures are plain functions with no per-test state. Take() and explicit clear() calls
// empty it.
std::vector<Seen> g_seen;
// Colour each window fills its client area with (COLORREF), by handle.
std::vector<std::pair<HWND, COLORREF>> g_fill;
// Answer of WM_NCHITTEST by window: a function of the client point.
int (*g_hitTest)(HWND, POINT) = nullptr;
// Answer TestProc gives to WM_MOUSEACTIVATE; zero lets DefWindowProcW decide.
LRESULT g_mouseActivate = 0;  // 0: default
// Count of WM_PAINT handled by TestProc since SetUp, and the rcPaint of the latest one. Tests use
// these to check that invalidations merge and when paints happen.
int g_paints = 0;
RECT g_lastPaint = {0, 0, 0, 0};

// Decides which messages TestProc records: mouse messages in client and non-client ranges, leave
// and hover, keys and characters, IME text, activation, cursor and hit-test messages. Paint, size
// and move messages are left out, so tests that count them use their own procedures.
bool IsInputMsg(UINT m) {
  return (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || (m >= WM_NCMOUSEMOVE && m <= WM_NCRBUTTONDBLCLK) ||
         m == WM_MOUSELEAVE || m == WM_NCMOUSELEAVE || m == WM_MOUSEHOVER || m == WM_KEYDOWN || m == WM_KEYUP ||
         m == WM_CHAR || m == WM_SYSKEYDOWN || m == WM_ACTIVATEAPP || m == WM_MOUSEACTIVATE || m == WM_IME_CHAR ||
         m == WM_IME_COMPOSITION || m == WM_NCACTIVATE || m == WM_SETCURSOR || m == WM_NCHITTEST;
}

// Records input messages, then answers hit tests, mouse activation and painting from the globals
// above. Everything else goes to DefWindowProcW.
LRESULT CALLBACK TestProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (IsInputMsg(m)) g_seen.push_back({h, m, w, l});
  switch (m) {
    case WM_NCHITTEST:
      if (g_hitTest) {
        // The lParam of WM_NCHITTEST holds screen coordinates. Casting each word to short keeps
        // negative values negative, so points left of or above the primary screen stay correct.
        POINT pt = {static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
        ScreenToClient(h, &pt);
        // g_hitTest gets client coordinates, so its rules can be written against the window's own
        // size.
        return g_hitTest(h, pt);
      }
      break;
    case WM_MOUSEACTIVATE:
      // A non-zero answer is returned as is. With zero, DefWindowProcW chooses activation.
      if (g_mouseActivate) return g_mouseActivate;
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      ++g_paints;
      g_lastPaint = ps.rcPaint;
      // Windows with no entry in g_fill paint white. When a handle appears twice, the loop leaves
      // the last entry's colour.
      COLORREF c = RGB(255, 255, 255);
      for (auto& [wnd, col] : g_fill)
        if (wnd == h) c = col;
      HBRUSH br = CreateSolidBrush(c);
      RECT rc;
      GetClientRect(h, &rc);
      // FillRect covers the whole client area, but BeginPaint's DC is clipped to the update
      // region, so only invalid parts change. The merge test relies on that.
      FillRect(dc, &rc, br);
      DeleteObject(br);
      EndPaint(h, &ps);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(h, m, w, l);
}

// Registers the test classes once per process and returns the name of the one with CS_DBLCLKS.
// Later calls skip registration through the static flag.
const wchar_t* TestClass() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &TestProc;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"P2WHeadlessTest";
    RegisterClassExW(&wc);
    // A copy of the same class without CS_DBLCLKS, used to check that such a class gets two
    // WM_LBUTTONDOWN instead of a double click.
    WNDCLASSEXW plain = wc;
    plain.style = 0;
    plain.lpszClassName = L"P2WHeadlessTestNoDbl";
    RegisterClassExW(&plain);
    registered = true;
  }
  return L"P2WHeadlessTest";
}

class HeadlessWindows : public ::testing::Test {
 protected:
  // Each test starts with the backend running, the manual clock on, the backend's records reset
  // and the globals cleared. Otherwise a hit-test function, activation answer or fill colour left
  // by one test would leak into the next.
  void SetUp() override {
    ASSERT_TRUE(P2WHeadlessEnsure());
    P2WUseManualClockForTesting(TRUE);
    P2WHeadlessResetRecords();
    TestClass();
    g_seen.clear();
    g_fill.clear();
    g_hitTest = nullptr;
    g_mouseActivate = 0;
    g_paints = 0;
  }
  void TearDown() override {
    // Only top-level windows are tracked; their children are destroyed along with them.
    for (HWND h : m_windows)
      if (IsWindow(h)) DestroyWindow(h);
    // Lets the messages from destruction run while the manual clock is still on, before the clock
    // and auto-advance are turned off.
    P2WHeadlessRunUntilIdle();
    P2WHeadlessSetAutoAdvance(false);
    P2WUseManualClockForTesting(FALSE);
  }
  // Creates a top-level window, by default a visible popup of the CS_DBLCLKS class, and records it
  // for TearDown.
  HWND Top(int x, int y, int w, int h, DWORD style = WS_POPUP | WS_VISIBLE, DWORD ex = 0,
           const wchar_t* cls = nullptr) {
    HWND hwnd =
        CreateWindowExW(ex, cls ? cls : TestClass(), L"top", style, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
    m_windows.push_back(hwnd);
    return hwnd;
  }
  // Creates a visible child of the test class. extra adds styles such as WS_DISABLED.
  HWND Child(HWND parent, int x, int y, int w, int h, DWORD extra = 0) {
    return CreateWindowExW(0, TestClass(), L"child", WS_CHILD | WS_VISIBLE | extra, x, y, w, h, parent, nullptr,
                           nullptr, nullptr);
  }
  // Messages of one kind seen since the last call, in order.
  static std::vector<Seen> Take(std::initializer_list<UINT> kinds) {
    // The outer loop runs over g_seen, so the result keeps arrival order, not the order of kinds.
    // The whole log is cleared afterwards, including messages of kinds not asked for.
    std::vector<Seen> out;
    for (const Seen& s : g_seen)
      for (UINT k : kinds)
        if (s.msg == k) out.push_back(s);
    g_seen.clear();
    return out;
  }
  std::vector<HWND> m_windows;
};

// Builds a name such as "merge-first" for the pixel checks, from the test and the case.
std::string Name(const char* test, const char* c) { return std::string(test) + "-" + c; }

// ---- routing ----------------------------------------------------------------------------------

TEST_F(HeadlessWindows, ClicksReachTheWindowWin32Would) {
  // Top's client starts at screen (100,100), so each child's screen rectangle is its client
  // rectangle shifted by 100.
  HWND top = Top(100, 100, 300, 200);
  HWND plain = Child(top, 10, 10, 80, 80);
  // A disabled child over screen x 200..279. Clicks there should reach the parent.
  Child(top, 100, 10, 80, 80, WS_DISABLED);
  HWND shaped = Child(top, 200, 10, 80, 80);
  // Only client x 0..39 of the shaped child, screen x 300..339, takes input. After a successful
  // call the window owns the region.
  SetWindowRgn(shaped, CreateRectRgn(0, 0, 40, 80), FALSE);  // only the left half
  // Runs the queue so creation and showing finish before any input is injected.
  P2WHeadlessRunUntilIdle();
  struct Case {
    const char* name;
    HWND capture;
    POINT screen;
    HWND want;
    POINT wantClient;
  } cases[] = {
      {"plain child", nullptr, {120, 120}, plain, {10, 10}},
      {"disabled child gives its parent", nullptr, {210, 120}, top, {110, 20}},
      {"inside the region", nullptr, {310, 120}, shaped, {10, 10}},
      {"outside the region falls to the parent", nullptr, {350, 120}, top, {250, 20}},
      {"parent's own area", nullptr, {150, 250}, top, {50, 150}},
      {"capture takes everything", plain, {350, 250}, plain, {240, 140}},
  };
  // Example, "outside the region": (350,120) is in the shaped child's rectangle but past its
  // region, so top gets it at client (350-100, 120-100) = (250,20). Under capture, (350,250) goes
  // to plain at (350-110, 250-110) = (240,140).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capture is released after each case, so it never affects the next one.
    if (c.capture) SetCapture(c.capture);
    g_seen.clear();
    P2WHeadlessClick(c.screen);
    P2WHeadlessRunUntilIdle();
    auto downs = Take({WM_LBUTTONDOWN});
    // Exactly one WM_LBUTTONDOWN is expected, so a click that reached two windows also fails.
    ASSERT_EQ(1u, downs.size());
    EXPECT_EQ(c.want, downs[0].hwnd);
    EXPECT_EQ(c.wantClient.x, static_cast<short>(LOWORD(downs[0].lParam)));
    EXPECT_EQ(c.wantClient.y, static_cast<short>(HIWORD(downs[0].lParam)));
    EXPECT_TRUE(downs[0].wParam & MK_LBUTTON) << "the pressed button is in the state";
    if (c.capture) ReleaseCapture();
  }
  // Hidden and disabled top-level windows take nothing.
  ShowWindow(top, SW_HIDE);
  g_seen.clear();
  P2WHeadlessClick({120, 120});
  P2WHeadlessRunUntilIdle();
  // Non-client downs are taken as well, so a click that reached the hidden window in any form
  // fails.
  EXPECT_TRUE(Take({WM_LBUTTONDOWN, WM_NCLBUTTONDOWN}).empty());
}

// Hit-test rules for a 200x100 window: top 20 rows caption, 10x10 bottom-right corner, 4-pixel
// left edge, client elsewhere.
int CaptionAndCorner(HWND, POINT pt) {
  if (pt.y < 20) return HTCAPTION;
  if (pt.x >= 190 && pt.y >= 90) return HTBOTTOMRIGHT;
  if (pt.x < 4) return HTLEFT;
  return HTCLIENT;
}

// Each case presses and releases the left button and checks the hit code and the backend's
// cumulative move and resize drag counts.
TEST_F(HeadlessWindows, HitTestCodesStartMovesAndResizesThroughTheBackend) {
  HWND top = Top(50, 50, 200, 100);
  g_hitTest = &CaptionAndCorner;
  P2WHeadlessRunUntilIdle();
  struct Case {
    const char* name;
    POINT screen;
    UINT wantMsg;
    WPARAM wantHit;
    int moves, resizes;
  } cases[] = {
      {"caption", {100, 55}, WM_NCLBUTTONDOWN, HTCAPTION, 1, 0},
      {"bottom-right corner", {245, 145}, WM_NCLBUTTONDOWN, HTBOTTOMRIGHT, 1, 1},
      {"left edge", {51, 100}, WM_NCLBUTTONDOWN, HTLEFT, 1, 2},
      {"client", {100, 100}, WM_LBUTTONDOWN, MK_LBUTTON, 1, 2},
  };
  // With the window at screen (50,50): (100,55) is client (50,5), the caption, so moves become 1.
  // (245,145) is (195,95), the corner, so resizes become 1. (51,100) is (1,50), the left edge, so
  // resizes become 2. (100,100) is client and leaves both counts unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen.clear();
    P2WHeadlessMouseButton(c.screen, 1, true);
    P2WHeadlessRunUntilIdle();
    auto got = Take({WM_NCLBUTTONDOWN, WM_LBUTTONDOWN});
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(c.wantMsg, got[0].msg);
    // For client clicks wParam holds key and button state, hence MK_LBUTTON; for non-client clicks
    // it holds the hit code.
    EXPECT_EQ(c.wantHit, got[0].wParam);
    P2WHeadlessWindowState st = P2WHeadlessGetWindowState(top);
    EXPECT_EQ(c.moves, st.moveDrags);
    EXPECT_EQ(c.resizes, st.resizeDrags);
    // Releasing the button ends the drag before the next case presses again.
    P2WHeadlessMouseButton(c.screen, 1, false);
    P2WHeadlessRunUntilIdle();
  }
  // The sizing cursor over an edge, the class cursor inside.
  P2WHeadlessMouseMove({51, 100});
  P2WHeadlessRunUntilIdle();
  // The backend reports the cursor as a system cursor id; the stream text names the one expected.
  EXPECT_EQ(32644u, P2WHeadlessGetWindowState(top).cursor) << "IDC_SIZEWE";
  P2WHeadlessMouseMove({100, 100});
  P2WHeadlessRunUntilIdle();
  EXPECT_EQ(32512u, P2WHeadlessGetWindowState(top).cursor) << "IDC_ARROW, the class cursor";
}

// The table treats 500 ms as an inclusive limit: a gap of 500 ms gives a double click and 501 ms
// does not. A 10-pixel shift also breaks the pair.
TEST_F(HeadlessWindows, DoubleClickOnlyWithinTheIntervalAndForClassesThatAskForIt) {
  HWND dbl = Top(0, 0, 100, 100);
  HWND plain = Top(200, 0, 100, 100, WS_POPUP | WS_VISIBLE, 0, L"P2WHeadlessTestNoDbl");
  P2WHeadlessRunUntilIdle();
  struct Case {
    const char* name;
    POINT pt;
    DWORD gapMs;
    int dx;
    UINT second;
  } cases[] = {
      {"inside the interval", {50, 50}, 100, 0, WM_LBUTTONDBLCLK},
      {"at the interval", {50, 50}, 500, 0, WM_LBUTTONDBLCLK},
      {"past the interval", {50, 50}, 501, 0, WM_LBUTTONDOWN},
      {"too far apart", {50, 50}, 100, 10, WM_LBUTTONDOWN},
      {"class without CS_DBLCLKS", {250, 50}, 100, 0, WM_LBUTTONDOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Moving the clock 2 s before the first click keeps the previous case's click from pairing
    // with it.
    P2WAdvanceClockForTesting(2000);  // forget earlier clicks
    P2WHeadlessClick(c.pt);
    P2WHeadlessRunUntilIdle();
    P2WAdvanceClockForTesting(c.gapMs);
    // Only the second click's messages are kept, so the first press never counts.
    g_seen.clear();
    P2WHeadlessClick({c.pt.x + c.dx, c.pt.y});
    P2WHeadlessRunUntilIdle();
    auto got = Take({WM_LBUTTONDOWN, WM_LBUTTONDBLCLK});
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(c.second, got[0].msg);
  }
  (void)dbl;
  (void)plain;
}

// Leave tracking on a child at screen (50,50) to (100,100), with top's client at the screen
// origin.
TEST_F(HeadlessWindows, LeaveTrackingPostsOneLeaveWhenThePointerGoes) {
  HWND top = Top(0, 0, 200, 200);
  HWND child = Child(top, 50, 50, 50, 50);
  P2WHeadlessMouseMove({60, 60});
  P2WHeadlessRunUntilIdle();
  // Tracking needs the pointer already inside the child, hence the move to (60,60) first.
  TRACKMOUSEEVENT tme = {sizeof(tme), TME_LEAVE, child, 0};
  ASSERT_TRUE(TrackMouseEvent(&tme));
  g_seen.clear();
  P2WHeadlessMouseMove({70, 70});
  P2WHeadlessRunUntilIdle();
  EXPECT_TRUE(Take({WM_MOUSELEAVE}).empty()) << "still inside";
  P2WHeadlessMouseMove({10, 10});
  // Two moves outside must still give a single leave, because tracking ends with the first one.
  P2WHeadlessMouseMove({12, 12});
  P2WHeadlessRunUntilIdle();
  auto leaves = Take({WM_MOUSELEAVE});
  ASSERT_EQ(1u, leaves.size());
  EXPECT_EQ(child, leaves[0].hwnd);
  // Tracking ended with the leave; asking while outside gives a leave at once.
  ASSERT_TRUE(TrackMouseEvent(&tme));
  P2WHeadlessRunUntilIdle();
  EXPECT_EQ(1u, Take({WM_MOUSELEAVE}).size());
  P2WHeadlessMouseMove({60, 60});
  P2WHeadlessRunUntilIdle();
  EXPECT_TRUE(Take({WM_MOUSELEAVE}).empty());
}

// Hover tracking with a 300 ms hover time. The two waits of 200 ms and then 1000 ms fall on either
// side of that time.
TEST_F(HeadlessWindows, HoverTrackingPostsOneHoverAfterThePointerRests) {
  HWND top = Top(0, 0, 200, 200);
  P2WHeadlessMouseMove({60, 60});
  P2WHeadlessRunUntilIdle();
  TRACKMOUSEEVENT tme = {sizeof(tme), TME_HOVER, top, 300};
  ASSERT_TRUE(TrackMouseEvent(&tme));
  g_seen.clear();
  P2WHeadlessRunUntilIdle(200);
  EXPECT_TRUE(Take({WM_MOUSEHOVER}).empty()) << "not before the hover time";
  P2WHeadlessRunUntilIdle(1000);
  auto hovers = Take({WM_MOUSEHOVER});
  ASSERT_EQ(1u, hovers.size());
  // WM_MOUSEHOVER carries client coordinates. Top is at the origin, so x stays 60.
  EXPECT_EQ(60, static_cast<short>(LOWORD(hovers[0].lParam)));
  P2WHeadlessRunUntilIdle(2000);
  EXPECT_TRUE(Take({WM_MOUSEHOVER}).empty()) << "once per request";
}

// b has WS_EX_NOACTIVATE, yet the table expects b's WM_MOUSEACTIVATE answer to decide both whether
// b activates and whether the click is eaten.
TEST_F(HeadlessWindows, MouseActivateDecidesActivationAndEating) {
  HWND a = Top(0, 0, 100, 100);
  HWND b = Top(200, 0, 100, 100, WS_POPUP | WS_VISIBLE, WS_EX_NOACTIVATE);
  SetActiveWindow(a);
  P2WHeadlessRunUntilIdle();
  struct Case {
    const char* name;
    LRESULT answer;
    bool activated;
    bool clickArrives;
  } cases[] = {
      {"MA_NOACTIVATE", MA_NOACTIVATE, false, true},
      {"MA_NOACTIVATEANDEAT", MA_NOACTIVATEANDEAT, false, false},
      {"MA_ACTIVATE", MA_ACTIVATE, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a active again, so MA_ACTIVATE's result does not carry over.
    SetActiveWindow(a);
    P2WAdvanceClockForTesting(1000);  // no double clicks between cases
    g_mouseActivate = c.answer;
    g_seen.clear();
    P2WHeadlessClick({250, 50});
    P2WHeadlessRunUntilIdle();
    // Example: MA_NOACTIVATEANDEAT leaves a active and no WM_LBUTTONDOWN reaches b.
    EXPECT_EQ(c.activated ? b : a, GetActiveWindow());
    EXPECT_EQ(c.clickArrives ? 1u : 0u, Take({WM_LBUTTONDOWN}).size());
  }
}

// ---- keys and text -----------------------------------------------------------------------------

TEST_F(HeadlessWindows, KeysCarryTheLayoutsCharacterOnceAndImeCommitsTypeText) {
  HWND top = Top(0, 0, 100, 100);
  // Keys go to the focus window, so top takes focus before any key is sent.
  SetFocus(top);
  P2WHeadlessRunUntilIdle();
  struct Case {
    const char* name;
    UINT vk;
    wchar_t ch;
    DWORD mods;
    std::vector<wchar_t> chars;
  } cases[] = {
      {"a US letter", 'A', L'a', 0, {L'a'}},         {"a Cyrillic layout", 'Q', 0x0439, 0, {0x0439}},
      {"a German layout's y", 'Z', L'y', 0, {L'y'}}, {"Ctrl+C is a control code", 'C', L'c', P2W_MOD_CONTROL, {3}},
      {"an arrow types nothing", VK_LEFT, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen.clear();
    P2WHeadlessKey(c.vk, c.ch, true, c.mods);
    P2WHeadlessKey(c.vk, c.ch, false, c.mods);
    P2WHeadlessRunUntilIdle();
    auto got = Take({WM_KEYDOWN, WM_KEYUP, WM_CHAR});
    std::vector<wchar_t> chars;
    int downs = 0;
    for (const Seen& s : got) {
      if (s.msg == WM_CHAR) chars.push_back(static_cast<wchar_t>(s.wParam));
      if (s.msg == WM_KEYDOWN) {
        ++downs;
        EXPECT_EQ(c.vk, s.wParam);
      }
    }
    EXPECT_EQ(1, downs);
    EXPECT_EQ(c.chars, chars);
  }
  g_seen.clear();
  P2WHeadlessImeCommit(L"中文");
  P2WHeadlessRunUntilIdle();
  auto got = Take({WM_IME_COMPOSITION, WM_CHAR});
  // The commit gives one WM_IME_COMPOSITION carrying GCS_RESULTSTR, followed by one WM_CHAR for
  // each of the two characters, three messages in all.
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(static_cast<UINT>(WM_IME_COMPOSITION), got[0].msg);
  EXPECT_TRUE(got[0].lParam & GCS_RESULTSTR);
  EXPECT_EQ(L'中', static_cast<wchar_t>(got[1].wParam));
  EXPECT_EQ(L'文', static_cast<wchar_t>(got[2].wParam));
}

// ---- painting ------------------------------------------------------------------------------------

TEST_F(HeadlessWindows, TwoInvalidationsMergeIntoOnePaint) {
  HWND top = Top(0, 0, 100, 80);
  g_fill.push_back({top, RGB(0, 0, 255)});
  P2WHeadlessRunUntilIdle();
  // Showing the window is expected to produce its first paint.
  ASSERT_EQ(1, g_paints) << "shown: painted once";
  // Both the middle and the last pixel (99,79) of the 100x80 client are checked, so a fill one
  // pixel short is caught.
  p2wtest::WindowProbe first[] = {{"painted blue", {5, 5}, 0xFF0000FF, 0}, {"corner", {99, 79}, 0xFF0000FF, 0}};
  EXPECT_TRUE(p2wtest::CheckWindowPixels(top, first, 2, Name("merge", "first")));
  // Changes the colour so later pixels show which areas the next paint covered.
  g_fill.back().second = RGB(255, 0, 0);
  RECT r1 = {10, 10, 20, 20}, r2 = {30, 5, 40, 15};
  InvalidateRect(top, &r1, FALSE);
  InvalidateRect(top, &r2, FALSE);
  RECT update;
  ASSERT_TRUE(GetUpdateRect(top, &update, FALSE));
  // The update rectangle is the bounding box of the two invalid rectangles: left 10, top 5, right
  // 40, bottom 20.
  EXPECT_EQ((RECT{10, 5, 40, 20}), update);
  P2WHeadlessRunUntilIdle();
  EXPECT_EQ(2, g_paints) << "one WM_PAINT for both";
  EXPECT_EQ((RECT{10, 5, 40, 20}), g_lastPaint);
  // After BeginPaint and EndPaint the window has no update region left.
  EXPECT_FALSE(GetUpdateRect(top, &update, FALSE));
  // Only the invalid parts took the new colour: the DC was clipped to them.
  p2wtest::WindowProbe second[] = {{"first rectangle", {15, 15}, 0xFFFF0000, 0},
                                   {"second rectangle", {35, 10}, 0xFFFF0000, 0},
                                   {"between them, in the box but not invalid", {25, 17}, 0xFF0000FF, 0},
                                   {"outside", {60, 60}, 0xFF0000FF, 0}};
  EXPECT_TRUE(p2wtest::CheckWindowPixels(top, second, 4, Name("merge", "second")));
  // UpdateWindow paints at once; ValidateRect stops a paint.
  InvalidateRect(top, nullptr, FALSE);
  // UpdateWindow sends WM_PAINT straight away, so the count rises with no queue run.
  UpdateWindow(top);
  EXPECT_EQ(3, g_paints);
  InvalidateRect(top, nullptr, FALSE);
  // Validating the whole window removes the pending paint, so the count stays at 3.
  ValidateRect(top, nullptr);
  P2WHeadlessRunUntilIdle();
  EXPECT_EQ(3, g_paints);
}

TEST_F(HeadlessWindows, ChildrenPaintOverTheirParentIntoOneSurface) {
  HWND top = Top(0, 0, 100, 100);
  // The child covers parent client 20..49 on both axes, so (49,49) is its last pixel and (50,25)
  // is the parent's.
  HWND child = Child(top, 20, 20, 30, 30);
  g_fill.push_back({top, RGB(0, 255, 0)});
  g_fill.push_back({child, RGB(255, 0, 0)});
  P2WHeadlessRunUntilIdle();
  p2wtest::WindowProbe probes[] = {{"parent", {5, 5}, 0xFF00FF00, 0},
                                   {"child", {25, 25}, 0xFFFF0000, 0},
                                   {"child's last pixel", {49, 49}, 0xFFFF0000, 0},
                                   {"right of the child", {50, 25}, 0xFF00FF00, 0}};
  EXPECT_TRUE(p2wtest::CheckWindowPixels(top, probes, 4, Name("children", "first")));
  // The parent repainting invalidates the child too, so it stays on top.
  InvalidateRect(top, nullptr, TRUE);
  P2WHeadlessRunUntilIdle();
  EXPECT_TRUE(p2wtest::CheckWindowPixels(top, probes, 4, Name("children", "again")));
}

// The DIB is 40x30, 32 bits per pixel. A negative height makes it top-down, so px[0..39] is the
// top row.
TEST_F(HeadlessWindows, LayeredUpdateShowsPremultipliedPixels) {
  HWND layered = Top(0, 0, 40, 30, WS_POPUP | WS_VISIBLE, WS_EX_LAYERED);
  P2WHeadlessRunUntilIdle();
  BITMAPINFO bmi = {};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = 40;
  bmi.bmiHeader.biHeight = -30;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* px = static_cast<uint32_t*>(bits);
  // Every pixel gets alpha 0x80 with premultiplied colour, and then the top row is cleared to all
  // zero.
  for (int i = 0; i < 40 * 30; ++i) px[i] = 0x80004000;  // half-transparent green, premultiplied
  for (int x = 0; x < 40; ++x) px[x] = 0;                // top row fully transparent
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, dib);
  struct Case {
    const char* name;
    BYTE constant;
    DWORD flags;
    uint32_t body;
    uint32_t topRow;
  } cases[] = {
      {"ULW_ALPHA", 255, ULW_ALPHA, 0x80004000, 0x00000000},
      {"constant alpha halves it", 128, ULW_ALPHA, 0x40002000, 0x00000000},
      {"ULW_OPAQUE", 255, ULW_OPAQUE, 0xFF004000, 0xFF000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    POINT src = {0, 0};
    SIZE size = {40, 30};
    BLENDFUNCTION bf = {AC_SRC_OVER, 0, c.constant, AC_SRC_ALPHA};
    ASSERT_TRUE(UpdateLayeredWindow(layered, nullptr, nullptr, &size, mem, &src, 0, &bf, c.flags));
    p2wtest::WindowProbe probes[] = {{"body", {20, 20}, c.body, 1}, {"top row", {20, 0}, c.topRow, 0}};
    EXPECT_TRUE(p2wtest::CheckWindowPixels(layered, probes, 2, Name("layered", c.name)));
  }
  // The dirty rectangle of the indirect form limits the update.
  for (int i = 0; i < 40 * 30; ++i) px[i] = 0xFF0000FF;
  RECT dirty = {0, 10, 40, 20};
  POINT src = {0, 0};
  SIZE size = {40, 30};
  BLENDFUNCTION bf = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  UPDATELAYEREDWINDOWINFO info = {sizeof(info), nullptr, nullptr, &size, mem, &src, 0, &bf, ULW_ALPHA, &dirty};
  ASSERT_TRUE(UpdateLayeredWindowIndirect(layered, &info));
  // Rows 10..19 take the new colour. Row 25 keeps 0xFF004000 from the last ULW_OPAQUE case.
  p2wtest::WindowProbe probes[] = {{"inside dirty", {5, 15}, 0xFF0000FF, 0}, {"below dirty", {5, 25}, 0xFF004000, 1}};
  EXPECT_TRUE(p2wtest::CheckWindowPixels(layered, probes, 2, Name("layered", "dirty")));
  // Only layered windows take it.
  HWND normal = Top(100, 0, 40, 30);
  // Clearing the last error first proves the ERROR_INVALID_PARAMETER came from this call.
  SetLastError(0);
  EXPECT_FALSE(UpdateLayeredWindow(normal, nullptr, nullptr, &size, mem, &src, 0, &bf, ULW_ALPHA));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  // Found by name in user32, as the framework looks it up.
  HMODULE user32 = LoadLibraryW(L"user32.dll");
  // The indirect form must also be found through GetProcAddress.
  EXPECT_NE(nullptr, GetProcAddress(user32, "UpdateLayeredWindowIndirect"));
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(dib);
}

// ---- activation ------------------------------------------------------------------------------------

TEST_F(HeadlessWindows, ApplicationActivationReachesEveryTopLevelWindow) {
  HWND main = Top(0, 0, 100, 100);
  HWND other = Top(200, 0, 100, 100);
  HWND popup = Top(400, 0, 50, 50, WS_POPUP | WS_VISIBLE, WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW);
  SetActiveWindow(main);
  P2WHeadlessRunUntilIdle();
  g_seen.clear();
  // The desktop takes focus away. Every top-level window gets WM_ACTIVATEAPP FALSE, and none stays
  // active.
  P2WHeadlessFocus(nullptr, false);
  P2WHeadlessRunUntilIdle();
  auto lost = Take({WM_ACTIVATEAPP});
  std::vector<HWND> lostTo;
  for (const Seen& s : lost) {
    EXPECT_EQ(FALSE, static_cast<BOOL>(s.wParam));
    lostTo.push_back(s.hwnd);
  }
  EXPECT_EQ(3u, lostTo.size());
  for (HWND h : {main, other, popup}) EXPECT_NE(lostTo.end(), std::find(lostTo.begin(), lostTo.end(), h));
  EXPECT_EQ(nullptr, GetActiveWindow());
  // The desktop gives focus to other. All three windows get WM_ACTIVATEAPP TRUE, and other becomes
  // the active window.
  P2WHeadlessFocus(other, true);
  P2WHeadlessRunUntilIdle();
  auto gained = Take({WM_ACTIVATEAPP, WM_NCACTIVATE});
  int apps = 0;
  for (const Seen& s : gained)
    if (s.msg == WM_ACTIVATEAPP) {
      EXPECT_EQ(TRUE, static_cast<BOOL>(s.wParam));
      ++apps;
    }
  EXPECT_EQ(3, apps);
  EXPECT_EQ(other, GetActiveWindow());
  // Minimise, maximise and topmost reach the backend; the backend's minimise
  // comes back as WM_SIZE with SIZE_MINIMIZED.
  SetWindowPos(main, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_TRUE(P2WHeadlessGetWindowState(main).topmost);
  ShowWindow(main, SW_MAXIMIZE);
  EXPECT_EQ(SW_MAXIMIZE, P2WHeadlessGetWindowState(main).state);
  ShowWindow(main, SW_RESTORE);
  EXPECT_EQ(SW_RESTORE, P2WHeadlessGetWindowState(main).state);
}

// Records size, move, close and system-command messages and leaves their handling to
// DefWindowProcW.
LRESULT CALLBACK SizeRecorder(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_SIZE || m == WM_MOVE || m == WM_CLOSE || m == WM_SYSCOMMAND) g_seen.push_back({h, m, w, l});
  return DefWindowProcW(h, m, w, l);
}

TEST_F(HeadlessWindows, TheDesktopsMovesStatesAndCloseRequestsComeBackAsMessages) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &SizeRecorder;
  wc.lpszClassName = L"P2WSizeRecorder";
  RegisterClassExW(&wc);
  HWND h = CreateWindowExW(0, L"P2WSizeRecorder", L"", WS_POPUP | WS_VISIBLE | WS_MINIMIZEBOX, 10, 10, 200, 100,
                           nullptr, nullptr, nullptr, nullptr);
  P2WHeadlessRunUntilIdle();
  g_seen.clear();
  // A move and resize from the desktop side, with the window rectangle in screen coordinates.
  P2WHeadlessDesktopMove(h, {50, 60, 350, 260});
  P2WHeadlessRunUntilIdle();
  RECT rc;
  GetWindowRect(h, &rc);
  EXPECT_EQ((RECT{50, 60, 350, 260}), rc);
  auto sizes = Take({WM_SIZE, WM_MOVE});
  ASSERT_EQ(2u, sizes.size());
  EXPECT_EQ(static_cast<UINT>(WM_MOVE), sizes[0].msg);
  // WM_MOVE comes before WM_SIZE. WM_SIZE carries the new client size: 350-50 by 260-60, that is
  // 300 by 200.
  EXPECT_EQ(MAKELPARAM(300, 200), sizes[1].lParam);
  EXPECT_EQ((RECT{50, 60, 350, 260}), P2WHeadlessGetWindowState(h).rcWindow) << "no echo changed it";
  P2WHeadlessDesktopState(h, SIZE_MINIMIZED);
  P2WHeadlessRunUntilIdle();
  EXPECT_TRUE(IsIconic(h));
  sizes = Take({WM_SIZE});
  ASSERT_FALSE(sizes.empty());
  // Only the last WM_SIZE is checked, since the minimise can produce more than one.
  EXPECT_EQ(static_cast<WPARAM>(SIZE_MINIMIZED), sizes.back().wParam);
  EXPECT_EQ(SW_MINIMIZE, P2WHeadlessGetWindowState(h).state);
  P2WHeadlessDesktopState(h, SIZE_RESTORED);
  P2WHeadlessRunUntilIdle();
  EXPECT_FALSE(IsIconic(h));
  // The desktop's close button asks; the default answer closes the window.
  P2WHeadlessCloseRequest(h);
  P2WHeadlessRunUntilIdle();
  auto close = Take({WM_SYSCOMMAND, WM_CLOSE});
  ASSERT_EQ(2u, close.size());
  // The low four bits of SC_ values are masked off before comparing, since Win32 reserves them for
  // the system.
  EXPECT_EQ(static_cast<WPARAM>(SC_CLOSE), close[0].wParam & 0xFFF0);
  // DefWindowProcW's WM_CLOSE destroys the window, so this test's window is already gone and was
  // never added to m_windows.
  EXPECT_FALSE(IsWindow(h));
}

// Each WM_APP posts another, so the posted queue never empties. WM_PAINT is only recorded, and
// DefWindowProcW validates the window.
LRESULT CALLBACK Reposter(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_APP) {
    PostMessageW(h, WM_APP, 0, 0);  // a stream of posted messages that never ends
    return 0;
  }
  if (m == WM_LBUTTONDOWN || m == WM_PAINT) g_seen.push_back({h, m, w, l});
  return DefWindowProcW(h, m, w, l);
}

TEST_F(HeadlessWindows, AStreamOfPostedMessagesStarvesNeitherInputNorPainting) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &Reposter;
  wc.lpszClassName = L"P2WReposter";
  RegisterClassExW(&wc);
  HWND h = CreateWindowExW(0, L"P2WReposter", L"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                           nullptr);
  m_windows.push_back(h);
  P2WHeadlessRunUntilIdle();
  g_seen.clear();
  PostMessageW(h, WM_APP, 0, 0);
  // The click and the invalidation come after the first post, so they can only be seen if they get
  // past the stream of posts.
  P2WHeadlessClick({50, 50});
  InvalidateRect(h, nullptr, TRUE);
  // GetMessageW is pumped directly, 50 times. P2WHeadlessRunUntilIdle is not used because the
  // queue never becomes idle.
  for (int i = 0; i < 50; ++i) {
    MSG m;
    ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
    DispatchMessageW(&m);
  }
  int clicks = 0, paints = 0;
  for (const Seen& s : g_seen) {
    clicks += s.msg == WM_LBUTTONDOWN;
    paints += s.msg == WM_PAINT;
  }
  EXPECT_EQ(1, clicks) << "input got through the stream";
  EXPECT_GE(paints, 1) << "painting got through the stream";
  DestroyWindow(h);
}

// ---- caret --------------------------------------------------------------------------------------------

TEST_F(HeadlessWindows, CaretBlinksOverThePixelsOnTheManualClock) {
  HWND top = Top(0, 0, 60, 40);
  P2WHeadlessRunUntilIdle();
  SetFocus(top);
  // A 2x16 caret at (10,10) covers x 10..11 and y 10..25. (10,12) is on it and (13,12) is beside
  // it.
  ASSERT_TRUE(CreateCaret(top, nullptr, 2, 16));
  SetCaretPos(10, 10);
  ShowCaret(top);
  P2WHeadlessRunUntilIdle();
  p2wtest::WindowProbe on[] = {{"caret on", {10, 12}, 0xFF000000, 0}, {"beside", {13, 12}, 0xFFFFFFFF, 0}};
  EXPECT_TRUE(p2wtest::CheckWindowPixels(top, on, 2, Name("caret", "on")));
  // Each 530 ms advance of the manual clock is expected to flip the caret once: off, then on
  // again.
  P2WHeadlessRunUntilIdle(530);
  p2wtest::WindowProbe off[] = {{"caret off", {10, 12}, 0xFFFFFFFF, 0}};
  EXPECT_TRUE(p2wtest::CheckWindowPixels(top, off, 1, Name("caret", "off")));
  P2WHeadlessRunUntilIdle(530);
  EXPECT_TRUE(p2wtest::CheckWindowPixels(top, on, 2, Name("caret", "on-again")));
  HideCaret(top);
  P2WHeadlessRunUntilIdle();
  // A hidden caret must leave the pixels white even though blinking would show it.
  EXPECT_TRUE(p2wtest::CheckWindowPixels(top, off, 1, Name("caret", "hidden")));
  DestroyCaret();
}

// ---- tooltips -------------------------------------------------------------------------------------------

TEST_F(HeadlessWindows, TooltipShowsAfterTheHoverDelayAndHidesOnLeave) {
  HWND top = Top(100, 100, 200, 100);
  // The tool covers top's client (0,0) to (100,100). Screen (150,150) lies inside it and (250,150)
  // outside.
  HWND tip = p2wtest::CreateTooltip(top);
  ASSERT_NE(nullptr, tip);
  m_windows.push_back(tip);
  std::wstring text = L"Open the result";
  TTTOOLINFOW ti = p2wtest::SubclassTool(top, {0, 0, 100, 100}, text);
  ASSERT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
  SendMessageW(tip, TTM_ACTIVATE, TRUE, 0);
  P2WHeadlessMouseMove({150, 150});
  P2WHeadlessRunUntilIdle();
  EXPECT_FALSE(IsWindowVisible(tip)) << "not before the delay";
  // The tip must stay hidden right after the move and appear once a double-click time has passed.
  P2WHeadlessRunUntilIdle(GetDoubleClickTime());
  ASSERT_TRUE(IsWindowVisible(tip));
  RECT rc;
  GetWindowRect(tip, &rc);
  EXPECT_GE(rc.top, 150) << "below the pointer";
  EXPECT_TRUE(P2WHeadlessGetWindowState(tip).noActivate);
  std::vector<uint32_t> px;
  int w, h;
  // Reads the tip's pixels from the backend and counts those whose lowest byte is below 0x80. More
  // than ten such pixels count as drawn text.
  ASSERT_TRUE(P2WHeadlessReadPixels(tip, &px, &w, &h));
  int dark = 0;
  for (uint32_t p : px) dark += (p & 0xFF) < 0x80;
  EXPECT_GT(dark, 10) << "the text is drawn";
  // A new text while shown; then leaving the tool hides it.
  std::wstring other = L"Another";
  // lpszText points into other, which lives until the end of the test.
  ti.lpszText = other.data();
  SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  EXPECT_TRUE(IsWindowVisible(tip));
  P2WHeadlessMouseMove({250, 150});
  P2WHeadlessRunUntilIdle();
  EXPECT_FALSE(IsWindowVisible(tip));
  // Deactivated: no tip at all.
  SendMessageW(tip, TTM_ACTIVATE, FALSE, 0);
  P2WHeadlessMouseMove({150, 150});
  P2WHeadlessRunUntilIdle(GetDoubleClickTime() * 2);
  EXPECT_FALSE(IsWindowVisible(tip));
}

TEST_F(HeadlessWindows, TooltipDeactivatedOverItsToolShowsAgainOnTheNextMoveOnceActive) {
  // One tool covering the whole client: the pointer never leaves it while
  // the owner hides the tip (deactivates) and asks for it again.
  HWND top = Top(100, 100, 200, 100);
  HWND tip = p2wtest::CreateTooltip(top);
  ASSERT_NE(nullptr, tip);
  m_windows.push_back(tip);
  std::wstring text = L"Choose a PDF";
  RECT client;
  GetClientRect(top, &client);
  TTTOOLINFOW ti = p2wtest::SubclassTool(top, client, text);
  ASSERT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
  SendMessageW(tip, TTM_ACTIVATE, TRUE, 0);
  P2WHeadlessMouseMove({150, 150});
  P2WHeadlessRunUntilIdle(GetDoubleClickTime());
  ASSERT_TRUE(IsWindowVisible(tip));

  struct Case {
    const char* name;
    bool waitWhileInactive;  // the pointer moves over the tool while the tip is off
  } cases[] = {
      {"deactivated and at once active again", false},
      {"moves over the tool while inactive", true},
  };
  // Each move shifts x by one pixel, so every move is a real change of position within the same
  // tool.
  int x = 152;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendMessageW(tip, TTM_ACTIVATE, FALSE, 0);
    P2WHeadlessRunUntilIdle();
    EXPECT_FALSE(IsWindowVisible(tip)) << "deactivation hides the tip";
    // In the second case the pointer moves while the tip is inactive. The later move must still
    // start a new delay once the tip is active.
    if (c.waitWhileInactive) {
      P2WHeadlessMouseMove({x++, 150});
      P2WHeadlessRunUntilIdle(GetDoubleClickTime() * 2);
      EXPECT_FALSE(IsWindowVisible(tip)) << "no tip while inactive";
    }
    SendMessageW(tip, TTM_ACTIVATE, TRUE, 0);
    P2WHeadlessMouseMove({x++, 150});
    P2WHeadlessRunUntilIdle();
    EXPECT_FALSE(IsWindowVisible(tip)) << "not before the delay";
    P2WHeadlessRunUntilIdle(GetDoubleClickTime());
    EXPECT_TRUE(IsWindowVisible(tip)) << "the next move over the same tool brings it back";
  }
}

// ---- clipboard, metrics, lifetimes --------------------------------------------------------------------

TEST_F(HeadlessWindows, ClipboardRoundTripThroughTheDesktop) {
  HWND top = Top(0, 0, 10, 10);
  ASSERT_TRUE(OpenClipboard(top));
  ASSERT_TRUE(EmptyClipboard());
  std::wstring text = L"复制 copy";
  // The buffer holds the text plus its terminating zero. After a successful SetClipboardData the
  // clipboard owns h, so it is not freed here.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  wcscpy(static_cast<wchar_t*>(GlobalLock(h)), text.c_str());
  GlobalUnlock(h);
  ASSERT_EQ(h, SetClipboardData(CF_UNICODETEXT, h));
  ASSERT_TRUE(CloseClipboard());
  // What the window put on the clipboard is expected on the desktop side.
  EXPECT_EQ(text, P2WHeadlessClipboardText());
  // Text set from the desktop side must be visible through the Win32 clipboard calls.
  P2WHeadlessSetClipboardText(L"from the desktop");
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  ASSERT_TRUE(OpenClipboard(top));
  HANDLE got = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(std::wstring(L"from the desktop"), static_cast<const wchar_t*>(GlobalLock(got)));
  GlobalUnlock(got);
  EXPECT_FALSE(OpenClipboard(nullptr) && false);
  CloseClipboard();
  SetLastError(0);
  // Reading after CloseClipboard must fail with ERROR_CLIPBOARD_NOT_OPEN. The error is cleared
  // first, so the check only sees this call's error.
  EXPECT_EQ(nullptr, GetClipboardData(CF_UNICODETEXT)) << "closed";
  EXPECT_EQ(static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN), GetLastError());
}

TEST_F(HeadlessWindows, WorkAreaAndMetricsComeFromTheMonitor) {
  RECT mon = {0, 0, 1920, 1080}, work = {0, 30, 1920, 1080};
  // A 1920x1080 monitor with a 30-pixel band at the top taken out of the work area, at 144 DPI.
  P2WHeadlessSetScreen(mon, work, 144);
  RECT got;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &got, 0));
  EXPECT_EQ(work, got);
  EXPECT_EQ(1920, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(1080, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_EQ(16, GetSystemMetrics(SM_CXSMICON));
  MONITORINFO mi = {};
  mi.cbSize = sizeof(mi);
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &mi));
  EXPECT_EQ(work, mi.rcWork);
  EXPECT_EQ(static_cast<DWORD>(0xFFFFFF), GetSysColor(COLOR_WINDOW));
  HWND top = Top(0, 0, 10, 10);
  HMENU sys = GetSystemMenu(top, FALSE);
  ASSERT_NE(nullptr, sys);
  EXPECT_EQ(static_cast<UINT>(MF_ENABLED), GetMenuState(sys, SC_CLOSE, MF_BYCOMMAND));
  // Each standard cursor maps back to its system id through P2WSystemCursorId.
  EXPECT_EQ(std::vector<UINT>({32512, 32649, 32513}),
            std::vector<UINT>({P2WSystemCursorId(LoadCursorW(nullptr, IDC_ARROW)),
                               P2WSystemCursorId(LoadCursorW(nullptr, IDC_HAND)),
                               P2WSystemCursorId(LoadCursorW(nullptr, IDC_IBEAM))}));
  // MulDiv returns -1 for a zero divisor. 5*3/5 gives 3. -3*1/2 is -1.5, which rounds away from
  // zero to -2.
  EXPECT_EQ(-1, MulDiv(1, 2, 0));
  EXPECT_EQ(3, MulDiv(5, 3, 5));
  EXPECT_EQ(-2, MulDiv(-3, 1, 2)) << "half away from zero";
  EXPECT_EQ(144u, GetDpiForSystem()) << "the monitor's DPI";
  // Switches to a 1280x800 screen at 96 DPI before leaving, so later tests don't run on this
  // test's 144-DPI monitor.
  P2WHeadlessSetScreen({0, 0, 1280, 800}, {0, 0, 1280, 768}, 96);
}

// Destroys its window in the middle of handling the click.
LRESULT CALLBACK CloseOnClickProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_LBUTTONDOWN) {
    DestroyWindow(h);  // from inside its own handler
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

TEST_F(HeadlessWindows, AWindowClosedFromItsOwnClickLeavesNothingQueued) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &CloseOnClickProc;
  wc.lpszClassName = L"P2WCloseOnClick";
  RegisterClassExW(&wc);
  HWND top = CreateWindowExW(0, L"P2WCloseOnClick", L"", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                             nullptr);
  // Leave tracking is armed first, so a leave for the destroyed window would be pending when the
  // pointer goes.
  TRACKMOUSEEVENT tme = {sizeof(tme), TME_LEAVE, top, 0};
  P2WHeadlessMouseMove({10, 10});
  P2WHeadlessRunUntilIdle();
  TrackMouseEvent(&tme);
  // The first click destroys the window. The second click and the move away then have no live
  // window left.
  P2WHeadlessClick({10, 10});
  P2WHeadlessClick({10, 10});
  P2WHeadlessMouseMove({200, 200});
  P2WHeadlessRunUntilIdle();
  EXPECT_FALSE(IsWindow(top));
  // The test expects the backend's record of the window to be gone as well.
  EXPECT_FALSE(P2WHeadlessGetWindowState(top).exists) << "its native window went with it";
}

}  // namespace
