// The engine in a window of the layer on the headless backend: keys and an
// input-method commit arrive through the layer's input, and cut, copy and
// paste go through the layer's clipboard to the desktop and back.
#include <gtest/gtest.h>

#include "WindowHost.h"
#include "win/internal/headless.h"

using p2wtest::Engine;
using p2wtest::WindowHost;

namespace {

class RichEditWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(P2WHeadlessEnsure());
    P2WHeadlessResetRecords();
  }
  void TearDown() override { P2WHeadlessRunUntilIdle(); }

  // Shows the host's window and gives the engine the focus.
  static void Focus(WindowHost& host) {
    ShowWindow(host.hwnd, SW_SHOW);
    SetActiveWindow(host.hwnd);
    SetFocus(host.hwnd);
    P2WHeadlessRunUntilIdle();
  }
  static void Chord(UINT vk, wchar_t ch, DWORD mods) {
    P2WHeadlessKey(vk, ch, true, mods);
    P2WHeadlessKey(vk, ch, false, mods);
    P2WHeadlessRunUntilIdle();
  }
};

}  // namespace

TEST_F(RichEditWindow, TypedKeysAndAChineseInputMethodCommitReachTheText) {
  WindowHost host;
  Engine e(host);
  host.engine = e.ts;
  // The window stops forwarding before the engine is released.
  struct Detach {
    WindowHost& h;
    ~Detach() { h.engine = nullptr; }
  } detach{host};
  e->OnTxInPlaceActivate(&host.client);
  e.Send(EM_SETEVENTMASK, 0, ENM_CHANGE);
  Focus(host);
  ASSERT_EQ(host.hwnd, GetFocus());
  EXPECT_TRUE(host.caretShown);

  P2WHeadlessType(L"ab");
  P2WHeadlessRunUntilIdle();
  EXPECT_EQ(L"ab", e.Text()) << "each key types its character once";

  host.notifications.clear();
  P2WHeadlessImeCommit(L"中文输入");
  P2WHeadlessRunUntilIdle();
  EXPECT_EQ(L"ab中文输入", e.Text()) << "the commit arrives once, as one piece";
  EXPECT_GE(host.imeMessages, 1);
  EXPECT_EQ(std::vector<DWORD>{EN_CHANGE}, host.notifications) << "one change for the whole commit";
  CHARRANGE cr = e.Sel();
  EXPECT_EQ(6, cr.cpMin);
  e.Send(EM_UNDO);
  EXPECT_EQ(L"ab", e.Text()) << "the commit is one undo step";

  // Backspace through the layer's keys: one character, not two.
  Chord(VK_BACK, L'\b', 0);
  EXPECT_EQ(L"a", e.Text());
  // Read-only boxes take no commit.
  e->OnTxPropertyBitsChange(TXTBIT_READONLY, TXTBIT_READONLY);
  P2WHeadlessImeCommit(L"不");
  P2WHeadlessRunUntilIdle();
  EXPECT_EQ(L"a", e.Text());
}

TEST_F(RichEditWindow, CutCopyAndPasteRoundTripThroughTheClipboard) {
  WindowHost host;
  Engine e(host);
  host.engine = e.ts;
  // The window stops forwarding before the engine is released.
  struct Detach {
    WindowHost& h;
    ~Detach() { h.engine = nullptr; }
  } detach{host};
  e->OnTxInPlaceActivate(&host.client);
  Focus(host);
  e->TxSetText(L"复制这段 text");

  Chord('A', L'a', P2W_MOD_CONTROL);
  Chord('C', L'c', P2W_MOD_CONTROL);
  EXPECT_EQ(L"复制这段 text", P2WHeadlessClipboardText()) << "Ctrl+C reaches the desktop's clipboard";
  EXPECT_TRUE(e.Send(EM_CANPASTE, CF_UNICODETEXT));

  e.Select(0, 4);
  Chord('X', L'x', P2W_MOD_CONTROL);
  EXPECT_EQ(L" text", e.Text());
  EXPECT_EQ(L"复制这段", P2WHeadlessClipboardText());
  Chord(VK_END, 0, 0);
  Chord('V', L'v', P2W_MOD_CONTROL);
  EXPECT_EQ(L" text复制这段", e.Text());
  e.Send(WM_PASTE);
  EXPECT_EQ(L" text复制这段复制这段", e.Text());
  e.Send(EM_UNDO);
  EXPECT_EQ(L" text复制这段", e.Text()) << "a paste is one undo step";

  // Text another program put there: one line of it.
  P2WHeadlessSetClipboardText(L"外部\r\nsecond line");
  e.Select(0, -1);
  e.Send(WM_PASTE);
  EXPECT_EQ(L"外部", e.Text());

  // The menu's messages: copy and cut of a selection, clear.
  e.Select(0, 1);
  e.Send(WM_COPY);
  EXPECT_EQ(L"外", P2WHeadlessClipboardText());
  e.Send(WM_CUT);
  EXPECT_EQ(L"部", e.Text());
  e.Send(WM_CLEAR);  // nothing selected: nothing cleared
  EXPECT_EQ(L"部", e.Text());

  // A password box gives nothing away.
  e->OnTxPropertyBitsChange(TXTBIT_USEPASSWORD, TXTBIT_USEPASSWORD);
  e->TxSetText(L"secret");
  e.Select(0, -1);
  e.Send(WM_COPY);
  e.Send(WM_CUT);
  EXPECT_EQ(L"外", P2WHeadlessClipboardText());
  EXPECT_EQ(L"secret", e.Text());
}
