// The headless display backend: native windows are records in memory, input
// comes from the test API (win/internal/headless.h), the pixels presented are
// kept for read-back, the choosers answer from a script and "open" requests
// are recorded.
//
// Locking: m_mu guards everything below; it is never held while the delegate
// or a chooser's completion runs (they may call back into the backend).
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <variant>

#include "../BackendFactory.h"
#include "win/gdiplus.h"
#include "win/internal/check.h"
#include "win/internal/clock.h"
#include "win/internal/headless.h"
#include "win/internal/wndmgr.h"

namespace {

// Per-window record: state is what the test API reads back, pixels holds width*height BGRA words
// of the presented frame, presents counts Present calls that found this window, and acceptFiles
// gates file drops.
struct CWindowRecord {
  P2WHeadlessWindowState state;
  std::vector<uint32_t> pixels;
  int width = 0;
  int height = 0;
  int presents = 0;
  bool acceptFiles = false;
};

struct CImeCommitEvent {
  std::wstring text;
};
struct CFocusEvent {
  HWND hwnd;
  bool gained;
};
struct CCloseEvent {
  HWND hwnd;
};
struct CConfigureEvent {
  HWND hwnd;
  RECT rc;
};
struct CStateEvent {
  HWND hwnd;
  int sizeType;
};
struct CDropEvent {
  HWND hwnd;
  POINT pt;
  std::vector<std::wstring> paths;
};
// Events queued by the test API and handed to the delegate by Deliver on the UI thread, in the
// order they were queued; configure and state events also update the window record before the
// delegate sees them.
typedef std::variant<P2WRawMouseEvent, P2WRawKeyEvent, CImeCommitEvent, CFocusEvent, CCloseEvent, CConfigureEvent,
                     CStateEvent, CDropEvent>
    CEvent;

// A chooser completion waiting to run: Deliver calls done once the clock reaches due. Without a
// scripted answer ok stays false, path stays empty and due is the start time, so the chooser
// reports a cancel at the next delivery.
struct CPendingAnswer {
  ULONGLONG due = 0;
  bool ok = false;
  std::wstring path;
  P2WChooserDone done;
};

}  // namespace

