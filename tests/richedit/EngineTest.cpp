// The text engine driven through ITextServices with a small host: typing,
// keys, selection, undo, the host's messages, maximum length, read-only and
// password modes, mouse, caret placement in mixed scripts, scrolling, drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../platform_gdi/PixelCheck.h"
#include "TestHost.h"

using p2wtest::Engine;
using p2wtest::TestHost;

namespace {

// Packs x into the low word and y into the high word, the lParam layout of the mouse messages.
LPARAM At(int x, int y) { return MAKELPARAM(x, y); }

// The caret x the engine reports for the caret at character i.
int CaretXAt(Engine& e, TestHost& h, LONG i) {
  // Moves the selection as a side effect, so callers select again afterwards.
  e.Select(i, i);
  return h.caretPos.x;
}

}  // namespace

TEST(RichEditEngine, TypingKeysAndSelection) {
  struct Step {
    // Sel uses from and to; Type uses text; the key kinds use vk, with Shift or Ctrl held for
    // ShiftKey and CtrlKey.
    enum Kind { Type, Key, ShiftKey, CtrlKey, Sel } kind;
    std::wstring text;
    WPARAM vk;
    LONG from, to;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::wstring text;
    LONG selMin, selMax;
  };
  // The "ctrl+left and ctrl+right" case traces as follows. The caret starts at 13, the first
  // ctrl+left lands on 8 and the second on 4, and ctrl+right returns to 8, the start of "three".
  const Case cases[] = {
      {"typing appends at the caret", {{Step::Type, L"hello", 0, 0, 0}}, L"hello", 5, 5},
      {"home, shift+right selects, typing replaces",
       {{Step::Type, L"hello", 0, 0, 0},
        {Step::Key, L"", VK_HOME, 0, 0},
        {Step::ShiftKey, L"", VK_RIGHT, 0, 0},
        {Step::ShiftKey, L"", VK_RIGHT, 0, 0},
        {Step::Type, L"J", 0, 0, 0}},
       L"Jllo",
       1,
       1},
      {"backspace and delete",
       {{Step::Type, L"abcd", 0, 0, 0},
        {Step::Key, L"", VK_BACK, 0, 0},
        {Step::Key, L"", VK_HOME, 0, 0},
        {Step::Key, L"", VK_DELETE, 0, 0}},
       L"bc",
       0,
       0},
      {"backspace at the start and delete at the end do nothing",
       {{Step::Type, L"ab", 0, 0, 0},
        {Step::Key, L"", VK_DELETE, 0, 0},
        {Step::Key, L"", VK_HOME, 0, 0},
        {Step::Key, L"", VK_BACK, 0, 0}},
       L"ab",
       0,
       0},
      {"ctrl+a selects everything, typing replaces it",
       {{Step::Type, L"old text", 0, 0, 0}, {Step::CtrlKey, L"", 'A', 0, 0}, {Step::Type, L"新", 0, 0, 0}},
       L"新",
       1,
       1},
      {"left collapses a selection to its start",
       {{Step::Type, L"abcdef", 0, 0, 0}, {Step::Sel, L"", 0, 1, 4}, {Step::Key, L"", VK_LEFT, 0, 0}},
       L"abcdef",
       1,
       1},
      {"shift+end from the middle",
       {{Step::Type, L"abcdef", 0, 0, 0}, {Step::Sel, L"", 0, 2, 2}, {Step::ShiftKey, L"", VK_END, 0, 0}},
       L"abcdef",
       2,
       6},
      {"ctrl+left and ctrl+right move by words",
       {{Step::Type, L"one two three", 0, 0, 0},
        {Step::CtrlKey, L"", VK_LEFT, 0, 0},
        {Step::CtrlKey, L"", VK_LEFT, 0, 0},
        {Step::CtrlKey, L"", VK_RIGHT, 0, 0}},
       L"one two three",
       8,
       8},
      {"tab, enter and control characters insert nothing", {{Step::Type, L"a\tb\r\n\x01", 0, 0, 0}}, L"ab", 2, 2},
      {"EM_EXSETSEL 0..-1 selects everything; WM_CLEAR deletes it",
       {{Step::Type, L"xyz", 0, 0, 0}, {Step::Sel, L"", 0, 0, -1}},
       L"xyz",
       0,
       3},
  };
  // Each case gets a fresh host and engine, so no text, selection or history leaks between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    Engine e(host);
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::Type:
          e.Type(s.text);
          break;
        case Step::Key:
          e.Key(s.vk);
          break;
        case Step::ShiftKey:
          e.Key(s.vk, true);
          break;
        case Step::CtrlKey:
          e.Key(s.vk, false, true);
          break;
        case Step::Sel:
          e.Select(s.from, s.to);
          break;
      }
    }
    EXPECT_EQ(c.text, e.Text());
    CHARRANGE cr = e.Sel();
    EXPECT_EQ(c.selMin, cr.cpMin);
    EXPECT_EQ(c.selMax, cr.cpMax);
  }
  // Case has no step that sends a message, so the WM_CLEAR half of the last case runs here.
  TestHost host;
  Engine e(host);
  e.Type(L"xyz");
  e.Select(0, -1);
  e.Send(WM_CLEAR);
  EXPECT_EQ(L"", e.Text());
}

