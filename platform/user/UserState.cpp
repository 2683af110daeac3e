// The process-wide window manager state, thread queues and their teardown,
// the atom table, hooks and observers.
#include "UserState.h"

#include <algorithm>
#include <cwctype>

namespace p2wuser {

// Keeps one process-wide CUserState, reached through State() and guarded by its mu, holding
// windows, z-order lists, per-thread queues, the atom table, hooks, hot keys and observers. A
// thread's queue is made and registered on its first CurrentQueue call. A thread-local destructor
// tears it down at thread exit, dropping that thread's windows, hooks and hot keys and failing
// sends still waiting on it. Hooks live in one list tagged by a growing serial, and a handle packs
// serial and type. CallHooks starts at the newest matching hook, and CallNextHookEx moves on to
// the next lower serial.
CUserState& State() {
  // Never destroyed: thread-exit cleanup of the main thread and late posts from
  // detached threads may still reach it while statics are torn down.
  static CUserState* s = new CUserState();
  return *s;
}

namespace {

// Completes each queued send as failed and wakes its sender; sends with no sender (notify-only)
// have nobody waiting and are just dropped.
void FailPendingSends(std::deque<std::shared_ptr<CSentMessage>>& pending) {
  for (auto& sm : pending) {
    if (!sm->sender) continue;
    std::lock_guard<std::mutex> g(sm->sender->mu);
    sm->done = true;
    sm->failed = true;
    // Bits 0 adds nothing to changedBits; the generation bump and notify are what let the waiting
    // sender see done set.
    SignalLocked(*sm->sender, 0);
  }
  pending.clear();
}

// A thread that ends takes its queue, windows and hooks with it. Windows are
// dropped without messages: their procedures belong to a thread that is gone.
void ThreadEnded(const std::shared_ptr<CThreadQueue>& q) {
  CUserState& s = State();
  std::deque<std::shared_ptr<CSentMessage>> pending;
  {
    std::lock_guard<std::mutex> g(s.mu);
    // Unregistered first, so later lookups of this thread id under mu no longer find a queue.
    s.queues.erase(q->threadId);
    std::vector<HWND> gone;
    // Handles are gathered before anything changes, so the map is not modified while it is
    // iterated.
    for (auto& [h, w] : s.windows)
      if (w->threadId == q->threadId && !w->dead) gone.push_back(w->hwnd);
    for (HWND h : gone) {
      auto w = s.windows[reinterpret_cast<uintptr_t>(h)];
      w->dead = true;
      if (w->cls) w->cls->windowCount--;
      auto drop = [h](std::vector<HWND>& v) { v.erase(std::remove(v.begin(), v.end(), h), v.end()); };
      drop(s.topLevel);
      drop(s.messageOnly);
      if (w->parent) {
        auto p = s.windows.find(reinterpret_cast<uintptr_t>(w->parent));
        if (p != s.windows.end()) drop(p->second->children);
      }
      if (s.foreground == h) s.foreground = nullptr;
    }
    // Erased only after unlinking, because unlinking looks each window's parent up in this same
    // table.
    for (HWND h : gone) s.windows.erase(reinterpret_cast<uintptr_t>(h));
    s.hooks.erase(
        std::remove_if(s.hooks.begin(), s.hooks.end(), [&](const CHook& k) { return k.threadId == q->threadId; }),
        s.hooks.end());
    s.hotKeys.erase(
        std::remove_if(s.hotKeys.begin(), s.hotKeys.end(), [&](const CHotKey& k) { return k.threadId == q->threadId; }),
        s.hotKeys.end());
    // The queue mutex is taken while State().mu is held, the order the header requires.
    std::lock_guard<std::mutex> gq(q->mu);
    q->alive = false;
    // Unanswered sends are moved out and failed once both locks are released; posted, input and
    // timer entries are discarded.
    pending.swap(q->sent);
    q->posted.clear();
    q->input.clear();
    q->timers.clear();
  }
  FailPendingSends(pending);
}

thread_local bool t_ended = false;  // trivially destructible: valid through thread teardown

struct ThreadHolder {
  std::shared_ptr<CThreadQueue> q;
  ~ThreadHolder() {
    // Set before ThreadEnded, so any CurrentQueue call from here on gets a dead, unregistered
    // queue instead of registering a new one.
    t_ended = true;
    if (q) ThreadEnded(q);
  }
};

thread_local ThreadHolder t_holder;

}  // namespace

std::shared_ptr<CThreadQueue> CurrentQueue() {
  if (t_ended) {
    // Called from another thread-local destructor after ours ran: a dead,
    // unregistered queue, so nothing can be queued for a thread that is ending.
    auto dead = std::make_shared<CThreadQueue>();
    dead->threadId = GetCurrentThreadId();
    dead->alive = false;
    return dead;
  }
  // Later calls on the same thread return the cached queue without taking a lock.
  if (t_holder.q) return t_holder.q;
  EnsureUser32Exports();
  auto q = std::make_shared<CThreadQueue>();
  q->threadId = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> g(State().mu);
    // Registered under mu so lookups by thread id, such as the check in SetWindowsHookExW, can
    // find it.
    State().queues[q->threadId] = q;
  }
  t_holder.q = q;
  return q;
}

