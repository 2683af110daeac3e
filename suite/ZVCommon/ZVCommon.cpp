// ZVCommon.so: task threads, suite settings and suite queries.
//
// Task threads: 0 is the thread that called SetupAsyncFramework; its tasks
// run from a message-only window's procedure (every pending task at each
// wake-up), so they run inside any GetMessageW/PeekMessageW + DispatchMessageW
// loop of that thread. 2 is one worker running tasks in posting order; 5 is a pool of
// three. The module links the process's shared platform layer, so
// windows, message queues and the registry are the program's own.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "suite/AppSpecificId.h"
#include "win/internal/check.h"
#include "win/internal/utf.h"
#include "windows.h"
#include "zvbase/ZVCommonApi.h"

#define ZV_EXPORT extern "C" __attribute__((visibility("default")))

using zvbase::Location;
using zvbase::Task;

namespace {

constexpr wchar_t kSuiteKey[] = L"SOFTWARE\\Korvane\\Lumadex";
constexpr wchar_t kSettingsKey[] = L"Software\\Korvane\\Lumadex\\Settings";
constexpr wchar_t kWindowClass[] = L"ZVCommonTaskWindow";
constexpr UINT kRunTaskMessage = WM_USER + 0x2A0;
constexpr int kPoolThreads = 3;
// How long FinalizeAsyncFramework waits for a thread busy with a task, on the
// platform layer's clock (the program's own, so the test clock reaches it).
constexpr ULONGLONG kStopWaitMs = 5000;
// Real-time slice of that wait: the program's clock may be a test clock that
// cannot wake us.
constexpr auto kStopWaitSlice = std::chrono::milliseconds(10);

// ---- background threads ---------------------------------------------------------

// A queue served by one or more threads. Heap-allocated; kept alive for good
// if a thread is still busy when the framework is finalised.
class TaskThreadGroup {
 public:
  explicit TaskThreadGroup(int nThreads) {
    for (int i = 0; i < nThreads; ++i) m_threads.emplace_back([this] { ThreadMain(); });
  }

  bool Post(Task* pTask) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_bStopping) return false;
      m_queue.push_back(pTask);
    }
    m_wake.notify_one();
    return true;
  }

  // Stops the threads after their current task and deletes what never ran.
  // Returns false when a thread did not stop in time (the group must then
  // stay alive).
  bool Stop() {
    std::deque<Task*> orphans;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_bStopping = true;
      orphans.swap(m_queue);
    }
    m_wake.notify_all();
    for (Task* p : orphans) delete p;
    bool allStopped;
    {
      auto now = [] { return GetTickCount64(); };
      const ULONGLONG deadline = now() + kStopWaitMs;
      std::unique_lock<std::mutex> lock(m_lock);
      auto exited = [this] { return m_nExited == m_threads.size(); };
      while (!(allStopped = exited()) && now() < deadline) m_exited.wait_for(lock, kStopWaitSlice, exited);
    }
    for (std::thread& t : m_threads) {
      if (allStopped) {
        t.join();
      } else {
        t.detach();
      }
    }
    return allStopped;
  }

 private:
  void ThreadMain() {
    for (;;) {
      Task* pTask = nullptr;
      {
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait(lock, [this] { return m_bStopping || !m_queue.empty(); });
        if (m_bStopping) break;
        pTask = m_queue.front();
        m_queue.pop_front();
      }
      pTask->Run();
      delete pTask;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_nExited;
    m_exited.notify_all();
  }

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::condition_variable m_exited;
  std::deque<Task*> m_queue;
  std::vector<std::thread> m_threads;
  size_t m_nExited = 0;
  bool m_bStopping = false;
};

// ---- thread 0 -------------------------------------------------------------------

struct UiThread {
  std::mutex lock;
  std::deque<Task*> queue;
  HWND hwnd = nullptr;
  DWORD thread = 0;  // the thread that set the framework up
};

std::mutex g_frameworkLock;  // set-up and finalisation
// Posters hold this shared while they use the thread objects below;
// finalisation takes it exclusively to unpublish them, so no poster can still
// be using an object once finalisation stops and deletes it. A post that
// comes later finds no thread and fails.
std::shared_mutex g_postLock;
std::atomic<UiThread*> g_ui{nullptr};
std::atomic<TaskThreadGroup*> g_worker{nullptr};
std::atomic<TaskThreadGroup*> g_pool{nullptr};

// Takes the oldest task of thread 0, or null when there is none (or the
// framework was finalised meanwhile: its tasks are then deleted there).
Task* NextUiTask() {
  std::shared_lock<std::shared_mutex> posting(g_postLock);
  UiThread* ui = g_ui.load(std::memory_order_acquire);
  if (!ui) return nullptr;
  std::lock_guard<std::mutex> guard(ui->lock);
  if (ui->queue.empty()) return nullptr;
  Task* pTask = ui->queue.front();
  ui->queue.pop_front();
  return pTask;
}