class CHeadlessBackend : public P2WDisplayBackend {
 public:
  // P2WDisplayBackend:
  const char* Name() const override { return "headless"; }
  // Must be set before any event or answer is delivered: Deliver calls through m_pDelegate without
  // checking it.
  void SetDelegate(P2WBackendDelegate* pDelegate) override {
    P2W_DCHECK(pDelegate != nullptr);
    m_pDelegate = pDelegate;
  }
  // operator[] creates the record on first use; calling again for the same hwnd overwrites only
  // these fields and keeps pixels, title and counters.
  void CreateNativeWindow(HWND hwnd, const P2WNativeWindowInfo& info) override {
    std::lock_guard<std::mutex> g(m_mu);
    CWindowRecord& r = m_windows[hwnd];
    r.state.exists = true;
    r.state.rcWindow = info.rcWindow;
    r.state.layered = info.layered;
    r.state.topmost = info.topmost;
    r.state.noActivate = info.noActivate;
  }
  // Erasing drops the pixels and state; later calls for this hwnd find nothing and do nothing, and
  // State returns a default-constructed state.
  void DestroyNativeWindow(HWND hwnd) override {
    std::lock_guard<std::mutex> g(m_mu);
    m_windows.erase(hwnd);
  }
  void ShowNativeWindow(HWND hwnd, bool bShow, bool) override {
    std::lock_guard<std::mutex> g(m_mu);
    if (auto* r = Find(hwnd)) r->state.shown = bShow;
  }
  void MoveNativeWindow(HWND hwnd, const RECT& rc) override {
    std::lock_guard<std::mutex> g(m_mu);
    if (auto* r = Find(hwnd)) r->state.rcWindow = rc;
  }
  void SetNativeTitle(HWND hwnd, const std::wstring& title) override {
    std::lock_guard<std::mutex> g(m_mu);
    if (auto* r = Find(hwnd)) r->state.title = title;
  }
  // Only the big icon's width is recorded; the icon pixels and height are ignored.
  void SetNativeIcon(HWND hwnd, bool bBig, const std::vector<uint32_t>&, int width, int) override {
    std::lock_guard<std::mutex> g(m_mu);
    if (auto* r = Find(hwnd))
      if (bBig) r->state.iconWidth = width;
  }
  void SetNativeTopmost(HWND hwnd, bool bTopmost) override {
    std::lock_guard<std::mutex> g(m_mu);
    if (auto* r = Find(hwnd)) r->state.topmost = bTopmost;
  }
  void SetNativeState(HWND hwnd, int nCmdShow) override {
    std::lock_guard<std::mutex> g(m_mu);
    if (auto* r = Find(hwnd)) r->state.state = nCmdShow;
  }
  void ActivateNativeWindow(HWND) override {}
  // Copies only the dirty rows into the kept frame. A size change reallocates the buffer and
  // zeroes it, so areas not yet presented at the new size read back as 0. The count rises even
  // when nothing is copied.
  void Present(HWND hwnd, const BYTE* pBits, int width, int height, int stride, const RECT& rcDirty) override {
    std::lock_guard<std::mutex> g(m_mu);
    CWindowRecord* r = Find(hwnd);
    if (!r) return;
    if (r->width != width || r->height != height) {
      r->width = width;
      r->height = height;
      r->pixels.assign(static_cast<size_t>(width) * height, 0);
    }
    // Clamps the dirty rectangle to the frame. Example: width 100, height 50, dirty {-5, 10, 120,
    // 20} gives {0, 10, 100, 20}, so 10 rows of 100 pixels (400 bytes each) are read from pBits +
    // y*stride.
    RECT d = {std::max<LONG>(0, rcDirty.left), std::max<LONG>(0, rcDirty.top), std::min<LONG>(width, rcDirty.right),
              std::min<LONG>(height, rcDirty.bottom)};
    for (int y = d.top; y < d.bottom; ++y)
      std::memcpy(r->pixels.data() + static_cast<size_t>(y) * width + d.left,
                  pBits + static_cast<size_t>(y) * stride + d.left * 4, static_cast<size_t>(d.right - d.left) * 4);
    ++r->presents;
  }
  // Only whether a shape is set is recorded, not the rectangles.
  void SetNativeShape(HWND hwnd, const std::vector<RECT>* pRects) override {
    std::lock_guard<std::mutex> g(m_mu);
    if (auto* r = Find(hwnd)) r->state.shaped = pRects != nullptr;
  }
  void SetCursorShape(HWND hwnd, UINT idcId) override {
    std::lock_guard<std::mutex> g(m_mu);
    if (auto* r = Find(hwnd)) r->state.cursor = idcId;
  }
  void SetPointerGrab(HWND) override {}
  // A caption hit counts as a move drag; every other hit-test value counts as a resize drag.
  void BeginMoveResizeDrag(HWND hwnd, int hitTest, POINT, int) override {
    std::lock_guard<std::mutex> g(m_mu);
    if (auto* r = Find(hwnd)) {
      if (hitTest == HTCAPTION)
        ++r->state.moveDrags;
      else
        ++r->state.resizeDrags;
      r->state.lastDragHitTest = hitTest;
    }
  }
  // Each out pointer may be null. The values come from SetScreen, or the defaults set on the
  // fields.
  void GetScreen(RECT* prcMonitor, RECT* prcWork, int* pDpi) override {
    std::lock_guard<std::mutex> g(m_mu);
    if (prcMonitor) *prcMonitor = m_monitor;
    if (prcWork) *prcWork = m_work;
    if (pDpi) *pDpi = m_dpi;
  }
  // The clipboard is only a string held in memory, so setting it always succeeds.
  bool SetClipboardText(const std::wstring& text) override {
    std::lock_guard<std::mutex> g(m_mu);
    m_clipboard = text;
    return true;
  }
  // pText must not be null; it is written without a check.
  bool GetClipboardText(std::wstring* pText) override {
    std::lock_guard<std::mutex> g(m_mu);
    *pText = m_clipboard;
    return true;
  }
  void SetImeFocus(HWND) override {}
  void SetImeCursorRect(HWND, const RECT&) override {}
  // Records the request and pairs the completion with the next scripted answer in FIFO order, due
  // at now + delayMs. The completion is never called here. It runs later from Deliver on the UI
  // thread, outside m_mu, so it may call back into the backend.
  void StartChooser(const P2WChooserRequest& request, P2WChooserDone done) override {
    std::lock_guard<std::mutex> g(m_mu);
    m_requests.push_back(request);
    CPendingAnswer a;
    a.done = std::move(done);
    a.due = P2WClockNow();
    if (!m_script.empty()) {
      P2WHeadlessChooserAnswer s = m_script.front();
      m_script.pop_front();
      a.ok = s.ok;
      a.path = s.path;
      a.due += s.delayMs;
    }
    m_answers.push_back(std::move(a));
    m_wakeFlag = true;
    m_cv.notify_all();
  }
  void SetNativeAcceptFiles(HWND hwnd, bool bAccept) override {
    std::lock_guard<std::mutex> g(m_mu);
    if (auto* r = Find(hwnd)) r->acceptFiles = bAccept;
  }
  // Nothing is launched; the target is only recorded for Opened, and the call reports success.
  bool OpenWithDefaultApp(const std::wstring& target) override {
    std::lock_guard<std::mutex> g(m_mu);
    m_opened.push_back(target);
    return true;
  }
  // Installs PumpWait and PumpWake as the calling thread's pump, with this backend as context.
  // Events and chooser answers are then delivered only inside that thread's waits.
  void AttachToUiThread() override {
    m_pump = {&PumpWait, &PumpWake, this};
    P2WSetThreadPump(&m_pump);
  }

