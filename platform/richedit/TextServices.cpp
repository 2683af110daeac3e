// The single-line text engine: text, selection, undo, keys, mouse, clipboard,
// input-method commits, horizontal scrolling and drawing, all through the host.
#include "TextServices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "win/imm.h"
#include "win/internal/utf.h"
#include "win/kernel.h"
#include "win/user.h"
#include "win/winui.h"

namespace p2wre {

namespace {

// System colour indexes asked of the host.
constexpr int kColorWindow = 5;
// These colour indexes are passed to TxGetSysColor as they stand.
constexpr int kColorWindowText = 8;
constexpr int kColorHighlight = 13;
constexpr int kColorHighlightText = 14;

// When the history is full, the oldest step is dropped.
constexpr size_t kMaxUndoSteps = 100;
// This limit is used when the host reports a maximum length of 0 or the call fails.
constexpr DWORD kDefaultMaxLength = 32767;
constexpr DWORD kLimitForZero = 65536;  // EM_EXLIMITTEXT with 0
// The slop is in pixels and applies to both axes.
constexpr int kDoubleClickSlop = 4;

// Text that may enter a single line: it ends at the first line break and
// loses other control characters.
std::wstring OneLine(const std::wstring& s) {
  // For example, "ab\tc\r\nd" becomes "abc": the tab is dropped and the rest stops at the carriage
  // return.
  std::wstring out;
  for (wchar_t c : s) {
    if (c == L'\r' || c == L'\n') break;
    if (static_cast<uint32_t>(c) < 0x20 || c == 0x7F) continue;
    out += c;
  }
  return out;
}

// GetKeyState sets the high bit for a key that is down, which makes the SHORT negative.
bool ShiftDown() { return GetKeyState(VK_SHIFT) < 0; }
bool CtrlDown() { return GetKeyState(VK_CONTROL) < 0; }

}  // namespace

TextServices::TextServices(ITextHost* host) : m_host(host) {
  // Properties are read first, so the first SetText already has the font and the password mask.
  ReadAllProperties();
  m_layout.SetText(Shown());
}

TextServices::~TextServices() {
  // The font belongs to this object; m_layout keeps only its handle.
  if (m_hFont) DeleteObject(m_hFont);
}

// ---- IUnknown -------------------------------------------------------------------------------
HRESULT TextServices::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ITextServices)) {
    *ppv = static_cast<ITextServices*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// AddRef and Release keep the count; the object deletes itself when Release brings it to zero.
ULONG TextServices::AddRef() { return static_cast<ULONG>(++m_refs); }

ULONG TextServices::Release() {
  LONG n = --m_refs;
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

// ---- properties -------------------------------------------------------------------------------
void TextServices::ReadCharFormat() {
  const CHARFORMATW* cf = nullptr;
  LOGFONTW lf{};
  // These defaults stay when the host gives no character format; a negative height means character
  // height in pixels.
  lf.lfHeight = -12;
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  std::wcscpy(lf.lfFaceName, L"微软雅黑");
  m_autoColor = true;
  if (SUCCEEDED(m_host->TxGetCharFormat(&cf)) && cf) {
    HDC screen = CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr);
    // The vertical DPI comes from the screen, with 96 when no display DC can be made.
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) DeleteDC(screen);
    if ((cf->dwMask & CFM_SIZE) && cf->yHeight > 0)
      lf.lfHeight = -static_cast<LONG>((static_cast<long long>(cf->yHeight) * dpi + 720) / 1440);
    if ((cf->dwMask & CFM_BOLD) && (cf->dwEffects & CFE_BOLD)) lf.lfWeight = FW_BOLD;
    // wWeight is read only when cbSize shows the larger CHARFORMAT2W layout.
    if (cf->cbSize >= sizeof(CHARFORMAT2W) && (cf->dwMask & CFM_WEIGHT)) {
      const auto* cf2 = reinterpret_cast<const CHARFORMAT2W*>(cf);
      if (cf2->wWeight) lf.lfWeight = cf2->wWeight;
    }
    lf.lfItalic = (cf->dwMask & CFM_ITALIC) && (cf->dwEffects & CFE_ITALIC);
    lf.lfUnderline = (cf->dwMask & CFM_UNDERLINE) && (cf->dwEffects & CFE_UNDERLINE);
    lf.lfStrikeOut = (cf->dwMask & CFM_STRIKEOUT) && (cf->dwEffects & CFE_STRIKEOUT);
    if (cf->dwMask & CFM_CHARSET) lf.lfCharSet = cf->bCharSet;
    if ((cf->dwMask & CFM_FACE) && cf->szFaceName[0]) {
      std::wmemset(lf.lfFaceName, 0, LF_FACESIZE);
      // At most LF_FACESIZE - 1 characters are copied into the zeroed buffer, so the name stays
      // terminated.
      std::wmemcpy(lf.lfFaceName, cf->szFaceName, wcsnlen(cf->szFaceName, LF_FACESIZE - 1));
    }
    if ((cf->dwMask & CFM_COLOR) && !(cf->dwEffects & CFE_AUTOCOLOR)) {
      m_autoColor = false;
      // The top byte is masked off so only the RGB value is kept.
      m_textColor = cf->crTextColor & 0xFFFFFF;
    }
  }
  // The new font reaches the layout before the old handle is deleted.
  HFONT old = m_hFont;
  m_hFont = CreateFontIndirectW(&lf);
  m_layout.SetFont(m_hFont);
  if (old) DeleteObject(old);
  // Resetting the cached height makes LineHeight measure the new font.
  m_lineHeight = 0;
}