size_t PendingUiTasks() {
  std::shared_lock<std::shared_mutex> posting(g_postLock);
  UiThread* ui = g_ui.load(std::memory_order_acquire);
  if (!ui) return 0;
  std::lock_guard<std::mutex> guard(ui->lock);
  return ui->queue.size();
}

LRESULT CALLBACK TaskWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kRunTaskMessage) {
    // Every task pending at this wake-up runs now, so a loop that removes a
    // wake-up message without dispatching it strands none. Tasks posted by
    // these tasks wait for their own wake-up, so the message loop keeps turning.
    for (size_t n = PendingUiTasks(); n > 0; --n) {
      Task* pTask = NextUiTask();
      if (!pTask) break;
      pTask->Run();
      delete pTask;
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Called with g_postLock held shared.
bool PostToUi(Task* pTask) {
  UiThread* ui = g_ui.load(std::memory_order_acquire);
  if (!ui) return false;
  {
    std::lock_guard<std::mutex> guard(ui->lock);
    ui->queue.push_back(pTask);
  }
  // The task is queued either way; a lost wake-up leaves it for the next
  // wake-up or for FinalizeAsyncFramework to delete.
  PostMessageW(ui->hwnd, kRunTaskMessage, 0, 0);
  return true;
}

BOOL PostTo(DWORD dwThreadId, const Location* pLocation, Task* pTask) {
  if (!pTask) return FALSE;
  if (pLocation) pTask->SetLocation(*pLocation);
  pTask->SetTargetThread(dwThreadId);
  bool posted = false;
  {
    std::shared_lock<std::shared_mutex> posting(g_postLock);
    if (dwThreadId == zvbase::kThreadUI) {
      posted = PostToUi(pTask);
    } else if (dwThreadId == zvbase::kThreadWorker) {
      TaskThreadGroup* g = g_worker.load(std::memory_order_acquire);
      posted = g && g->Post(pTask);
    } else if (dwThreadId == zvbase::kThreadConcurrent) {
      TaskThreadGroup* g = g_pool.load(std::memory_order_acquire);
      posted = g && g->Post(pTask);
    }
  }
  if (!posted) delete pTask;
  return posted ? TRUE : FALSE;
}

class CMessageLoop final : public zvbase::IZVMessageLoop {
 public:
  explicit CMessageLoop(DWORD dwThreadId) : m_dwThreadId(dwThreadId) {}
  // IZVMessageLoop:
  BOOL PostTask(const Location& location, Task* pTask) override { return PostTo(m_dwThreadId, &location, pTask); }
  DWORD GetThreadId() override { return m_dwThreadId; }
  LONG AddRef() override { return ++m_nRefs; }
  LONG Release() override {
    LONG n = --m_nRefs;
    if (n == 0) Destroy();
    return n;
  }
  BOOL IsRunning() override {
    switch (m_dwThreadId) {
      case zvbase::kThreadUI:
        return g_ui.load() != nullptr;
      case zvbase::kThreadWorker:
        return g_worker.load() != nullptr;
      default:
        return g_pool.load() != nullptr;
    }
  }
  void Reserved5() override {}
  void Reserved6() override {}
  void Destroy() override { delete this; }

 private:
  ~CMessageLoop() = default;
  DWORD m_dwThreadId;
  std::atomic<LONG> m_nRefs{1};
};

// ---- registry helpers -------------------------------------------------------------

bool QueryValue(HKEY root, const wchar_t* subKey, const wchar_t* name, void* buffer, DWORD cb, DWORD* pType,
                DWORD* pcbRead = nullptr) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = cb;
  LONG r = RegQueryValueExW(hKey, name, nullptr, &type, static_cast<LPBYTE>(buffer), &size);
  RegCloseKey(hKey);
  if (r != ERROR_SUCCESS) return false;
  if (pType) *pType = type;
  if (pcbRead) *pcbRead = size;
  return true;
}

bool QueryString(const wchar_t* name, LPWSTR buffer, DWORD cch) {
  if (!buffer || cch == 0) return false;
  std::vector<wchar_t> tmp(MAX_PATH + 1, L'\0');
  DWORD type = 0;
  if (!QueryValue(HKEY_LOCAL_MACHINE, kSuiteKey, name, tmp.data(), MAX_PATH * sizeof(wchar_t), &type)) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  size_t n = wcsnlen(tmp.data(), MAX_PATH);
  if (n == 0 || n >= cch) return false;
  wmemcpy(buffer, tmp.data(), n);
  buffer[n] = L'\0';
  return true;
}

bool QueryFlag(const wchar_t* name) {
  DWORD value = 0;
  DWORD type = 0;
  return QueryValue(HKEY_LOCAL_MACHINE, kSuiteKey, name, &value, sizeof(value), &type) && type == REG_DWORD &&
         value != 0;
}

class CCommonConfig final : public zvbase::IZVCommonConfig {
 public:
  // IZVCommonConfig:
  BOOL IsValid() override { return TRUE; }
  BOOL Reload() override { return IsValid(); }
  DWORD GetVersion() override { return 1; }
  BOOL ReadValue(LPCWSTR pszName, LPVOID pBuffer, DWORD cbBuffer, LPDWORD pdwType) override {
    if (!pszName || !pBuffer) return FALSE;
    return QueryValue(HKEY_CURRENT_USER, kSettingsKey, pszName, pBuffer, cbBuffer, pdwType) ? TRUE : FALSE;
  }
  BOOL WriteValue(LPCWSTR pszName, LPCVOID pData, DWORD cbData, DWORD dwType) override {
    if (!pszName || (!pData && cbData)) return FALSE;
    HKEY hKey = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey, nullptr) !=
        ERROR_SUCCESS)
      return FALSE;
    LONG r = RegSetValueExW(hKey, pszName, 0, dwType, static_cast<const BYTE*>(pData), cbData);
    RegCloseKey(hKey);
    return r == ERROR_SUCCESS ? TRUE : FALSE;
  }
};

