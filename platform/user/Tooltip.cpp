// The common controls of comctl32 the system uses: InitCommonControlsEx and
// the tooltip class "tooltips_class32".
//
// A tooltip keeps a list of tools. TTF_SUBCLASS tools are watched through a
// WH_GETMESSAGE hook of the tooltip's thread (it sees every mouse message the
// tool windows retrieve), which leaves the tool windows' own procedures alone.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "UserState.h"
#include "win/commctrl.h"

namespace {

// Implements the tooltip window class and the InitCommonControls entry points. Each tooltip window
// gets a CTooltip record on WM_NCCREATE, kept in a map keyed by its HWND. The first tooltip on a
// thread installs a WH_GETMESSAGE hook, and the last one's WM_NCDESTROY removes it. Mouse messages
// reach Relay from that hook (TTF_SUBCLASS tools only) or from TTM_RELAYEVENT (all tools); Relay
// finds the tool under the pointer and arms the show timer. Its WM_TIMER calls Show, which sizes
// and places the window and arms the pop timer that hides it again.
constexpr UINT_PTR kShowTimer = 1;
// Timer ids on the tooltip window itself. The show timer fires once after the initial delay and is
// killed in WM_TIMER; the pop timer hides the tip after the autopop delay.
constexpr UINT_PTR kPopTimer = 2;

// One registered tool, identified by the pair (hwnd, id). With TTF_IDISHWND the id holds a window
// handle and hit testing ignores rect. text stays empty for callback or resource-id text, and Show
// skips tools with empty text, so such tools never appear.
struct CTool {
  UINT flags = 0;
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  RECT rect = {0, 0, 0, 0};
  std::wstring text;
  bool callbackText = false;
  LPARAM lParam = 0;
};

// State of one tooltip window. current indexes tools and must be kept in step when tools are
// erased. shown mirrors whether the window is visible, so Hide only hides once. Zero delays and a
// non-positive maxWidth mean defaults.
struct CTooltip {
  HWND self = nullptr;
  std::vector<CTool> tools;
  bool active = true;
  int current = -1;  // tool under the pointer, -1 none
  bool shown = false;
  UINT initialMs = 0;  // 0: from GetDoubleClickTime
  // 0: ten times the initial delay, see PopDelay.
  UINT popMs = 0;
  // Non-positive means single-line text measured against a 4000-pixel width; positive enables word
  // wrap at that width.
  int maxWidth = -1;
  // Set by WM_SETFONT and only selected into DCs here, never deleted.
  HFONT font = nullptr;
};

// Per tooltip window; touched on its own thread only.
std::mutex g_mu;
// Live tooltip records, guarded by g_mu. The map is never freed, so it stays usable during static
// destruction. shared_ptr lets a copy from TipOf or WatchHook keep a record alive after
// WM_NCDESTROY erases it.
std::map<HWND, std::shared_ptr<CTooltip>>& Tips() {
  static auto* m = new std::map<HWND, std::shared_ptr<CTooltip>>;
  return *m;
}
// The hook of one thread, with a count of the tooltip windows created on it; the hook exists while
// the count is above zero.
struct CThreadHook {
  HHOOK hook = nullptr;
  int tips = 0;
};
// Keyed by thread id and also guarded by g_mu.
std::map<DWORD, CThreadHook>& Hooks() {
  static auto* m = new std::map<DWORD, CThreadHook>;
  return *m;
}

// Copies the shared_ptr under the lock so the caller can use the record without holding g_mu; null
// for windows without a record.
std::shared_ptr<CTooltip> TipOf(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_mu);
  auto it = Tips().find(hwnd);
  return it == Tips().end() ? nullptr : it->second;
}

// Example: with initialMs 0 and a 500 ms double-click time the tip waits 500 ms, and with popMs
// also 0 it stays 5000 ms.
UINT InitialDelay(const CTooltip& t) { return t.initialMs ? t.initialMs : GetDoubleClickTime(); }
UINT PopDelay(const CTooltip& t) { return t.popMs ? t.popMs : InitialDelay(t) * 10; }

