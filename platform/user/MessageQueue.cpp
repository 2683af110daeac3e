// Per-thread message queues: posting, sending (also across threads),
// retrieval with filters and priorities, dispatch, timers and waits.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>

#include "UserState.h"
#include "win/internal/clock.h"
#include "win/internal/objwatch.h"

namespace p2wuser {

namespace {

// Reports the next window of a thread that needs painting, or null. It is atomic because it can be
// installed from any thread while queues read it.
std::atomic<P2WPaintSource> g_paintSource{nullptr};
// Last cursor position in screen coordinates, stamped into every MSG built by MakeMsg.
std::atomic<LONG> g_cursorX{0};
std::atomic<LONG> g_cursorY{0};

// The posted-message quota of a queue, as on the original platform.
constexpr size_t kMaxPostedMessages = 10000;
// Posted messages in a row after which a pending WM_PAINT gets its turn.
constexpr int kPostedBeforePaint = 8;

POINT CursorPos() { return {g_cursorX.load(), g_cursorY.load()}; }

// Wakes every queue: the manual clock moved (or the clock changed between
// real and manual time), so a timer may have fallen due. Waits on the manual
// clock therefore need no polling.
void WakeAllQueues(void*) {
  // Queue pointers are copied first, so the global lock is released before any queue's own lock is
  // taken.
  std::vector<std::shared_ptr<CThreadQueue>> queues;
  {
    std::lock_guard<std::mutex> g(State().mu);
    for (auto& [id, q] : State().queues) queues.push_back(q);
  }
  for (auto& q : queues) {
    std::lock_guard<std::mutex> g(q->mu);
    // Zero bits mark no message kind; the signal only wakes waiters so they recompute timers
    // against the moved clock.
    SignalLocked(*q, 0);
  }
}

struct ClockListenerInstaller {
  // Runs during static initialisation, so the listener is in place before any queue waits.
  ClockListenerInstaller() { P2WClockAddListener(&WakeAllQueues, nullptr); }
} g_installClockListener;

// A kernel object a thread watches in MsgWaitForMultipleObjects was signalled.
void WakeQueueForObject(void* ctx) {
  // ctx is the raw queue pointer given to P2WWatchObject. MsgWaitForMultipleObjectsEx removes
  // every watch before it returns, while it still holds the queue.
  auto* q = static_cast<CThreadQueue*>(ctx);
  std::lock_guard<std::mutex> g(q->mu);
  SignalLocked(*q, 0);
}

// Set while this thread is inside its pump's zero-timeout turn, so code run from that turn that
// retrieves messages does not start another turn.
thread_local bool t_inBackendTurn = false;

MSG MakeMsg(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  MSG m = {};
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  // Time and cursor are taken when the MSG is built, that is, at post time rather than at
  // retrieval.
  m.time = GetTickCount();
  m.pt = CursorPos();
  return m;
}

bool MatchHwnd(HWND msgHwnd, HWND filter) {
  // Null accepts every message, and -1 accepts only thread messages with no window. Any other
  // handle needs an exact match, so child windows are not included.
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) return msgHwnd == nullptr;
  return msgHwnd == filter;
}

bool MatchRange(UINT m, UINT lo, UINT hi) {
  // 0,0 means no filter. With lo 0x200 and hi 0x100 the range is reversed, so 0x50 and 0x250 pass
  // but 0x150 does not.
  if (lo == 0 && hi == 0) return true;
  if (lo <= hi) return m >= lo && m <= hi;
  return m >= lo || m <= hi;  // reversed range: everything outside the gap
}

DWORD InputBits(UINT msg) {
  if (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) return QS_KEY;
  if (msg >= WM_IME_STARTCOMPOSITION && msg <= WM_IME_KEYLAST) return QS_KEY;
  if (msg == WM_MOUSEMOVE || msg == WM_NCMOUSEMOVE) return QS_MOUSEMOVE;
  // Anything in the input queue that is neither keyboard nor mouse movement counts as a mouse
  // button.
  return QS_MOUSEBUTTON;
}

// Marks timers whose time has come. Caller holds q.mu.
void UpdateTimersLocked(CThreadQueue& q, ULONGLONG now) {
  for (CTimer& t : q.timers) {
    // A timer already marked ready stays ready and is not advanced again until it is retrieved.
    if (t.ready || now < t.due) continue;
    t.ready = true;
    // Keep the cadence; a long gap still yields a single pending WM_TIMER.
    ULONGLONG periods = (now - t.due) / t.elapse + 1;
    // Example: due 1000, elapse 100 and now 1350 give periods 4, so due becomes 1400 and one
    // WM_TIMER is pending.
    t.due += periods * t.elapse;
    // changedBits records what arrived since the last look, unlike WakeBitsLocked, which reports
    // what is present.
    q.changedBits |= QS_TIMER;
  }
}

ULONGLONG NextTimerDueLocked(const CThreadQueue& q) {
  ULONGLONG d = ULLONG_MAX;
  for (const CTimer& t : q.timers)
    if (!t.ready) d = std::min(d, t.due);
  return d;
}

DWORD WakeBitsLocked(const CThreadQueue& q) {
  DWORD b = 0;
  // A pending quit counts as a posted message, so waits on QS_POSTMESSAGE see it.
  if (!q.posted.empty() || q.quit) b |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  for (const MSG& m : q.input) b |= InputBits(m.message);
  if (!q.sent.empty()) b |= QS_SENDMESSAGE;
  for (const CTimer& t : q.timers)
    if (t.ready) b |= QS_TIMER;
  if (q.paintHint) b |= QS_PAINT;
  return b;
}

void Complete(const std::shared_ptr<CSentMessage>& sm, LRESULT r, bool failed) {
  // Notify sends have no sender and are never answered.
  if (!sm->sender) return;
  std::lock_guard<std::mutex> g(sm->sender->mu);
  if (sm->done) return;  // answered early by ReplyMessage
  // done, failed and result are guarded by the sender's lock; the signal wakes the sender waiting
  // in SendInternal.
  sm->done = true;
  sm->failed = failed;
  sm->result = r;
  SignalLocked(*sm->sender, 0);
}

// Runs every message other threads sent to this one.
void ProcessIncomingSends(CThreadQueue& q) {
  for (;;) {
    std::shared_ptr<CSentMessage> sm;
    {
      std::lock_guard<std::mutex> g(q.mu);
      if (q.sent.empty()) return;
      // Sends run in arrival order, each outside q.mu so the procedure may itself send or post.
      sm = q.sent.front();
      q.sent.pop_front();
    }
    bool ok;
    {
      std::lock_guard<std::mutex> g(State().mu);
      auto w = FindWindowLocked(sm->hwnd);
      // The window may have been destroyed since the send was queued. In that case nothing is
      // called and the sender gets a failure.
      ok = w && w->threadId == q.threadId;
    }
    LRESULT r = 0;
    if (ok) {
      // The receiving stack lets InSendMessage and ReplyMessage find the message being handled;
      // nested sends push further entries.
      q.receiving.push_back(sm.get());
      r = CallWindowNow(sm->hwnd, sm->msg, sm->wParam, sm->lParam);
      q.receiving.pop_back();
    }
    Complete(sm, r, !ok);
  }
}

struct SendOutcome {
  bool ok = false;
  LRESULT result = 0;
};

SendOutcome SendInternal(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeoutMs,
                         bool wantReply) {
  SendOutcome out;
  auto q = CurrentQueue();
  std::shared_ptr<CThreadQueue> target;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowOrFailLocked(hwnd);
    if (!w) return out;
    target = w->queue;
  }
  if (target == q) {
    // Same-thread sends call the procedure directly and no timeout applies. The null entry makes
    // InSendMessage return false and ReplyMessage refuse.
    q->receiving.push_back(nullptr);
    out.result = CallWindowNow(hwnd, msg, wParam, lParam);
    q->receiving.pop_back();
    out.ok = true;
    return out;
  }
  auto sm = std::make_shared<CSentMessage>();
  sm->hwnd = hwnd;
  sm->msg = msg;
  sm->wParam = wParam;
  sm->lParam = lParam;
  // Without a sender, Complete and ReplyMessage have nothing to answer.
  if (wantReply) sm->sender = q;
  {
    std::lock_guard<std::mutex> g(target->mu);
    // A queue that is no longer alive takes no messages.
    if (!target->alive) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return out;
    }
    target->sent.push_back(sm);
    SignalLocked(*target, QS_SENDMESSAGE);
  }
  if (!wantReply) {
    out.ok = true;
    return out;
  }
  // With SMTO_BLOCK, the sender does not run messages sent to it while it waits. Otherwise it
  // keeps serving them, so two threads sending to each other both make progress.
  const bool block = (flags & SMTO_BLOCK) != 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (!block) ProcessIncomingSends(*q);
    std::unique_lock<std::mutex> lk(q->mu);
    // Wakes on the answer or, when not blocking, on a newly arrived send to run on the next pass.
    auto ready = [&] { return sm->done || (!block && !q->sent.empty()); };
    if (timeoutMs == INFINITE) {
      q->cv.wait(lk, ready);
    } else if (!q->cv.wait_until(lk, deadline, ready)) {
      // Released first so the two queue locks are never held at the same time.
      lk.unlock();
      // Take the message back if the target has not started on it.
      bool withdrawn = false;
      {
        std::lock_guard<std::mutex> g(target->mu);
        auto it = std::find(target->sent.begin(), target->sent.end(), sm);
        if (it != target->sent.end()) {
          target->sent.erase(it);
          withdrawn = true;
        }
      }
      lk.lock();
      // A withdrawn message never ran. If it was not withdrawn and not done, the target is running
      // it, and marking done makes Complete drop its answer. If it finished just after the
      // timeout, the real result is returned below.
      if (!sm->done || withdrawn) {
        sm->done = true;  // a late answer is dropped
        SetLastError(ERROR_TIMEOUT);
        return out;
      }
    }
    if (sm->done) {
      if (sm->failed) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return out;
      }
      out.ok = true;
      out.result = sm->result;
      return out;
    }
  }
}

