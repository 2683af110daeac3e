// The input-method calls: one input context per window; commits arrive from
// the display backend and are read back while WM_IME_COMPOSITION is handled.
#include <cstring>
#include <map>
#include <mutex>

#include "UserState.h"
#include "win/imm.h"
#include "win/internal/backend.h"

namespace p2wuser {

namespace {

// Holds the text being committed on this thread, set through SetImeResultForThread. Only the
// pointer is stored, so the string must outlive the time it is set.
thread_local const std::wstring* t_imeResult = nullptr;

// Guards both maps and g_nextImc.
std::mutex g_immMu;
struct CImeContext {
  HWND hwnd = nullptr;
  bool open = true;
};
std::map<HIMC, CImeContext>& Contexts() {
  // Allocated once and never deleted, so the maps stay usable regardless of static destruction
  // order.
  static auto* m = new std::map<HIMC, CImeContext>;
  return *m;
}
std::map<HWND, HIMC>& ByWindow() {
  static auto* m = new std::map<HWND, HIMC>;
  return *m;
}
// Incremented by 0x10 before use, so the first context is 0x1C0010 and the next 0x1C0020.
uintptr_t g_nextImc = 0x1C0000;

class CImmWatcher : public P2WWindowObserver {
 public:
  // Erases the context the window maps to and the mapping itself; later calls with that context
  // handle then fail.
  void OnWindowDestroyed(HWND hwnd) override {
    std::lock_guard<std::mutex> g(g_immMu);
    auto it = ByWindow().find(hwnd);
    if (it == ByWindow().end()) return;
    Contexts().erase(it->second);
    ByWindow().erase(it);
  }
};
struct ImmWatcherInstaller {
  ImmWatcherInstaller() { P2WAddWindowObserver(new CImmWatcher); }
} g_installImmWatcher;

bool WindowOfContext(HIMC h, HWND* hwnd) {
  std::lock_guard<std::mutex> g(g_immMu);
  auto it = Contexts().find(h);
  if (it == Contexts().end()) return false;
  *hwnd = it->second.hwnd;
  return true;
}

}  // namespace

void SetImeResultForThread(const std::wstring* text) { t_imeResult = text; }

}  // namespace p2wuser

using namespace p2wuser;

HIMC ImmGetContext(HWND hWnd) {
  // Only the window's own thread gets a context. It is made on first request, and the same handle
  // is returned afterwards.
  if (!IsWindow(hWnd) || GetWindowThreadProcessId(hWnd, nullptr) != GetCurrentThreadId()) return nullptr;
  std::lock_guard<std::mutex> g(g_immMu);
  auto it = ByWindow().find(hWnd);
  if (it != ByWindow().end()) return it->second;
  HIMC h = reinterpret_cast<HIMC>(g_nextImc += 0x10);
  Contexts()[h] = CImeContext{hWnd, true};
  ByWindow()[hWnd] = h;
  return h;
}

BOOL ImmReleaseContext(HWND hWnd, HIMC hIMC) {
  HWND owner;
  // Nothing is counted or freed; the call only checks that the context belongs to hWnd.
  return WindowOfContext(hIMC, &owner) && owner == hWnd ? TRUE : FALSE;
}

LONG ImmGetCompositionStringW(HIMC hIMC, DWORD dwIndex, LPVOID lpBuf, DWORD dwBufLen) {
  HWND owner;
  if (!WindowOfContext(hIMC, &owner)) return IMM_ERROR_GENERAL;
  std::wstring text;
  // Only result strings carry text. Composition strings are accepted but always empty, so they
  // report 0 bytes, and any other index fails with IMM_ERROR_NODATA.
  if (dwIndex == GCS_RESULTSTR || dwIndex == GCS_RESULTREADSTR) {
    if (t_imeResult) text = *t_imeResult;
  } else if (dwIndex != GCS_COMPSTR && dwIndex != GCS_COMPREADSTR) {
    return IMM_ERROR_NODATA;
  }
  LONG bytes = static_cast<LONG>(text.size() * sizeof(wchar_t));
  // A size query: for "ab" this returns 2 * sizeof(wchar_t) bytes.
  if (dwBufLen == 0 || !lpBuf) return bytes;
  // Whole characters only.
  size_t fit = std::min<size_t>(text.size(), dwBufLen / sizeof(wchar_t));
  // No terminator is written. With a 5-byte buffer and 2-byte wchar_t, fit is 2 and 4 bytes are
  // copied.
  std::memcpy(lpBuf, text.data(), fit * sizeof(wchar_t));
  return static_cast<LONG>(fit * sizeof(wchar_t));
}

BOOL ImmSetCompositionWindow(HIMC hIMC, LPCOMPOSITIONFORM lpCompForm) {
  HWND owner;
  if (!lpCompForm || !WindowOfContext(hIMC, &owner)) return FALSE;
  // The default is a box 1 pixel wide and 16 high at the current position; CFS_RECT replaces it
  // with rcArea. Both are in client coordinates.
  RECT rc = {lpCompForm->ptCurrentPos.x, lpCompForm->ptCurrentPos.y, lpCompForm->ptCurrentPos.x + 1,
             lpCompForm->ptCurrentPos.y + 16};
  if (lpCompForm->dwStyle & CFS_RECT) rc = lpCompForm->rcArea;
  POINT tl = {rc.left, rc.top};
  ClientToScreen(owner, &tl);
  // Only the corner is converted and the rectangle is moved by the same offset, keeping its size.
  // For example, (10,20,11,36) with the client origin at screen (100,200) becomes
  // (110,220,111,236).
  OffsetRect(&rc, tl.x - rc.left, tl.y - rc.top);
  if (P2WDisplayBackend* b = P2WPeekDisplayBackend()) {
    b->SetImeFocus(owner);
    b->SetImeCursorRect(owner, rc);
  }
  return TRUE;
}

BOOL ImmSetCandidateWindow(HIMC hIMC, LPCANDIDATEFORM lpCandidate) {
  HWND owner;
  // The form is not used; only the context is validated.
  return lpCandidate && WindowOfContext(hIMC, &owner) ? TRUE : FALSE;
}

BOOL ImmNotifyIME(HIMC hIMC, DWORD, DWORD, DWORD) {
  HWND owner;
  // The notification arguments are ignored; only the context is validated.
  return WindowOfContext(hIMC, &owner) ? TRUE : FALSE;
}

HIMC ImmAssociateContext(HWND hWnd, HIMC hIMC) {
  // ImmGetContext creates a context for the window if it has none, so old is set for any live
  // window of this thread. A null hIMC returns it without detaching anything.
  HIMC old = ImmGetContext(hWnd);
  if (!hIMC) return old;
  std::lock_guard<std::mutex> g(g_immMu);
  auto it = Contexts().find(hIMC);
  if (it == Contexts().end()) return nullptr;
  // Only the window's mapping changes. hIMC still records its first window as owner, and the
  // replaced context stays in Contexts.
  ByWindow()[hWnd] = hIMC;
  return old;
}

BOOL ImmGetOpenStatus(HIMC hIMC) {
  std::lock_guard<std::mutex> g(g_immMu);
  auto it = Contexts().find(hIMC);
  // New contexts start open; an unknown handle reads as closed.
  return it != Contexts().end() && it->second.open;
}

BOOL ImmSetOpenStatus(HIMC hIMC, BOOL fOpen) {
  std::lock_guard<std::mutex> g(g_immMu);
  auto it = Contexts().find(hIMC);
  if (it == Contexts().end()) return FALSE;
  it->second.open = fOpen != FALSE;
  return TRUE;
}