TEST(RichEditEngine, UndoRestoresTextAndSelectionStepByStep) {
  TestHost host;
  Engine e(host);
  EXPECT_FALSE(e.Send(EM_CANUNDO));
  e.Type(L"hello");
  e.Type(L" world");  // one typing run: one step
  e.Select(0, 5);
  // Deleting the selection is a second undo step, separate from the typing run.
  e.Key(VK_DELETE);
  EXPECT_EQ(L" world", e.Text());
  EXPECT_TRUE(e.Send(EM_CANUNDO));
  EXPECT_TRUE(e.Send(EM_UNDO));
  EXPECT_EQ(L"hello world", e.Text());
  CHARRANGE cr = e.Sel();
  EXPECT_EQ(0, cr.cpMin) << "the selection comes back with the text";
  EXPECT_EQ(5, cr.cpMax);
  e.Key('Z', false, true);  // Ctrl+Z
  EXPECT_EQ(L"", e.Text()) << "the typing run was one step";
  EXPECT_FALSE(e.Send(EM_CANUNDO));
  EXPECT_FALSE(e.Send(EM_UNDO));

  // Typing after moving the caret starts a new step.
  e.Type(L"ab");
  // Home breaks the typing run, so X is its own step and undoing it leaves "ab" from the earlier
  // step.
  e.Key(VK_HOME);
  e.Type(L"X");
  e.Send(EM_UNDO);
  EXPECT_EQ(L"ab", e.Text());
  // Undoing a Backspace or Delete brings the character back with the caret
  // where it was, nothing selected.
  e.Key(VK_END);
  // End then Backspace removes b; Home then Delete removes a. Undo takes these back in reverse
  // order.
  e.Key(VK_BACK);
  e.Key(VK_HOME);
  e.Key(VK_DELETE);
  EXPECT_EQ(L"", e.Text());
  e.Send(EM_UNDO);
  EXPECT_EQ(L"a", e.Text());
  EXPECT_EQ(0, e.Sel().cpMin);
  EXPECT_EQ(0, e.Sel().cpMax);
  e.Send(EM_UNDO);
  EXPECT_EQ(L"ab", e.Text());
  EXPECT_EQ(2, e.Sel().cpMin);
  EXPECT_EQ(2, e.Sel().cpMax);
  // Setting the text forgets the history.
  e->TxSetText(L"fresh");
  EXPECT_FALSE(e.Send(EM_CANUNDO));
  EXPECT_EQ(L"fresh", e.Text());
}