// ERROR_SUCCESS, or why the message was not queued.
DWORD PostTo(const std::shared_ptr<CThreadQueue>& q, const MSG& m, bool input) {
  std::lock_guard<std::mutex> g(q->mu);
  // A dead queue is reported as an invalid window.
  if (!q->alive) return ERROR_INVALID_WINDOW_HANDLE;
  if (input) {
    q->input.push_back(m);
    SignalLocked(*q, InputBits(m.message));
  } else {
    // Only posted messages count against the quota; input is never refused for size.
    if (q->posted.size() >= kMaxPostedMessages) return ERROR_NOT_ENOUGH_QUOTA;
    q->posted.push_back(m);
    SignalLocked(*q, QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
  }
  return ERROR_SUCCESS;
}

bool PostToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool input) {
  std::shared_ptr<CThreadQueue> target;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowOrFailLocked(hwnd);
    if (!w) return false;
    target = w->queue;
  }
  DWORD err = PostTo(target, MakeMsg(hwnd, msg, wParam, lParam), input);
  if (err != ERROR_SUCCESS) {
    SetLastError(err);
    return false;
  }
  return true;
}

// Blocks until something arrives (the generation moves past `gen`), the clock
// reaches `dueTick`, or `maxRealMs` real milliseconds pass. A thread pump waits
// in our place so that its event loop keeps running. Caller holds lk on q.mu.
//
// Nothing polls: arrivals, kernel objects watched by MsgWaitForMultipleObjects
// and every move of the manual clock bump the generation, and on the real
// clock the wait ends when the next timer is due.
void WaitForArrival(CThreadQueue& q, std::unique_lock<std::mutex>& lk, unsigned long long gen, ULONGLONG dueTick,
                    DWORD maxRealMs) {
  // If the generation already moved since the caller read gen under this lock, return at once so
  // no wake-up is lost.
  if (q.generation != gen) return;
  DWORD ms = maxRealMs;
  // On the manual clock, dueTick does not bound the wait, because every clock move wakes all
  // queues.
  if (dueTick != ULLONG_MAX && !P2WClockIsManual()) {
    ULONGLONG now = P2WClockNow();
    // Example: now 1000, due 1040 and maxRealMs INFINITE give ms 40; a due time already past gives
    // 0.
    ULONGLONG left = now >= dueTick ? 0 : dueTick - now;
    ms = static_cast<DWORD>(std::min<ULONGLONG>(left, ms));
  }
  if (q.hasPump && q.pump.wait) {
    P2WThreadPump pump = q.pump;
    // q.mu is dropped during the pump's wait so other threads can post and signal. One pump wait
    // ends this call, and the caller rechecks.
    lk.unlock();
    pump.wait(pump.ctx, ms);
    lk.lock();
    return;
  }
  auto arrived = [&] { return q.generation != gen; };
  // The predicate filters spurious wake-ups; the timed wait also ends when ms runs out.
  if (ms == INFINITE)
    q.cv.wait(lk, arrived);
  else
    q.cv.wait_for(lk, std::chrono::milliseconds(ms), arrived);
}