void TextServices::ReadAllProperties() {
  DWORD bits = 0;
  m_host->TxGetPropertyBits(0xFFFFFFFFu, &bits);
  m_readOnly = (bits & TXTBIT_READONLY) != 0;
  m_password = (bits & TXTBIT_USEPASSWORD) != 0;
  m_hideSelection = (bits & TXTBIT_HIDESELECTION) != 0;
  WCHAR pc = 0;
  if (SUCCEEDED(m_host->TxGetPasswordChar(&pc)) && pc) m_passwordChar = pc;
  DWORD max = 0;
  // A maximum of 0, or a failed call, falls back to kDefaultMaxLength.
  m_maxLength = SUCCEEDED(m_host->TxGetMaxLength(&max)) && max ? max : kDefaultMaxLength;
  TXTBACKSTYLE back = TXTBACK_OPAQUE;
  if (SUCCEEDED(m_host->TxGetBackStyle(&back))) m_backStyle = back;
  RECT rc{};
  if (SUCCEEDED(m_host->TxGetClientRect(&rc))) m_client = rc;
  ReadCharFormat();
}

int TextServices::LineHeight() {
  // The height and ascent are measured once per font from its text metrics in a memory DC; 16 is
  // used if that gives nothing.
  if (m_lineHeight > 0) return m_lineHeight;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, m_hFont);
  TEXTMETRICW tm{};
  if (GetTextMetricsW(dc, &tm)) {
    m_lineHeight = tm.tmHeight;
    m_ascent = tm.tmAscent;
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  if (m_lineHeight <= 0) m_lineHeight = 16;
  return m_lineHeight;
}

// The masked string has the same length as m_text, so layout positions and text indexes stay the
// same.
std::wstring TextServices::Shown() const { return m_password ? std::wstring(m_text.size(), m_passwordChar) : m_text; }

// ---- editing ----------------------------------------------------------------------------------
void TextServices::PushUndo(bool typing) {
  // Typing joins the last step when that step is also typing, its run ended at the caret and
  // nothing is selected; typing "abc" makes one step, and one undo removes all three.
  if (typing && !m_undo.empty() && m_undo.back().typing && m_undo.back().typingEnd == m_caret && m_anchor == m_caret)
    return;  // one more character of the same run
  // Erasing the front keeps the newest kMaxUndoSteps states.
  if (m_undo.size() >= kMaxUndoSteps) m_undo.erase(m_undo.begin());
  m_undo.push_back(UndoStep{m_text, m_anchor, m_caret, typing, 0});
}

bool TextServices::ReplaceSelection(const std::wstring& with, bool typing, bool fromUser) {
  return ReplaceRange(SelMin(), SelMax(), with, typing, fromUser);
}

// Replaces [from, to); the undo step keeps the selection as it was before.
bool TextServices::ReplaceRange(size_t from, size_t to, const std::wstring& with, bool typing, bool fromUser) {
  // Only user edits are refused on read-only text; host calls pass fromUser as false.
  if (fromUser && m_readOnly) return false;
  // kept is the length after [from, to) is removed.
  size_t kept = m_text.size() - (to - from);
  std::wstring ins = with;
  bool truncated = false;
  if (kept + ins.size() > m_maxLength) {
    // Insertion is cut to the room left: with a maximum of 10, 8 characters and 2 selected, kept
    // is 6, so a 5-character paste keeps 4 and sends EN_MAXTEXT.
    ins.resize(m_maxLength > kept ? m_maxLength - kept : 0);
    truncated = true;
  }
  // With nothing to remove and nothing left to insert, no undo step is pushed and the text is not
  // touched.
  if (ins.empty() && from == to) {
    if (truncated) m_host->TxNotify(EN_MAXTEXT, nullptr);
    return false;
  }
  PushUndo(typing);
  m_text.replace(from, to - from, ins);
  // The selection collapses to just after the inserted text.
  m_anchor = m_caret = from + ins.size();
  // Recording the run end lets the next typed character join this step.
  if (typing) m_undo.back().typingEnd = m_caret;
  TextChanged();
  ScrollToCaret();
  UpdateCaret();
  Invalidate();
  if (truncated) m_host->TxNotify(EN_MAXTEXT, nullptr);
  return true;
}

