// Kernel objects behind HANDLEs: events and mutexes (unnamed and named).
// A named mutex is shared by every handle of this process that names it and
// by other processes through two flock'ed files: "<name>.lock" is held shared
// by every process with an open handle (so a creator can tell the name is in
// use) and "<name>.owner" is held exclusively by the owning process. The
// kernel drops both locks when a process dies, which releases the mutex.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "win/internal/dirs.h"
#include "win/internal/utf.h"
#include "win/internal/objwatch.h"
#include "win/kernel.h"

namespace {

struct Watcher {
  int id;
  P2WObjectWatchFn fn;
  void* ctx;
};

struct KernelObject {
  virtual ~KernelObject() = default;
  // Returns WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED.
  virtual DWORD Wait(DWORD ms) = 0;
  virtual bool NeedsPolling() const { return false; }
  // Tells the watchers; called with no lock of the object held.
  void NotifyWatchers() {
    std::lock_guard<std::mutex> g(watchMu);
    for (const Watcher& w : watchers) w.fn(w.ctx);
  }
  std::mutex watchMu;
  std::vector<Watcher> watchers;
  int nextWatchId = 1;
};

std::chrono::steady_clock::time_point DeadlineAfter(DWORD ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

struct Event : KernelObject {
  std::mutex m;
  std::condition_variable cv;
  bool manualReset;
  bool signaled;
  Event(bool manual, bool initial) : manualReset(manual), signaled(initial) {}

  DWORD Wait(DWORD ms) override {
    std::unique_lock<std::mutex> lock(m);
    auto ready = [this] { return signaled; };
    if (ms == INFINITE) {
      cv.wait(lock, ready);
    } else if (!cv.wait_until(lock, DeadlineAfter(ms), ready)) {
      return WAIT_TIMEOUT;
    }
    if (!manualReset) signaled = false;
    return WAIT_OBJECT_0;
  }
  void Set() {
    {
      std::lock_guard<std::mutex> g(m);
      signaled = true;
      if (manualReset)
        cv.notify_all();
      else
        cv.notify_one();
    }
    NotifyWatchers();
  }
  void Reset() {
    std::lock_guard<std::mutex> g(m);
    signaled = false;
  }
};

// Directory for the lock files of named mutexes: a folder of this user's
// alone, or empty when the only candidate is not safe (another user's, open
// to others, a symbolic link).
std::string LockDirectory() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  std::string dir = runtime && *runtime ? std::string(runtime) + "/pdf2word-mutex"
                                        : "/tmp/pdf2word-mutex-" + std::to_string(geteuid());
  return P2WPrivateDir(dir) ? dir : std::string();
}

// File-name-safe form of an object name: letters, digits and "-_.{}" kept,
// everything else as %XX of its UTF-8 bytes.
std::string EncodeName(const std::string& name) {
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '{' || c == '}' || (c == '.' && !out.empty())) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (out.size() > 200) {
    // Keep file names under the 255-byte limit; the hash keeps them distinct.
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
    out = out.substr(0, 150) + tail;
  }
  return out;
}

struct Mutex : KernelObject {
  std::mutex m;
  std::condition_variable cv;
  DWORD ownerThread = 0;
  int recursion = 0;
  bool acquiring = false;  // a local thread is polling the owner file
  // Named only.
  std::string name;
  int presenceFd = -1;
  int ownerFd = -1;

  ~Mutex() override {
    if (ownerFd >= 0) close(ownerFd);
    if (presenceFd >= 0) close(presenceFd);
  }