// The core of GetMessageW and PeekMessageW.
bool Retrieve(MSG* out, HWND hwndFilter, UINT lo, UINT hi, UINT flags, bool wait) {
  auto q = CurrentQueue();
  const bool remove = (flags & PM_REMOVE) != 0;
  // The high word of flags selects message kinds as QS bits, as PM_QS_* values do; 0 means all
  // kinds.
  DWORD kinds = flags >> 16;
  if (!kinds) kinds = QS_ALLINPUT;
  for (;;) {
    // Each pass first lets the pump deliver backend events and runs sends from other threads, so
    // sent messages are handled before any queued one is returned.
    PollBackendEvents();
    ProcessIncomingSends(*q);
    MSG m = {};
    bool found = false;
    bool fromInput = false;
    bool inputTurn = false, paintTurn = false;
    unsigned long long gen;
    // Posted messages, then input, then WM_QUIT (input first on its turn).
    auto ScanQueueLocked = [&](CThreadQueue& tq, bool inputFirst, MSG* pm, bool* pFound, bool* pFromInput) {
      auto takePosted = [&] {
        if (!(kinds & QS_POSTMESSAGE)) return;
        for (auto it = tq.posted.begin(); it != tq.posted.end(); ++it) {
          if (!MatchHwnd(it->hwnd, hwndFilter) || !MatchRange(it->message, lo, hi)) continue;
          *pm = *it;
          *pFound = true;
          if (remove) tq.posted.erase(it);
          return;
        }
      };
      auto takeInput = [&] {
        for (auto it = tq.input.begin(); it != tq.input.end(); ++it) {
          if (!(kinds & InputBits(it->message))) continue;
          if (!MatchHwnd(it->hwnd, hwndFilter) || !MatchRange(it->message, lo, hi)) continue;
          *pm = *it;
          *pFound = true;
          *pFromInput = true;
          if (remove) tq.input.erase(it);
          return;
        }
      };
      if (inputFirst) {
        takeInput();
        if (!*pFound) takePosted();
      } else {
        takePosted();
        if (!*pFound) takeInput();
      }
      if (!*pFound && tq.quit && (kinds & QS_POSTMESSAGE)) {
        *pm = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(tq.quitCode), 0);
        *pFound = true;
        if (remove) tq.quit = false;
      }
    };
    {
      std::lock_guard<std::mutex> g(q->mu);
      // A send that arrived after ProcessIncomingSends is run first by starting the pass again.
      if (!q->sent.empty()) continue;
      // gen is read under the same lock as the scan, so anything arriving after the scan makes
      // WaitForArrival return at once.
      gen = q->generation;
      UpdateTimersLocked(*q, P2WClockNow());
      q->changedBits = 0;  // everything present has now been seen
      // Fairness: after a posted message, waiting input goes first; after a
      // long run of posted messages, a pending paint does.
      inputTurn = remove && q->postedStreak > 0 && !q->input.empty();
      // Example: after eight removed posted messages in a row with paint pending, the scan waits
      // until the paint source has been asked.
      paintTurn = remove && q->postedStreak >= kPostedBeforePaint && q->paintHint;
      if (!paintTurn) ScanQueueLocked(*q, inputTurn, &m, &found, &fromInput);
    }
    P2WPaintSource paint = g_paintSource.load();
    if (!found && paint && (kinds & QS_PAINT) && MatchRange(WM_PAINT, lo, hi)) {
      // Called without q.mu held, and its answer refreshes paintHint. WM_PAINT is made up here
      // rather than queued, so it keeps coming until the source stops naming a window.
      HWND h = paint(q->threadId);
      {
        std::lock_guard<std::mutex> g(q->mu);
        q->paintHint = h != nullptr;
      }
      if (h && MatchHwnd(h, hwndFilter)) {
        m = MakeMsg(h, WM_PAINT, 0, 0);
        found = true;
      }
    }
    // Paint found nothing on its turn, so the queues are scanned now.
    if (!found && paintTurn) {
      std::lock_guard<std::mutex> g(q->mu);
      ScanQueueLocked(*q, inputTurn, &m, &found, &fromInput);
    }
    if (!found && (kinds & QS_TIMER) && MatchRange(WM_TIMER, lo, hi)) {
      std::lock_guard<std::mutex> g(q->mu);
      for (CTimer& t : q->timers) {
        if (!t.ready || !MatchHwnd(t.hwnd, hwndFilter)) continue;
        // lParam carries the timer procedure so DispatchMessageW can call it. Only one ready timer
        // is returned per call.
        m = MakeMsg(t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc));
        found = true;
        // Without PM_REMOVE, the timer stays ready and is seen again.
        if (remove) t.ready = false;
        break;
      }
    }
    if (found) {
      if (remove) {
        // The streak counts only removed posted messages. Input, paint, timer or quit resets it,
        // and a peek leaves it unchanged.
        const bool posted = !fromInput && m.message != WM_PAINT && m.message != WM_TIMER && m.message != WM_QUIT;
        q->postedStreak = posted ? q->postedStreak + 1 : 0;
      }
      // Only removal updates the key table, so peeking the same key message does not count it
      // twice.
      if (remove && fromInput) UpdateKeyStateFromMessage(m);
      // Read back on this thread by GetMessageTime and GetMessagePos.
      q->lastMsgTime = static_cast<LONG>(m.time);
      q->lastMsgPos = m.pt;
      // The hook gets the local copy and may change it before it is handed to the caller.
      CallHooks(WH_GETMESSAGE, HC_ACTION, remove ? PM_REMOVE : PM_NOREMOVE, reinterpret_cast<LPARAM>(&m), nullptr);
      *out = m;
      return true;
    }
    if (!wait) return false;
    std::unique_lock<std::mutex> lk(q->mu);
    // No real-time limit: only arrivals or the next timer falling due end the wait.
    WaitForArrival(*q, lk, gen, NextTimerDueLocked(*q), INFINITE);
  }
}