TEST(RichEditEngine, TextMessagesNeverOverrunTheCallersBuffer) {
  TestHost host;
  Engine e(host);
  e->TxSetText(L"路径/文件.pdf");  // 9 characters
  struct Case {
    const char* name;
    DWORD flags;
    UINT codepage;
    LRESULT want;
  };
  // Codepage 1200 is UTF-16 little-endian. In UTF-8, each of the four CJK characters takes 3
  // bytes, and / plus .pdf add 5, giving 17.
  Case lengths[] = {{"characters", GTL_DEFAULT, 1200, 9},
                    {"bytes of wide text", GTL_NUMBYTES, 1200, static_cast<LRESULT>(9 * sizeof(WCHAR))},
                    {"bytes of UTF-8", GTL_NUMBYTES, CP_UTF8, 2 * 3 + 1 + 2 * 3 + 4}};
  for (const Case& c : lengths) {
    SCOPED_TRACE(c.name);
    GETTEXTLENGTHEX gl{c.flags, c.codepage};
    EXPECT_EQ(c.want, e.Send(EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&gl)));
  }
  // Wide text into a buffer of 4 characters: 3 and the terminator, the rest untouched.
  WCHAR wide[8];
  std::fill(std::begin(wide), std::end(wide), L'#');
  // cb is a byte count for 4 characters. Three are copied plus the terminator, the return value
  // counts only the three, and wide[4] keeps its '#'.
  GETTEXTEX gt{4 * sizeof(WCHAR), GT_DEFAULT, 1200, nullptr, nullptr};
  EXPECT_EQ(3, e.Send(EM_GETTEXTEX, reinterpret_cast<WPARAM>(&gt), reinterpret_cast<LPARAM>(wide)));
  EXPECT_EQ(std::wstring(L"路径/"), std::wstring(wide));
  EXPECT_EQ(L'#', wide[4]);
  // A byte count that is not a whole number of characters rounds down.
  gt.cb = 2 * sizeof(WCHAR) + 2;
  // With no room for a second character next to the terminator, only one is copied.
  EXPECT_EQ(1, e.Send(EM_GETTEXTEX, reinterpret_cast<WPARAM>(&gt), reinterpret_cast<LPARAM>(wide)));
  // UTF-8 cuts at a character boundary.
  char narrow[8];
  std::fill(std::begin(narrow), std::end(narrow), '#');
  // Each CJK character takes 3 bytes, so a second one would need 6 plus the terminator. One
  // character and the terminator fit in the 5 bytes, and narrow[5] stays '#'.
  GETTEXTEX gn{5, GT_DEFAULT, CP_UTF8, nullptr, nullptr};
  EXPECT_EQ(3, e.Send(EM_GETTEXTEX, reinterpret_cast<WPARAM>(&gn), reinterpret_cast<LPARAM>(narrow)));
  EXPECT_EQ(std::string("路"), std::string(narrow));
  EXPECT_EQ('#', narrow[5]);
  // The selection only.
  e.Select(3, 5);
  // Selection 3..5 covers the characters after the slash, so 2 are returned.
  GETTEXTEX gs{16 * sizeof(WCHAR), GT_SELECTION, 1200, nullptr, nullptr};
  EXPECT_EQ(2, e.Send(EM_GETTEXTEX, reinterpret_cast<WPARAM>(&gs), reinterpret_cast<LPARAM>(wide)));
  EXPECT_EQ(std::wstring(L"文件"), std::wstring(wide));
  // WM_GETTEXT with a count of characters.
  EXPECT_EQ(2, e.Send(WM_GETTEXT, 3, reinterpret_cast<LPARAM>(wide)));
  EXPECT_EQ(std::wstring(L"路径"), std::wstring(wide));
}