// ---- machine ids ------------------------------------------------------------------

// 32 lowercase hex digits: the id of `purpose` derived from the machine id
// by the application's keyed hash, so the raw machine id never leaves the
// machine and ids of different purposes cannot be linked.
BOOL DerivedId(const char* purpose, LPSTR buffer, DWORD cch) {
  if (!buffer || cch < 33) return FALSE;
  unsigned char id[16];
  if (!zvsuite::AppSpecificId(zvsuite::ReadMachineId(), purpose, id)) return FALSE;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    buffer[2 * i] = kHex[id[i] >> 4];
    buffer[2 * i + 1] = kHex[id[i] & 15];
  }
  buffer[32] = '\0';
  return TRUE;
}

// Up to n characters, ending early at a NUL.
std::string ToNarrow(const wchar_t* w, size_t n) { return P2WUtf8FromWide(w, wcsnlen(w, n)); }

}  // namespace

// ---- exports ------------------------------------------------------------------------

ZV_EXPORT BOOL SetupAsyncFramework() {
  std::lock_guard<std::mutex> guard(g_frameworkLock);
  if (g_ui.load() || g_worker.load()) return TRUE;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &TaskWindowProc;
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);  // may already exist from an earlier set-up
  HWND hwnd = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!hwnd) {
    UnregisterClassW(kWindowClass, nullptr);
    return FALSE;
  }
  UiThread* ui = new UiThread;
  ui->hwnd = hwnd;
  ui->thread = GetCurrentThreadId();
  g_ui.store(ui, std::memory_order_release);
  g_worker.store(new TaskThreadGroup(1), std::memory_order_release);
  g_pool.store(new TaskThreadGroup(kPoolThreads), std::memory_order_release);
  return TRUE;
}

ZV_EXPORT BOOL FinalizeAsyncFramework() {
  std::lock_guard<std::mutex> guard(g_frameworkLock);
  UiThread* ui;
  TaskThreadGroup* worker;
  TaskThreadGroup* pool;
  {
    // From here on every post fails cleanly; posts under way finish first.
    std::unique_lock<std::shared_mutex> posting(g_postLock);
    ui = g_ui.exchange(nullptr, std::memory_order_acq_rel);
    worker = g_worker.exchange(nullptr, std::memory_order_acq_rel);
    pool = g_pool.exchange(nullptr, std::memory_order_acq_rel);
  }
  if (!ui && !worker && !pool) return FALSE;
  // Shutdown belongs on the UI thread: the task window is that thread's.
  P2W_DCHECK(!ui || ui->thread == GetCurrentThreadId());
  for (TaskThreadGroup* g : {worker, pool}) {
    if (!g) continue;
    if (g->Stop()) {
      delete g;
    } else {
      // A thread still runs a task past the limit and will touch its group
      // when it ends: the group stays alive (and reachable) for good.
      static std::vector<TaskThreadGroup*>* abandoned = new std::vector<TaskThreadGroup*>;
      abandoned->push_back(g);
    }
  }
  if (ui) {
    DestroyWindow(ui->hwnd);
    UnregisterClassW(kWindowClass, nullptr);
    std::deque<Task*> orphans;
    {
      std::lock_guard<std::mutex> lock(ui->lock);
      orphans.swap(ui->queue);
    }
    for (Task* p : orphans) delete p;
    delete ui;
  }
  return TRUE;
}