// Null fails; otherwise cbSize must lie between the offset of lParam and twice the structure size.
bool ToolInfoSizeOk(const TTTOOLINFOW* ti) {
  return ti && ti->cbSize >= offsetof(TTTOOLINFOW, lParam) && ti->cbSize <= sizeof(TTTOOLINFOW) * 2;
}

// Linear search on the (hwnd, id) pair; -1 when absent.
int FindTool(const CTooltip& t, HWND hwnd, UINT_PTR id) {
  for (size_t i = 0; i < t.tools.size(); ++i)
    if (t.tools[i].hwnd == hwnd && t.tools[i].id == id) return static_cast<int>(i);
  return -1;
}

// Callback text is remembered only by the flag; null, callback and resource-id text all leave text
// empty.
void SetToolText(CTool& tool, LPWSTR text) {
  tool.callbackText = text == LPSTR_TEXTCALLBACKW;
  tool.text = (!text || tool.callbackText || IS_INTRESOURCE(text)) ? std::wstring() : std::wstring(text);
}

// Screen point inside the tool?
bool OnTool(const CTool& tool, HWND msgHwnd, POINT screen) {
  // A window tool matches when the message came from that window or one of its children and the
  // point lies in that window's screen rectangle.
  if (tool.flags & TTF_IDISHWND) {
    HWND w = reinterpret_cast<HWND>(tool.id);
    RECT rc;
    return (msgHwnd == w || IsChild(w, msgHwnd)) && GetWindowRect(w, &rc) && PtInRect(&rc, screen);
  }
  // A rectangle tool matches only messages of its own window, with rect in that window's client
  // coordinates.
  if (msgHwnd != tool.hwnd) return false;
  POINT pt = screen;
  ScreenToClient(tool.hwnd, &pt);
  return PtInRect(&tool.rect, pt) != FALSE;
}

// Killing both timers cancels a pending show as well as the auto-pop.
void Hide(CTooltip& t) {
  KillTimer(t.self, kShowTimer);
  KillTimer(t.self, kPopTimer);
  if (t.shown) {
    t.shown = false;
    ShowWindow(t.self, SW_HIDE);
  }
}

