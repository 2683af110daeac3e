// Thread and process ids, critical sections and interlocked operations.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "win/kernel.h"

namespace {
// Per-thread cache of the kernel thread id; 0 means not fetched yet.
thread_local DWORD t_threadId = 0;

std::recursive_mutex* Impl(LPCRITICAL_SECTION cs) { return static_cast<std::recursive_mutex*>(cs->impl); }

template <class T>
std::atomic_ref<T> Ref(T volatile* p) {
  // The Win32 operands are plain variables marked volatile; atomic_ref gives
  // them sequentially consistent read-modify-write semantics.
  return std::atomic_ref<T>(*const_cast<T*>(p));
}
}  // namespace

void ForgetThreadIdInChild() { t_threadId = 0; }

DWORD GetCurrentThreadId() {
  // The atfork handler is registered by the first call from any thread, since the static
  // initializer runs once; in a forked child it clears the cache of the thread that forked.
  if (t_threadId == 0) {
    // A forked child runs on a new thread id; the cached one must not survive.
    static bool registered = [] { return pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild) == 0; }();
    (void)registered;
    t_threadId = static_cast<DWORD>(syscall(SYS_gettid));
  }
  return t_threadId;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

// Always the same pseudo-value, -1.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

// Backed by a recursive mutex, so the owning thread may enter again, each Enter needing a matching
// Leave. Enter, TryEnter and Leave require a prior InitializeCriticalSection, since they use impl
// directly.
void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs) cs->impl = new std::recursive_mutex;
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs) return;
  delete Impl(cs);
  cs->impl = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) { Impl(cs)->lock(); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return Impl(cs)->try_lock() ? TRUE : FALSE; }

void LeaveCriticalSection(LPCRITICAL_SECTION cs) { Impl(cs)->unlock(); }

// Increment and Decrement return the new value, while Exchange and ExchangeAdd return the old one.
LONG InterlockedIncrement(LONG volatile* p) { return Ref(p).fetch_add(1) + 1; }
LONG InterlockedDecrement(LONG volatile* p) { return Ref(p).fetch_sub(1) - 1; }
LONG InterlockedExchange(LONG volatile* p, LONG v) { return Ref(p).exchange(v); }
LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return Ref(p).fetch_add(v); }
LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  // On failure compare_exchange_strong writes the current value into comparand, and on success it
  // already equals that value, so the initial value is returned either way.
  Ref(p).compare_exchange_strong(comparand, exchange);
  return comparand;
}
PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
  Ref(p).compare_exchange_strong(comparand, exchange);
  return comparand;
}
PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) { return Ref(p).exchange(v); }
