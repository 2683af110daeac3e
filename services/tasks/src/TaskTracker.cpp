/*
 * Implements TaskTracker as a mutex-guarded count of running tasks, a closing flag, and an event
 * that Close waits on while pumping messages. BeginRun and EndRun bracket each task run, and they
 * also push and pop a per-thread stack, so Close can leave runs on its own thread out of the wait.
 * Close revokes the flag and sets closing under the same lock that BeginRun takes, so no run can
 * start after that point.
 */
#include <mutex>
#include <vector>

#include "windows.h"
#include "zvbase/ScopedRunnableMethodFactory.h"

namespace zvbase {

namespace {
// Trackers whose tasks are running on this thread, innermost last. A factory
// destroyed from inside one of its own tasks must not wait for that task.
thread_local std::vector<const TaskTracker*> t_running;

constexpr DWORD kPumpSliceMs = 100;
constexpr DWORD kQuitGraceMs = 10000;
}  // namespace

struct TaskTracker::Impl {
  std::mutex lock;
  int running = 0;
  bool closing = false;
  HANDLE event = nullptr;  // manual reset, created when someone waits
};

TaskTracker::TaskTracker() : m_pImpl(new Impl) {}

TaskTracker::~TaskTracker() {
  if (m_pImpl->event) CloseHandle(m_pImpl->event);
  delete m_pImpl;
}

bool TaskTracker::BeginRun(const RevokeFlag& flag) {
  std::lock_guard<std::mutex> guard(m_pImpl->lock);
  // Both conditions are checked under the lock, which is what lets Revoke and Close guarantee that
  // no later start happens.
  if (!flag.valid.load(std::memory_order_acquire) || m_pImpl->closing) return false;
  ++m_pImpl->running;
  t_running.push_back(this);
  return true;
}

void TaskTracker::EndRun() {
  std::lock_guard<std::mutex> guard(m_pImpl->lock);
  --m_pImpl->running;
  // Popping the last entry relies on runs nesting on a thread, so the innermost run ends first.
  if (!t_running.empty()) t_running.pop_back();
  // The event exists only once a Close has started waiting; before that, nothing is signalled.
  if (m_pImpl->event) SetEvent(m_pImpl->event);
}

void TaskTracker::Revoke(RevokeFlag& flag) {
  std::lock_guard<std::mutex> guard(m_pImpl->lock);
  flag.valid.store(false, std::memory_order_release);
}

void TaskTracker::Close(RevokeFlag& flag) {
  int own = 0;
  // Counts this tracker's runs on the calling thread. A task that destroys its own factory gives
  // own = 1, so the wait ends when running drops to 1 rather than waiting for itself forever.
  for (const TaskTracker* p : t_running) own += (p == this);
  {
    std::lock_guard<std::mutex> guard(m_pImpl->lock);
    flag.valid.store(false, std::memory_order_release);
    m_pImpl->closing = true;
    if (m_pImpl->running <= own) return;
    // The event is manual-reset and created only here; the destructor closes it.
    if (!m_pImpl->event) m_pImpl->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }

  bool bQuitSeen = false;
  DWORD dwQuitTick = 0;
  WPARAM quitCode = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(m_pImpl->lock);
      if (m_pImpl->running <= own) break;
      // The reset happens under the lock after the count is read, so an EndRun that follows still
      // sets the event and wakes the wait.
      ResetEvent(m_pImpl->event);
    }
    // The grace period starts at the first quit message. Unsigned subtraction keeps the difference
    // correct across a tick wraparound.
    if (bQuitSeen && GetTickCount() - dwQuitTick >= kQuitGraceMs) break;
    HANDLE h = m_pImpl->event;
    DWORD r = MsgWaitForMultipleObjects(1, &h, FALSE, kPumpSliceMs, QS_ALLINPUT);
    // When the event is signalled, the count is rechecked at once without draining messages.
    if (r == WAIT_OBJECT_0) continue;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // The quit message is held back so the wait can go on. Only the first message's exit code is
      // kept.
      if (msg.message == WM_QUIT) {
        if (!bQuitSeen) {
          bQuitSeen = true;
          dwQuitTick = GetTickCount();
          quitCode = msg.wParam;
        }
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // The thread's own loop still has to see the quit message.
  if (bQuitSeen) PostQuitMessage(static_cast<int>(quitCode));
}

}  // namespace zvbase