ZV_EXPORT BOOL ZVPostTask(DWORD dwThreadId, const Location* pLocation, Task* pTask) {
  return PostTo(dwThreadId, pLocation, pTask);
}

ZV_EXPORT BOOL PostConcurrentTask(DWORD dwThreadId, const Location* pLocation, Task* pTask) {
  return PostTo(dwThreadId, pLocation, pTask);
}

ZV_EXPORT BOOL GetMessageLoop(zvbase::IZVMessageLoop** ppLoop, DWORD dwThreadId) {
  if (!ppLoop) return FALSE;
  *ppLoop = nullptr;
  if (dwThreadId != zvbase::kThreadUI && dwThreadId != zvbase::kThreadWorker && dwThreadId != zvbase::kThreadConcurrent)
    return FALSE;
  *ppLoop = new CMessageLoop(dwThreadId);
  return TRUE;
}

ZV_EXPORT BOOL ZVGetInstallDir(LPWSTR pszBuffer, DWORD cchBuffer) {
  if (QueryString(L"InstallDir", pszBuffer, cchBuffer)) return TRUE;
  // Without a registered suite, the suite is where this library lives.
  Dl_info info{};
  if (!pszBuffer || !dladdr(reinterpret_cast<void*>(&ZVGetInstallDir), &info) || !info.dli_fname) return FALSE;
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved)) return FALSE;
  std::string dir(resolved);
  dir = dir.substr(0, dir.find_last_of('/'));
  std::wstring wide;
  int n = MultiByteToWideChar(CP_UTF8, 0, dir.c_str(), -1, nullptr, 0);
  if (n <= 1 || static_cast<DWORD>(n) > cchBuffer) return FALSE;
  MultiByteToWideChar(CP_UTF8, 0, dir.c_str(), -1, pszBuffer, n);
  return TRUE;
}

ZV_EXPORT BOOL ZVGetLumadexVersionString(LPWSTR pszBuffer, DWORD cchBuffer) {
  return QueryString(L"Version", pszBuffer, cchBuffer) ? TRUE : FALSE;
}

ZV_EXPORT BOOL ZVSafeCheckPe(LPCWSTR pszPath, DWORD cchPath) {
  if (!pszPath || cchPath == 0) return FALSE;
  std::string path = ToNarrow(pszPath, cchPath);
  if (path.empty()) return FALSE;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return FALSE;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()) &&
            (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  unsigned char header[18] = {};
  ok = ok && read(fd, header, sizeof(header)) == static_cast<ssize_t>(sizeof(header));
  close(fd);
  if (!ok || memcmp(header,
                    "\x7f"
                    "ELF",
                    4) != 0)
    return FALSE;
  // e_type in the file's own byte order: ET_EXEC (2) or ET_DYN (3).
  unsigned type = header[5] == 2 ? (header[16] << 8 | header[17]) : (header[17] << 8 | header[16]);
  return type == 2 || type == 3 ? TRUE : FALSE;
}

ZV_EXPORT zvbase::IZVCommonConfig* ZVCreateCommonConfig() { return new CCommonConfig; }

ZV_EXPORT void ZVDestroyCommonConfig(zvbase::IZVCommonConfig* pConfig) { delete static_cast<CCommonConfig*>(pConfig); }

ZV_EXPORT BOOL ZVIsOrvellVersion() { return QueryFlag(L"OrvellVersion") ? TRUE : FALSE; }

ZV_EXPORT BOOL ZVGetDebugMode() { return QueryFlag(L"DebugMode") ? TRUE : FALSE; }

ZV_EXPORT int ZVEnumLoginZY(void*) { return 0; }

ZV_EXPORT BOOL ZVGetAllAccessSecurityAttributesEx(LPSECURITY_ATTRIBUTES pAttributes, BOOL bInherit) {
  if (!pAttributes) return FALSE;
  pAttributes->nLength = sizeof(SECURITY_ATTRIBUTES);
  pAttributes->lpSecurityDescriptor = nullptr;
  pAttributes->bInheritHandle = bInherit;
  return TRUE;
}

ZV_EXPORT BOOL ZVGetTdMacIDA(LPSTR pszBuffer, DWORD cchBuffer) { return DerivedId("td", pszBuffer, cchBuffer); }

ZV_EXPORT BOOL ZVGetImMacID3A(LPSTR pszBuffer, DWORD cchBuffer) { return DerivedId("im3", pszBuffer, cchBuffer); }