  // ---- test API ----
  void Queue(CEvent ev) {
    {
      // The lock is released before PumpWake takes m_wakeMu, so the two locks are never held
      // together here.
      std::lock_guard<std::mutex> g(m_mu);
      m_events.push_back(std::move(ev));
    }
    // The UI thread takes them in its next message wait or retrieval.
    PumpWake(this);
  }
  // Fails for unknown windows, hidden windows and windows never presented. On success it copies
  // the whole buffer, so the caller gets a snapshot that later presents do not change.
  bool ReadPixels(HWND hwnd, std::vector<uint32_t>* px, int* w, int* h) {
    std::lock_guard<std::mutex> g(m_mu);
    CWindowRecord* r = Find(hwnd);
    if (!r || !r->state.shown || r->pixels.empty()) return false;
    *px = r->pixels;
    *w = r->width;
    *h = r->height;
    return true;
  }
  int PresentCount(HWND hwnd) {
    std::lock_guard<std::mutex> g(m_mu);
    CWindowRecord* r = Find(hwnd);
    return r ? r->presents : 0;
  }
  // A drop needs the window to be shown as well as to have accepted files.
  bool AcceptsFiles(HWND hwnd) {
    std::lock_guard<std::mutex> g(m_mu);
    CWindowRecord* r = Find(hwnd);
    return r && r->state.shown && r->acceptFiles;
  }
  P2WHeadlessWindowState State(HWND hwnd) {
    std::lock_guard<std::mutex> g(m_mu);
    CWindowRecord* r = Find(hwnd);
    return r ? r->state : P2WHeadlessWindowState();
  }
  void SetScreen(const RECT& mon, const RECT& work, int dpi) {
    std::lock_guard<std::mutex> g(m_mu);
    m_monitor = mon;
    m_work = work;
    m_dpi = dpi;
  }
  void Script(const P2WHeadlessChooserAnswer& a) {
    std::lock_guard<std::mutex> g(m_mu);
    m_script.push_back(a);
  }
  std::vector<P2WChooserRequest> Requests() {
    std::lock_guard<std::mutex> g(m_mu);
    return m_requests;
  }
  std::vector<std::wstring> Opened() {
    std::lock_guard<std::mutex> g(m_mu);
    return m_opened;
  }
  // Only the recorded history and the unused script are cleared. Pending answers, windows,
  // clipboard and screen settings are kept.
  void Reset() {
    std::lock_guard<std::mutex> g(m_mu);
    m_script.clear();
    m_requests.clear();
    m_opened.clear();
  }
  std::wstring Clipboard() {
    std::lock_guard<std::mutex> g(m_mu);
    return m_clipboard;
  }
  // Read only by Wait, and only when the clock is manual.
  void SetAutoAdvance(bool on) {
    std::lock_guard<std::mutex> g(m_mu);
    m_autoAdvance = on;
  }
  // Earliest scripted answer still to deliver, ULLONG_MAX when none.
  ULONGLONG NextAnswerDue() {
    std::lock_guard<std::mutex> g(m_mu);
    ULONGLONG due = ULLONG_MAX;
    // Scans every pending answer, including unscripted ones, which are due at their start time.
    for (const CPendingAnswer& a : m_answers) due = std::min(due, a.due);
    return due;
  }