  // Takes the cross-process lock; called with `m` held and no thread of this
  // process owning the mutex. Returns WAIT_OBJECT_0/WAIT_ABANDONED/WAIT_TIMEOUT.
  DWORD AcquireFileLock(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
                        bool infinite) {
    for (;;) {
      if (flock(ownerFd, LOCK_EX | LOCK_NB) == 0) {
        // A byte '1' left by a holder that never released it means that
        // process died while owning the mutex.
        char mark = 0;
        bool abandoned = pread(ownerFd, &mark, 1, 0) == 1 && mark == '1';
        mark = '1';
        if (pwrite(ownerFd, &mark, 1, 0) == 1) fsync(ownerFd);
        return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
      }
      if (!infinite && std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
      // Other processes cannot notify us; poll in short slices.
      cv.wait_for(lock, std::chrono::milliseconds(5));
    }
  }

  void ReleaseFileLock() {
    char mark = '0';
    if (pwrite(ownerFd, &mark, 1, 0) == 1) fsync(ownerFd);
    flock(ownerFd, LOCK_UN);
  }

  DWORD Wait(DWORD ms) override {
    const DWORD self = GetCurrentThreadId();
    const bool infinite = ms == INFINITE;
    const auto deadline = infinite ? std::chrono::steady_clock::time_point::max() : DeadlineAfter(ms);
    std::unique_lock<std::mutex> lock(m);
    if (ownerThread == self) {
      ++recursion;
      return WAIT_OBJECT_0;
    }
    // Only one local thread polls the owner file: flock would let a second
    // thread through on the same descriptor.
    auto busy = [this] { return ownerThread != 0 || acquiring; };
    while (busy()) {
      if (infinite)
        cv.wait(lock);
      else if (cv.wait_until(lock, deadline) == std::cv_status::timeout && busy())
        return WAIT_TIMEOUT;
    }
    DWORD r = WAIT_OBJECT_0;
    if (ownerFd >= 0) {
      acquiring = true;
      r = AcquireFileLock(lock, deadline, infinite);
      acquiring = false;
      cv.notify_all();
      if (r == WAIT_TIMEOUT) return r;
    }
    ownerThread = self;
    recursion = 1;
    return r;
  }

  bool NeedsPolling() const override { return ownerFd >= 0; }

  BOOL Release() {
    {
      std::lock_guard<std::mutex> g(m);
      if (ownerThread != GetCurrentThreadId()) return FALSE;
      if (--recursion != 0) return TRUE;
      ownerThread = 0;
      if (ownerFd >= 0) ReleaseFileLock();
      cv.notify_all();
    }
    NotifyWatchers();
    return TRUE;
  }
};

struct HandleTable {
  std::mutex m;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  uintptr_t next = 0x1000;
  // Named mutexes of this process, by encoded name; weak so the last
  // CloseHandle destroys the object and drops the file locks.
  std::map<std::string, std::weak_ptr<Mutex>> named;

