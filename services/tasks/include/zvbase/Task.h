// Posted work. A Task is handed to the common library (ZVPostTask,
// PostConcurrentTask) which owns it from then on: it calls Run() once on the
// target thread, or never, and deletes the task afterwards either way.
#pragma once

#include <atomic>
#include <cstring>

#include "win/wintypes.h"

namespace zvbase {

// Where a task was posted from. Strings are copied into the task.
struct Location {
  const char* function;
  const char* file;
  int line;
};

#define ZV_FROM_HERE(function) \
  ::zvbase::Location { function, __FILE__, __LINE__ }

// Logical task threads of the common library.
enum : DWORD {
  kThreadUI = 0,         // the thread that called SetupAsyncFramework
  kThreadWorker = 2,     // one background worker, tasks in posting order
  kThreadConcurrent = 5  // a small pool, no order
};

class Task {
 public:
  Task();
  // Inline so that the library gets the type information too.
  virtual ~Task() = default;
  // Called once, on the target thread.
  virtual void Run() = 0;

  // Inline: the library calls it too.
  void SetLocation(const Location& location) {
    CopyBounded(m_szFunction, location.function);
    CopyBounded(m_szFile, location.file);
    m_nLine = location.line;
  }
  void SetTargetThread(DWORD dwThreadId) { m_dwThreadId = dwThreadId; }
  DWORD GetTargetThread() const { return m_dwThreadId; }
  DWORD GetCreationTick() const { return m_dwCreationTick; }
  const char* GetPostedFunction() const { return m_szFunction; }
  const char* GetPostedFile() const { return m_szFile; }
  int GetPostedLine() const { return m_nLine; }

  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

 private:
  static void CopyBounded(char* dst, const char* src) {
    size_t n = src ? strnlen(src, MAX_PATH - 1) : 0;
    if (n) memcpy(dst, src, n);
    dst[n] = '\0';
  }

  DWORD m_dwThreadId = 0;
  DWORD m_dwCreationTick = 0;
  char m_szFunction[MAX_PATH] = {};
  char m_szFile[MAX_PATH] = {};
  int m_nLine = -1;
};

// A task that can be told not to run. Cancel may be called from any thread.
class CancelableTask : public Task {
 public:
  virtual void Cancel() { m_bCancelled.store(true, std::memory_order_release); }
  bool IsCancelled() const { return m_bCancelled.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> m_bCancelled{false};
};

}  // namespace zvbase