bool TextServices::Undo() {
  // Each call restores one saved state, text and selection together; the popped step is gone, so
  // there is no redo.
  if (m_undo.empty() || m_readOnly) return false;
  UndoStep step = std::move(m_undo.back());
  m_undo.pop_back();
  m_text = std::move(step.text);
  // The saved positions are clamped to the restored text.
  m_anchor = std::min(step.anchor, m_text.size());
  m_caret = std::min(step.caret, m_text.size());
  TextChanged();
  ScrollToCaret();
  UpdateCaret();
  Invalidate();
  return true;
}

void TextServices::TextChanged() {
  // The layout is always refreshed; the host hears of the change only if ENM_CHANGE is in the
  // event mask.
  m_layout.SetText(Shown());
  if (m_eventMask & ENM_CHANGE) m_host->TxNotify(EN_CHANGE, nullptr);
}

void TextServices::SetSelection(size_t anchor, size_t caret) {
  // Both ends are clamped to the text length, so any size_t is accepted.
  m_anchor = std::min(anchor, m_text.size());
  m_caret = std::min(caret, m_text.size());
  ScrollToCaret();
  UpdateCaret();
  Invalidate();
}

// ---- view -------------------------------------------------------------------------------------
void TextServices::ScrollToCaret() {
  int width = m_client.right - m_client.left;
  if (width <= 0) return;
  int cx = m_layout.CaretX(m_caret);
  // The view scrolls just enough to show the caret: with a width of 100, scroll 0 and the caret at
  // 250, scroll becomes 151 and the caret sits at column 99.
  if (cx - m_scroll < 0)
    m_scroll = cx;
  else if (cx - m_scroll > width - 1)
    m_scroll = cx - width + 1;
  // No empty space on the right while text is scrolled out on the left.
  int maxScroll = std::max(0, m_layout.Width() + 1 - width);
  // For example, a text width of 120 in a width of 100 gives a maximum scroll of 21.
  m_scroll = std::clamp(m_scroll, 0, maxScroll);
}

void TextServices::UpdateCaret() {
  if (!m_focus) return;
  // The caret is created on demand with the current line height and a width of 1; clearing
  // m_caretMade elsewhere forces a new one.
  if (!m_caretMade) {
    m_caretMade = m_host->TxCreateCaret(nullptr, 1, LineHeight()) != FALSE;
    m_caretVisible = false;  // a new caret starts hidden
  }
  // The position is in host coordinates: client origin plus layout x minus scroll.
  m_host->TxSetCaretPos(m_client.left + m_layout.CaretX(m_caret) - m_scroll, m_client.top);
  // A selection shows no caret. Hiding is counted by the system caret, so it
  // is asked only on a change.
  bool visible = m_anchor == m_caret;
  if (visible != m_caretVisible) {
    m_host->TxShowCaret(visible ? TRUE : FALSE);
    m_caretVisible = visible;
  }
}

void TextServices::Invalidate() { m_host->TxInvalidateRect(nullptr, FALSE); }

// ---- keys ---------------------------------------------------------------------------------------
bool TextServices::OnKeyDown(WPARAM vk) {
  // Modifier state is read when the key is handled, not taken from the message.
  bool shift = ShiftDown(), ctrl = CtrlDown();
  // With Shift held the anchor stays, so the move extends the selection.
  auto moveTo = [&](size_t pos) { SetSelection(shift ? m_anchor : pos, pos); };
  switch (vk) {
    case VK_LEFT:
    case VK_RIGHT: {
      int dir = vk == VK_LEFT ? -1 : 1;
      // A plain arrow collapses a selection to its logical start or end, whatever the visual
      // direction.
      if (!shift && !ctrl && m_anchor != m_caret) {
        moveTo(dir < 0 ? SelMin() : SelMax());
      } else if (ctrl) {
        // Ctrl+Left first steps back one cluster, so from a word start it reaches the previous
        // word.
        moveTo(dir < 0 ? m_layout.WordStart(m_caret > 0 ? m_layout.PrevCluster(m_caret) : 0)
                       : m_layout.NextWordStart(m_caret));
      } else {
        // Plain arrows move visually, so inside a right-to-left run Left goes forward in the text.
        moveTo(m_layout.MoveVisually(m_caret, dir));
      }
      return true;
    }
    case VK_HOME:
      moveTo(0);
      return true;
    case VK_END:
      moveTo(m_text.size());
      return true;
    case VK_DELETE:
      // Shift+Delete cuts; the key counts as handled whether or not the cut succeeds.
      if (shift) return Cut() || true;
      if (m_readOnly) return true;
      if (m_anchor != m_caret)
        ReplaceSelection(std::wstring(), false, true);
      else if (m_caret < m_text.size())
        ReplaceRange(m_caret, m_layout.NextCluster(m_caret), std::wstring(), false, true);
      return true;
    case VK_BACK:
      if (m_readOnly) return true;
      if (m_anchor != m_caret)
        ReplaceSelection(std::wstring(), false, true);
      else if (m_caret > 0)  // one character, so a combining mark can be taken back alone
        ReplaceRange(m_caret - 1, m_caret, std::wstring(), false, true);
      return true;
    case VK_INSERT:
      if (ctrl) return Copy() || true;
      if (shift) return Paste() || true;
      return false;
    default:
      break;
  }
  // Letter shortcuts need Ctrl; virtual-key codes for letters are the uppercase ASCII values.
  if (!ctrl) return false;
  switch (vk) {
    case 'A':
      SetSelection(0, m_text.size());
      return true;
    case 'C':
      Copy();
      return true;
    case 'X':
      Cut();
      return true;
    case 'V':
      Paste();
      return true;
    case 'Z':
      Undo();
      return true;
    default:
      return false;
  }
}

