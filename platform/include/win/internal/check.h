// Contract checks for debug builds. P2W_DCHECK(cond) stops the process with
// the file, the line and the condition when a promise that a header states
// ("UI thread only", "caller holds the lock", "delegate is not null") is
// broken. Release builds (NDEBUG) compile the condition away unevaluated.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void P2WCheckFailed(const char* cond, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, cond);
  std::abort();
}

#ifdef NDEBUG
#define P2W_DCHECK(cond) ((void)sizeof(!(cond)))
#else
#define P2W_DCHECK(cond) ((cond) ? (void)0 : P2WCheckFailed(#cond, __FILE__, __LINE__))
#endif

#include <atomic>
#include <mutex>
#include <thread>

// A mutex that knows in debug builds which thread holds it, so that a
// function whose header says "caller holds the lock" can check it:
// P2W_DCHECK(m.HeldByThisThread()). Release builds keep no owner and
// HeldByThisThread() is always true.
class P2WCheckedMutex {
 public:
  void lock() {
    m_mutex.lock();
    SetOwner(std::this_thread::get_id());
  }
  bool try_lock() {
    if (!m_mutex.try_lock()) return false;
    SetOwner(std::this_thread::get_id());
    return true;
  }
  void unlock() {
    SetOwner(std::thread::id());
    m_mutex.unlock();
  }
  bool HeldByThisThread() const {
#ifdef NDEBUG
    return true;
#else
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
#endif
  }

 private:
  void SetOwner([[maybe_unused]] std::thread::id id) {
#ifndef NDEBUG
    m_owner.store(id, std::memory_order_relaxed);
#endif
  }
  std::mutex m_mutex;
#ifndef NDEBUG
  std::atomic<std::thread::id> m_owner{};
#endif
};