std::shared_ptr<CWindow> FindWindowLocked(HWND hwnd) {
  if (!hwnd) return nullptr;
  auto& m = State().windows;
  auto it = m.find(reinterpret_cast<uintptr_t>(hwnd));
  // Entries marked dead count as absent even while they are still in the map.
  if (it == m.end() || it->second->dead) return nullptr;
  return it->second;
}

std::shared_ptr<CWindow> FindWindowOrFailLocked(HWND hwnd) {
  auto w = FindWindowLocked(hwnd);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

std::shared_ptr<CWindow> LookupWindow(HWND hwnd) {
  std::lock_guard<std::mutex> g(State().mu);
  return FindWindowOrFailLocked(hwnd);
}

std::wstring ToLowerKey(const std::wstring& s) {
  std::wstring r(s);
  for (auto& c : r) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return r;
}

// Names compare case-insensitively but the first spelling is kept: adding "Foo" and then "FOO"
// returns the same atom, and AtomNameLocked gives back "Foo".
ATOM AddAtomLocked(const std::wstring& name) {
  CUserState& s = State();
  std::wstring key = ToLowerKey(name);
  auto it = s.atomsByName.find(key);
  if (it != s.atomsByName.end()) return it->second;
  if (s.atomNames.size() >= 0x4000) return 0;
  // Atoms run from 0xC000 in insertion order, so the third new name gets 0xC002. At most 0x4000
  // names fit, ending at 0xFFFF, and when the table is full 0 is returned.
  ATOM a = static_cast<ATOM>(0xC000 + s.atomNames.size());
  s.atomNames.push_back(name);
  s.atomsByName[key] = a;
  return a;
}

bool AtomNameLocked(ATOM atom, std::wstring* name) {
  CUserState& s = State();
  // Atoms below 0xC000 or past the last added name fail and leave *name unchanged.
  if (atom < 0xC000 || static_cast<size_t>(atom - 0xC000) >= s.atomNames.size()) return false;
  *name = s.atomNames[atom - 0xC000];
  return true;
}

void SignalLocked(CThreadQueue& q, DWORD bits) {
  q.changedBits |= bits;
  ++q.generation;
  q.cv.notify_all();
  // A thread with a registered pump is woken through its callback as well as through cv.
  if (q.hasPump && q.pump.wake) q.pump.wake(q.pump.ctx);
}

void PurgeWindowFromQueue(CThreadQueue& q, HWND hwnd) {
  std::deque<std::shared_ptr<CSentMessage>> pending;
  {
    std::lock_guard<std::mutex> g(q.mu);
    auto same = [hwnd](const MSG& m) { return m.hwnd == hwnd; };
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(), same), q.posted.end());
    q.input.erase(std::remove_if(q.input.begin(), q.input.end(), same), q.input.end());
    q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(), [hwnd](const CTimer& t) { return t.hwnd == hwnd; }),
                   q.timers.end());
    // Sends to this window not yet taken are moved out and failed after q.mu is released, as in
    // ThreadEnded.
    for (auto it = q.sent.begin(); it != q.sent.end();) {
      if ((*it)->hwnd == hwnd) {
        pending.push_back(*it);
        it = q.sent.erase(it);
      } else {
        ++it;
      }
    }
    if (q.focus == hwnd) q.focus = nullptr;
    if (q.active == hwnd) q.active = nullptr;
    if (q.capture == hwnd) q.capture = nullptr;
    if (q.caretOwner == hwnd) q.caretOwner = nullptr;
  }
  FailPendingSends(pending);
}

// ---- hooks --------------------------------------------------------------------------

