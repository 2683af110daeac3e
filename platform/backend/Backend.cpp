// The choice of the display backend, made once per process.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "BackendFactory.h"

namespace {

// Guards g_backend; the whole choice is made under it, so concurrent first callers all end up with
// the same backend.
std::mutex g_mu;
P2WDisplayBackend* g_backend = nullptr;
std::atomic<DWORD> g_uiThread{0};

// An exact "headless" or "gtk" in P2W_BACKEND decides; any other non-empty value is reported and
// ignored. Otherwise GTK is wanted only when DISPLAY or WAYLAND_DISPLAY is non-empty.
bool WantGtk() {
  const char* env = std::getenv("P2W_BACKEND");
  if (env && std::strcmp(env, "headless") == 0) return false;
  if (env && std::strcmp(env, "gtk") == 0) return true;
  if (env && *env) std::fprintf(stderr, "pdf2word: unknown P2W_BACKEND '%s', choosing by the display\n", env);
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// The first call decides for the process: forceHeadless skips GTK, and a GTK that cannot start
// falls back to headless. Only the call that made the backend attaches it, outside the lock, to
// its own thread, which also becomes the recorded UI thread; later calls return at once.
P2WDisplayBackend* MakeBackend(bool forceHeadless) {
  P2WDisplayBackend* made = nullptr;
  {
    std::lock_guard<std::mutex> g(g_mu);
    if (g_backend) return g_backend;
    if (!forceHeadless && WantGtk()) {
      made = P2WCreateGtkBackend();
      if (!made) std::fprintf(stderr, "pdf2word: cannot open the display; running without windows on screen\n");
    }
    if (!made) made = P2WCreateHeadlessBackend();
    made->SetDelegate(P2WGetBackendDelegate());
    g_uiThread.store(GetCurrentThreadId());
    g_backend = made;
  }
  made->AttachToUiThread();
  return made;
}

}  // namespace

P2WDisplayBackend* P2WGetDisplayBackend() { return MakeBackend(false); }

P2WDisplayBackend* P2WPeekDisplayBackend() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_backend;
}

DWORD P2WUiThreadId() { return g_uiThread.load(); }

// True only when headless runs without being asked for by name, that is, for want of a display or
// after GTK failed to start.
bool P2WWindowsHaveNoDisplay() {
  MakeBackend(false);
  const char* env = std::getenv("P2W_BACKEND");
  return P2WHeadlessBackendIfActive() != nullptr && !(env && std::strcmp(env, "headless") == 0);
}

// Makes headless the choice if nothing was chosen yet; when GTK was already chosen this returns
// false.
bool P2WHeadlessEnsure() {
  MakeBackend(true);
  return P2WHeadlessBackendIfActive() != nullptr;
}