TEST(RichEditEngine, ChangeNotificationsFollowTheEventMask) {
  TestHost host;
  Engine e(host);
  // The event mask starts empty, so no EN_CHANGE is sent yet.
  e.Type(L"a");
  EXPECT_TRUE(host.notifications.empty()) << "no EN_CHANGE before the mask asks for it";
  // Returns the previous mask, 0.
  EXPECT_EQ(0, e.Send(EM_SETEVENTMASK, 0, ENM_CHANGE));
  e.Type(L"b");
  e->TxSetText(L"set");
  e.Key(VK_END);
  e.Key(VK_BACK);
  e.Send(EM_UNDO);
  // Four changes are expected: typing b, TxSetText, Backspace and the undo. End alone changes
  // nothing.
  std::vector<DWORD> want(4, EN_CHANGE);
  EXPECT_EQ(want, host.notifications);
  host.notifications.clear();
  e.Key(VK_LEFT);
  e.Select(0, 1);
  EXPECT_TRUE(host.notifications.empty()) << "moving the caret changes nothing";
  EXPECT_EQ(static_cast<LRESULT>(ENM_CHANGE), e.Send(EM_GETEVENTMASK));
  // The engine accepts language options and answers TRUE.
  EXPECT_TRUE(e.Send(EM_SETLANGOPTIONS, 0, 0));
}

TEST(RichEditEngine, MaximumLengthReadOnlyAndPassword) {
  {
    SCOPED_TRACE("maximum length from the host, then from EM_EXLIMITTEXT");
    TestHost host;
    // The host's maximum length caps the text at 5 characters, so 7 typed characters keep only 5,
    // and EN_MAXTEXT is sent.
    host.maxLength = 5;
    Engine e(host);
    e.Send(EM_SETEVENTMASK, 0, ENM_CHANGE);
    e.Type(L"abcdefg");
    EXPECT_EQ(L"abcde", e.Text());
    EXPECT_NE(host.notifications.end(), std::find(host.notifications.begin(), host.notifications.end(), EN_MAXTEXT));
    e.Select(1, 3);
    // Replacing "bc" frees two places, so only XY of XYZ fit.
    e.Type(L"XYZ");  // replaces two: room for two
    EXPECT_EQ(L"aXYde", e.Text());
    // lParam raises the limit to 7, so of 123 only 12 fit after the 5 existing characters.
    e.Send(EM_EXLIMITTEXT, 0, 7);
    e.Key(VK_END);
    e.Type(L"123");
    EXPECT_EQ(L"aXYde12", e.Text());
    EXPECT_EQ(7, e.Send(EM_GETLIMITTEXT));
  }
  {
    SCOPED_TRACE("read-only refuses every change but keeps selection and copy rules");
    TestHost host;
    host.bits = TXTBIT_READONLY;
    Engine e(host);
    e->TxSetText(L"fixed");
    e.Type(L"x");
    e.Key(VK_BACK);
    e.Key(VK_DELETE);
    e.Select(0, -1);
    e.Send(WM_CUT);
    e.Send(WM_CLEAR);
    e.Send(WM_PASTE);
    EXPECT_EQ(L"fixed", e.Text());
    // 13 is the standard clipboard format number for Unicode text.
    EXPECT_EQ(0, e.Send(EM_CANPASTE, 13)) << "nothing can be pasted into a read-only box";
    CHARRANGE cr = e.Sel();
    EXPECT_EQ(5, cr.cpMax) << "selecting still works";
    // Switched off through the property bits, typing works again.
    e->OnTxPropertyBitsChange(TXTBIT_READONLY, 0);
    e.Key(VK_END);
    e.Type(L"!");
    EXPECT_EQ(L"fixed!", e.Text());
    e->OnTxPropertyBitsChange(TXTBIT_READONLY, TXTBIT_READONLY);
    e.Type(L"?");
    EXPECT_EQ(L"fixed!", e.Text());
  }
}