bool ValidFilter(HWND hwnd) {
  // Null and -1 are always valid filters; any other handle must be a live window.
  if (!hwnd || hwnd == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) return true;
  return IsWindow(hwnd) != FALSE;
}

}  // namespace

LRESULT SendFromCore(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return SendMessageW(hwnd, msg, wParam, lParam);
}

void SetCursorPosition(POINT ptScreen) {
  g_cursorX.store(ptScreen.x);
  g_cursorY.store(ptScreen.y);
}

POINT CursorPosition() { return CursorPos(); }

void PollBackendEvents() {
  // Skipped while this thread is already inside a pump turn.
  if (t_inBackendTurn) return;
  auto q = CurrentQueue();
  P2WThreadPump pump;
  {
    std::lock_guard<std::mutex> g(q->mu);
    if (!q->hasPump || !q->pump.wait) return;
    pump = q->pump;
  }
  t_inBackendTurn = true;
  // A zero timeout only delivers what is pending; hover timing is then checked.
  pump.wait(pump.ctx, 0);
  CheckHoverDue();
  t_inBackendTurn = false;
}

}  // namespace p2wuser

using namespace p2wuser;

// ---- posting -----------------------------------------------------------------------------

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  auto q = CurrentQueue();
  // A null window posts a thread message to the caller's own queue.
  if (!hWnd) {
    DWORD err = PostTo(q, MakeMsg(nullptr, Msg, wParam, lParam), false);
    if (err != ERROR_SUCCESS) SetLastError(err);
    return err == ERROR_SUCCESS ? TRUE : FALSE;
  }
  // Posts to a snapshot of the top-level windows; failures are ignored and TRUE is returned.
  if (hWnd == HWND_BROADCAST) {
    std::vector<HWND> all;
    {
      std::lock_guard<std::mutex> g(State().mu);
      all = State().topLevel;
    }
    for (HWND h : all) PostToWindow(h, Msg, wParam, lParam, false);
    return TRUE;
  }
  return PostToWindow(hWnd, Msg, wParam, lParam, false) ? TRUE : FALSE;
}

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // Called for its side effects only; the result is unused.
  CurrentQueue();
  std::shared_ptr<CThreadQueue> target;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto it = State().queues.find(idThread);
    if (it != State().queues.end()) target = it->second;
  }
  DWORD err = target ? PostTo(target, MakeMsg(nullptr, Msg, wParam, lParam), false) : ERROR_INVALID_THREAD_ID;
  if (err != ERROR_SUCCESS) {
    // Every failure except the quota is reported as an invalid thread id, including a queue that
    // is no longer alive.
    SetLastError(err == ERROR_NOT_ENOUGH_QUOTA ? err : ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

void PostQuitMessage(int nExitCode) {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(q->mu);
  // Quit is a flag rather than a queued message. A second call overwrites the code, and Retrieve
  // returns the quit only when no posted or input message matches.
  q->quit = true;
  q->quitCode = nExitCode;
  SignalLocked(*q, QS_POSTMESSAGE);
}

BOOL P2WPostInputMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, POINT ptScreen) {
  // The cursor is updated before posting so MakeMsg stamps this point into the message.
  g_cursorX.store(ptScreen.x);
  g_cursorY.store(ptScreen.y);
  return PostToWindow(hwnd, msg, wParam, lParam, true) ? TRUE : FALSE;
}

void P2WSetPaintSource(P2WPaintSource source) { g_paintSource.store(source); }

void P2WSetThreadPump(const P2WThreadPump* pPump) {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(q->mu);
  // A null pPump removes the pump, and waits fall back to the condition variable.
  q->hasPump = pPump != nullptr;
  q->pump = pPump ? *pPump : P2WThreadPump{nullptr, nullptr, nullptr};
}

void P2WWakeThreadForPaint(DWORD dwThreadId) {
  std::shared_ptr<CThreadQueue> q;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto it = State().queues.find(dwThreadId);
    if (it == State().queues.end()) return;
    q = it->second;
  }
  std::lock_guard<std::mutex> g(q->mu);
  // The hint lets WakeBitsLocked report QS_PAINT before the paint source is next asked.
  q->paintHint = true;
  SignalLocked(*q, QS_PAINT);
}