bool TextServices::OnChar(wchar_t ch) {
  // Control characters (Backspace, Tab, Enter, Ctrl+letter) insert nothing;
  // their keys are handled on WM_KEYDOWN.
  if (static_cast<uint32_t>(ch) < 0x20 || ch == 0x7F) return false;
  // Typing is marked, so a run of characters becomes one undo step.
  ReplaceSelection(std::wstring(1, ch), true, true);
  return true;
}

void TextServices::OnImeComposition(LPARAM lparam) {
  // Only the committed result is inserted; an in-progress composition is ignored here.
  if (!(lparam & GCS_RESULTSTR)) return;
  std::wstring s;
  if (ImeResultString(m_host, s)) {
    s = OneLine(s);
    // A commit is its own undo step and, like a paste, keeps only its first line.
    if (!s.empty()) ReplaceSelection(s, false, true);
  }
}

// ---- mouse --------------------------------------------------------------------------------------
size_t TextServices::IndexAt(int x) { return m_layout.HitTest(x - m_client.left + m_scroll); }

void TextServices::SelectWordAt(size_t i) {
  // Between words the word start is not before the word end, so a single cluster is selected
  // instead.
  size_t s = m_layout.WordStart(i), e = m_layout.WordEnd(i);
  if (s >= e) {  // between words: the character there
    s = i;
    e = m_layout.NextCluster(i);
  }
  // The first word is kept so a word drag can grow in either direction and still include it.
  m_wordAnchorMin = s;
  m_wordAnchorMax = e;
  SetSelection(s, e);
}

void TextServices::OnMouseDown(int x, int y, bool doubleClick) {
  if (!m_focus) m_host->TxSetFocus();
  DWORD now = GetTickCount();
  // A second press within the system double-click time and 4 pixels is treated as a double click
  // even without WM_LBUTTONDBLCLK; unsigned tick subtraction still works across a wrap.
  if (!doubleClick && now - m_lastClickTime <= GetDoubleClickTime() &&
      std::abs(x - m_lastClick.x) <= kDoubleClickSlop && std::abs(y - m_lastClick.y) <= kDoubleClickSlop)
    doubleClick = true;
  size_t i = IndexAt(x);
  if (doubleClick) {
    SelectWordAt(i);
    m_wordDrag = true;
    m_lastClickTime = now - GetDoubleClickTime() - 1;  // a third click starts over
  } else {
    m_wordDrag = false;
    // Shift+click extends from the current anchor.
    SetSelection(ShiftDown() ? m_anchor : i, i);
    m_lastClickTime = now;
  }
  m_lastClick = POINT{x, y};
  m_dragging = true;
  // Capture keeps mouse moves arriving while the button is held outside the control.
  m_host->TxSetCapture(TRUE);
}

void TextServices::OnMouseMove(int x, int) {
  if (!m_dragging) return;
  size_t i = IndexAt(x);
  if (!m_wordDrag) {
    // A character drag only resets the selection when the hit position changes.
    if (i != m_caret) SetSelection(m_anchor, i);
    return;
  }
  // A word drag snaps to whole words: with the first word [4, 9), dragging to 2 selects from 9
  // back to WordStart(2).
  if (i < m_wordAnchorMin)
    SetSelection(m_wordAnchorMax, m_layout.WordStart(i));
  else if (i > m_wordAnchorMax)
    SetSelection(m_wordAnchorMin, m_layout.WordEnd(i));
  else
    SetSelection(m_wordAnchorMin, m_wordAnchorMax);
}

void TextServices::OnMouseUp() {
  if (!m_dragging) return;
  m_dragging = false;
  m_host->TxSetCapture(FALSE);
}

// ---- clipboard ----------------------------------------------------------------------------------
bool TextServices::Copy() {
  // Password text is never put on the clipboard.
  if (m_password || m_anchor == m_caret) return false;
  return ClipboardSetText(m_text.substr(SelMin(), SelMax() - SelMin()));
}

bool TextServices::Cut() {
  if (m_readOnly || m_password || m_anchor == m_caret) return false;
  // The selection is deleted only after the copy succeeds.
  if (!Copy()) return false;
  return ReplaceSelection(std::wstring(), false, true);
}