TEST(RichEditEngine, MouseClickDragDoubleClickAndShiftClick) {
  TestHost host;
  host.client = RECT{10, 5, 400, 25};
  Engine e(host);
  e->OnTxInPlaceActivate(&host.client);
  e.Send(WM_SETFOCUS);
  e->TxSetText(L"alpha beta gamma");
  // Position 6 starts beta and 10 ends it; the click targets below are taken from these caret
  // positions.
  int x6 = CaretXAt(e, host, 6), x10 = CaretXAt(e, host, 10), x2 = CaretXAt(e, host, 2);
  ASSERT_LT(x2, x6);
  ASSERT_LT(x6, x10);

  // A click one pixel right of the caret at 6 resolves to position 6.
  e.Send(WM_LBUTTONDOWN, MK_LBUTTON, At(x6 + 1, 10));
  EXPECT_TRUE(host.capture) << "the engine captures the mouse while the button is down";
  CHARRANGE cr = e.Sel();
  EXPECT_EQ(6, cr.cpMin);
  EXPECT_EQ(6, cr.cpMax);
  EXPECT_EQ(x6, host.caretPos.x);
  EXPECT_EQ(host.client.top, host.caretPos.y);
  // Dragging with the button held extends from the click point to 10.
  e.Send(WM_MOUSEMOVE, MK_LBUTTON, At(x10, 10));
  e.Send(WM_LBUTTONUP, 0, At(x10, 10));
  EXPECT_FALSE(host.capture);
  cr = e.Sel();
  EXPECT_EQ(6, cr.cpMin);
  EXPECT_EQ(10, cr.cpMax);
  EXPECT_FALSE(host.caretShown) << "a selection shows no caret";
  e.Send(WM_MOUSEMOVE, 0, At(x2, 10));
  EXPECT_EQ(10, e.Sel().cpMax) << "moving without the button selects nothing";
  // A caret shown after each collapse requires the engine to pair every hide with a show across
  // successive selections.
  e.Select(3, 5);
  e.Select(4, 5);
  e.Select(7, 7);
  EXPECT_TRUE(host.caretShown) << "hidden once per selection, shown again once it is gone";

  // Shift+click extends from the anchor.
  e.Select(6, 6);
  // Shift is set in the key state as well as in MK_SHIFT. The anchor stays at 6 and the click at 2
  // makes 2..6.
  P2WSetKeyState(VK_SHIFT, true);
  e.Send(WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, At(x2, 10));
  P2WSetKeyState(VK_SHIFT, false);
  e.Send(WM_LBUTTONUP, 0, At(x2, 10));
  cr = e.Sel();
  EXPECT_EQ(2, cr.cpMin);
  EXPECT_EQ(6, cr.cpMax);

  // Two clicks at the same place within the double-click time select a word.
  int inBeta = (x6 + x10) / 2;
  e.Send(WM_LBUTTONDOWN, MK_LBUTTON, At(inBeta, 10));
  e.Send(WM_LBUTTONUP, 0, At(inBeta, 10));
  e.Send(WM_LBUTTONDOWN, MK_LBUTTON, At(inBeta, 10));
  e.Send(WM_LBUTTONUP, 0, At(inBeta, 10));
  cr = e.Sel();
  EXPECT_EQ(6, cr.cpMin);
  EXPECT_EQ(10, cr.cpMax);
  // WM_LBUTTONDBLCLK does the same.
  e.Send(WM_LBUTTONDBLCLK, MK_LBUTTON, At(x2, 10));
  e.Send(WM_LBUTTONUP, 0, At(x2, 10));
  cr = e.Sel();
  EXPECT_EQ(0, cr.cpMin);
  EXPECT_EQ(5, cr.cpMax);
  // Clicking past the end puts the caret at the end.
  e.Send(WM_LBUTTONDOWN, MK_LBUTTON, At(390, 10));
  e.Send(WM_LBUTTONUP, 0, At(390, 10));
  EXPECT_EQ(16, e.Sel().cpMin);
}

