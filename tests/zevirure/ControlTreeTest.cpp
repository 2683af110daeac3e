// The control tree on a host window of the in-memory window manager, driven by
// the mouse and key messages the host receives: hit testing and painting
// order, the button press state machine, background double clicks, focus and
// Tab, accelerators and hot keys, visibility, clipping, and deleting a
// control or the window from inside its own callback.
#include <gtest/gtest.h>

#include <thread>

#include "TreeFixture.h"
#include "win/internal/wndmgr.h"
#include "win/kernel.h"

using namespace zevirure;
using p2wtest::CallLog;
using p2wtest::Pt;
using p2wtest::RecBox;
using p2wtest::RecButton;
using p2wtest::TestHostWnd;

namespace {

// Screen position of the host. Only the wheel test adds it to its points, because WM_MOUSEWHEEL
// carries screen coordinates; the other mouse helpers send client coordinates through Pt.
constexpr int kWndX = 100, kWndY = 100;

// Each test gets a fresh visible 600 x 460 popup host, an empty call log and a reset DPI helper,
// so scaling or log entries left by another test cannot shift rectangles or expected call orders.
struct TreeTest : ::testing::Test {
  TestHostWnd* wnd = nullptr;
  HWND hwnd = nullptr;

  void SetUp() override {
    CDPIHelper::GetInstance()->ResetForTesting();
    CallLog().clear();
    wnd = new TestHostWnd();
    ASSERT_TRUE(wnd->Create(0, L"tree", WS_POPUP | WS_VISIBLE, 600, 460, nullptr));
    hwnd = wnd->GetHWnd();
    // The window is moved so that client and screen coordinates differ by kWndX and kWndY.
    // SWP_NOSIZE keeps the size given to Create.
    SetWindowPos(hwnd, nullptr, kWndX, kWndY, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Tests that delete the host themselves set wnd to null, and deleting null does nothing. The
  // modifier keys are released and the real clock is restored so that neither leaks into the next
  // test.
  void TearDown() override {
    delete wnd;
    P2WSetKeyState(VK_CONTROL, false);
    P2WSetKeyState(VK_SHIFT, false);
    P2WUseManualClockForTesting(FALSE);
  }
  p2wtest::RecContainer* Root() { return wnd->Root(); }
  // Creates c under parent, or under the root when parent is null, and returns c typed so the test
  // can keep using it. Tests never delete controls added this way; they are left to the tree.
  template <class T>
  T* Add(T* c, int x, int y, int cx, int cy, CVContainer* parent = nullptr) {
    c->Create(parent ? parent : Root(), x, y, cx, cy);
    return c;
  }
  // The messages are sent synchronously. held sets MK_LBUTTON so that a move counts as a drag
  // while the button is down.
  void Move(int x, int y, bool held = false) { SendMessageW(hwnd, WM_MOUSEMOVE, held ? MK_LBUTTON : 0, Pt(x, y)); }
  void Down(int x, int y) { SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, Pt(x, y)); }
  void Up(int x, int y) { SendMessageW(hwnd, WM_LBUTTONUP, 0, Pt(x, y)); }
  // The move comes first so the control sees enter before down, as in the logged order enter,
  // focus, down, up.
  void Click(int x, int y) {
    Move(x, y);
    Down(x, y);
    Up(x, y);
  }
  // Only WM_KEYDOWN is sent; modifier state comes from P2WSetKeyState.
  void Key(UINT vk) { SendMessageW(hwnd, WM_KEYDOWN, vk, 0); }
  bool Logged(const std::string& s) const {
    for (const auto& e : CallLog())
      if (e == s) return true;
    return false;
  }
};

// Children paint in insertion order and the topmost one is hit. At (60,60) both a (10..110) and b
// (50..150) contain the point, and b, added later, gets it.
TEST_F(TreeTest, OverlappingChildrenTheLaterOneIsPaintedLastAndHit) {
  Add(new RecBox("a"), 10, 10, 100, 100);
  Add(new RecBox("b"), 50, 50, 100, 100);
  Root()->OnDraw(nullptr, nullptr);
  EXPECT_EQ((std::vector<std::string>{"a:draw", "b:draw"}), CallLog());
  CallLog().clear();
  Click(60, 60);
  EXPECT_EQ((std::vector<std::string>{"b:enter", "b:focus", "b:down", "b:up"}), CallLog());
  CallLog().clear();
  // (20,20) is inside a only. The hover change (leave b, enter a) is logged before the focus
  // change (blur b, focus a), and only then down and up.
  Click(20, 20);
  EXPECT_EQ((std::vector<std::string>{"b:leave", "a:enter", "b:blur", "a:focus", "a:down", "a:up"}), CallLog());
}

TEST_F(TreeTest, ButtonClicksOnlyWhenReleasedOverItUnmoved) {
  struct Case {
    const char* name;
    std::vector<POINT> dragTo;  // pointer positions while held
    POINT release;
    // When set, onDown shifts the button 5 pixels right during its own press. Zero clicks are
    // expected even though the release at (30,20) lies inside the new rectangle 15..95.
    bool moveButtonOnPress;
    int clicks;
  };
  const Case cases[] = {
      {"press and release inside", {{30, 20}}, {30, 20}, false, 1},
      {"dragged off and released outside it", {{200, 200}}, {200, 200}, false, 0},
      {"dragged off and back, released inside", {{200, 200}, {25, 25}}, {25, 25}, false, 1},
      {"dragged out of the window, released there", {{-50, -50}}, {-50, -50}, false, 0},
      {"moved by its own press", {}, {30, 20}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The root is emptied before each case so no hover, focus or capture carries over from the
    // previous one.
    Root()->ClearAllChild();
    auto* btn = Add(new RecButton("btn"), 10, 10, 80, 30);
    if (c.moveButtonOnPress) btn->onDown = [](RecButton* b) { b->Offset(5, 0, TRUE); };
    Move(20, 20);
    EXPECT_TRUE(btn->IsMouseIn());
    Down(20, 20);
    EXPECT_TRUE(btn->IsMouseDown());
    // The window holds capture while the button is pressed, so drags outside the window, such as
    // to (-50,-50), still reach the button.
    EXPECT_EQ(hwnd, GetCapture());
    for (POINT p : c.dragTo) Move(p.x, p.y, true);
    if (!c.dragTo.empty()) {
      // Hover tracks the last drag point. The pointer ends inside the button in exactly the cases
      // that click, so IsMouseIn matches clicks == 1.
      EXPECT_EQ(c.clicks == 1, btn->IsMouseIn() == TRUE) << "hover follows the pointer";
    }
    Up(c.release.x, c.release.y);
    EXPECT_EQ(c.clicks, btn->clicks);
    // Every release ends the press, frees window capture and clears the root's capture child,
    // whether or not it clicked.
    EXPECT_FALSE(btn->IsMouseDown());
    EXPECT_EQ(nullptr, GetCapture());
    EXPECT_EQ(nullptr, Root()->GetCaptureChild());
  }
}

// Two presses on the empty background form a double click only within the interval. The manual
// clock makes each gap exact.
TEST_F(TreeTest, BackgroundDoubleClickWithinTheInterval) {
  P2WUseManualClockForTesting(TRUE);
  struct Case {
    const char* name;
    DWORD gap;  // between the first release and the second press
    int doubleClicks;
  };
  // The second gap lies 50 ms beyond the double-click time plus 200 ms.
  const Case cases[] = {
      {"quick", 100, 1},
      {"slower than double-click time + 200", GetDoubleClickTime() + 250, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Root()->doubleClicks = 0;
    // A 5000 ms jump keeps this case's first press from pairing with the previous case's last one.
    P2WAdvanceClockForTesting(5000);  // a fresh sequence
    Down(300, 300);
    Up(300, 300);
    P2WAdvanceClockForTesting(c.gap);
    Down(303, 305);
    Up(303, 305);
    EXPECT_EQ(c.doubleClicks, Root()->doubleClicks);
    if (c.doubleClicks) {
      // The distance is the second press minus the first: (303,305) - (300,300) = (3,5).
      EXPECT_EQ(3, Root()->lastDistance.cx);
      EXPECT_EQ(5, Root()->lastDistance.cy);
    }
  }
}

// Tab visits the buttons in insertion order and skips the RecBox between them, which is not a tab
// stop.
TEST_F(TreeTest, TabMovesToTheNextTabStopWrapsAndClears) {
  auto* a = Add(new RecButton("a"), 10, 10, 50, 20);
  Add(new RecBox("box"), 70, 10, 50, 20);
  auto* b = Add(new RecButton("b"), 130, 10, 50, 20);
  // With nothing focused, the first Tab picks a.
  Key(VK_TAB);
  EXPECT_EQ(a, Root()->GetFocusChild());
  Key(VK_TAB);
  EXPECT_EQ(b, Root()->GetFocusChild());
  EXPECT_FALSE(a->HasFocus());
  // From b, the last tab stop, Tab wraps to a and takes focus from b.
  Key(VK_TAB);
  EXPECT_EQ(a, Root()->GetFocusChild()) << "wraps to the first tab stop";
  EXPECT_TRUE(a->HasFocus());
  EXPECT_FALSE(b->HasFocus());

  // No tab stop at all: a focused control simply loses focus.
  Root()->ClearAllChild();
  auto* box = Add(new RecBox("only"), 10, 10, 50, 20);
  // A click focuses the box even though Tab would never reach it.
  Click(20, 20);
  ASSERT_TRUE(box->HasFocus());
  // With no tab stop to move to, Tab clears focus instead of keeping it.
  Key(VK_TAB);
  EXPECT_FALSE(box->HasFocus());
  EXPECT_EQ(nullptr, Root()->GetFocusChild());

  // A press on the background takes focus away; a control of another parent
  // is refused.
  auto* c = Add(new RecButton("c"), 100, 10, 50, 20);
  // c spans 100..150 x 10..30, so (110,15) hits it and (400,400) is background.
  Click(110, 15);
  EXPECT_TRUE(c->HasFocus());
  Click(400, 400);
  EXPECT_FALSE(c->HasFocus());
  // A stand-alone container answers 0 when asked to focus a child it does not hold.
  CVContainer other;
  EXPECT_EQ(0, other.SetFocusChild(c));
}

TEST_F(TreeTest, AcceleratorsNeedAModifierAndHotKeysDispatchByTheirKey) {
  std::vector<WPARAM> fired;
  // Records the first argument, which carries the value given last to AddAccelerator or AddHotKey
  // (1, 2 or 9).
  auto record = [&](WPARAM a, WPARAM, WPARAM) { fired.push_back(a); };
  Root()->GetKeyTable().AddAccelerator(VK_CONTROL, 'S', record, 1);
  // The Ctrl+Shift set is passed as the sum of both key codes.
  Root()->GetKeyTable().AddAccelerator(VK_CONTROL + VK_SHIFT, 'S', record, 2);
  struct Case {
    const char* name;
    bool ctrl, shift;
    UINT vk;
    std::vector<WPARAM> expected;
  };
  // Ctrl+Shift+S fires only 2, not 1 as well, so a match needs the exact modifier set. A modifier
  // pressed alone fires nothing.
  const Case cases[] = {
      {"key alone", false, false, 'S', {}},
      {"ctrl alone", true, false, VK_CONTROL, {}},
      {"ctrl+S", true, false, 'S', {1}},
      {"ctrl+shift+S", true, true, 'S', {2}},
      {"shift+S (no such accelerator)", false, true, 'S', {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fired.clear();
    P2WSetKeyState(VK_CONTROL, c.ctrl);
    P2WSetKeyState(VK_SHIFT, c.shift);
    Key(c.vk);
    EXPECT_EQ(c.expected, fired);
  }
  // The keys are released so the hot-key part runs with no modifier down.
  P2WSetKeyState(VK_CONTROL, false);
  P2WSetKeyState(VK_SHIFT, false);

  fired.clear();
  ASSERT_TRUE(Root()->GetKeyTable().AddHotKey(MOD_CONTROL | MOD_ALT, 'K', 5, record, 9));
  // WM_HOTKEY is sent directly with id 5 in wParam, and the table dispatches by that id to the
  // value 9.
  SendMessageW(hwnd, WM_HOTKEY, 5, MAKELPARAM(MOD_CONTROL | MOD_ALT, 'K'));
  EXPECT_EQ((std::vector<WPARAM>{9}), fired);
  // The key table gives the hot key back when its window goes.
  delete wnd;
  wnd = nullptr;
  TestHostWnd again;
  ASSERT_TRUE(again.Create(0, L"again", WS_POPUP, 100, 100, nullptr));
  EXPECT_TRUE(RegisterHotKey(again.GetHWnd(), 6, MOD_CONTROL | MOD_ALT, 'K'));
  // Frees the combination for later tests.
  UnregisterHotKey(again.GetHWnd(), 6);
}

// Hiding a container hides its whole shown subtree but keeps each child's own visible flag.
// Showing it again therefore brings back x and leaves y, which was hidden on its own, hidden.
TEST_F(TreeTest, SetVisibleOnAContainerHidesTheShownSubtreeAndRestoresOnlyVisibleChildren) {
  auto* sub = Add(new CVContainer(), 10, 10, 300, 300);
  auto* x = Add(new RecBox("x"), 0, 0, 50, 50, sub);
  auto* y = Add(new RecBox("y"), 60, 0, 50, 50, sub);
  // y sits at 60 inside sub, which sits at 10 in the root, so its left edge is 70. Create takes
  // parent-relative positions, while GetRect reports root coordinates.
  EXPECT_EQ(RECT({70, 10, 120, 60}).left, y->GetRect().left) << "child coordinates are relative to the parent";
  y->SetVisible(FALSE);
  ASSERT_FALSE(y->IsShown());
  CallLog().clear();
  sub->SetVisible(FALSE);
  EXPECT_FALSE(sub->IsShown());
  EXPECT_FALSE(x->IsShown());
  EXPECT_TRUE(x->IsVisible()) << "own setting kept";
  // Only x is told it was hidden; y was already hidden and gets no second notice.
  EXPECT_EQ((std::vector<std::string>{"x:hidden"}), CallLog());
  sub->SetVisible(TRUE);
  EXPECT_TRUE(x->IsShown());
  EXPECT_FALSE(y->IsShown());
  EXPECT_FALSE(y->IsVisible());
}

// The child's rectangle is 100..100 x 10..50. It is drawn when the clip starts at its left edge,
// but not when the clip ends there.
TEST_F(TreeTest, AZeroWidthChildTouchingTheClipIsStillDrawn) {
  auto* z = Add(new RecBox("z"), 100, 10, 0, 40);
  struct Case {
    const char* name;
    RECT clip;
    bool drawn;
    // Only left, right and bottom are checked. The expected clip widens the empty area to one
    // pixel: right 101 and bottom 51.
    RECT childClip;
  };
  const Case cases[] = {
      {"clip starting at the child's left edge", {100, 0, 200, 100}, true, {100, 10, 101, 51}},
      {"clip ending at the child's left edge", {0, 0, 100, 100}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallLog().clear();
    Root()->OnDraw(nullptr, &c.clip);
    EXPECT_EQ(c.drawn, !CallLog().empty());
    if (c.drawn) {
      EXPECT_EQ(c.childClip.left, z->lastClip.left);
      EXPECT_EQ(c.childClip.right, z->lastClip.right);
      EXPECT_EQ(c.childClip.bottom, z->lastClip.bottom);
    }
  }
}

// onClick empties the root while the button is still inside its own click handling, which deletes
// the button under that call.
TEST_F(TreeTest, AControlMayDeleteItselfFromItsOwnClick) {
  auto* btn = Add(new RecButton("btn"), 10, 10, 80, 30);
  btn->onClick = [this] { Root()->ClearAllChild(); };
  Click(20, 20);
  EXPECT_EQ(0, Root()->GetChildCount());
  // Hover is cleared together with the children, so later moves cannot reach a deleted control.
  EXPECT_EQ(nullptr, Root()->GetHoverChild());
  Move(30, 30);
  // There is no expectation here: these events must simply run over the emptied tree without
  // reaching freed controls.
  Click(40, 40);  // routing goes on over the emptied tree
}

// Chain under test: the click sends WM_COMMAND 42 to the parent, the host's onCommand destroys the
// window, and auto delete then deletes the host object.
TEST_F(TreeTest, TheWindowMayBeClosedFromInsideItsOwnHandler) {
  wnd->SetAutoDelete(TRUE);
  Add(new RecButton("btn"), 10, 10, 80, 30)->SetID(42);
  HWND h = hwnd;
  wnd->onCommand = [h](int) { DestroyWindow(h); };
  // The button is the root's only child, so front() returns it.
  auto* btn = static_cast<RecButton*>(Root()->GetChildren().front());
  btn->onClick = [btn] { btn->SendNotify(WM_COMMAND, 42, 0); };
  // The host object is gone after the click, so wnd is nulled beforehand to keep TearDown from
  // deleting it.
  wnd = nullptr;  // deletes itself with its window
  Click(20, 20);
  EXPECT_FALSE(IsWindow(h));
}

// A call posted from another thread waits in the queue and runs only when this thread pumps its
// messages.
TEST_F(TreeTest, PostedCallFromAnotherThreadReachesTheControlOnTheUiThread) {
  std::thread t([h = hwnd, root = Root()] {
    // MAKEWPARAM(3,4) puts 3 in the low word and 4 in the high word, which the root records as (4
    // << 16) | 3.
    PostMessageW(h, WM_VWND_POSTEDCALL, MAKEWPARAM(3, 4), reinterpret_cast<LPARAM>(root));
  });
  t.join();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ((std::vector<int>{(4 << 16) | 3}), Root()->posted);
  // A sent call returns the root's answer, 7, through SendMessageW. A zero lParam names no target
  // and yields 0.
  EXPECT_EQ(7, SendMessageW(hwnd, WM_VWND_POSTEDCALL, 0, reinterpret_cast<LPARAM>(Root())));
  EXPECT_EQ(0, SendMessageW(hwnd, WM_VWND_POSTEDCALL, 0, 0));
}

// A manager timer keeps firing until it is killed. A kill made inside its own callback removes it
// once the callback returns.
TEST_F(TreeTest, ManagerTimersRunUntilKilledAndAKillDuringDispatchWaits) {
  P2WUseManualClockForTesting(TRUE);
  CVWndMgr* mgr = wnd->GetManager();
  int runs = 0;
  UINT_PTR id = 0;
  // id is captured by reference and assigned before the first tick, so the callback kills this
  // timer.
  id = mgr->SetTimer(Root(), 100, [&] {
    ++runs;
    EXPECT_TRUE(mgr->KillTimer(Root(), id));
  });
  ASSERT_NE(0u, id);
  // before includes this timer, so every later check against before - 1 means the timer is gone.
  size_t before = CVWndMgr::GetLiveTimerCountForTesting();
  auto pump = [] {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  };
  // 300 ms would cover three ticks of a 100 ms timer. runs stays 1 because the first callback
  // killed the timer.
  P2WAdvanceClockForTesting(150);
  pump();
  P2WAdvanceClockForTesting(150);
  pump();
  EXPECT_EQ(1, runs);
  EXPECT_EQ(before - 1, CVWndMgr::GetLiveTimerCountForTesting());
  EXPECT_FALSE(mgr->KillTimer(Root(), id)) << "already gone";
  // A live timer is killed when the manager goes.
  UINT_PTR id2 = mgr->SetTimer(Root(), 100, [] {});
  ASSERT_NE(0u, id2);
  delete wnd;
  wnd = nullptr;
  EXPECT_EQ(before - 1, CVWndMgr::GetLiveTimerCountForTesting());
}

}  // namespace

namespace {

// Logs drag and wheel calls and returns a distinct code from each drag handler (11 to 14), so the
// test can tell which child handler produced the root's result.
class DragBox : public RecBox {
 public:
  using RecBox::RecBox;
  int OnDragEnter(void* data, DWORD, const POINT*, DWORD*) override {
    CallLog().push_back(std::string("dragenter:") + static_cast<const char*>(data));
    return 11;
  }
  int OnDragOver(DWORD, const POINT*, DWORD*, DWORD) override {
    CallLog().push_back("dragover");
    return 12;
  }
  int OnDragLeave() override {
    CallLog().push_back("dragleave");
    return 13;
  }
  int OnDrop(void*, DWORD, const POINT*, DWORD*, DWORD) override {
    CallLog().push_back("drop");
    return 14;
  }
  BOOL OnMouseWheel(BOOL down, const POINT*) override {
    CallLog().push_back(down ? "wheel:down" : "wheel:up");
    return wheelHandled;
  }
  // The result of OnMouseWheel. FALSE makes the root pass the wheel on.
  BOOL wheelHandled = TRUE;
};

TEST_F(TreeTest, DragNotificationsFollowTheChildUnderThePoint) {
  Add(new DragBox("d"), 10, 10, 50, 50);
  char data[] = "files";
  DWORD effect = 0;
  POINT in{20, 20}, out{300, 300};
  // Enter on the root only stores the data and tells no child yet, so it returns 0.
  EXPECT_EQ(0, Root()->OnDragEnter(data, 0, &in, &effect)) << "only remembers the data";
  // The first over on the child is turned into the child's enter (11), which receives the stored
  // data. The next over is a plain over (12).
  EXPECT_EQ(11, Root()->OnDragOver(0, &in, &effect, 0));
  EXPECT_EQ(12, Root()->OnDragOver(0, &in, &effect, 0));
  // Moving off the child turns the over into its leave (13). Further overs on the background
  // return 0.
  EXPECT_EQ(13, Root()->OnDragOver(0, &out, &effect, 0)) << "leaving the child answers with its leave";
  EXPECT_EQ(0, Root()->OnDragOver(0, &out, &effect, 0));
  EXPECT_EQ(11, Root()->OnDragOver(0, &in, &effect, 0));
  // A drop over the child returns its 14. Over the background no handler runs, nothing is logged
  // and the result is 0.
  EXPECT_EQ(14, Root()->OnDrop(data, 0, &in, &effect, 0));
  EXPECT_EQ(0, Root()->OnDrop(data, 0, &out, &effect, 0));
  EXPECT_EQ((std::vector<std::string>{"dragenter:files", "dragover", "dragleave", "dragenter:files", "drop"}),
            CallLog());
}

// Screen (120,120) is client (20,20), which lies inside a.
TEST_F(TreeTest, WheelGoesToTheChildUnderThePointerElseToTheFocusedChild) {
  auto* a = Add(new DragBox("a"), 10, 10, 50, 50);
  auto* b = Add(new DragBox("b"), 100, 10, 50, 50);
  b->wheelHandled = FALSE;
  POINT screen{kWndX + 20, kWndY + 20};
  // -120, cast to WORD, in the high word is one step toward the user, which is logged as down.
  SendMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), MAKELPARAM(screen.x, screen.y));
  EXPECT_EQ((std::vector<std::string>{"wheel:down"}), CallLog());
  CallLog().clear();
  Click(20, 20);  // a takes focus
  CallLog().clear();
  screen = POINT{kWndX + 110, kWndY + 20};
  SendMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(screen.x, screen.y));
  // b declines by returning FALSE, so the same wheel goes to the focused a, which logs the second
  // "wheel:up".
  EXPECT_EQ((std::vector<std::string>{"wheel:up", "wheel:up"}), CallLog()) << "b declines, the focused a gets it";
  EXPECT_TRUE(a->HasFocus());
}

// A layered host draws its own caret, whose blink runs on timer 101. Hiding the caret stops that
// timer.
TEST(LayeredCaret, BlinksWithTimer101AndIsPaintedAwayWhenHidden) {
  P2WUseManualClockForTesting(TRUE);
  TestHostWnd wnd(TRUE);
  ASSERT_TRUE(wnd.Create(0, L"caret", WS_POPUP | WS_VISIBLE, 200, 100, nullptr));
  // A null bitmap and a 2 x 14 size give 1, and the caret starts hidden.
  EXPECT_EQ(1, wnd.CreateCaret(nullptr, 2, 14));
  EXPECT_FALSE(wnd.IsCaretShown());
  wnd.SetCaretPos(30, 40);
  wnd.ShowCaret(TRUE);
  EXPECT_TRUE(wnd.IsCaretShown());
  EXPECT_TRUE(wnd.IsCaretBlinkOn());
  auto pump = [] {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  };
  // Each 510 ms step passes one blink interval and toggles the phase: off, then on again.
  P2WAdvanceClockForTesting(510);
  pump();
  EXPECT_FALSE(wnd.IsCaretBlinkOn());
  P2WAdvanceClockForTesting(510);
  pump();
  EXPECT_TRUE(wnd.IsCaretBlinkOn());
  wnd.ShowCaret(FALSE);
  EXPECT_FALSE(wnd.IsCaretShown());
  P2WAdvanceClockForTesting(510);
  pump();
  // After hiding, another 510 ms leaves the phase unchanged because the timer no longer runs.
  EXPECT_TRUE(wnd.IsCaretBlinkOn()) << "timer 101 stopped";
  P2WUseManualClockForTesting(FALSE);
}

}  // namespace

namespace {

// Create scales positions and sizes at 125 %, rounding up, and leaves negative sizes unscaled for
// the control to fill in itself.
TEST(CreateScaling, PositionsAndSizesScaleUpAndNegativeSizesStayForAutoSize) {
  CDPIHelper* dpi = CDPIHelper::GetInstance();
  dpi->ResetForTesting();
  dpi->SetScale(120);
  dpi->SetMode(2);
  CVContainer parent;
  // Child rectangles are checked as the parent origin (10,20) plus the scaled offset.
  parent.SetRect(RECT{10, 20, 500, 400});
  auto* c = new CVWndBase();
  c->Create(&parent, 3, 4, 460, -1);
  EXPECT_EQ(10 + 4, c->GetRect().left) << "3 at 125 % rounds up to 4";
  // 4 at 125 % is exactly 5.
  EXPECT_EQ(20 + 5, c->GetRect().top);
  EXPECT_EQ(575, c->GetWidth()) << "460 at 125 % is exactly 575";
  EXPECT_EQ(-1, c->GetHeight()) << "left for the control's own size";
  // SetPos scales as well: 4 becomes 5, giving left 15.
  c->SetPos(4, 4);
  EXPECT_EQ(10 + 5, c->GetRect().left);
  c->SetSize(8, 8);
  // SetSize(8,8): 8 at 125 % is 10.
  EXPECT_EQ(10, c->GetWidth());
  // Resets the scale so it does not reach later tests.
  dpi->ResetForTesting();
}

}  // namespace