 private:
  // The caller must hold m_mu. The pointer is valid only while the lock is held and the record is
  // not erased.
  CWindowRecord* Find(HWND hwnd) {
    auto it = m_windows.find(hwnd);
    return it == m_windows.end() ? nullptr : &it->second;
  }

  // Delivers queued events and due answers on the UI thread; true when any.
  bool Deliver() {
    bool any = false;
    for (;;) {
      CEvent ev;
      {
        std::lock_guard<std::mutex> g(m_mu);
        if (m_events.empty()) break;
        ev = std::move(m_events.front());
        m_events.pop_front();
      }
      any = true;
      if (auto* m = std::get_if<P2WRawMouseEvent>(&ev)) {
        // Mouse and key events are time-stamped at delivery, not when they were queued.
        m->time = GetTickCount();
        m_pDelegate->OnRawMouse(*m);
      } else if (auto* k = std::get_if<P2WRawKeyEvent>(&ev)) {
        k->time = GetTickCount();
        m_pDelegate->OnRawKey(*k);
      } else if (auto* c = std::get_if<CImeCommitEvent>(&ev)) {
        m_pDelegate->OnImeCommit(c->text);
      } else if (auto* f = std::get_if<CFocusEvent>(&ev)) {
        m_pDelegate->OnFocus(f->hwnd, f->gained);
      } else if (auto* cl = std::get_if<CCloseEvent>(&ev)) {
        m_pDelegate->OnCloseRequest(cl->hwnd);
      } else if (auto* cf = std::get_if<CConfigureEvent>(&ev)) {
        {
          std::lock_guard<std::mutex> g(m_mu);
          // The record is updated before the delegate runs, so State already shows the new
          // rectangle during OnConfigure.
          if (CWindowRecord* r = Find(cf->hwnd)) r->state.rcWindow = cf->rc;
        }
        m_pDelegate->OnConfigure(cf->hwnd, cf->rc);
      } else if (auto* st = std::get_if<CStateEvent>(&ev)) {
        {
          std::lock_guard<std::mutex> g(m_mu);
          // Maps size types to the values SetNativeState stores: minimized to SW_MINIMIZE,
          // maximized to SW_MAXIMIZE, and any other value to SW_RESTORE.
          if (CWindowRecord* r = Find(st->hwnd))
            r->state.state = st->sizeType == SIZE_MINIMIZED   ? SW_MINIMIZE
                             : st->sizeType == SIZE_MAXIMIZED ? SW_MAXIMIZE
                                                              : SW_RESTORE;
        }
        m_pDelegate->OnStateChanged(st->hwnd, st->sizeType);
      } else if (auto* d = std::get_if<CDropEvent>(&ev)) {
        m_pDelegate->OnDropFiles(d->hwnd, d->pt, d->paths);
      }
    }
    for (;;) {
      CPendingAnswer a;
      {
        std::lock_guard<std::mutex> g(m_mu);
        // The time is read again on each pass, so a completion that advances the clock can make
        // further answers due within the same call.
        ULONGLONG now = P2WClockNow();
        auto it =
            std::find_if(m_answers.begin(), m_answers.end(), [now](const CPendingAnswer& p) { return p.due <= now; });
        if (it == m_answers.end()) break;
        a = std::move(*it);
        m_answers.erase(it);
      }
      any = true;
      a.done(a.ok, a.path);
    }
    return any;
  }

  static void PumpWait(void* ctx, DWORD ms) { static_cast<CHeadlessBackend*>(ctx)->Wait(ms); }
  static void PumpWake(void* ctx) {
    auto* self = static_cast<CHeadlessBackend*>(ctx);
    // Called with a queue lock held: only flag and notify.
    std::lock_guard<std::mutex> g(self->m_wakeMu);
    self->m_wakeFlag = true;
    self->m_wakeCv.notify_all();
  }

