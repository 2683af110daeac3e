// ZVCommon.so: task threads, suite settings and suite queries.
//
// Task threads: 0 is the thread that called SetupAsyncFramework; its tasks
// run from a message-only window's procedure, one per posted message, so they
// run inside any GetMessageW/PeekMessageW + DispatchMessageW loop of that
// thread. 2 is one worker running tasks in posting order; 5 is a pool of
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
#include <string>
#include <thread>
#include <vector>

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
// How long FinalizeAsyncFramework waits for a thread busy with a task.
constexpr auto kStopWait = std::chrono::seconds(5);

// ---- background threads ---------------------------------------------------------

// A queue served by one or more threads. Heap-allocated; left alive (leaked)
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
      std::unique_lock<std::mutex> lock(m_lock);
      allStopped = m_exited.wait_for(lock, kStopWait, [this] { return m_nExited == m_threads.size(); });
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
};

std::mutex g_frameworkLock;  // set-up and finalisation
std::atomic<UiThread*> g_ui{nullptr};
std::atomic<TaskThreadGroup*> g_worker{nullptr};
std::atomic<TaskThreadGroup*> g_pool{nullptr};

LRESULT CALLBACK TaskWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kRunTaskMessage) {
    UiThread* ui = g_ui.load(std::memory_order_acquire);
    Task* pTask = nullptr;
    if (ui) {
      std::lock_guard<std::mutex> guard(ui->lock);
      if (!ui->queue.empty()) {
        pTask = ui->queue.front();
        ui->queue.pop_front();
      }
    }
    if (pTask) {
      pTask->Run();
      delete pTask;
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

bool PostToUi(Task* pTask) {
  UiThread* ui = g_ui.load(std::memory_order_acquire);
  if (!ui) return false;
  {
    std::lock_guard<std::mutex> guard(ui->lock);
    ui->queue.push_back(pTask);
  }
  // The task is queued either way; a lost wake-up leaves it for
  // FinalizeAsyncFramework to delete.
  PostMessageW(ui->hwnd, kRunTaskMessage, 0, 0);
  return true;
}

BOOL PostTo(DWORD dwThreadId, const Location* pLocation, Task* pTask) {
  if (!pTask) return FALSE;
  if (pLocation) pTask->SetLocation(*pLocation);
  pTask->SetTargetThread(dwThreadId);
  bool posted = false;
  if (dwThreadId == zvbase::kThreadUI) {
    posted = PostToUi(pTask);
  } else if (dwThreadId == zvbase::kThreadWorker) {
    TaskThreadGroup* g = g_worker.load(std::memory_order_acquire);
    posted = g && g->Post(pTask);
  } else if (dwThreadId == zvbase::kThreadConcurrent) {
    TaskThreadGroup* g = g_pool.load(std::memory_order_acquire);
    posted = g && g->Post(pTask);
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

std::string MachineId() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[64] = {};
    ssize_t n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    std::string id(buf, n > 0 ? n : 0);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    if (!id.empty()) return id;
  }
  return std::string();
}

uint64_t Fnv1a64(const std::string& s, uint64_t h = 0xcbf29ce484222325ull) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// 32 lowercase hex digits derived from the machine id and a purpose, so the
// raw machine id never leaves the machine.
BOOL DerivedId(const char* purpose, LPSTR buffer, DWORD cch) {
  if (!buffer || cch < 33) return FALSE;
  std::string id = MachineId();
  if (id.empty()) return FALSE;
  std::string seed = std::string(purpose) + ":" + id;
  uint64_t a = Fnv1a64(seed);
  uint64_t b = Fnv1a64(seed, a ^ 0x9e3779b97f4a7c15ull);
  snprintf(buffer, cch, "%016llx%016llx", static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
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
  g_ui.store(ui, std::memory_order_release);
  g_worker.store(new TaskThreadGroup(1), std::memory_order_release);
  g_pool.store(new TaskThreadGroup(kPoolThreads), std::memory_order_release);
  return TRUE;
}

ZV_EXPORT BOOL FinalizeAsyncFramework() {
  std::lock_guard<std::mutex> guard(g_frameworkLock);
  UiThread* ui = g_ui.exchange(nullptr, std::memory_order_acq_rel);
  TaskThreadGroup* worker = g_worker.exchange(nullptr, std::memory_order_acq_rel);
  TaskThreadGroup* pool = g_pool.exchange(nullptr, std::memory_order_acq_rel);
  if (!ui && !worker && !pool) return FALSE;
  for (TaskThreadGroup* g : {worker, pool}) {
    if (g && g->Stop()) delete g;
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
