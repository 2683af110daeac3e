// The edit box and its text-services host: Tab, the context menu's items and
// rules, opaque text on a layered window, vertical centring, the text refresh
// and the host's answers to the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Pump.h"
#include "ControlHost.h"
#include "platform_gdi/PixelCheck.h"
#include "win/internal/headless.h"
#include "win/richedit.h"
#include "zevirure/DrawRender.h"
#include "zevirure/MLMainContainer.h"
#include "zevirure/TxtWinHost.h"
#include "zevirure/VMenu.h"
#include "zevirure/VMenuItem.h"
#include "zevirure/VRichEdit.h"

using namespace zevirure;
using p2wtest::ControlHost;

// The engine's objects are linked into this test: until every module shares
// the program's window layer, a loaded Riched20.so could not draw into the
// host's device contexts.
extern "C" HRESULT CreateTextServices(IUnknown* pUnkOuter, ITextHost* pITextHost, IUnknown** ppUnk);

namespace {

// Dispatches messages already queued so posted work, such as deferred destruction or menu
// commands, finishes before the next check.
void Pump() { p2wtest::PumpPending(); }

// A negative lfHeight asks for a character height of px pixels, and weight 400 is the normal
// weight.
HFONT MakeFont(int px) {
  LOGFONTW lf{};
  lf.lfHeight = -px;
  lf.lfWeight = 400;
  wcscpy(lf.lfFaceName, L"微软雅黑");
  return CreateFontIndirectW(&lf);
}

std::wstring TextOf(CVRichEdit* e) {
  std::wstring s;
  e->GetText(s);
  return s;
}

// Sends each character to the host window as WM_CHAR with a repeat count of 1; the window routes
// it to its focused child.
void Type(HWND hWnd, const wchar_t* text) {
  for (const wchar_t* p = text; *p; ++p) SendMessageW(hWnd, WM_CHAR, static_cast<WPARAM>(*p), 1);
}

// SetUp makes every host use the linked CreateTextServices. TearDown destroys the host and pumps
// so that queued destruction runs before the shared font is deleted, then restores the default
// loader.
struct EditFixture : ::testing::Test {
  std::unique_ptr<ControlHost> host;
  HFONT font = nullptr;
  void SetUp() override {
    font = MakeFont(14);
    CTxtWinHost::SetCreateTextServicesForTesting(&CreateTextServices);
  }
  void TearDown() override {
    host.reset();
    Pump();
    DeleteObject(font);
    CTxtWinHost::SetCreateTextServicesForTesting(nullptr);
  }
  // Creates the host window on the first call only, so later boxes share it. A layered host starts
  // fully transparent and an ordinary one starts opaque white. Each box gets control id 900, which
  // the notification counts rely on.
  CVRichEdit* NewEdit(BOOL bLayered, DWORD style, const wchar_t* text, RECT rc) {
    if (!host) {
      host = std::make_unique<ControlHost>(300, 120, bLayered, bLayered ? 0x00000000u : 0xFFFFFFFFu);
      ShowWindow(host->wnd.GetHWnd(), SW_SHOW);
      SetActiveWindow(host->wnd.GetHWnd());
      SetFocus(host->wnd.GetHWnd());
    }
    auto* e = new CVRichEdit(text, 900);
    e->SetStyle(style);
    e->Create(host->Root(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    e->SetFont(font);
    return e;
  }
  // The enabled state of each context-menu item, in order ("-" for separators).
  static std::string MenuStates(CVRichEdit* e) {
    std::string out;
    // Reads the items of the menu opened by the most recent right-button release.
    CMLMainContainer* root = e->GetContextMenu()->GetMenuRoot();
    for (int i = 0; i < root->ItemCount(); ++i) {
      CVMenuItem* item = root->ItemAt(i);
      out += item->IsSeparator() ? '-' : (item->IsEnabled() ? '1' : '0');
    }
    return out;
  }
};

}  // namespace

TEST_F(EditFixture, EngineIsHostedAndTextFollowsTyping) {
  CVRichEdit* e = NewEdit(FALSE, 0, L"ab", RECT{10, 10, 210, 34});
  ASSERT_NE(e->GetHost()->GetTextServices(), nullptr) << "Riched20.so was not loaded";
  EXPECT_TRUE(e->GetHost()->IsInPlaceActive());
  host->Root()->SetFocusChild(e);
  // An empty range at 2 puts the caret after "ab", so typing appends.
  CHARRANGE end{2, 2};
  e->GetHost()->SendTx(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
  Type(host->wnd.GetHWnd(), L"c中文");
  EXPECT_EQ(TextOf(e), L"abc中文");
  // Every change reached the parent as EN_CHANGE from this control.
  int changes = 0;
  for (const auto& n : host->Root()->notes)
    if (n.message == WM_COMMAND && HIWORD(n.wParam) == EN_CHANGE && LOWORD(n.wParam) == 900) ++changes;
  // Three characters were typed, and each produced one EN_CHANGE carrying id 900.
  EXPECT_EQ(changes, 3);

  wchar_t buf[4];
  std::fill(buf, buf + 4, L'x');
  // A 4-character buffer takes 3 characters plus the terminator, so "abc中文" is cut to "abc".
  e->GetText(buf, 4);
  EXPECT_EQ(std::wstring(buf), L"abc");
  EXPECT_EQ(buf[3], L'\0');
}

TEST_F(EditFixture, TabMovesFocusInsteadOfInserting) {
  CVRichEdit* first = NewEdit(FALSE, 0, L"one", RECT{10, 10, 210, 34});
  CVRichEdit* second = NewEdit(FALSE, 0, L"two", RECT{10, 50, 210, 74});
  ASSERT_NE(first->GetHost()->GetTextServices(), nullptr);
  host->Root()->SetFocusChild(first);
  HWND hWnd = host->wnd.GetHWnd();
  // The Tab key-down moves focus to the next box, and the Tab character that follows is inserted
  // into neither box.
  SendMessageW(hWnd, WM_KEYDOWN, VK_TAB, 1);
  SendMessageW(hWnd, WM_CHAR, 9, 1);
  EXPECT_EQ(TextOf(first), L"one");
  EXPECT_EQ(TextOf(second), L"two");
  EXPECT_EQ(host->Root()->GetFocusChild(), second);
  // A Tab character that reaches the box directly is dropped as well.
  second->OnKeyMessage(WM_CHAR, 9, 1);
  EXPECT_EQ(TextOf(second), L"two");
}

// Rules the cases check: undo and paste are disabled in every case here, cut and delete need a
// selection in an editable box, and copy needs only a selection. Select all is enabled unless the
// text is empty or already fully selected. A range of {0, -1} selects everything.
TEST_F(EditFixture, ContextMenuItemsFollowTheBoxState) {
  struct Case {
    const char* name;
    DWORD style;
    const wchar_t* text;
    CHARRANGE sel;
    const char* want;  // undo - cut copy paste delete - select-all
  } cases[] = {
      {"editable, selection", 0, L"hello", {0, 2}, "0-1101-1"},
      {"editable, no selection", 0, L"hello", {1, 1}, "0-0000-1"},
      {"editable, everything selected", 0, L"hello", {0, -1}, "0-1101-0"},
      {"editable, empty", 0, L"", {0, 0}, "0-0000-0"},
      {"read-only, selection", ES_READONLY, L"hello", {0, 2}, "0-0100-1"},
      {"read-only, no selection", ES_READONLY, L"hello", {2, 2}, "0-0000-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVRichEdit* e = NewEdit(FALSE, c.style, c.text, RECT{10, 10, 210, 34});
    ASSERT_NE(e->GetHost()->GetTextServices(), nullptr);
    CHARRANGE sel = c.sel;
    e->GetHost()->SendTx(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&sel));
    e->OnRButtonUp();
    ASSERT_NE(e->GetContextMenu(), nullptr);
    EXPECT_EQ(MenuStates(e), c.want);
    CMLMainContainer* root = e->GetContextMenu()->GetMenuRoot();
    // Command ids in menu order, with 0 for separators; 771 is delete and 772 undo, as the later
    // test sends them.
    const UINT ids[] = {772, 0, 768, 769, 770, 771, 0, 177};
    const wchar_t* texts[] = {L"撤销(U)", nullptr,    L"剪切(T)", L"复制(C)",
                              L"粘贴(P)", L"删除(D)", nullptr,    L"全部选择(A)"};
    ASSERT_EQ(root->ItemCount(), 8);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(root->ItemAt(i)->GetCommandId(), ids[i]) << i;
      if (texts[i]) {
        EXPECT_EQ(root->ItemAt(i)->GetText(), texts[i]) << i;
      }
    }
    // Removes this case's box and pumps so the next case starts on a fresh box in the same host
    // window.
    host->Root()->ClearAllChild();
    Pump();
  }
}

TEST_F(EditFixture, PasswordBoxHasNoMenuAndMenuCommandsReachTheEngine) {
  // A password box opens no context menu at all.
  CVRichEdit* secret = NewEdit(FALSE, ES_PASSWORD, L"secret", RECT{10, 10, 210, 34});
  secret->OnRButtonUp();
  EXPECT_EQ(secret->GetContextMenu(), nullptr);

  CVRichEdit* e = NewEdit(FALSE, 0, L"hello world", RECT{10, 50, 210, 74});
  ASSERT_NE(e->GetHost()->GetTextServices(), nullptr);
  host->Root()->SetFocusChild(e);
  e->OnRButtonUp();
  ASSERT_NE(e->GetContextMenu(), nullptr);
  Pump();
  ASSERT_TRUE(IsWindowVisible(e->GetContextMenu()->GetHWnd()));
  // "A" chooses select all from the open menu; the command arrives after the menu is gone.
  PostMessageW(host->wnd.GetHWnd(), WM_KEYDOWN, 'A', 1);
  Pump();
  EXPECT_FALSE(IsWindowVisible(e->GetContextMenu()->GetHWnd()));
  // The range is preset to -1 so the check proves the engine wrote it; 11 is the length of "hello
  // world".
  CHARRANGE sel{-1, -1};
  e->GetHost()->SendTx(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
  EXPECT_EQ(sel.cpMin, 0);
  EXPECT_EQ(sel.cpMax, 11);
  // Delete then undo, as the menu sends them.
  e->SendNotify(WM_COMMAND, 771, 0);
  EXPECT_EQ(TextOf(e), L"");
  e->SendNotify(WM_COMMAND, 772, 0);
  EXPECT_EQ(TextOf(e), L"hello world");
  // Anything else sent up through the box stops there.
  size_t before = host->Root()->notes.size();
  e->SendNotify(WM_USER + 77, 1, 2);
  EXPECT_EQ(host->Root()->notes.size(), before);
}

TEST_F(EditFixture, TextOnLayeredWindowIsOpaqueAndCentred) {
  // The box is 50 pixels tall inside a host that starts fully transparent.
  CVRichEdit* e = NewEdit(TRUE, 0, L"WWWW 中文", RECT{10, 10, 210, 60});
  ASSERT_NE(e->GetHost()->GetTextServices(), nullptr);
  const RECT& client = e->GetHost()->GetClientRectStored();
  int lineHeight = e->GetLineHeight();
  ASSERT_GT(lineHeight, 0);
  // The client area is inset 3 pixels on each side: 10 + 3 = 13 and 210 − 3 = 207. Vertically it
  // is one line high and centred, so a 20-pixel line gives top = 10 + 15 = 25.
  EXPECT_EQ(client.left, 13);
  EXPECT_EQ(client.right, 207);
  EXPECT_EQ(client.top, 10 + (50 - lineHeight) / 2);
  EXPECT_EQ(client.bottom - client.top, lineHeight);

  e->OnDraw(&host->canvas, nullptr);
  // transparent counts pixels that are not fully opaque; inkTop and inkBottom bound every
  // non-white row. The ink count is not checked.
  int transparent = 0, ink = 0, inkTop = 1000, inkBottom = -1;
  for (int y = client.top; y < client.bottom; ++y)
    for (int x = client.left; x < client.right; ++x) {
      uint32_t px = host->At(x, y);
      if ((px >> 24) != 0xFF) ++transparent;
      if ((px & 0x00FFFFFF) != 0x00FFFFFF && (px & 0x00FFFFFF) != 0) {
        ++ink;
      }
      if ((px & 0x00FFFFFF) != 0x00FFFFFF) {
        inkTop = std::min(inkTop, y);
        inkBottom = std::max(inkBottom, y);
      }
    }
  EXPECT_EQ(transparent, 0) << "image written to " << p2wtest::DumpPng(host->bmp(), "richedit-layered");
  ASSERT_GE(inkBottom, inkTop) << "no text drawn; image written to " << p2wtest::DumpPng(host->bmp(), "richedit-ink");
  // The ink sits in the middle of the 50-pixel box.
  int inkCentre = (inkTop + inkBottom) / 2;
  // The box spans y 10 to 60, so its middle is 35; the check allows a third of a line either way.
  EXPECT_NEAR(inkCentre, 35, lineHeight / 3);
  (void)ink;
}

TEST_F(EditFixture, HostAnswersTheEngine) {
  CVRichEdit* e = NewEdit(FALSE, ES_PASSWORD, L"", RECT{10, 10, 210, 34});
  CTxtWinHost* h = e->GetHost();
  DWORD bits = 0;
  // An all-bits mask returns every property; the password style sets the password bit, and word
  // wrap stays off.
  ASSERT_EQ(h->TxGetPropertyBits(0xFFFFFFFF, &bits), S_OK);
  EXPECT_TRUE(bits & TXTBIT_USEPASSWORD);
  EXPECT_FALSE(bits & TXTBIT_READONLY);
  EXPECT_FALSE(bits & TXTBIT_WORDWRAP);
  e->SetReadOnly();
  // Asking with a single-bit mask returns only that bit, now set by SetReadOnly.
  ASSERT_EQ(h->TxGetPropertyBits(TXTBIT_READONLY, &bits), S_OK);
  EXPECT_EQ(bits, TXTBIT_READONLY);
  WCHAR pw = 0;
  h->TxGetPasswordChar(&pw);
  EXPECT_EQ(pw, 0x25CF);
  DWORD max = 0;
  h->TxGetMaxLength(&max);
  EXPECT_EQ(max, 32767u);
  DWORD bars = 0;
  h->TxGetScrollBars(&bars);
  EXPECT_EQ(bars, static_cast<DWORD>(WS_HSCROLL | ES_AUTOHSCROLL));
  TXTBACKSTYLE back = TXTBACK_OPAQUE;
  h->TxGetBackStyle(&back);
  // The back style is transparent when an engine exists and opaque otherwise.
  EXPECT_EQ(back, h->GetTextServices() ? TXTBACK_TRANSPARENT : TXTBACK_OPAQUE);
  void* unk = nullptr;
  EXPECT_EQ(h->QueryInterface(IID_ITextHost, &unk), S_OK);
  EXPECT_EQ(unk, static_cast<ITextHost*>(h));
  EXPECT_EQ(h->QueryInterface(IID_ITextServices, &unk), E_NOINTERFACE);
  EXPECT_EQ(unk, nullptr);
  SIZEL ext{};
  h->TxGetExtent(&ext);
  // HIMETRIC is 2540 units per inch at 96 pixels per inch, and adding 48 rounds to nearest: (194 ×
  // 2540 + 48) / 96 = 492808 / 96 = 5133. Here 194 = 207 − 13.
  EXPECT_EQ(ext.cx, (194 * 2540 + 48) / 96);  // HIMETRIC of the 194-pixel client width
}

namespace {
// A creator that fails and clears its out pointer, so the host must cope with having no engine.
HRESULT FailingCreate(IUnknown*, ITextHost*, IUnknown** ppUnk) {
  if (ppUnk) *ppUnk = nullptr;
  return E_FAIL;
}
}  // namespace

// Without text services the box paints its background only and ignores input.
TEST_F(EditFixture, WithoutTextServicesTheBoxIsInert) {
  // Installed before NewEdit because the host asks for the engine when the box is created;
  // TearDown restores the default.
  CTxtWinHost::SetCreateTextServicesForTesting(&FailingCreate);
  CVRichEdit* e = NewEdit(FALSE, ES_READONLY, L"kept", RECT{10, 10, 110, 34});
  EXPECT_EQ(e->GetHost()->GetTextServices(), nullptr);
  host->Root()->SetFocusChild(e);
  Type(host->wnd.GetHWnd(), L"xyz");
  e->OnMouseDown();
  e->OnMouseUp();
  e->OnKeyDown(VK_BACK, 1);
  e->SendNotify(WM_COMMAND, RICHEDIT_CMD_SELECTALL, 0);
  EXPECT_EQ(TextOf(e), L"kept");
  e->OnDraw(&host->canvas, nullptr);
  // Inside the read-only box the background must differ from the white outside it.
  p2wtest::Probe p[] = {
      {"read-only field", 60, 22, 0xFFEBEBEB, 0},
      {"outside the box", 5, 5, 0xFFFFFFFF, 0},
  };
  EXPECT_TRUE(p2wtest::CheckPixels(host->bmp(), p, "richedit-inert"));
}

// The engine asking for focus makes every ancestor the focus child of its own
// parent, from the root down.
TEST_F(EditFixture, FocusRequestFocusesTheWholeChain) {
  // The first box exists only to create the host window; the others are built by hand under the
  // root.
  NewEdit(FALSE, 0, L"", RECT{0, 0, 10, 10});  // makes the window
  auto* other = new CVRichEdit(L"", 1);
  other->Create(host->Root(), 0, 20, 50, 20);
  auto* panel = new CVContainer();
  panel->Create(host->Root(), 0, 50, 200, 60);
  auto* inner = new CVContainer();
  inner->Create(panel, 0, 0, 200, 60);
  auto* e = new CVRichEdit(L"nested", 2);
  e->Create(inner, 10, 10, 100, 24);
  // Focus starts on a sibling, so the request must move every level of the chain and leave the
  // sibling unfocused.
  host->Root()->SetFocusChild(other);
  e->GetHost()->TxSetFocus();
  EXPECT_EQ(host->Root()->GetFocusChild(), panel);
  EXPECT_EQ(panel->GetFocusChild(), inner);
  EXPECT_EQ(inner->GetFocusChild(), e);
  EXPECT_TRUE(e->HasFocus());
  EXPECT_FALSE(other->HasFocus());
}

// The box loads the engine by name ("Riched20.dll", the module beside the
// program) when no creator is given.
TEST_F(EditFixture, LoadsTheEngineModuleByName) {
  // With no creator installed, the host loads the engine module itself.
  CTxtWinHost::SetCreateTextServicesForTesting(nullptr);
  CVRichEdit* e = NewEdit(FALSE, 0, L"by name", RECT{10, 10, 210, 34});
  ASSERT_NE(e->GetHost()->GetTextServices(), nullptr);
  CHARRANGE all{0, -1};
  e->GetHost()->SendTx(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
  e->SendNotify(WM_COMMAND, RICHEDIT_CMD_CLEAR, 0);
  EXPECT_EQ(TextOf(e), L"");
}

// An input-method commit reaches the text once, on the focused box of the
// focused window.
TEST_F(EditFixture, InputMethodCommitReachesTheText) {
  CVRichEdit* e = NewEdit(FALSE, 0, L"ab", RECT{10, 10, 210, 34});
  ASSERT_NE(e->GetHost()->GetTextServices(), nullptr);
  HWND hWnd = host->wnd.GetHWnd();
  // Marks the window as focused in the headless layer, which then delivers input-method and typed
  // text to it.
  P2WHeadlessFocus(hWnd, true);
  SetFocus(hWnd);
  host->Root()->SetFocusChild(e);
  CHARRANGE end{2, 2};
  e->GetHost()->SendTx(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
  // The commit lands at the caret placed after "ab", and the later typed "x" follows it.
  P2WHeadlessImeCommit(L"中文");
  P2WHeadlessRunUntilIdle();
  EXPECT_EQ(TextOf(e), L"ab中文");
  P2WHeadlessType(L"x");
  P2WHeadlessRunUntilIdle();
  EXPECT_EQ(TextOf(e), L"ab中文x");
}

// Clicks injected on the screen reach the engine at the pointer's position:
// a double click selects the word under the pointer.
TEST_F(EditFixture, DoubleClickSelectsTheWordUnderThePointer) {
  CVRichEdit* e = NewEdit(FALSE, 0, L"hello world", RECT{10, 10, 210, 34});
  ASSERT_NE(e->GetHost()->GetTextServices(), nullptr);
  HWND hWnd = host->wnd.GetHWnd();
  // Moves the window away from the screen origin, so the click tests the screen-to-client
  // conversion.
  SetWindowPos(hWnd, HWND_TOP, 100, 100, 0, 0, SWP_NOSIZE);
  P2WHeadlessFocus(hWnd, true);
  P2WHeadlessRunUntilIdle();
  SIZE prefix{0, 0};
  // The width of "hello wor" puts the pointer inside "world", whose characters span 6 to 11.
  ASSERT_TRUE(e->GetRender()->MeasureText(L"hello wor", 9, font, hWnd, &prefix));
  const RECT& client = e->GetHost()->GetClientRectStored();
  POINT pt{client.left + prefix.cx, (client.top + client.bottom) / 2};
  ClientToScreen(hWnd, &pt);
  // Two clicks at the same point form a double click, which selects the word and focuses the box.
  P2WHeadlessClick(pt);
  P2WHeadlessClick(pt);
  P2WHeadlessRunUntilIdle();
  CHARRANGE sel{-1, -1};
  e->GetHost()->SendTx(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
  EXPECT_EQ(sel.cpMin, 6);
  EXPECT_EQ(sel.cpMax, 11);
  EXPECT_EQ(host->Root()->GetFocusChild(), e);
}