  // Returns without blocking when anything was delivered or ms is 0. With a manual clock and
  // auto-advance, it moves the clock to the earlier of the next answer and the next timer and
  // returns at once, so the caller sees the timer fire. Moves are capped at 0x7FFFFFFF ms. If
  // nothing is pending, it falls through and blocks. With a real clock, the wait is cut to the
  // time until the next answer is due.
  void Wait(DWORD ms) {
    if (Deliver() || ms == 0) return;
    ULONGLONG answerDue = NextAnswerDue();
    bool autoAdvance;
    {
      std::lock_guard<std::mutex> g(m_mu);
      autoAdvance = m_autoAdvance;
    }
    if (P2WClockIsManual()) {
      if (autoAdvance) {
        ULONGLONG next = std::min(answerDue, P2WNextTimerDueTick(GetCurrentThreadId()));
        ULONGLONG now = P2WClockNow();
        if (next != ULLONG_MAX) {
          // If the earliest item is already due (next <= now), the clock is not moved, but Wait
          // still returns without sleeping.
          if (next > now) P2WAdvanceClockForTesting(static_cast<DWORD>(std::min<ULONGLONG>(next - now, 0x7FFFFFFF)));
          return;
        }
      }
    } else if (answerDue != ULLONG_MAX) {
      ULONGLONG now = P2WClockNow();
      // Example: ms 1000 with an answer due in 30 ms waits 30 ms; an overdue answer waits 0.
      ms = static_cast<DWORD>(std::min<ULONGLONG>(answerDue > now ? answerDue - now : 0, ms));
    }
    std::unique_lock<std::mutex> lk(m_wakeMu);
    auto woken = [this] { return m_wakeFlag; };
    if (ms == INFINITE)
      m_wakeCv.wait(lk, woken);
    else
      m_wakeCv.wait_for(lk, std::chrono::milliseconds(ms), woken);
    // The flag is cleared after both a wake and a timeout, so a wake that arrives before the next
    // wait starts is not lost.
    m_wakeFlag = false;
  }

  P2WBackendDelegate* m_pDelegate = nullptr;
  // Must stay alive while installed as a thread pump; it lives as long as the backend.
  P2WThreadPump m_pump = {nullptr, nullptr, nullptr};
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::map<HWND, CWindowRecord> m_windows;
  std::deque<CEvent> m_events;
  // Answers consumed in FIFO order by StartChooser, one per chooser.
  std::deque<P2WHeadlessChooserAnswer> m_script;
  // Completions in start order; Deliver removes each one as it runs.
  std::vector<CPendingAnswer> m_answers;
  std::vector<P2WChooserRequest> m_requests;
  std::vector<std::wstring> m_opened;
  std::wstring m_clipboard;
  // Default screen: 1280x800 monitor, 768-pixel-high work area, 96 DPI, until SetScreen changes
  // them.
  RECT m_monitor = {0, 0, 1280, 800};
  RECT m_work = {0, 0, 1280, 768};
  int m_dpi = 96;
  bool m_autoAdvance = false;
  // The wake flag has its own lock: PumpWake is called under a queue lock.
  std::mutex m_wakeMu;
  std::condition_variable m_wakeCv;
  bool m_wakeFlag = false;
};

namespace {
// The most recently created headless backend. The test API uses it only while it is the backend in
// use, so calls under any other backend do nothing.
CHeadlessBackend* g_headless = nullptr;
}

P2WDisplayBackend* P2WCreateHeadlessBackend() {
  g_headless = new CHeadlessBackend;
  return g_headless;
}

CHeadlessBackend* P2WHeadlessBackendIfActive() { return P2WPeekDisplayBackend() == g_headless ? g_headless : nullptr; }

// ---- test API ------------------------------------------------------------------------------

namespace {

CHeadlessBackend* Active() { return P2WHeadlessBackendIfActive(); }

// Does nothing when the headless backend is not active. delta is used only by wheel events.
void QueueMouse(P2WRawMouseEvent::Kind kind, POINT pt, int button, DWORD modifiers, int delta = 0) {
  if (CHeadlessBackend* b = Active()) {
    P2WRawMouseEvent ev;
    ev.kind = kind;
    ev.ptScreen = pt;
    ev.button = button;
    ev.modifiers = modifiers;
    ev.wheelDelta = delta;
    b->Queue(ev);
  }
}

// Lowercase letters map to the uppercase letter's key code, for example 'q' to 'Q'. Letters and
// digits keep their own code.
UINT VkForChar(wchar_t ch) {
  if (ch >= L'a' && ch <= L'z') return static_cast<UINT>(ch - L'a' + 'A');
  if ((ch >= L'A' && ch <= L'Z') || (ch >= L'0' && ch <= L'9')) return static_cast<UINT>(ch);
  if (ch == L' ') return VK_SPACE;
  if (ch == L'\r' || ch == L'\n') return VK_RETURN;
  if (ch == L'\t') return VK_TAB;
  return 0xDF;  // VK_OEM_8: any other character: a key of the layout with no US meaning
}

}  // namespace