bool TextServices::Paste() {
  if (m_readOnly) return false;
  std::wstring s;
  if (!ClipboardGetText(s)) return false;
  s = OneLine(s);
  if (s.empty()) return false;
  return ReplaceSelection(s, false, true);
}

// ---- ITextServices ------------------------------------------------------------------------------
HRESULT TextServices::TxSendMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* plresult) {
  LRESULT r = 0;
  HRESULT hr = S_OK;
  switch (msg) {
    case WM_SETFOCUS:
      // A new caret is made on every focus gain, since m_caretMade is cleared here and on focus
      // loss.
      m_focus = true;
      m_caretMade = false;
      UpdateCaret();
      Invalidate();
      break;
    case WM_KILLFOCUS:
      // The caret is hidden only if it was shown, and the flags reset so the next focus starts
      // fresh.
      if (m_caretMade && m_caretVisible) m_host->TxShowCaret(FALSE);
      m_caretVisible = false;
      m_focus = false;
      m_caretMade = false;
      OnMouseUp();
      Invalidate();
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      OnMouseDown(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam), msg == WM_LBUTTONDBLCLK);
      break;
    case WM_MOUSEMOVE:
      OnMouseMove(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      break;
    case WM_LBUTTONUP:
      OnMouseUp();
      break;
    case WM_KEYDOWN:
      // S_FALSE tells the host the key was not used, so it may handle it itself.
      if (!OnKeyDown(wparam)) hr = S_FALSE;
      break;
    case WM_CHAR:
    case WM_IME_CHAR:
      if (!OnChar(static_cast<wchar_t>(wparam))) hr = S_FALSE;
      break;
    case WM_IME_COMPOSITION:
      OnImeComposition(lparam);
      break;
    case WM_SETTEXT:
      TxSetText(reinterpret_cast<LPCWSTR>(lparam));
      r = TRUE;
      break;
    case WM_GETTEXTLENGTH:
      r = static_cast<LRESULT>(m_text.size());
      break;
    case WM_GETTEXT: {
      auto* buf = reinterpret_cast<WCHAR*>(lparam);
      size_t cap = static_cast<size_t>(wparam);
      if (!buf || cap == 0) break;
      // The capacity includes the terminator: with cap 5 and "abcdefg", 4 characters and a NUL are
      // written.
      size_t n = std::min(m_text.size(), cap - 1);
      std::wmemcpy(buf, m_text.data(), n);
      buf[n] = 0;
      r = static_cast<LRESULT>(n);
      break;
    }
    case EM_GETTEXTLENGTHEX: {
      const auto* g = reinterpret_cast<const GETTEXTLENGTHEX*>(wparam);
      r = static_cast<LRESULT>(m_text.size());
      // With GTL_NUMBYTES the count is in bytes, UTF-16 for CP_UNICODE_TEXT and UTF-8 otherwise.
      if (g && (g->flags & GTL_NUMBYTES))
        r = g->codepage == CP_UNICODE_TEXT ? static_cast<LRESULT>(m_text.size() * sizeof(WCHAR))
                                           : static_cast<LRESULT>(P2WUtf8FromWide(m_text).size());
      break;
    }
    case EM_GETTEXTEX: {
      const auto* g = reinterpret_cast<const GETTEXTEX*>(wparam);
      if (!g || !lparam || g->cb == 0) break;
      std::wstring src = (g->flags & GT_SELECTION) ? m_text.substr(SelMin(), SelMax() - SelMin()) : m_text;
      if (g->lpUsedDefChar) *g->lpUsedDefChar = FALSE;
      if (g->codepage == CP_UNICODE_TEXT) {
        auto* buf = reinterpret_cast<WCHAR*>(lparam);
        size_t cap = g->cb / sizeof(WCHAR);
        if (cap == 0) break;
        size_t n = std::min(src.size(), cap - 1);
        std::wmemcpy(buf, src.data(), n);
        buf[n] = 0;
        r = static_cast<LRESULT>(n);
      } else {
        // Narrow code pages are UTF-8 here; cut at a character boundary.
        std::string u = P2WUtf8FromWide(src);
        size_t n = std::min(u.size(), static_cast<size_t>(g->cb) - 1);
        while (n > 0 && n < u.size() && (static_cast<unsigned char>(u[n]) & 0xC0) == 0x80) --n;
        auto* buf = reinterpret_cast<char*>(lparam);
        std::memcpy(buf, u.data(), n);
        buf[n] = 0;
        r = static_cast<LRESULT>(n);
      }
      break;
    }
    case EM_EXGETSEL: {
      auto* cr = reinterpret_cast<CHARRANGE*>(lparam);
      if (cr) {
        cr->cpMin = static_cast<LONG>(SelMin());
        cr->cpMax = static_cast<LONG>(SelMax());
      }
      break;
    }
    case EM_GETSEL: {
      if (wparam) *reinterpret_cast<DWORD*>(wparam) = static_cast<DWORD>(SelMin());
      if (lparam) *reinterpret_cast<DWORD*>(lparam) = static_cast<DWORD>(SelMax());
      // The packed result holds two 16-bit halves, so -1 is returned once the end passes 0xFFFF.
      r = SelMax() > 0xFFFF ? -1 : static_cast<LRESULT>(MAKELONG(SelMin(), SelMax()));
      break;
    }
    case EM_EXSETSEL:
    case EM_SETSEL: {
      LONG from, to;
      if (msg == EM_EXSETSEL) {
        const auto* cr = reinterpret_cast<const CHARRANGE*>(lparam);
        if (!cr) break;
        from = cr->cpMin;
        to = cr->cpMax;
      } else {
        from = static_cast<LONG>(wparam);
        to = static_cast<LONG>(lparam);
      }
      auto len = static_cast<LONG>(m_text.size());
      if (from < 0) {
        // A negative start collapses the selection at the caret.
        SetSelection(m_caret, m_caret);  // no selection; the caret stays
      } else {
        // An end of -1 or past the text means the text end, so (0, -1) selects everything.
        if (to < 0 || to > len) to = len;
        // from becomes the anchor and to the caret, so from > to leaves the caret before the
        // anchor.
        SetSelection(static_cast<size_t>(std::min(from, len)), static_cast<size_t>(to));
      }
      r = static_cast<LRESULT>(SelMax());
      break;
    }
    case EM_REPLACESEL:
      // fromUser is false, so this works on read-only text; the maximum length still applies.
      ReplaceSelection(OneLine(lparam ? reinterpret_cast<LPCWSTR>(lparam) : L""), false, false);
      break;
    case EM_CANUNDO:
      r = m_undo.empty() ? FALSE : TRUE;
      break;
    case EM_UNDO:
    case WM_UNDO:
      r = Undo() ? TRUE : FALSE;
      break;
    case EM_EMPTYUNDOBUFFER:
      m_undo.clear();
      break;
    case EM_CANPASTE:
      // A format of 0 asks about any text format.
      r = !m_readOnly && (wparam == 0 || wparam == CF_UNICODETEXT || wparam == CF_TEXT) && ClipboardHasText();
      break;
    case WM_CUT:
      Cut();
      break;
    case WM_COPY:
      Copy();
      break;
    case WM_PASTE:
      Paste();
      break;
    case WM_CLEAR:
      if (m_anchor != m_caret) ReplaceSelection(std::wstring(), false, true);
      break;
    case EM_SETEVENTMASK:
      // The previous mask is returned.
      r = static_cast<LRESULT>(m_eventMask);
      m_eventMask = static_cast<DWORD>(lparam);
      break;
    case EM_GETEVENTMASK:
      r = static_cast<LRESULT>(m_eventMask);
      break;
    case EM_SETLANGOPTIONS:
      m_langOptions = static_cast<DWORD>(lparam);
      r = TRUE;
      break;
    case EM_GETLANGOPTIONS:
      r = static_cast<LRESULT>(m_langOptions);
      break;
    case EM_LIMITTEXT:
    case EM_EXLIMITTEXT: {
      auto n = static_cast<DWORD>(msg == EM_LIMITTEXT ? wparam : static_cast<WPARAM>(lparam));
      // A limit of 0 means kLimitForZero characters.
      m_maxLength = n ? n : kLimitForZero;
      break;
    }
    case EM_GETLIMITTEXT:
      r = static_cast<LRESULT>(m_maxLength);
      break;
    case EM_SETREADONLY:
      m_readOnly = wparam != 0;
      r = TRUE;
      break;
    case EM_SETPASSWORDCHAR:
      // A character of 0 turns masking off and keeps the old mask character; the layout is
      // refreshed because the shown text changes.
      m_password = wparam != 0;
      if (wparam) m_passwordChar = static_cast<WCHAR>(wparam);
      m_layout.SetText(Shown());
      ScrollToCaret();
      UpdateCaret();
      Invalidate();
      break;
    default:
      // Unknown messages get S_FALSE so the host can handle them.
      hr = S_FALSE;
      break;
  }
  if (plresult) *plresult = r;
  return hr;
}