// ---- sending ------------------------------------------------------------------------------

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  SendOutcome o = SendInternal(hWnd, Msg, wParam, lParam, SMTO_NORMAL, INFINITE, true);
  // Failure returns 0, the same as a real 0 result; only the last error tells them apart.
  return o.ok ? o.result : 0;
}

LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                            PDWORD_PTR lpdwResult) {
  // Zeroed first so the output is defined on failure. The return value is 1 on success and 0
  // otherwise.
  if (lpdwResult) *lpdwResult = 0;
  SendOutcome o = SendInternal(hWnd, Msg, wParam, lParam, fuFlags, uTimeout, true);
  if (!o.ok) return 0;
  if (lpdwResult) *lpdwResult = static_cast<DWORD_PTR>(o.result);
  return 1;
}

BOOL SendNotifyMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // Does not wait for the answer, though a window of this thread is still called at once through
  // the direct path.
  return SendInternal(hWnd, Msg, wParam, lParam, SMTO_NORMAL, INFINITE, false).ok ? TRUE : FALSE;
}

BOOL InSendMessage() {
  auto q = CurrentQueue();
  // True only when the innermost handler was started by another thread's send.
  return !q->receiving.empty() && q->receiving.back() != nullptr;
}

DWORD InSendMessageEx(LPVOID) { return InSendMessage() ? ISMEX_SEND : ISMEX_NOSEND; }

BOOL ReplyMessage(LRESULT lResult) {
  auto q = CurrentQueue();
  if (q->receiving.empty() || !q->receiving.back()) return FALSE;
  CSentMessage* sm = q->receiving.back();
  // Same-thread and notify sends cannot be answered early.
  if (!sm->sender) return FALSE;
  std::lock_guard<std::mutex> g(sm->sender->mu);
  // Once done is set, the later Complete call keeps this result.
  if (sm->done) return FALSE;
  sm->done = true;
  sm->result = lResult;
  SignalLocked(*sm->sender, 0);
  return TRUE;
}