void P2WHeadlessMouseMove(POINT pt, DWORD modifiers) { QueueMouse(P2WRawMouseEvent::kMove, pt, 0, modifiers); }

void P2WHeadlessMouseButton(POINT pt, int button, bool bDown, DWORD modifiers) {
  QueueMouse(bDown ? P2WRawMouseEvent::kDown : P2WRawMouseEvent::kUp, pt, button, modifiers);
}

// Queues down then up at the same point; both are delivered at the next pump wait.
void P2WHeadlessClick(POINT pt, int button, DWORD modifiers) {
  P2WHeadlessMouseButton(pt, button, true, modifiers);
  P2WHeadlessMouseButton(pt, button, false, modifiers);
}

void P2WHeadlessWheel(POINT pt, int delta, DWORD modifiers) {
  QueueMouse(P2WRawMouseEvent::kWheel, pt, 0, modifiers, delta);
}

void P2WHeadlessKey(UINT vk, wchar_t ch, bool bDown, DWORD modifiers) {
  if (CHeadlessBackend* b = Active()) {
    P2WRawKeyEvent ev;
    ev.vk = vk;
    ev.ch = ch;
    ev.down = bDown;
    ev.modifiers = modifiers;
    b->Queue(ev);
  }
}

// Each character becomes a down/up pair. Only uppercase letters carry the shift modifier: "Hi"
// sends 'H' with shift, then 'I' with ch 'i' and no modifiers.
void P2WHeadlessType(const std::wstring& text) {
  for (wchar_t ch : text) {
    UINT vk = VkForChar(ch);
    DWORD mods = (ch >= L'A' && ch <= L'Z') ? P2W_MOD_SHIFT : 0;
    P2WHeadlessKey(vk, ch, true, mods);
    P2WHeadlessKey(vk, ch, false, mods);
  }
}

void P2WHeadlessImeCommit(const std::wstring& text) {
  if (CHeadlessBackend* b = Active()) b->Queue(CImeCommitEvent{text});
}

void P2WHeadlessFocus(HWND hwnd, bool bGained) {
  if (CHeadlessBackend* b = Active()) b->Queue(CFocusEvent{hwnd, bGained});
}

void P2WHeadlessCloseRequest(HWND hwnd) {
  if (CHeadlessBackend* b = Active()) b->Queue(CCloseEvent{hwnd});
}

// Hit-tests through the window manager for the window under the screen point and climbs to its
// root. The drop is queued only if that root is shown and accepts files. The result says whether
// it was queued, not whether the delegate handled it.
bool P2WHeadlessDropFiles(POINT ptScreen, const std::vector<std::wstring>& paths) {
  CHeadlessBackend* b = Active();
  if (!b) return false;
  HWND under = WindowFromPoint(ptScreen);
  HWND root = under ? GetAncestor(under, GA_ROOT) : nullptr;
  if (!root || !b->AcceptsFiles(root)) return false;
  b->Queue(CDropEvent{root, ptScreen, paths});
  return true;
}

void P2WHeadlessDesktopMove(HWND hwnd, const RECT& rcScreen) {
  if (CHeadlessBackend* b = Active()) b->Queue(CConfigureEvent{hwnd, rcScreen});
}

void P2WHeadlessDesktopState(HWND hwnd, int sizeType) {
  if (CHeadlessBackend* b = Active()) b->Queue(CStateEvent{hwnd, sizeType});
}