HRESULT TextServices::TxDraw(DWORD dwDrawAspect, LONG, void*, DVTARGETDEVICE*, HDC hdcDraw, HDC, LPCRECTL lprcBounds,
                             LPCRECTL, LPRECT lprcUpdate, BOOL(CALLBACK*)(DWORD), DWORD, LONG) {
  if (dwDrawAspect != DVASPECT_CONTENT) return E_INVALIDARG;
  if (!hdcDraw) return E_INVALIDARG;
  RECT bounds = lprcBounds ? *lprcBounds : m_client;
  RECT clip = bounds;
  // The clip is the bounds cut down to the update rectangle; if nothing is left, nothing is drawn.
  if (lprcUpdate) {
    clip.left = std::max(clip.left, lprcUpdate->left);
    clip.top = std::max(clip.top, lprcUpdate->top);
    clip.right = std::min(clip.right, lprcUpdate->right);
    clip.bottom = std::min(clip.bottom, lprcUpdate->bottom);
  }
  if (clip.left >= clip.right || clip.top >= clip.bottom) return S_OK;

  HRGN saved = CreateRectRgn(0, 0, 0, 0);
  // GetClipRgn returns 1 only when the DC had a clip region; otherwise the restore passes null to
  // remove clipping.
  int hadClip = GetClipRgn(hdcDraw, saved);
  IntersectClipRect(hdcDraw, clip.left, clip.top, clip.right, clip.bottom);
  if (m_backStyle == TXTBACK_OPAQUE) {
    // The whole bounds are filled, and the clip limits the paint to the update area.
    HBRUSH back = CreateSolidBrush(m_host->TxGetSysColor(kColorWindow));
    FillRect(hdcDraw, &bounds, back);
    DeleteObject(back);
  }
  int lineHeight = LineHeight();
  // The text origin moves left by m_scroll, so scrolled-out text falls outside the clip.
  int x0 = bounds.left - m_scroll, y0 = bounds.top;
  COLORREF color = m_autoColor ? m_host->TxGetSysColor(kColorWindowText) : m_textColor;
  m_layout.Draw(hdcDraw, x0, y0, color, clip);
  // A selection shows while focused, or at any time when hide-selection is off.
  bool showSelection = m_anchor != m_caret && (m_focus || !m_hideSelection);
  if (showSelection) {
    HBRUSH high = CreateSolidBrush(m_host->TxGetSysColor(kColorHighlight));
    COLORREF highText = m_host->TxGetSysColor(kColorHighlightText);
    // Each x range is filled and the text drawn again in the highlight colour, clipped to that
    // rectangle, so only the selected glyphs change colour; mixed directions can give several
    // ranges.
    for (auto [a, b] : m_layout.Ranges(SelMin(), SelMax())) {
      // Range x values are relative to the line, so x0 is added before clipping; with x0 = -20 and
      // range (30, 50), the rectangle spans 10 to 30.
      RECT r{std::max(clip.left, static_cast<LONG>(x0 + a)), std::max(clip.top, static_cast<LONG>(y0)),
             std::min(clip.right, static_cast<LONG>(x0 + b)),
             std::min(clip.bottom, static_cast<LONG>(y0 + lineHeight))};
      if (r.left >= r.right || r.top >= r.bottom) continue;
      FillRect(hdcDraw, &r, high);
      m_layout.Draw(hdcDraw, x0, y0, highText, r);
    }
    DeleteObject(high);
  }
  SelectClipRgn(hdcDraw, hadClip == 1 ? saved : nullptr);
  DeleteObject(saved);
  return S_OK;
}