TEST(RichEditEngine, CaretPlacementInChineseMixedAndRightToLeftText) {
  TestHost host;
  host.client = RECT{0, 0, 600, 20};
  Engine e(host);
  e->OnTxInPlaceActivate(&host.client);
  e.Send(WM_SETFOCUS);
  {
    SCOPED_TRACE("Chinese: every character one em further");
    e->TxSetText(L"转换器测试");
    // The client starts at x 0, so the caret before the first character is at 0, and each
    // character then adds about one em, 12 pixels.
    int prev = CaretXAt(e, host, 0);
    EXPECT_EQ(0, prev);
    for (LONG i = 1; i <= 5; ++i) {
      int x = CaretXAt(e, host, i);
      EXPECT_NEAR(12, x - prev, 1) << "at " << i;
      prev = x;
    }
  }
  {
    SCOPED_TRACE("Hebrew run inside Latin text");
    // "ab " then three Hebrew letters, then " cd": the Hebrew run is laid out
    // right to left, so its caret positions fall from right to left.
    std::wstring text = L"ab \u05D0\u05D1\u05D2 cd";
    e->TxSetText(text.c_str());
    // Indices 3, 4 and 5 are the first three places inside the Hebrew run, starting at the
    // boundary after "ab ".
    int x3 = CaretXAt(e, host, 3), x4 = CaretXAt(e, host, 4), x5 = CaretXAt(e, host, 5);
    EXPECT_GT(x4, x5) << "inside the RTL run the caret moves left as the index grows";
    EXPECT_LT(x3, x5) << "the run starts after the Latin text";
    // Clicking on a position's x lands on that position.
    for (LONG i : {1, 4, 5, 8}) {
      int x = CaretXAt(e, host, i);
      e.Send(WM_LBUTTONDOWN, MK_LBUTTON, At(x, 5));
      e.Send(WM_LBUTTONUP, 0, At(x, 5));
      CHARRANGE cr = e.Sel();
      // Caret x is compared rather than the index, because where the script direction changes, two
      // indices can share one x.
      EXPECT_EQ(x, host.caretPos.x) << "click at the caret of " << i << " gave " << cr.cpMin;
    }
    // The right arrow walks the line on screen: always rightwards, reaching the end.
    e.Select(0, 0);
    int last = host.caretPos.x, steps = 0;
    while (steps < 20) {
      e.Key(VK_RIGHT);
      ++steps;
      if (e.Sel().cpMin == static_cast<LONG>(text.size()) && host.caretPos.x >= last) break;
      EXPECT_GE(host.caretPos.x, last) << "step " << steps;
      last = host.caretPos.x;
    }
    EXPECT_LT(steps, 20);
  }
}

TEST(RichEditEngine, LongTextScrollsToKeepTheCaretVisible) {
  TestHost host;
  host.client = RECT{20, 4, 120, 24};  // 100 pixels wide
  Engine e(host);
  e->OnTxInPlaceActivate(&host.client);
  e.Send(WM_SETFOCUS);
  std::wstring longText;
  for (int i = 0; i < 40; ++i) longText += L"文";  // about 480 pixels
  // Moves made while activating and focusing are cleared so that only typing is counted: one move
  // per character.
  host.caretMoves.clear();
  e.Type(longText);
  ASSERT_EQ(40u, host.caretMoves.size());
  for (const POINT& p : host.caretMoves) {
    EXPECT_GE(p.x, host.client.left);
    EXPECT_LT(p.x, host.client.right);
  }
  // The caret sits at more than 105, within 15 pixels of the right edge.
  EXPECT_GT(host.caretPos.x, host.client.right - 15) << "the caret sits at the right edge while typing";
  LONG min = 0, max = 0, pos = 0, page = 0;
  BOOL enabled = FALSE;
  e->TxGetHScroll(&min, &max, &pos, &page, &enabled);
  EXPECT_TRUE(enabled);
  // The page equals the client width. About 480 pixels of text less 100 visible leaves a position
  // above 350.
  EXPECT_EQ(100, page);
  EXPECT_GT(pos, 350) << "scrolled by the text that no longer fits";
  // Home scrolls back to 0 and puts the caret at the client's left edge, 20.
  e.Key(VK_HOME);
  EXPECT_EQ(host.client.left, host.caretPos.x);
  e->TxGetHScroll(&min, &max, &pos, &page, &enabled);
  EXPECT_EQ(0, pos);
  e.Key(VK_END);
  EXPECT_LT(host.caretPos.x, host.client.right);
  // Deleting from the end brings the text back: no empty space on the right.
  e.Select(0, 35);
  e.Key(VK_DELETE);
  e->TxGetHScroll(&min, &max, &pos, &page, &enabled);
  EXPECT_EQ(0, pos);
  EXPECT_EQ(host.client.left, host.caretPos.x);
}