// ---- retrieval ------------------------------------------------------------------------------

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  CurrentQueue();
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!ValidFilter(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, PM_REMOVE, true);
  // Returns 0 for WM_QUIT, -1 for bad arguments and 1 otherwise.
  return lpMsg->message == WM_QUIT ? 0 : 1;
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  CurrentQueue();
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ValidFilter(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg, false) ? TRUE : FALSE;
}

BOOL WaitMessage() {
  auto q = CurrentQueue();
  for (;;) {
    ProcessIncomingSends(*q);
    std::unique_lock<std::mutex> lk(q->mu);
    UpdateTimersLocked(*q, P2WClockNow());
    // Retrieve clears changedBits on every pass, so messages already looked at and left queued do
    // not end the wait, but a timer falling due does.
    if (q->changedBits) return TRUE;
    WaitForArrival(*q, lk, q->generation, NextTimerDueLocked(*q), INFINITE);
  }
}

DWORD GetQueueStatus(UINT flags) {
  auto q = CurrentQueue();
  P2WPaintSource paint = g_paintSource.load();
  HWND dirty = paint ? paint(q->threadId) : nullptr;
  std::lock_guard<std::mutex> g(q->mu);
  // Refreshed first so QS_PAINT in the high word reflects the paint source now.
  q->paintHint = dirty != nullptr;
  UpdateTimersLocked(*q, P2WClockNow());
  DWORD wake = WakeBitsLocked(*q) & flags;
  DWORD changed = q->changedBits & flags;
  q->changedBits &= ~flags;
  // Example with flags QS_TIMER and a timer just fallen due: the first call returns QS_TIMER in
  // both words, the next only in the high word.
  return (wake << 16) | changed;
}