HRESULT TextServices::TxGetHScroll(LONG* plMin, LONG* plMax, LONG* plPos, LONG* plPage, BOOL* pfEnabled) {
  int width = m_client.right - m_client.left;
  // The extra pixel leaves room for the caret after the last character, as in TxGetNaturalSize.
  int textWidth = m_layout.Width() + 1;
  if (plMin) *plMin = 0;
  if (plMax) *plMax = textWidth;
  if (plPos) *plPos = m_scroll;
  if (plPage) *plPage = width;
  // Scrolling is enabled only when the text is wider than the client area.
  if (pfEnabled) *pfEnabled = textWidth > width;
  return S_OK;
}

HRESULT TextServices::TxGetVScroll(LONG* plMin, LONG* plMax, LONG* plPos, LONG* plPage, BOOL* pfEnabled) {
  // A single line never scrolls vertically; the values only describe one line height.
  if (plMin) *plMin = 0;
  if (plMax) *plMax = LineHeight();
  if (plPos) *plPos = 0;
  if (plPage) *plPage = m_client.bottom - m_client.top;
  if (pfEnabled) *pfEnabled = FALSE;
  return S_OK;
}

HRESULT TextServices::OnTxSetCursor(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, HDC, LPCRECT, INT, INT) {
  return S_OK;  // the host shows its own I-beam
}

HRESULT TextServices::TxQueryHitPoint(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, HDC, LPCRECT lprcClient, INT x, INT y,
                                      DWORD* pHitResult) {
  if (!pHitResult) return E_INVALIDARG;
  const RECT& rc = lprcClient ? *lprcClient : m_client;
  *pHitResult = (x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom) ? TXTHITRESULT_HIT : TXTHITRESULT_NOHIT;
  return S_OK;
}

HRESULT TextServices::OnTxInPlaceActivate(LPCRECT prcClient) {
  // The client rectangle from activation replaces the stored one before the caret is scrolled into
  // view.
  if (prcClient) m_client = *prcClient;
  m_inPlace = true;
  ScrollToCaret();
  Invalidate();
  return S_OK;
}

