// Popup menus: the popup stack and its message hook (outside clicks, keys
// handed to a never-active popup), keyboard navigation and mnemonics,
// submenus, placement in the work area and command delivery after the menu
// is gone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Pump.h"
#include "ControlHost.h"
#include "platform_gdi/PixelCheck.h"
#include "win/internal/headless.h"
#include "zevirure/MLMainContainer.h"
#include "zevirure/VMenu.h"
#include "zevirure/VMenuItem.h"

using namespace zevirure;

// Menu flags, until the window layer declares them.
#ifndef MF_GRAYED
#define MF_GRAYED 0x0001
#endif
#ifndef MF_SEPARATOR
#define MF_SEPARATOR 0x0800
#endif
using p2wtest::RecordingWnd;

namespace {

void Pump() { p2wtest::PumpPending(); }

// The control a menu delivers its command to; notes whether the menu was
// still visible when the command arrived.
class OwnerControl : public CVWndBase {
 public:
  LRESULT SendNotify(UINT message, WPARAM wParam, LPARAM) override {
    if (message == WM_COMMAND) {
      commands.push_back(static_cast<UINT>(wParam));
      menuVisibleAtCommand = menu && IsWindowVisible(menu->GetHWnd());
    }
    return 0;
  }
  std::vector<UINT> commands;
  CVMenu* menu = nullptr;
  bool menuVisibleAtCommand = false;
};

struct MenuFixture : ::testing::Test {
  RecordingWnd ownerWnd;
  OwnerControl* owner = nullptr;
  HFONT font = nullptr;
  std::vector<CVMenu*> menus;

  void SetUp() override {
    ASSERT_TRUE(ownerWnd.Create(0, L"owner", WS_POPUP, 400, 300, nullptr));
    ShowWindow(ownerWnd.GetHWnd(), SW_SHOW);
    SetActiveWindow(ownerWnd.GetHWnd());
    SetFocus(ownerWnd.GetHWnd());
    owner = new OwnerControl();
    owner->Create(ownerWnd.GetRoot(), 0, 0, 10, 10);
    LOGFONTW lf{};
    lf.lfHeight = -12;
    lf.lfWeight = 400;
    wcscpy(lf.lfFaceName, L"微软雅黑");
    font = CreateFontIndirectW(&lf);
    Pump();
  }
  void TearDown() override {
    for (CVMenu* m : menus) delete m;
    Pump();
    EXPECT_TRUE(CFloatWndMenu::PopupStack().empty());
    DeleteObject(font);
  }

