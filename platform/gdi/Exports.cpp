// Publishes msimg32 and comctl32 exports under their module names.
#include <atomic>
#include <mutex>

#include "win/gdi.h"
#include "win/kernel.h"

// Registers three export tables under the module names Shcore, msimg32 and comctl32 only once per
// process, however many threads call it. NewDC calls it, so creating any DC also publishes these
// functions.
void P2WRegisterGdiExports() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const P2WExport msimg32[] = {
        {"AlphaBlend", P2WToFarProc(&AlphaBlend)},
        {"GradientFill", P2WToFarProc(&GradientFill)},
    };
    static const P2WExport comctl32[] = {
        {"DrawShadowText", P2WToFarProc(&DrawShadowText)},
    };
    static const P2WExport shcore[] = {
        {"SetProcessDpiAwareness", P2WToFarProc(&SetProcessDpiAwareness)},
        {"GetProcessDpiAwareness", P2WToFarProc(&GetProcessDpiAwareness)},
    };
    P2WRegisterSystemExports(L"Shcore", shcore, sizeof shcore / sizeof shcore[0]);
    P2WRegisterSystemExports(L"msimg32", msimg32, sizeof msimg32 / sizeof msimg32[0]);
    P2WRegisterSystemExports(L"comctl32", comctl32, sizeof comctl32 / sizeof comctl32[0]);
  });
}

namespace {
// This one awareness value is shared by the setter and the getter. It starts as unaware until a
// setter call succeeds, and it is atomic so concurrent calls always read a whole value.
std::atomic<int> g_awareness{PROCESS_DPI_UNAWARE};
}

HRESULT SetProcessDpiAwareness(PROCESS_DPI_AWARENESS value) {
  // Values outside the unaware to per-monitor range are rejected, and the stored value is left
  // unchanged.
  if (value < PROCESS_DPI_UNAWARE || value > PROCESS_PER_MONITOR_DPI_AWARE) return E_INVALIDARG;
  g_awareness = value;
  return S_OK;
}

HRESULT GetProcessDpiAwareness(HANDLE, PROCESS_DPI_AWARENESS* value) {
  if (!value) return E_INVALIDARG;
  *value = static_cast<PROCESS_DPI_AWARENESS>(g_awareness.load());
  return S_OK;
}