namespace {

HHOOK MakeHookHandle(unsigned long long serial, int type) {
  // The type sits in the low 5 bits as type+1, so WH_MSGFILTER (-1) becomes 0, and the serial sits
  // above it. Serial 3 with WH_CBT (5) gives (3<<5)|6 = 102, and SplitHookHandle turns 102 back
  // into 3 and 5.
  return reinterpret_cast<HHOOK>(static_cast<uintptr_t>((serial << 5) | static_cast<unsigned>(type + 1)));
}
void SplitHookHandle(HHOOK h, unsigned long long* serial, int* type) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  *serial = v >> 5;
  *type = static_cast<int>(v & 31) - 1;
}

// The next hook of `type` for the calling thread with a serial below `below`.
bool NextHook(int type, unsigned long long below, CHook* out) {
  DWORD tid = GetCurrentThreadId();
  std::lock_guard<std::mutex> g(State().mu);
  const CHook* best = nullptr;
  for (const CHook& k : State().hooks) {
    // Only hooks older than `below` qualify, and among them the newest wins, so a chain runs from
    // newest to oldest.
    if (k.type != type || k.serial >= below) continue;
    // Thread id 0 marks a global hook that every thread sees.
    if (k.threadId != 0 && k.threadId != tid) continue;
    if (!best || k.serial > best->serial) best = &k;
  }
  if (!best) return false;
  *out = *best;
  return true;
}

}  // namespace

LRESULT CallHooks(int type, int code, WPARAM wParam, LPARAM lParam, bool* pAny) {
  CHook k;
  // ~0ull is above every serial, so the newest matching hook starts the chain; older ones run only
  // if it calls CallNextHookEx.
  bool any = NextHook(type, ~0ull, &k);
  if (pAny) *pAny = any;
  if (!any) return 0;
  // The hook was copied out of the list, so its procedure runs with no lock held.
  return k.proc(code, wParam, lParam);
}

std::vector<P2WWindowObserver*> Observers() {
  // Returned by copy so observers can be called, added or removed without mu held.
  std::lock_guard<std::mutex> g(State().mu);
  return State().observers;
}

}  // namespace p2wuser

using namespace p2wuser;

HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE, DWORD dwThreadId) {
  if (idHook < WH_MSGFILTER || idHook > WH_MOUSE_LL) {
    SetLastError(ERROR_INVALID_HOOK_FILTER);
    return nullptr;
  }
  if (!lpfn) {
    SetLastError(ERROR_INVALID_FILTER_PROC);
    return nullptr;
  }
  // Registers the caller's queue first, so a hook aimed at the caller's own thread id passes the
  // check below.
  CurrentQueue();
  CUserState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  if (dwThreadId != 0 && s.queues.find(dwThreadId) == s.queues.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CHook k;
  k.type = idHook;
  k.proc = lpfn;
  k.threadId = dwThreadId;
  // Serials start at 1 and only grow, so no handle is null or repeated.
  k.serial = s.nextHookSerial++;
  s.hooks.push_back(k);
  return MakeHookHandle(k.serial, idHook);
}

BOOL UnhookWindowsHookEx(HHOOK hhk) {
  unsigned long long serial;
  int type;
  SplitHookHandle(hhk, &serial, &type);
  CUserState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  // Serial and type must both match, and a null handle fails with ERROR_INVALID_HOOK_HANDLE as
  // well.
  auto it = std::find_if(s.hooks.begin(), s.hooks.end(),
                         [&](const CHook& k) { return k.serial == serial && k.type == type; });
  if (!hhk || it == s.hooks.end()) {
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
  }
  s.hooks.erase(it);
  return TRUE;
}

LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam) {
  if (!hhk) return 0;
  unsigned long long serial;
  int type;
  SplitHookHandle(hhk, &serial, &type);
  CHook k;
  // Past the oldest matching hook the chain ends and 0 is returned.
  if (!NextHook(type, serial, &k)) return 0;
  return k.proc(nCode, wParam, lParam);
}

void P2WAddWindowObserver(P2WWindowObserver* pObserver) {
  // Null is ignored. An observer added twice is called twice, and removal drops every copy.
  if (!pObserver) return;
  std::lock_guard<std::mutex> g(State().mu);
  State().observers.push_back(pObserver);
}

void P2WRemoveWindowObserver(P2WWindowObserver* pObserver) {
  std::lock_guard<std::mutex> g(State().mu);
  auto& v = State().observers;
  v.erase(std::remove(v.begin(), v.end(), pObserver), v.end());
}