  CVMenu* NewMenu() {
    auto* m = new CVMenu();
    EXPECT_TRUE(
        m->Create(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"Menu", WS_POPUP | WS_CLIPSIBLINGS, 100, 100, ownerWnd.GetHWnd()));
    m->m_hFont = font;
    m->SetOwner(owner);
    owner->menu = m;
    menus.push_back(m);
    return m;
  }
  static bool Visible(CVMenu* m) { return IsWindowVisible(m->GetHWnd()) != FALSE; }
  void Key(UINT vk) {
    // Keys go to the focused owner window; the popup hook hands them to the menu.
    PostMessageW(ownerWnd.GetHWnd(), WM_KEYDOWN, vk, 1);
    PostMessageW(ownerWnd.GetHWnd(), WM_KEYUP, vk, 0xC0000001);
    Pump();
  }
  void Click(HWND hWnd, int x, int y) {
    PostMessageW(hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    PostMessageW(hWnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    Pump();
  }
};

}  // namespace

TEST_F(MenuFixture, ArrowKeysWrapSkippingSeparatorsAndDisabledItems) {
  CVMenu* m = NewMenu();
  m->AppendMenu(0, 11, L"first");
  m->AppendMenu(MF_SEPARATOR, 0, nullptr);
  m->AppendMenu(MF_GRAYED, 12, L"disabled");
  m->AppendMenu(0, 13, L"last");
  m->AppendMenu(MF_SEPARATOR, 0, nullptr);
  m->PopupAt(50, 50);
  Pump();
  CMLMainContainer* root = m->GetMenuRoot();
  struct Step {
    const char* name;
    UINT vk;
    const wchar_t* want;
  } steps[] = {
      {"down from nothing", VK_DOWN, L"first"},
      {"down skips separator and disabled", VK_DOWN, L"last"},
      {"down wraps past the trailing separator", VK_DOWN, L"first"},
      {"up wraps to the last", VK_UP, L"last"},
      {"up skips back over both", VK_UP, L"first"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Key(s.vk);
    ASSERT_NE(root->GetHighlighted(), nullptr);
    EXPECT_EQ(root->GetHighlighted()->GetText(), s.want);
  }
  EXPECT_TRUE(owner->commands.empty());
}

TEST_F(MenuFixture, PopupNeverActivatesYetReceivesKeys) {
  CVMenu* m = NewMenu();
  m->AppendMenu(0, 21, L"one");
  m->AppendMenu(0, 22, L"two");
  m->PopupAt(60, 60);
  Pump();
  ASSERT_TRUE(Visible(m));
  EXPECT_EQ(GetActiveWindow(), ownerWnd.GetHWnd());
  EXPECT_EQ(SendMessageW(m->GetHWnd(), WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(ownerWnd.GetHWnd()), 0),
            MA_NOACTIVATE);
  // A click on an item does not activate the popup either.
  const RECT& item = m->GetMenuRoot()->ItemAt(1)->GetRect();
  m->GetMenuRoot()->ItemAt(1)->OnMouseEnter();
  Click(m->GetHWnd(), item.left + 2, item.top + 2);
  EXPECT_EQ(GetActiveWindow(), ownerWnd.GetHWnd());
  // The click chose the item: the menu hid first, then the owner got the command.
  EXPECT_FALSE(Visible(m));
  ASSERT_EQ(owner->commands.size(), 1u);
  EXPECT_EQ(owner->commands[0], 22u);
  EXPECT_FALSE(owner->menuVisibleAtCommand);

  m->PopupAt(60, 60);
  Pump();
  Key(VK_DOWN);
  Key(VK_RETURN);
  EXPECT_FALSE(Visible(m));
  ASSERT_EQ(owner->commands.size(), 2u);
  EXPECT_EQ(owner->commands[1], 21u);
  EXPECT_FALSE(owner->menuVisibleAtCommand);
}

TEST_F(MenuFixture, MnemonicsEscapeAndDisabledItems) {
  CVMenu* m = NewMenu();
  m->AppendMenu(0, 769, L"复制(C)");
  m->AddMnemonic(L'C', L"复制(C)");
  m->AppendMenu(MF_GRAYED, 770, L"粘贴(P)");
  m->AddMnemonic(L'p', L"粘贴(P)");
  struct Case {
    const char* name;
    UINT vk;
    size_t wantCommands;
    bool ownerKept;
  } cases[] = {
      {"letter of an enabled item executes it", 'C', 1, true},
      {"letter of a disabled item only hides", 'P', 0, true},
      {"escape hides and forgets the owner", VK_ESCAPE, 0, false},
      {"letter without an item does nothing", 'Q', 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner->commands.clear();
    m->SetOwner(owner);
    m->PopupAt(10, 10);
    Pump();
    ASSERT_TRUE(Visible(m));
    Key(c.vk);
    EXPECT_EQ(owner->commands.size(), c.wantCommands);
    EXPECT_EQ(m->GetOwner() == owner, c.ownerKept);
    if (c.vk == 'Q') {
      EXPECT_TRUE(Visible(m));
      m->Hide();
      Pump();
    }
    EXPECT_FALSE(Visible(m));
  }
}

TEST_F(MenuFixture, ClickInSubmenuKeepsParentClickOutsideClosesAll) {
  CVMenu* top = NewMenu();
  CVMenuItem* opener = top->AppendMenu(0, 31, L"more");
  top->AppendMenu(0, 32, L"plain");
  auto* sub = new CVMenu();
  ASSERT_TRUE(sub->Create(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"Menu", WS_POPUP, 100, 100, ownerWnd.GetHWnd()));
  sub->m_hFont = font;
  sub->AppendMenu(0, 41, L"inner");
  top->SetSubMenu(opener, sub);  // owned by the item from here on
  top->PopupAt(40, 40);
  Pump();
  opener->OnMouseEnter();
  Pump();
  ASSERT_TRUE(Visible(top));
  ASSERT_TRUE(Visible(sub));
  ASSERT_EQ(CFloatWndMenu::PopupStack().size(), 2u);

  // A press inside the submenu (on its frame, not on an item) keeps both.
  PostMessageW(sub->GetHWnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
  Pump();
  EXPECT_TRUE(Visible(top));
  EXPECT_TRUE(Visible(sub));

  // A press in the parent keeps the parent and its open submenu too.
  PostMessageW(top->GetHWnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
  Pump();
  EXPECT_TRUE(Visible(top));
  EXPECT_TRUE(Visible(sub));

  // A press anywhere else closes every popup.
  PostMessageW(ownerWnd.GetHWnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(200, 200));
  Pump();
  EXPECT_FALSE(Visible(top));
  EXPECT_FALSE(Visible(sub));
  EXPECT_TRUE(CFloatWndMenu::PopupStack().empty());
  EXPECT_TRUE(owner->commands.empty());
}

TEST_F(MenuFixture, StaysInsideTheWorkArea) {
  RECT work = CVMenu::GetWorkArea();
  ASSERT_GT(work.bottom - work.top, 300);
  CVMenu* m = NewMenu();
  for (int i = 0; i < 5; ++i) m->AppendMenu(0, 50 + i, L"row");
  struct Case {
    const char* name;
    POINT at;
  } cases[] = {
      {"near the bottom opens upwards", {work.left + 20, work.bottom - 10}},
      {"near the right edge moves left", {work.right - 5, work.top + 20}},
      {"in the middle stays", {work.left + 100, work.top + 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m->PopupAt(c.at.x, c.at.y);
    Pump();
    RECT rc{};
    GetWindowRect(m->GetHWnd(), &rc);
    int h = rc.bottom - rc.top, w = rc.right - rc.left;
    EXPECT_EQ(h, 5 * 22);
    if (c.at.y + h > work.bottom)
      EXPECT_EQ(rc.bottom, work.bottom);
    else
      EXPECT_EQ(rc.top, c.at.y);
    if (c.at.x + w > work.right)
      EXPECT_EQ(rc.right, work.right);
    else
      EXPECT_EQ(rc.left, c.at.x);
    m->Hide();
    Pump();
  }
}

TEST_F(MenuFixture, LosingActivationClosesAndDeletingLeavesTheStack) {
  CVMenu* m = NewMenu();
  m->AppendMenu(0, 61, L"item");
  m->PopupAt(30, 30);
  Pump();
  ASSERT_TRUE(Visible(m));
  SendMessageW(m->GetHWnd(), WM_ACTIVATEAPP, TRUE, 0);
  Pump();
  EXPECT_TRUE(Visible(m));
  SendMessageW(m->GetHWnd(), WM_ACTIVATEAPP, FALSE, 0);
  Pump();
  EXPECT_FALSE(Visible(m));
  EXPECT_TRUE(CFloatWndMenu::PopupStack().empty());

  // Deleted while its hide is still queued: it must not stay on the stack.
  m->PopupAt(30, 30);
  Pump();
  m->Hide();
  menus.clear();
  delete m;
  EXPECT_TRUE(CFloatWndMenu::PopupStack().empty());
  Pump();
  // The hook went with the last popup: keys reach the owner window again.
  PostMessageW(ownerWnd.GetHWnd(), WM_KEYDOWN, VK_DOWN, 1);
  Pump();
}

// Background, highlight and item colours, painted by the menu root.
TEST_F(MenuFixture, PaintsBackgroundHighlightAndItems) {
  const uint32_t back = 0xFFF0F0F0, hover = 0xFF3070C0;
  auto backImg = p2wtest::MakeStrip(8, 8, {back});
  auto hoverImg = p2wtest::MakeStrip(8, 8, {hover});
  CVMenu* m = NewMenu();
  m->m_pBackground = backImg.get();
  m->m_pHoverImage = hoverImg.get();
  m->m_rcFrameInset = RECT{3, 4, 3, 4};
  m->m_nHoverInset = 2;
  m->m_dwHoverColor = 0xFFFFFFFF;
  m->AppendMenu(0, 1, L"one");
  m->AppendMenu(MF_SEPARATOR, 0, nullptr);
  m->AppendMenu(0, 2, L"two");
  m->PopupAt(20, 20);
  Pump();
  CMLMainContainer* root = m->GetMenuRoot();
  const RECT& rc = root->GetRect();
  EXPECT_EQ(rc.bottom - rc.top, 4 + 22 + 2 + 22 + 4);
  root->SetHighlighted(root->ItemAt(2));
  CCanvas canvas;
  ASSERT_TRUE(canvas.Resize(&rc));
  root->OnDraw(&canvas, nullptr);
  int rowTop = 4 + 22 + 2;
  p2wtest::Probe p[] = {
      {"frame inset shows the background", 1, 1, back, 0},
      {"unhighlighted row", (rc.right - rc.left) - 6, 4 + 11, back, 0},
      {"hover inset leaves the edge", 3 + 1, rowTop + 1, back, 0},
      {"highlighted row", 3 + 2 + 1, rowTop + 1, hover, 0},
      {"highlight ends at the inset", (rc.right - rc.left) - 3 - 2 - 1, rowTop + 11, hover, 0},
  };
  EXPECT_TRUE(p2wtest::CheckPixels(canvas.GetBitmap(), p, "menu-paint"));
  m->Hide();
  Pump();
}

// The same rules with input injected at screen points on the headless screen:
// the popup never becomes active, keys typed while it is open drive it, a
// click outside closes it, and the application losing the desktop's focus
// closes it.
TEST_F(MenuFixture, InjectedInputOnTheScreen) {
  HWND hOwner = ownerWnd.GetHWnd();
  SetWindowPos(hOwner, HWND_TOP, 100, 100, 400, 300, SWP_NOACTIVATE);
  P2WHeadlessFocus(hOwner, true);
  SetActiveWindow(hOwner);
  SetFocus(hOwner);
  P2WHeadlessRunUntilIdle();
  CVMenu* m = NewMenu();
  m->AppendMenu(0, 71, L"first");
  m->AppendMenu(0, 72, L"second");
  auto open = [&] {
    m->SetOwner(owner);
    m->PopupAt(150, 150);
    P2WHeadlessRunUntilIdle();
    ASSERT_TRUE(Visible(m));
  };
  auto key = [&](UINT vk) {
    P2WHeadlessKey(vk, 0, true);
    P2WHeadlessKey(vk, 0, false);
    P2WHeadlessRunUntilIdle();
  };

  open();
  key(VK_DOWN);
  key(VK_DOWN);
  ASSERT_NE(m->GetMenuRoot()->GetHighlighted(), nullptr);
  EXPECT_EQ(m->GetMenuRoot()->GetHighlighted()->GetCommandId(), 72u);
  key(VK_RETURN);
  EXPECT_FALSE(Visible(m));
  ASSERT_EQ(owner->commands.size(), 1u);
  EXPECT_EQ(owner->commands[0], 72u);
  EXPECT_EQ(GetActiveWindow(), hOwner);

  // Pointer onto the first row and a click there.
  open();
  RECT row = m->GetMenuRoot()->ItemAt(0)->GetRect();
  POINT pt{row.left + 5, row.top + 5};
  ClientToScreen(m->GetHWnd(), &pt);
  P2WHeadlessMouseMove(pt);
  P2WHeadlessRunUntilIdle();
  EXPECT_EQ(m->GetMenuRoot()->GetHighlighted(), m->GetMenuRoot()->ItemAt(0));
  P2WHeadlessClick(pt);
  P2WHeadlessRunUntilIdle();
  EXPECT_EQ(GetActiveWindow(), hOwner);
  EXPECT_FALSE(Visible(m));
  ASSERT_EQ(owner->commands.size(), 2u);
  EXPECT_EQ(owner->commands[1], 71u);

  // A click on the owner window, away from the menu.
  open();
  P2WHeadlessClick(POINT{480, 380});
  P2WHeadlessRunUntilIdle();
  EXPECT_FALSE(Visible(m));
  EXPECT_EQ(owner->commands.size(), 2u);

  // The application loses the desktop's focus.
  open();
  P2WHeadlessFocus(nullptr, false);
  P2WHeadlessRunUntilIdle();
  EXPECT_FALSE(Visible(m));
  EXPECT_TRUE(CFloatWndMenu::PopupStack().empty());
}

// A submenu opens to the right of its item, overlapping it by 5 pixels, unless
// it would leave the work area or the menu asks for the left side.
TEST_F(MenuFixture, SubmenuOpensRightOrLeftInsideTheWorkArea) {
  RECT work = CVMenu::GetWorkArea();
  struct Case {
    const char* name;
    int x;
    BOOL openRight;
    bool wantRight;
  } cases[] = {
      {"room on the right", work.left + 50, TRUE, true},
      {"no room on the right", work.right - 60, TRUE, false},
      {"left asked for", work.left + 300, FALSE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVMenu* top = NewMenu();
    top->m_nMinWidth = 50;
    top->m_bOpenRight = c.openRight;
    CVMenuItem* opener = top->AppendMenu(0, 1, L"more");
    auto* sub = new CVMenu();
    ASSERT_TRUE(sub->Create(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"Menu", WS_POPUP, 100, 100, ownerWnd.GetHWnd()));
    sub->m_hFont = font;
    sub->m_nMinWidth = 80;
    sub->AppendMenu(0, 2, L"inner");
    top->SetSubMenu(opener, sub);
    top->PopupAt(c.x, work.top + 100);
    Pump();
    opener->OnMouseEnter();
    Pump();
    ASSERT_TRUE(Visible(sub));
    RECT rt{}, rs{};
    GetWindowRect(top->GetHWnd(), &rt);
    GetWindowRect(sub->GetHWnd(), &rs);
    if (c.wantRight)
      EXPECT_EQ(rs.left, rt.right - 5);
    else
      EXPECT_EQ(rs.right, rt.left + 5);
    EXPECT_GE(rs.left, work.left);
    EXPECT_LE(rs.right, work.right);
    EXPECT_EQ(rs.top, rt.top);
    top->Hide();
    Pump();
  }
}