  HANDLE Add(std::shared_ptr<KernelObject> obj) {
    std::lock_guard<std::mutex> g(m);
    uintptr_t h = next;
    next += 4;
    objects[h] = std::move(obj);
    return reinterpret_cast<HANDLE>(h);
  }
  std::shared_ptr<KernelObject> Get(HANDLE h) {
    std::lock_guard<std::mutex> g(m);
    auto it = objects.find(reinterpret_cast<uintptr_t>(h));
    return it == objects.end() ? nullptr : it->second;
  }
};

HandleTable& Table() {
  static HandleTable* t = new HandleTable;  // outlives static destructors of users
  return *t;
}

template <class T>
std::shared_ptr<T> GetAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(Table().Get(h));
}

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  // Named events are not used across processes by this system; the name is ignored.
  (void)lpName;
  HANDLE h = Table().Add(std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE));
  SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL SetEvent(HANDLE hEvent) {
  auto e = GetAs<Event>(hEvent);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  e->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  auto e = GetAs<Event>(hEvent);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  e->Reset();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  auto obj = Table().Get(hHandle);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return obj->Wait(dwMilliseconds);
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  if (!lpName || !*lpName) {
    auto mtx = std::make_shared<Mutex>();
    if (bInitialOwner) {
      mtx->ownerThread = GetCurrentThreadId();
      mtx->recursion = 1;
    }
    HANDLE h = Table().Add(mtx);
    SetLastError(ERROR_SUCCESS);
    return h;
  }
  if (wcslen(lpName) > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  const std::string encoded = EncodeName(P2WUtf8FromWide(lpName));
  HandleTable& t = Table();
  std::unique_lock<std::mutex> tableLock(t.m);
  auto it = t.named.find(encoded);
  if (it != t.named.end()) {
    if (auto existing = it->second.lock()) {
      uintptr_t h = t.next;
      t.next += 4;
      t.objects[h] = existing;
      tableLock.unlock();
      SetLastError(ERROR_ALREADY_EXISTS);  // the initial-owner request is ignored, as documented
      return reinterpret_cast<HANDLE>(h);
    }
  }
  const std::string lockDir = LockDirectory();
  if (lockDir.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::string base = lockDir + "/" + encoded;
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  int presence = open((base + ".lock").c_str(), flags, 0600);
  int owner = open((base + ".owner").c_str(), flags, 0600);
  if (presence < 0 || owner < 0) {
    int err = errno;
    if (presence >= 0) close(presence);
    if (owner >= 0) close(owner);
    SetLastError(err == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  // Exclusive succeeds only if no other process has the name open; then keep
  // a shared lock for as long as this process does. flock converts EX to SH
  // by dropping the lock first, so the check runs under a guard file lock to
  // keep a second creator from slipping into that gap.
  int guard = open((base + ".guard").c_str(), flags, 0600);
  if (guard >= 0) {
    while (flock(guard, LOCK_EX) != 0 && errno == EINTR) {}
  }
  bool existed = flock(presence, LOCK_EX | LOCK_NB) != 0;
  flock(presence, LOCK_SH);
  if (guard >= 0) close(guard);
  auto mtx = std::make_shared<Mutex>();
  mtx->name = encoded;
  mtx->presenceFd = presence;
  mtx->ownerFd = owner;
  t.named[encoded] = mtx;
  uintptr_t h = t.next;
  t.next += 4;
  t.objects[h] = mtx;
  tableLock.unlock();
  if (bInitialOwner && !existed) mtx->Wait(INFINITE);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return reinterpret_cast<HANDLE>(h);
}

BOOL ReleaseMutex(HANDLE hMutex) {
  auto mtx = GetAs<Mutex>(hMutex);
  if (!mtx) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!mtx->Release()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
  std::shared_ptr<KernelObject> obj;
  {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(hObject));
    if (it == t.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    obj = std::move(it->second);
    t.objects.erase(it);
    if (auto mtx = std::dynamic_pointer_cast<Mutex>(obj); mtx && !mtx->name.empty() && mtx.use_count() == 2) {
      t.named.erase(mtx->name);  // last handle (obj + mtx): forget the name
    }
  }
  return TRUE;  // the object (and its file locks) goes when the last reference does
}

struct P2WObjectWatch {
  std::shared_ptr<KernelObject> obj;
  int id;
};

P2WObjectWatch* P2WWatchObject(HANDLE h, P2WObjectWatchFn fn, void* ctx, bool* pNeedsPolling) {
  auto obj = Table().Get(h);
  if (!obj || !fn) return nullptr;
  auto* w = new P2WObjectWatch{obj, 0};
  {
    std::lock_guard<std::mutex> g(obj->watchMu);
    w->id = obj->nextWatchId++;
    obj->watchers.push_back(Watcher{w->id, fn, ctx});
  }
  if (pNeedsPolling) *pNeedsPolling = obj->NeedsPolling();
  return w;
}

void P2WUnwatchObject(P2WObjectWatch* watch) {
  if (!watch) return;
  {
    std::lock_guard<std::mutex> g(watch->obj->watchMu);
    auto& v = watch->obj->watchers;
    for (auto it = v.begin(); it != v.end(); ++it)
      if (it->id == watch->id) {
        v.erase(it);
        break;
      }
  }
  delete watch;
}