TEST(RichEditEngine, DrawsInTheFormatsColourInsideTheBoundsOnly) {
  using p2wtest::Surface;
  TestHost host;
  host.client = RECT{10, 5, 110, 25};
  host.sysColor[5] = RGB(255, 255, 255);   // window
  host.sysColor[13] = RGB(0, 0, 255);      // highlight
  host.sysColor[14] = RGB(255, 255, 255);  // highlight text
  Engine e(host);
  e->OnTxInPlaceActivate(&host.client);
  // Twelve characters at about 12 pixels each are about 144 wide, more than the 100-pixel box, so
  // clipping is tested.
  e->TxSetText(L"转换转换转换转换转换转换");  // wider than the box
  auto draw = [&](Surface& s) {
    RECTL bounds = host.client;
    return e->TxDraw(DVASPECT_CONTENT, 0, nullptr, nullptr, s.dc(), nullptr, &bounds, nullptr, nullptr, nullptr, 0,
                     TXTVIEW_ACTIVE);
  };
  // Counts the pixels in area for which pred holds.
  auto count = [](Surface& s, auto pred, RECT area) {
    int n = 0;
    for (int y = area.top; y < area.bottom; ++y)
      for (int x = area.left; x < area.right; ++x) n += pred(s.At(x, y));
    return n;
  };
  // Glyph pixels: RGB(0x20, 0x40, 0x80) blended over grey or white keeps blue
  // well above red.
  auto isTextColour = [](uint32_t p) {
    // GDI output has alpha 0, so requiring a zero top byte excludes the untouched opaque grey
    // background.
    int r = (p >> 16) & 0xFF, b = p & 0xFF;
    return (p >> 24) == 0 && r < 0x90 && b > r + 0x20;
  };
  {
    SCOPED_TRACE("transparent: glyphs in the format's colour, nothing outside the bounds");
    Surface s(130, 40, true, 0xFF808080);
    ASSERT_EQ(S_OK, draw(s));
    EXPECT_GT(count(s, isTextColour, host.client), 40);
    RECT whole{0, 0, 130, 40};
    // Every changed pixel must lie inside the bounds: the counts inside the client and over the
    // whole surface must match.
    int inside = count(
        s, [](uint32_t p) { return p != 0xFF808080; }, host.client);
    EXPECT_EQ(inside, count(
                          s, [](uint32_t p) { return p != 0xFF808080; }, whole))
        << p2wtest::DumpPng(s.bmp(), "re");
    // (50, 24) is the client's bottom row, below the glyphs, and keeps the grey.
    EXPECT_EQ(0xFF808080, s.At(50, 24) | 0) << "background kept where no glyph is";
  }
  {
    SCOPED_TRACE("opaque: the window colour fills the bounds");
    host.backStyle = TXTBACK_OPAQUE;
    e->OnTxPropertyBitsChange(TXTBIT_BACKSTYLECHANGE, TXTBIT_BACKSTYLECHANGE);
    Surface s(130, 40, true, 0xFF808080);
    draw(s);
    // (11, 24) is inside the bounds and gets the window colour; (5, 10) is left of them and stays
    // grey.
    EXPECT_EQ(0x00FFFFFFu, s.At(11, 24)) << "filled, alpha cleared as GDI does";
    EXPECT_EQ(0xFF808080u, s.At(5, 10));
  }
  {
    SCOPED_TRACE("a focused selection is highlighted");
    e.Send(WM_SETFOCUS);
    e.Select(0, 2);
    Surface s(130, 40, true, 0xFF808080);
    draw(s);
    auto isHighlight = [](uint32_t p) { return (p & 0xFFFFFF) == 0x0000FF; };
    // x 10 to 34 spans the two selected characters of about 12 pixels each, out of 480 pixels in
    // the area.
    RECT firstTwo{10, 5, 34, 25};
    EXPECT_GT(count(s, isHighlight, firstTwo), 150);
    RECT rest{40, 5, 110, 25};
    EXPECT_EQ(0, count(s, isHighlight, rest));
    // The unselected rest has no highlight but still shows glyphs in the text colour.
    EXPECT_GT(count(s, isTextColour, rest), 20);
  }
  {
    SCOPED_TRACE("password: the same number of dots, the text itself kept");
    host.bits = TXTBIT_USEPASSWORD;
    e->OnTxPropertyBitsChange(TXTBIT_USEPASSWORD, TXTBIT_USEPASSWORD);
    // In password mode the stored text stays "secret", while the natural width measured matches
    // six dots.
    e->TxSetText(L"secret");
    EXPECT_EQ(L"secret", e.Text());
    LONG w = 0, h = 0;
    e->TxGetNaturalSize(DVASPECT_CONTENT, nullptr, nullptr, nullptr, 0, nullptr, &w, &h);
    e->OnTxPropertyBitsChange(TXTBIT_USEPASSWORD, 0);
    LONG plainW = 0;
    e->TxGetNaturalSize(DVASPECT_CONTENT, nullptr, nullptr, nullptr, 0, nullptr, &plainW, &h);
    e->TxSetText(L"\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF");
    LONG dotsW = 0;
    e->TxGetNaturalSize(DVASPECT_CONTENT, nullptr, nullptr, nullptr, 0, nullptr, &dotsW, &h);
    EXPECT_EQ(dotsW, w) << "six password characters are shown";
    EXPECT_NE(plainW, w);
  }
}