// Does nothing when no tool is current, the tip is inactive or the tool's text is empty.
void Show(CTooltip& t) {
  if (t.current < 0 || t.current >= static_cast<int>(t.tools.size()) || !t.active) return;
  const CTool& tool = t.tools[t.current];
  if (tool.text.empty()) return;
  // Measures the text on the screen DC with the tooltip font, using the same DrawTextW flags as
  // WM_PAINT.
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = t.font ? SelectObject(dc, t.font) : nullptr;
  RECT calc = {0, 0, t.maxWidth > 0 ? t.maxWidth : 4000, 0};
  DrawTextW(dc, tool.text.c_str(), -1, &calc,
            DT_CALCRECT | DT_NOPREFIX | (t.maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
  if (old) SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  POINT pt;
  GetCursorPos(&pt);
  // Padding is 4 pixels on each side horizontally and 3 vertically, matching the InflateRect(-4,
  // -3) in WM_PAINT. Example: 100x16 text gives a 108x22 window.
  int w = calc.right - calc.left + 8, h = calc.bottom - calc.top + 6;
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Keeps the right edge inside the work area; the max calls below then pin left and top to it.
  int x = std::min<int>(pt.x, work.right - w);
  int y = pt.y + 20;  // below the pointer
  // Flips above the pointer when the tip would cross the bottom of the work area.
  if (y + h > work.bottom) y = pt.y - h - 2;
  t.shown = true;
  SetWindowPos(t.self, HWND_TOPMOST, std::max<int>(x, work.left), std::max<int>(y, work.top), w, h,
               SWP_NOACTIVATE | SWP_SHOWWINDOW);
  InvalidateRect(t.self, nullptr, TRUE);
  // Show re-arms the pop timer each time it runs, so the autopop countdown restarts, including
  // when TTM_UPDATETIPTEXTW redraws a visible tip.
  SetTimer(t.self, kPopTimer, PopDelay(t), nullptr);
}

// A mouse message of a watched window: start, move or end the wait for the tip.
void Relay(CTooltip& t, const MSG& m, bool subclassOnly) {
  // Button, wheel and leave messages from a window that equals a tool's hwnd or id hide the tip
  // and forget the current tool. With subclassOnly set, only TTF_SUBCLASS tools count.
  if (m.message == WM_MOUSELEAVE || m.message == WM_NCMOUSELEAVE ||
      (m.message >= WM_LBUTTONDOWN && m.message <= WM_MBUTTONDBLCLK) ||
      (m.message >= WM_NCLBUTTONDOWN && m.message <= WM_NCRBUTTONDBLCLK) || m.message == WM_MOUSEWHEEL) {
    bool ours = false;
    for (const CTool& tool : t.tools)
      if (!subclassOnly || (tool.flags & TTF_SUBCLASS))
        ours = ours || tool.hwnd == m.hwnd || reinterpret_cast<HWND>(tool.id) == m.hwnd;
    if (ours) {
      Hide(t);
      t.current = -1;
    }
    return;
  }
  // Other messages are ignored; only moves can start a wait.
  if (m.message != WM_MOUSEMOVE && m.message != WM_NCMOUSEMOVE) return;
  if (!t.active) {
    t.current = -1;  // no tool is current while inactive (see TTM_ACTIVATE)
    return;
  }
  int found = -1;
  // When tools overlap, the first match in list order wins.
  for (size_t i = 0; i < t.tools.size(); ++i) {
    const CTool& tool = t.tools[i];
    if (subclassOnly && !(tool.flags & TTF_SUBCLASS)) continue;
    if (OnTool(tool, m.hwnd, m.pt)) {
      found = static_cast<int>(i);
      break;
    }
  }
  // Moving within the same tool leaves the timers running, so the show delay counts from entering
  // the tool. Entering another tool, or leaving all of them, hides the tip and restarts the wait.
  if (found != t.current) {
    Hide(t);
    t.current = found;
    if (found >= 0) SetTimer(t.self, kShowTimer, InitialDelay(t), nullptr);
  }
}

LRESULT CALLBACK WatchHook(int code, WPARAM wParam, LPARAM lParam) {
  // Only messages being removed from the queue count, so a message that is peeked and later
  // removed is relayed once.
  if (code == HC_ACTION && wParam == PM_REMOVE) {
    const MSG* m = reinterpret_cast<const MSG*>(lParam);
    if ((m->message >= WM_MOUSEFIRST && m->message <= WM_MOUSELAST) ||
        (m->message >= WM_NCMOUSEMOVE && m->message <= WM_NCRBUTTONDBLCLK) || m->message == WM_MOUSELEAVE ||
        m->message == WM_NCMOUSELEAVE) {
      // Tooltips of the current thread are collected under g_mu and relayed after it is released,
      // so Relay's window calls run without the lock.
      std::vector<std::shared_ptr<CTooltip>> tips;
      {
        std::lock_guard<std::mutex> g(g_mu);
        for (auto& [h, t] : Tips())
          if (GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId()) tips.push_back(t);
      }
      // IsWindow skips records whose window is already gone.
      for (auto& t : tips)
        if (IsWindow(t->self)) Relay(*t, *m, true);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK TooltipProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto t = std::make_shared<CTooltip>();
    t->self = hwnd;
    std::lock_guard<std::mutex> g(g_mu);
    Tips()[hwnd] = t;
    CThreadHook& h = Hooks()[GetCurrentThreadId()];
    // Post-increment: the hook is installed when the count goes from 0 to 1.
    if (h.tips++ == 0) h.hook = SetWindowsHookExW(WH_GETMESSAGE, &WatchHook, nullptr, GetCurrentThreadId());
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  // Drops the record and, when the thread's last tooltip goes, the hook; returns without calling
  // DefWindowProcW.
  if (msg == WM_NCDESTROY) {
    std::lock_guard<std::mutex> g(g_mu);
    Tips().erase(hwnd);
    auto it = Hooks().find(GetCurrentThreadId());
    if (it != Hooks().end() && --it->second.tips == 0) {
      UnhookWindowsHookEx(it->second.hook);
      Hooks().erase(it);
    }
    return 0;
  }
  // Messages before WM_NCCREATE or after WM_NCDESTROY have no record and go to DefWindowProcW.
  auto t = TipOf(hwnd);
  if (!t) return DefWindowProcW(hwnd, msg, wParam, lParam);
  // Only the tool messages read ti; the others ignore it.
  auto* ti = reinterpret_cast<TTTOOLINFOW*>(lParam);
  switch (msg) {
    case TTM_ACTIVATE:
      t->active = wParam != 0;
      if (!t->active) {
        // Forgetting the tool under the pointer lets the next move over it
        // start a new wait once the tip is active again, even when the
        // pointer never left the tool (one tool covering the whole client);
        // Relay keeps it forgotten while inactive.
        Hide(*t);
        t->current = -1;
      }
      return 0;
    // Adding an existing (hwnd, id) replaces that tool in place, keeping its index so current
    // stays valid.
    case TTM_ADDTOOLW: {
      if (!ToolInfoSizeOk(ti)) return FALSE;
      CTool tool;
      tool.flags = ti->uFlags;
      tool.hwnd = ti->hwnd;
      tool.id = ti->uId;
      tool.rect = ti->rect;
      tool.lParam = ti->lParam;
      SetToolText(tool, ti->lpszText);
      int i = FindTool(*t, tool.hwnd, tool.id);
      if (i >= 0)
        t->tools[i] = tool;
      else
        t->tools.push_back(tool);
      return TRUE;
    }
    case TTM_DELTOOLW: {
      if (!ToolInfoSizeOk(ti)) return 0;
      int i = FindTool(*t, ti->hwnd, ti->uId);
      if (i < 0) return 0;
      // current is shifted down when an earlier tool is removed, so it still names the same tool.
      // Example: with current 3, deleting index 1 makes it 2.
      if (i == t->current) {
        Hide(*t);
        t->current = -1;
      } else if (i < t->current) {
        --t->current;
      }
      t->tools.erase(t->tools.begin() + i);
      return 0;
    }
    case TTM_NEWTOOLRECTW: {
      if (!ToolInfoSizeOk(ti)) return 0;
      int i = FindTool(*t, ti->hwnd, ti->uId);
      if (i >= 0) t->tools[i].rect = ti->rect;
      return 0;
    }
    case TTM_UPDATETIPTEXTW: {
      if (!ToolInfoSizeOk(ti)) return 0;
      int i = FindTool(*t, ti->hwnd, ti->uId);
      if (i < 0) return 0;
      SetToolText(t->tools[i], ti->lpszText);
      // A visible tip for this tool is measured and drawn again with the new text.
      if (t->shown && i == t->current) Show(*t);
      return 0;
    }
    // Both messages copy the text; only TTM_GETTOOLINFOW also fills flags, rect and lParam.
    case TTM_GETTOOLINFOW:
    case TTM_GETTEXTW: {
      if (!ToolInfoSizeOk(ti)) return FALSE;
      int i = FindTool(*t, ti->hwnd, ti->uId);
      if (i < 0) return FALSE;
      const CTool& tool = t->tools[i];
      if (msg == TTM_GETTOOLINFOW) {
        ti->uFlags = tool.flags;
        ti->rect = tool.rect;
        ti->lParam = tool.lParam;
      }
      // The caller's buffer must hold the text (80 characters, as documented).
      if (ti->lpszText && ti->lpszText != LPSTR_TEXTCALLBACKW && !IS_INTRESOURCE(ti->lpszText)) {
        // At most 79 characters plus the terminator are written.
        size_t n = std::min<size_t>(tool.text.size(), 79);
        std::copy(tool.text.begin(), tool.text.begin() + static_cast<std::ptrdiff_t>(n), ti->lpszText);
        ti->lpszText[n] = 0;
      }
      return TRUE;
    }
    // Updates the tool without touching current or the visible tip.
    case TTM_SETTOOLINFOW: {
      if (!ToolInfoSizeOk(ti)) return 0;
      int i = FindTool(*t, ti->hwnd, ti->uId);
      if (i < 0) return 0;
      t->tools[i].flags = ti->uFlags;
      t->tools[i].rect = ti->rect;
      t->tools[i].lParam = ti->lParam;
      SetToolText(t->tools[i], ti->lpszText);
      return 0;
    }
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(t->tools.size());
    case TTM_SETDELAYTIME: {
      // Only the low word is read, and a negative 16-bit value becomes 0, which restores the
      // default. Example: a low word of 0xFFFF reads as -1 and gives 0.
      UINT ms = static_cast<UINT>(static_cast<short>(LOWORD(lParam)) < 0 ? 0 : LOWORD(lParam));
      if (wParam == TTDT_INITIAL) t->initialMs = ms;
      if (wParam == TTDT_AUTOPOP) t->popMs = ms;
      // Sets the autopop to ten times the initial delay; with 0 both return to their defaults.
      if (wParam == TTDT_AUTOMATIC) {
        t->initialMs = ms;
        t->popMs = ms * 10;
      }
      return 0;
    }
    case TTM_GETDELAYTIME:
      // Reports the effective delays, defaults included; any wParam other than TTDT_AUTOPOP reads
      // the initial delay.
      return wParam == TTDT_AUTOPOP ? PopDelay(*t) : InitialDelay(*t);
    case TTM_SETMAXTIPWIDTH: {
      int old = t->maxWidth;
      // Returns the previous width.
      t->maxWidth = static_cast<int>(lParam);
      return old;
    }
    case TTM_POP:
      Hide(*t);
      return 0;
    case TTM_RELAYEVENT:
      if (lParam) Relay(*t, *reinterpret_cast<const MSG*>(lParam), false);
      return 0;
    case WM_TIMER:
      // The show timer is one-shot: it is killed before Show, which arms the pop timer.
      if (wParam == kShowTimer) {
        KillTimer(hwnd, kShowTimer);
        Show(*t);
      } else if (wParam == kPopTimer) {
        Hide(*t);
      }
      return 0;
    case WM_SETFONT:
      t->font = reinterpret_cast<HFONT>(wParam);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(t->font);
    // Clicking the tip does not activate it.
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (!dc) return 0;
      RECT rc;
      GetClientRect(hwnd, &rc);
      FillRect(dc, &rc, GetSysColorBrush(COLOR_INFOBK));
      FrameRect(dc, &rc, GetSysColorBrush(COLOR_WINDOWFRAME));
      // The background and frame are always drawn; the current tool's text only when current is in
      // range.
      if (t->current >= 0 && t->current < static_cast<int>(t->tools.size())) {
        HGDIOBJ old = t->font ? SelectObject(dc, t->font) : nullptr;
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
        RECT text = rc;
        InflateRect(&text, -4, -3);
        DrawTextW(dc, t->tools[t->current].text.c_str(), -1, &text,
                  DT_NOPREFIX | (t->maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
        if (old) SelectObject(dc, old);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
  // Only the structure size is checked; every accepted call registers the same single tooltip
  // class.
  if (!picce || picce->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  InitCommonControls();
  return TRUE;
}

void InitCommonControls() {
  static std::once_flag once;
  // call_once registers the class at most once per process, even when called from several threads;
  // the result of RegisterClassExW is not checked.
  std::call_once(once, [] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_GLOBALCLASS | CS_DBLCLKS | CS_SAVEBITS;
    wc.lpfnWndProc = &TooltipProc;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = TOOLTIPS_CLASSW;
    RegisterClassExW(&wc);
  });
}