HRESULT TextServices::OnTxInPlaceDeactivate() {
  m_inPlace = false;
  // Deactivation ends any drag and releases capture.
  OnMouseUp();
  return S_OK;
}

HRESULT TextServices::OnTxUIActivate() { return S_OK; }
HRESULT TextServices::OnTxUIDeactivate() { return S_OK; }

HRESULT TextServices::TxGetText(BSTR* pbstrText) {
  if (pbstrText) *pbstrText = nullptr;
  return E_NOTIMPL;
}

HRESULT TextServices::TxSetText(LPCWSTR pszText) {
  // New text clears the undo history and puts the caret and scroll back at the start.
  m_text = pszText ? pszText : L"";
  m_undo.clear();
  m_anchor = m_caret = 0;
  m_scroll = 0;
  TextChanged();
  UpdateCaret();
  Invalidate();
  return S_OK;
}

HRESULT TextServices::TxGetCurTargetX(LONG* px) {
  if (!px) return E_INVALIDARG;
  *px = m_layout.CaretX(m_caret);
  return S_OK;
}

HRESULT TextServices::TxGetBaseLinePos(LONG* pBaseLinePos) {
  if (!pBaseLinePos) return E_INVALIDARG;
  // LineHeight is called for the ascent it fills in.
  LineHeight();
  *pBaseLinePos = m_ascent;
  return S_OK;
}

HRESULT TextServices::TxGetNaturalSize(DWORD, HDC, HDC, DVTARGETDEVICE*, DWORD, const SIZEL*, LONG* pwidth,
                                       LONG* pheight) {
  if (!pwidth || !pheight) return E_INVALIDARG;
  *pwidth = m_layout.Width() + 1;  // room for the caret after the last character
  *pheight = LineHeight();
  return S_OK;
}

HRESULT TextServices::TxGetDropTarget(IDropTarget** ppDropTarget) {
  if (ppDropTarget) *ppDropTarget = nullptr;
  return E_NOTIMPL;
}

HRESULT TextServices::OnTxPropertyBitsChange(DWORD dwMask, DWORD dwBits) {
  // Only the properties named in dwMask are read again.
  if (dwMask & TXTBIT_READONLY) m_readOnly = (dwBits & TXTBIT_READONLY) != 0;
  if (dwMask & TXTBIT_HIDESELECTION) m_hideSelection = (dwBits & TXTBIT_HIDESELECTION) != 0;
  if (dwMask & TXTBIT_USEPASSWORD) {
    m_password = (dwBits & TXTBIT_USEPASSWORD) != 0;
    WCHAR pc = 0;
    if (SUCCEEDED(m_host->TxGetPasswordChar(&pc)) && pc) m_passwordChar = pc;
    m_layout.SetText(Shown());
  }
  if (dwMask & TXTBIT_CHARFORMATCHANGE) {
    ReadCharFormat();
    m_caretMade = false;  // the line height may have changed
  }
  if (dwMask & TXTBIT_CLIENTRECTCHANGE) {
    RECT rc{};
    if (SUCCEEDED(m_host->TxGetClientRect(&rc))) m_client = rc;
  }
  if (dwMask & TXTBIT_BACKSTYLECHANGE) {
    TXTBACKSTYLE back = TXTBACK_OPAQUE;
    if (SUCCEEDED(m_host->TxGetBackStyle(&back))) m_backStyle = back;
  }
  if (dwMask & TXTBIT_MAXLENGTHCHANGE) {
    DWORD max = 0;
    if (SUCCEEDED(m_host->TxGetMaxLength(&max))) m_maxLength = max ? max : kDefaultMaxLength;
  }
  // Whatever changed, the caret is kept in view and the control redrawn.
  ScrollToCaret();
  UpdateCaret();
  Invalidate();
  return S_OK;
}

HRESULT TextServices::TxGetCachedSize(DWORD* pdwWidth, DWORD* pdwHeight) {
  // A negative client extent is reported as 0.
  if (pdwWidth) *pdwWidth = static_cast<DWORD>(std::max<LONG>(0, m_client.right - m_client.left));
  if (pdwHeight) *pdwHeight = static_cast<DWORD>(std::max<LONG>(0, m_client.bottom - m_client.top));
  return S_OK;
}

}  // namespace p2wre

// The module's one export, found by name with GetProcAddress.
extern "C" __attribute__((visibility("default"))) HRESULT CreateTextServices(IUnknown* pUnkOuter, ITextHost* pITextHost,
                                                                             IUnknown** ppUnk) {
  // The out pointer is cleared first, so every later failure leaves it null.
  if (!ppUnk) return E_INVALIDARG;
  *ppUnk = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  if (!pITextHost) return E_INVALIDARG;
  // The host is stored without AddRef, and the new object goes out as its ITextServices interface.
  auto* ts = new p2wre::TextServices(pITextHost);
  *ppUnk = static_cast<ITextServices*>(ts);
  return S_OK;
}
