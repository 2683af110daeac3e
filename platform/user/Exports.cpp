// The DPI queries of user32 and the "user32" export table that
// GetProcAddress(LoadLibraryW(L"user32.dll"), ...) looks up.
#include <cstdlib>
#include <mutex>

#include "UserState.h"
#include "win/internal/backend.h"

namespace {

// Process-wide flag written by SetProcessDPIAware and SetProcessDpiAwarenessContext and read only
// by IsProcessDPIAware. ConfiguredDpi ignores it, so marking the process aware does not change any
// reported DPI.
bool g_dpiAware = false;

// P2W_DPI when it holds 72..480, else the display backend's monitor (once a
// backend exists), else 96.
UINT ConfiguredDpi() {
  // The variable is read again on every call, so a change to the environment shows in the next DPI
  // query. An unset or empty value goes straight to the backend.
  const char* v = std::getenv("P2W_DPI");
  if (v && *v) {
    char* end = nullptr;
    long dpi = std::strtol(v, &end, 10);
    // !*end rejects trailing text: "144" yields 144, while "144dpi" or "1000" fall through to the
    // backend value.
    if (!*end && dpi >= 72 && dpi <= 480) return static_cast<UINT>(dpi);
  }
  int dpi = 96;
  // Only the DPI output is requested. With no backend yet, dpi keeps its default of 96.
  if (P2WDisplayBackend* b = P2WPeekDisplayBackend()) b->GetScreen(nullptr, nullptr, &dpi);
  // The backend's answer passes the same 72..480 check, so a reported 0 or 600 becomes 96.
  return (dpi >= 72 && dpi <= 480) ? static_cast<UINT>(dpi) : 96;
}

}  // namespace

BOOL SetProcessDPIAware() {
  g_dpiAware = true;
  return TRUE;
}

BOOL IsProcessDPIAware() { return g_dpiAware ? TRUE : FALSE; }

UINT GetDpiForSystem() { return ConfiguredDpi(); }

UINT GetDpiForWindow(HWND hwnd) {
  // Every live window reports the same system value. Only an unknown handle fails, returning 0
  // with ERROR_INVALID_WINDOW_HANDLE.
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return ConfiguredDpi();
}

BOOL SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT value) {
  // Only these four contexts are accepted; any other value fails and leaves g_dpiAware as it was.
  if (value != DPI_AWARENESS_CONTEXT_UNAWARE && value != DPI_AWARENESS_CONTEXT_SYSTEM_AWARE &&
      value != DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE && value != DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // System and per-monitor awareness collapse into the same true flag; which kind was chosen is
  // not kept.
  g_dpiAware = value != DPI_AWARENESS_CONTEXT_UNAWARE;
  return TRUE;
}

namespace p2wuser {

// Pairs the stringized function name with its address, so each table key is spelled exactly like
// the symbol a caller passes to GetProcAddress.
#define P2W_EXPORT(fn) \
  { #fn, P2WToFarProc(&fn) }

void EnsureUser32Exports() {
  static std::once_flag once;
  // call_once lets both the static registrar and CurrentQueue call this freely. Registration runs
  // a single time, and a concurrent caller waits until it has finished.
  std::call_once(once, [] {
    // Static so the array outlives the lambda; P2WRegisterSystemExports gets a pointer to it that
    // stays valid for the whole run.
    static const P2WExport kExports[] = {
        P2W_EXPORT(SetProcessDPIAware),
        P2W_EXPORT(IsProcessDPIAware),
        P2W_EXPORT(GetDpiForWindow),
        P2W_EXPORT(GetDpiForSystem),
        P2W_EXPORT(SetProcessDpiAwarenessContext),
        P2W_EXPORT(RegisterClassExW),
        P2W_EXPORT(RegisterClassW),
        P2W_EXPORT(UnregisterClassW),
        P2W_EXPORT(GetClassInfoExW),
        P2W_EXPORT(CreateWindowExW),
        P2W_EXPORT(DestroyWindow),
        P2W_EXPORT(IsWindow),
        P2W_EXPORT(GetWindowLongPtrW),
        P2W_EXPORT(SetWindowLongPtrW),
        P2W_EXPORT(GetWindowLongW),
        P2W_EXPORT(SetWindowLongW),
        P2W_EXPORT(CallWindowProcW),
        P2W_EXPORT(DefWindowProcW),
        P2W_EXPORT(GetWindowTextW),
        P2W_EXPORT(SetWindowTextW),
        P2W_EXPORT(GetParent),
        P2W_EXPORT(GetWindow),
        P2W_EXPORT(FindWindowExW),
        P2W_EXPORT(FindWindowW),
        P2W_EXPORT(GetWindowThreadProcessId),
        P2W_EXPORT(GetWindowRect),
        P2W_EXPORT(GetClientRect),
        P2W_EXPORT(MoveWindow),
        P2W_EXPORT(SetWindowPos),
        P2W_EXPORT(ShowWindow),
        P2W_EXPORT(IsWindowVisible),
        P2W_EXPORT(EnableWindow),
        P2W_EXPORT(IsWindowEnabled),
        P2W_EXPORT(PostMessageW),
        P2W_EXPORT(PostThreadMessageW),
        P2W_EXPORT(SendMessageW),
        P2W_EXPORT(SendMessageTimeoutW),
        P2W_EXPORT(GetMessageW),
        P2W_EXPORT(PeekMessageW),
        P2W_EXPORT(TranslateMessage),
        P2W_EXPORT(DispatchMessageW),
        P2W_EXPORT(PostQuitMessage),
        P2W_EXPORT(MsgWaitForMultipleObjects),
        P2W_EXPORT(MsgWaitForMultipleObjectsEx),
        P2W_EXPORT(RegisterWindowMessageW),
        P2W_EXPORT(SetTimer),
        P2W_EXPORT(KillTimer),
        P2W_EXPORT(SetWindowsHookExW),
        P2W_EXPORT(UnhookWindowsHookEx),
        P2W_EXPORT(CallNextHookEx),
        P2W_EXPORT(SetFocus),
        P2W_EXPORT(GetFocus),
        P2W_EXPORT(SetCapture),
        P2W_EXPORT(ReleaseCapture),
        P2W_EXPORT(GetCapture),
        P2W_EXPORT(GetKeyState),
        P2W_EXPORT(UpdateLayeredWindow),
        P2W_EXPORT(UpdateLayeredWindowIndirect),
        P2W_EXPORT(SetLayeredWindowAttributes),
        P2W_EXPORT(InvalidateRect),
        P2W_EXPORT(TrackMouseEvent),
        P2W_EXPORT(GetSystemMetrics),
        P2W_EXPORT(SystemParametersInfoW),
    };
    // The count comes from the array size, so adding or removing an entry needs no other change.
    P2WRegisterSystemExports(L"user32", kExports, sizeof(kExports) / sizeof(kExports[0]));
  });
}

#undef P2W_EXPORT

namespace {
// Registered at start-up so that look-ups made before any window exists work;
// CurrentQueue() also calls EnsureUser32Exports, which keeps this file linked.
struct ExportRegistrar {
  ExportRegistrar() { EnsureUser32Exports(); }
} g_registrar;
}  // namespace

}  // namespace p2wuser