TEST(RichEditEngine, FocusCreatesTheCaretOfTheLineHeightAndCreationChecksItsArguments) {
  TestHost host;
  Engine e(host);
  e->OnTxInPlaceActivate(&host.client);
  e.Send(WM_LBUTTONDOWN, MK_LBUTTON, At(20, 10));
  EXPECT_EQ(1, host.focusRequests) << "a click into an unfocused box asks the host for focus";
  e.Send(WM_LBUTTONUP, 0, At(20, 10));
  e.Send(WM_SETFOCUS);
  EXPECT_GE(host.caretHeight, 12);
  EXPECT_TRUE(host.caretShown);
  e.Send(WM_KILLFOCUS);
  EXPECT_FALSE(host.caretShown);
  LRESULT r = 0;
  // S_FALSE means not handled, so the host gets Tab and any unknown message such as 0x7FFF.
  EXPECT_EQ(S_FALSE, e->TxSendMessage(WM_KEYDOWN, VK_TAB, 0, &r)) << "Tab is left to the host";
  EXPECT_EQ(S_FALSE, e->TxSendMessage(0x7FFF, 0, 0, &r));

  // unk starts non-null so the test shows that a failed call clears it.
  IUnknown* unk = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(E_INVALIDARG, CreateTextServices(nullptr, nullptr, &unk));
  EXPECT_EQ(nullptr, unk);
  // A non-null outer unknown asks for aggregation, which is refused.
  EXPECT_EQ(CLASS_E_NOAGGREGATION, CreateTextServices(e.ts, &host, &unk));
  void* other = nullptr;
  // The text services object does not hand out the host interface.
  EXPECT_EQ(E_NOINTERFACE, e->QueryInterface(IID_ITextHost, &other));
}