BOOL GetInputState() {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(q->mu);
  // Only key and button input count; mouse movement does not.
  return (WakeBitsLocked(*q) & (QS_KEY | QS_MOUSEBUTTON)) ? TRUE : FALSE;
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask) {
  return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask, fWaitAll ? MWMO_WAITALL : 0);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds, DWORD dwWakeMask,
                                  DWORD dwFlags) {
  // Accepts at most 63 handles, and a nonzero count needs an array.
  if (nCount > 63 || (nCount && !pHandles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  auto q = CurrentQueue();
  const bool waitAll = (dwFlags & MWMO_WAITALL) != 0;
  const bool inputAvailable = (dwFlags & MWMO_INPUTAVAILABLE) != 0;
  const auto start = std::chrono::steady_clock::now();
  // The handles wake the queue when signalled, so the wait sleeps until
  // something happens. Only a named mutex held by another process can change
  // without notice; it alone is re-checked in short slices.
  struct Watches {
    std::vector<P2WObjectWatch*> v;
    // Runs on every return path, including a failure partway through registering the watches.
    ~Watches() {
      for (P2WObjectWatch* w : v) P2WUnwatchObject(w);
    }
  } watches;
  bool poll = false;
  for (DWORD i = 0; i < nCount; ++i) {
    bool needsPolling = false;
    // watches is declared after q, so it is destroyed first and the raw queue pointer never
    // outlives the queue.
    P2WObjectWatch* w = P2WWatchObject(pHandles[i], &WakeQueueForObject, q.get(), &needsPolling);
    if (!w) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    watches.v.push_back(w);
    poll = poll || needsPolling;
  }
  constexpr DWORD kCrossProcessSliceMs = 5;
  for (;;) {
    PollBackendEvents();
    unsigned long long gen;
    {
      std::lock_guard<std::mutex> g(q->mu);
      gen = q->generation;  // before looking, so a signal from now on ends the wait
    }
    // With nCount 0, waitAll has no effect and only the queue is checked.
    if (nCount && waitAll) {
      DWORD i = 0;
      for (; i < nCount; ++i)
        if (WaitForSingleObject(pHandles[i], 0) != WAIT_OBJECT_0) break;
      if (i == nCount) return WAIT_OBJECT_0;
    } else {
      for (DWORD i = 0; i < nCount; ++i) {
        DWORD r = WaitForSingleObject(pHandles[i], 0);
        // The first signalled handle in array order wins; an abandoned mutex reports
        // WAIT_ABANDONED plus its index.
        if (r == WAIT_OBJECT_0) return WAIT_OBJECT_0 + i;
        if (r == WAIT_ABANDONED) return WAIT_ABANDONED + i;
        if (r == WAIT_FAILED) return WAIT_FAILED;
      }
    }
    {
      P2WPaintSource paint = (dwWakeMask & QS_PAINT) ? g_paintSource.load() : nullptr;
      HWND dirty = paint ? paint(q->threadId) : nullptr;
      std::lock_guard<std::mutex> g(q->mu);
      if (paint) q->paintHint = dirty != nullptr;
      UpdateTimersLocked(*q, P2WClockNow());
      // With MWMO_INPUTAVAILABLE, anything present ends the wait. Otherwise only what is new since
      // the last look counts, so a message already peeked does not.
      DWORD bits = inputAvailable ? WakeBitsLocked(*q) : q->changedBits;
      if (bits & dwWakeMask) {
        q->changedBits &= ~dwWakeMask;  // looked at: no longer new
        // The queue's own result index is nCount, one past the last handle.
        return WAIT_OBJECT_0 + nCount;
      }
    }
    DWORD elapsed = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // Checked after the handles and the queue, so a timeout of 0 still looks once.
    if (dwMilliseconds != INFINITE && elapsed >= dwMilliseconds) return WAIT_TIMEOUT;
    DWORD ms = dwMilliseconds == INFINITE ? INFINITE : dwMilliseconds - elapsed;
    // Example: 100 ms left with a cross-process mutex waits in 5 ms slices.
    if (poll) ms = std::min(ms, kCrossProcessSliceMs);
    std::unique_lock<std::mutex> lk(q->mu);
    WaitForArrival(*q, lk, gen, NextTimerDueLocked(*q), ms);
  }
}

LONG GetMessageTime() { return CurrentQueue()->lastMsgTime; }

DWORD GetMessagePos() {
  POINT pt = CurrentQueue()->lastMsgPos;
  // Each coordinate keeps only 16 bits, so x = -5 becomes 0xFFFB in the low word.
  return static_cast<DWORD>(MAKELONG(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
}

// ---- translation and dispatch ------------------------------------------------------------------

namespace {

// Character of a key on the US layout, or 0.
wchar_t CharForKey(UINT vk, bool shift, bool caps, bool ctrl) {
  if (vk >= 'A' && vk <= 'Z') {
    // Ctrl turns a letter into its control code: 'A' gives 1 and 'Z' gives 26.
    if (ctrl) return static_cast<wchar_t>(vk - 'A' + 1);
    // Shift and Caps Lock cancel out: with both, 'A' types 'a'.
    bool upper = shift != caps;
    return static_cast<wchar_t>(upper ? vk : vk - 'A' + 'a');
  }
  // Ctrl with any non-letter types nothing.
  if (ctrl) return 0;
  // Shifted digits index the string by digit, so Shift+'1' gives '!'.
  if (vk >= '0' && vk <= '9') return shift ? L")!@#$%^&*("[vk - '0'] : static_cast<wchar_t>(vk);
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return static_cast<wchar_t>(L'0' + (vk - VK_NUMPAD0));
  switch (vk) {
    case VK_SPACE:
      return L' ';
    case VK_RETURN:
      return L'\r';
    case VK_BACK:
      return L'\b';
    case VK_TAB:
      return L'\t';
    case VK_ESCAPE:
      return 0x1B;
    case VK_MULTIPLY:
      return L'*';
    case VK_ADD:
      return L'+';
    case VK_SUBTRACT:
      return L'-';
    case VK_DECIMAL:
      return L'.';
    case VK_DIVIDE:
      return L'/';
    case VK_OEM_1:
      return shift ? L':' : L';';
    case VK_OEM_PLUS:
      return shift ? L'+' : L'=';
    case VK_OEM_COMMA:
      return shift ? L'<' : L',';
    case VK_OEM_MINUS:
      return shift ? L'_' : L'-';
    case VK_OEM_PERIOD:
      return shift ? L'>' : L'.';
    case VK_OEM_2:
      return shift ? L'?' : L'/';
    case VK_OEM_3:
      return shift ? L'~' : L'`';
    case VK_OEM_4:
      return shift ? L'{' : L'[';
    case VK_OEM_5:
      return shift ? L'|' : L'\\';
    case VK_OEM_6:
      return shift ? L'}' : L']';
    case VK_OEM_7:
      return shift ? L'"' : L'\'';
    default:
      return 0;
  }
}

bool IsDown(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

}  // namespace

BOOL TranslateMessage(const MSG* lpMsg) {
  if (!lpMsg) return FALSE;
  UINT m = lpMsg->message;
  if (m != WM_KEYDOWN && m != WM_KEYUP && m != WM_SYSKEYDOWN && m != WM_SYSKEYUP) return FALSE;
  // Key-up produces no character but still counts as translated.
  if (m == WM_KEYUP || m == WM_SYSKEYUP) return TRUE;
  bool sys = m == WM_SYSKEYDOWN;
  // Ctrl counts only without Alt and outside WM_SYSKEYDOWN, so Ctrl+Alt combinations keep their
  // character.
  const bool ctrlOnly = !sys && IsDown(VK_CONTROL) && !IsDown(VK_MENU);
  wchar_t ch = 0;
  // A character supplied by the backend wins over the built-in US table.
  if (P2WKeyCharFromLParam(lpMsg->lParam, &ch)) {
    // The layout's own character (from the display backend); with Ctrl a
    // letter becomes its control code and nothing else is typed.
    UINT vk = static_cast<UINT>(lpMsg->wParam);
    if (ctrlOnly) ch = (vk >= 'A' && vk <= 'Z') ? static_cast<wchar_t>(vk - 'A' + 1) : 0;
  } else {
    ch = CharForKey(static_cast<UINT>(lpMsg->wParam), IsDown(VK_SHIFT), (GetKeyState(VK_CAPITAL) & 1) != 0, ctrlOnly);
  }
  if (!ch) return TRUE;
  auto q = CurrentQueue();
  MSG c = *lpMsg;
  c.message = sys ? WM_SYSCHAR : WM_CHAR;
  c.wParam = static_cast<WPARAM>(ch);
  // Only the low 32 bits of lParam are copied into the character message.
  c.lParam = static_cast<LPARAM>(static_cast<uint32_t>(lpMsg->lParam));
  // Pushed straight into the caller's queue, bypassing the posted-message quota.
  std::lock_guard<std::mutex> g(q->mu);
  q->posted.push_front(c);  // the character comes next, ahead of everything queued
  SignalLocked(*q, QS_POSTMESSAGE);
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* lpMsg) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto q = CurrentQueue();
  // Only timers set with a procedure carry one in lParam; the others go to the window procedure
  // below.
  if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
    // Only the procedure of a timer that still exists is called.
    auto proc = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
    std::shared_ptr<CThreadQueue> owner = q;
    if (lpMsg->hwnd) {
      std::lock_guard<std::mutex> g(State().mu);
      auto w = FindWindowLocked(lpMsg->hwnd);
      // A destroyed window leaves owner null, so its timer procedure is not called.
      owner = w ? w->queue : nullptr;
    }
    bool live = false;
    if (owner) {
      std::lock_guard<std::mutex> g(owner->mu);
      for (const CTimer& t : owner->timers)
        if (t.hwnd == lpMsg->hwnd && t.id == lpMsg->wParam && t.proc == proc) live = true;
    }
    if (!live) return 0;
    q->receiving.push_back(nullptr);
    proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
    q->receiving.pop_back();
    return 0;
  }
  // A message without a window is not dispatched.
  if (!lpMsg->hwnd) return 0;
  bool own;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowLocked(lpMsg->hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    own = w->threadId == q->threadId;
  }
  if (!own) {
    // Windows of other threads are refused.
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  q->receiving.push_back(nullptr);
  LRESULT r = CallWindowNow(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
  q->receiving.pop_back();
  return r;
}

// ---- timers --------------------------------------------------------------------------------------

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  auto self = CurrentQueue();
  std::shared_ptr<CThreadQueue> q = self;
  UINT_PTR newThreadId = 0;
  {
    std::lock_guard<std::mutex> g(State().mu);
    if (hWnd) {
      auto w = FindWindowOrFailLocked(hWnd);
      if (!w) return 0;
      q = w->queue;
    } else {
      // A thread timer gets its id from a global counter; nIDEvent only selects an existing timer
      // to replace.
      newThreadId = State().nextThreadTimerId++;
    }
  }
  // Out-of-range intervals are clamped, so 0 becomes USER_TIMER_MINIMUM.
  uElapse = std::clamp<UINT>(uElapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  std::lock_guard<std::mutex> g(q->mu);
  if (!q->alive) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  CTimer* t = nullptr;
  for (CTimer& e : q->timers)
    if (e.hwnd == hWnd && e.id == nIDEvent && (hWnd || nIDEvent)) t = &e;
  if (!t) {
    q->timers.emplace_back();
    t = &q->timers.back();
    t->hwnd = hWnd;
    t->id = hWnd ? nIDEvent : newThreadId;
  }
  t->elapse = uElapse;
  t->proc = lpTimerFunc;
  // Counting starts now, so a replaced timer loses its progress.
  t->due = P2WClockNow() + uElapse;
  t->ready = false;  // a replaced timer starts over
  // Wakes the owning thread, which may be another thread's queue, so its wait picks up the new
  // deadline.
  SignalLocked(*q, 0);
  // A window timer with id 0 returns 1.
  if (hWnd) return nIDEvent ? nIDEvent : 1;
  return t->id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  std::shared_ptr<CThreadQueue> q = CurrentQueue();
  if (hWnd) {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowOrFailLocked(hWnd);
    if (!w) return FALSE;
    q = w->queue;
  }
  std::lock_guard<std::mutex> g(q->mu);
  // Removing a timer also drops its pending WM_TIMER.
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const CTimer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
  if (it == q->timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  q->timers.erase(it);
  return TRUE;
}

ULONGLONG P2WNextTimerDueTick(DWORD dwThreadId) {
  std::shared_ptr<CThreadQueue> q;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto it = State().queues.find(dwThreadId);
    if (it == State().queues.end()) return ULLONG_MAX;
    q = it->second;
  }
  std::lock_guard<std::mutex> g(q->mu);
  ULONGLONG due = NextTimerDueLocked(*q);
  // A ready timer counts as due now. ULLONG_MAX means an unknown thread or no timers.
  for (const CTimer& t : q->timers)
    if (t.ready) due = std::min(due, P2WClockNow());
  return due;
}