// Pumps messages until the queue is empty. On WM_QUIT it posts the quit again so the application's
// own loop still sees it. With a manual clock, it then jumps to the next timer or answer if that
// falls within maxAdvanceMs of the start. Example: start 1000, limit 500, timer at 1200: advance
// 200 and loop; next at 1600 is past 1500, so it returns. guard counts loop passes and dispatched
// messages against one 100000 cap.
int P2WHeadlessRunUntilIdle(DWORD maxAdvanceMs) {
  CHeadlessBackend* b = Active();
  if (!b) return 0;
  const ULONGLONG limit = P2WClockNow() + maxAdvanceMs;
  int dispatched = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    MSG m;
    bool any = false;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(m.wParam));
        return dispatched;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
      ++dispatched;
      any = true;
      if (++guard >= 100000) return dispatched;
    }
    if (any) continue;
    // With a real clock, time is not moved; the first empty queue ends the run.
    if (!P2WClockIsManual()) return dispatched;
    ULONGLONG next = std::min(b->NextAnswerDue(), P2WNextTimerDueTick(GetCurrentThreadId()));
    ULONGLONG now = P2WClockNow();
    if (next == ULLONG_MAX || next > limit) return dispatched;
    if (next > now) P2WAdvanceClockForTesting(static_cast<DWORD>(next - now));
  }
  return dispatched;
}

void P2WHeadlessSetAutoAdvance(bool bOn) {
  if (CHeadlessBackend* b = Active()) b->SetAutoAdvance(bOn);
}

bool P2WHeadlessReadPixels(HWND hwnd, std::vector<uint32_t>* pPixels, int* pWidth, int* pHeight) {
  CHeadlessBackend* b = Active();
  return b && pPixels && pWidth && pHeight && b->ReadPixels(hwnd, pPixels, pWidth, pHeight);
}

// Converts client coordinates of hwnd to its root's coordinates, because only root windows have
// presented frames. The whole frame is copied on each call. Points outside the frame fail.
bool P2WHeadlessPixelAt(HWND hwnd, POINT ptClient, uint32_t* pBgra) {
  HWND root = GetAncestor(hwnd, GA_ROOT);
  if (!root || !pBgra) return false;
  POINT pt = ptClient;
  MapWindowPoints(hwnd, root, &pt, 1);
  std::vector<uint32_t> px;
  int w, h;
  if (!P2WHeadlessReadPixels(root, &px, &w, &h)) return false;
  if (pt.x < 0 || pt.y < 0 || pt.x >= w || pt.y >= h) return false;
  *pBgra = px[static_cast<size_t>(pt.y) * w + pt.x];
  return true;
}

bool P2WHeadlessWritePng(HWND hwnd, const std::string& path) {
  std::vector<uint32_t> px;
  int w, h;
  if (!P2WHeadlessReadPixels(hwnd, &px, &w, &h)) return false;
  // The frame is stored without row padding, so the stride is w*4.
  return gdip::SavePng(reinterpret_cast<const BYTE*>(px.data()), w * 4, w, h, path.c_str()) != FALSE;
}

int P2WHeadlessPresentCount(HWND hwnd) {
  CHeadlessBackend* b = Active();
  return b ? b->PresentCount(hwnd) : 0;
}

P2WHeadlessWindowState P2WHeadlessGetWindowState(HWND hwnd) {
  CHeadlessBackend* b = Active();
  return b ? b->State(hwnd) : P2WHeadlessWindowState();
}

void P2WHeadlessSetScreen(const RECT& rcMonitor, const RECT& rcWork, int dpi) {
  if (CHeadlessBackend* b = Active()) b->SetScreen(rcMonitor, rcWork, dpi);
}

void P2WHeadlessScriptChooser(const P2WHeadlessChooserAnswer& answer) {
  if (CHeadlessBackend* b = Active()) b->Script(answer);
}

std::vector<P2WChooserRequest> P2WHeadlessChooserRequests() {
  CHeadlessBackend* b = Active();
  return b ? b->Requests() : std::vector<P2WChooserRequest>();
}

std::vector<std::wstring> P2WHeadlessOpenedTargets() {
  CHeadlessBackend* b = Active();
  return b ? b->Opened() : std::vector<std::wstring>();
}

void P2WHeadlessResetRecords() {
  if (CHeadlessBackend* b = Active()) b->Reset();
}

std::wstring P2WHeadlessClipboardText() {
  CHeadlessBackend* b = Active();
  return b ? b->Clipboard() : std::wstring();
}

// Goes through the same backend call the application uses.
void P2WHeadlessSetClipboardText(const std::wstring& text) {
  if (CHeadlessBackend* b = Active()) b->SetClipboardText(text);
}
