/*
 * Works out a coarse version class of the running system, declares the process DPI aware through
 * user32 or Shcore depending on that class, and turns the display's DPI into a scale step in
 * percent. DeclareDpiAware and DetectAndSetScale both read the version class cached in
 * g_nVersionClass; on classes 8 and up a scale is measured only when the process reports system
 * awareness, the value DeclareDpiAware requests. The Scale and Unscale methods then convert sizes,
 * points and rectangles by that percentage, or leave them unchanged while the mode is 0. The
 * helper is a process-wide singleton that is never deleted.
 */
#include "zevirure/DpiHelper.h"

#include "ZvLog.h"
#include "win/gdi.h"
#include "win/kernel.h"
#include "zvbase/ZVCommon.h"

namespace zevirure {
namespace {

typedef BOOL (*PFN_SetProcessDPIAware)();
typedef BOOL (*PFN_IsProcessDPIAware)();
typedef HRESULT (*PFN_SetProcessDpiAwareness)(int);
typedef HRESULT (*PFN_GetProcessDpiAwareness)(HANDLE, int*);
typedef BOOL (*PFN_GetVersionExW)(OSVERSIONINFOW*);
typedef void (*PFN_RtlGetNtVersionNumbers)(DWORD*, DWORD*, DWORD*);

// -1 means not computed yet; tests may overwrite it through SetVersionClassForTesting.
int g_nVersionClass = -1;
// Tri-state cache: -1 unknown, 0 no, 1 yes.
int g_nIsWin10OrLater = -1;

// Returns -1 for a zero divisor. Example: MulDivInt(110, 100, 96) is (11000 + 48) / 96 = 115,
// where the exact quotient is 114.58.
int MulDivInt(int a, int b, int c) {
  if (c == 0) return -1;
  long long p = static_cast<long long>(a) * b;
  long long q = p >= 0 ? (p + c / 2) / c : (p - c / 2) / c;  // rounds half away from zero
  return static_cast<int>(q);
}

// NT 6.4 or 10.0 by the numbers ntdll reports (not subject to compatibility lies).
bool IsNt64OrWin10() {
  if (g_nIsWin10OrLater >= 0) return g_nIsWin10OrLater == 1;
  // Set to 0 before the look-up, so a missing library or export counts as "no" and is not retried.
  g_nIsWin10OrLater = 0;
  if (HMODULE h = LoadLibraryW(L"ntdll.dll")) {
    auto pfn = P2WFromFarProc<PFN_RtlGetNtVersionNumbers>(GetProcAddress(h, "RtlGetNtVersionNumbers"));
    if (pfn) {
      DWORD major = 0, minor = 0, build = 0;
      pfn(&major, &minor, &build);
      if ((major == 6 && minor == 4) || (major == 10 && minor == 0)) g_nIsWin10OrLater = 1;
    }
  }
  return g_nIsWin10OrLater == 1;
}

// Mapping: a failed call or an unknown platform gives 0; platform id 1 gives 1 for 4.0 and 20
// otherwise; on NT, 5.0 to 5.2 give 2 to 4, 6.0 gives 5, 6.1 gives 6, 6.2 and 6.3 give 7, ntdll's
// 6.4 or 10.0 give 9, and anything else gives 20.
int ComputeVersionClass() {
  OSVERSIONINFOW vi{};
  vi.dwOSVersionInfoSize = sizeof vi;
  if (!GetVersionExW(&vi)) return 0;
  if (vi.dwPlatformId == 1) return (vi.dwMajorVersion == 4 && vi.dwMinorVersion == 0) ? 1 : 20;
  if (vi.dwPlatformId != VER_PLATFORM_WIN32_NT) return 0;
  if (IsNt64OrWin10()) return 9;
  // Example: 6.1 becomes 601 and maps to class 6.
  DWORD v = vi.dwMajorVersion * 100 + vi.dwMinorVersion;
  switch (v) {
    case 500:
      return 2;
    case 501:
      return 3;
    case 502:
      return 4;
    case 600:
      return 5;
    case 601:
      return 6;
    case 602:
    case 603:
      return 7;
    default:
      return 20;
  }
}

// Rounds any fractional result towards positive infinity: ScaleBy(13, 125) has 1625 % 100 = 25, so
// it returns 16 + 1 = 17; ScaleBy(-13, 125) gives -16 + 1 = -15. Exact products go through
// MulDivInt.
int ScaleBy(int v, int s) {
  if ((static_cast<long long>(v) * s) % 100 != 0) return static_cast<int>(static_cast<long long>(v) * s / 100 + 1);
  return MulDivInt(v, s, 100);
}

}  // namespace

CDPIHelper* CDPIHelper::GetInstance() {
  static CDPIHelper* s_pInstance = new CDPIHelper();
  return s_pInstance;
}

int CDPIHelper::GetWindowsVersionClass() {
  if (g_nVersionClass < 0) g_nVersionClass = ComputeVersionClass();
  return g_nVersionClass;
}

void CDPIHelper::SetVersionClassForTesting(int nClass) { g_nVersionClass = nClass; }

void CDPIHelper::ResetForTesting() {
  // The library is freed before every member is reset to its default-constructed value, so the
  // reset does not drop a loaded handle unfreed.
  FreeDpiLibrary();
  *this = CDPIHelper();
}

void CDPIHelper::FreeDpiLibrary() {
  if (m_hDpiLib) FreeLibrary(m_hDpiLib);
  m_hDpiLib = nullptr;
  m_pfnSetProcessDPIAware = m_pfnIsProcessDPIAware = nullptr;
  m_pfnSetProcessDpiAwareness = m_pfnGetProcessDpiAwareness = nullptr;
}

void CDPIHelper::DeclareDpiAware() {
  if (!m_bAwareness) return;
  int cls = GetWindowsVersionClass();
  // Classes 5 to 7 use SetProcessDPIAware; every class from 8 up, including the unrecognised class
  // 20, takes the Shcore branch; classes 0 to 4 do nothing.
  if (cls >= 5 && cls <= 7) {
    if (!m_hDpiLib) m_hDpiLib = LoadLibraryW(L"user32.dll");
    if (!m_hDpiLib) return;
    auto pfn = P2WFromFarProc<PFN_SetProcessDPIAware>(GetProcAddress(m_hDpiLib, "SetProcessDPIAware"));
    m_pfnSetProcessDPIAware = reinterpret_cast<void*>(pfn);
    if (pfn) {
      pfn();
      m_pszAwarenessSource = L"user32";
    }
  } else if (cls >= 8) {
    P2WRegisterGdiExports();
    if (!m_hDpiLib) m_hDpiLib = LoadLibraryW(L"Shcore.dll");
    if (!m_hDpiLib) return;
    auto pfn = P2WFromFarProc<PFN_SetProcessDpiAwareness>(GetProcAddress(m_hDpiLib, "SetProcessDpiAwareness"));
    m_pfnSetProcessDpiAwareness = reinterpret_cast<void*>(pfn);
    if (pfn) {
      // Awareness value 1 is the one DetectAndSetScale later requires before it measures.
      pfn(1);  // system-DPI aware
      m_pszAwarenessSource = L"Shcore";
    }
  }
}

void CDPIHelper::DetectAndSetScale() {
  if (!m_bAwareness) return;
  int cls = GetWindowsVersionClass();
  bool measure = false;
  if (cls >= 5 && cls <= 7) {
    HMODULE h = LoadLibraryW(L"user32.dll");
    auto pfnIs = h ? P2WFromFarProc<PFN_IsProcessDPIAware>(GetProcAddress(h, "IsProcessDPIAware")) : nullptr;
    m_pfnIsProcessDPIAware = reinterpret_cast<void*>(pfnIs);
    if (h)
      m_pfnSetProcessDPIAware =
          reinterpret_cast<void*>(P2WFromFarProc<PFN_SetProcessDPIAware>(GetProcAddress(h, "SetProcessDPIAware")));
    // Mode is 1 only when IsProcessDPIAware exists and reports TRUE; the DPI is measured either
    // way, but GetScale ignores it in mode 0.
    m_nMode = (pfnIs && pfnIs()) ? 1 : 0;
    measure = true;
  } else if (cls >= 8) {
    P2WRegisterGdiExports();
    HMODULE h = LoadLibraryW(L"Shcore.dll");
    if (h) {
      m_pfnSetProcessDpiAwareness = reinterpret_cast<void*>(
          P2WFromFarProc<PFN_SetProcessDpiAwareness>(GetProcAddress(h, "SetProcessDpiAwareness")));
      auto pfnGet = P2WFromFarProc<PFN_GetProcessDpiAwareness>(GetProcAddress(h, "GetProcessDpiAwareness"));
      m_pfnGetProcessDpiAwareness = reinterpret_cast<void*>(pfnGet);
      if (pfnGet) {
        // The own process: this platform has no separate process handles to open.
        int awareness = 0;
        // On failure m_nMode keeps its previous value.
        if (SUCCEEDED(pfnGet(GetCurrentProcess(), &awareness))) m_nMode = awareness;
        measure = m_nMode == 1;
      }
    }
  } else {
    // Classes 0 to 4 run unscaled.
    m_nMode = 0;
    m_nScaleX = m_nScaleY = 100;
  }
  if (measure) {
    HDC hdc = CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr);
    if (hdc) {
      // Only the horizontal DPI is read; both axes get the same step.
      SetScale(GetDeviceCaps(hdc, LOGPIXELSX));
      DeleteDC(hdc);
    }
  }
}

// Snaps the percentage to a fixed step: 120 DPI gives 125 and step 125, 110 DPI gives 115 and also
// step 125, 144 DPI gives 150. With m_bAdapt off the step is always 100.
void CDPIHelper::SetScale(int dpi) {
  int p = MulDivInt(dpi, 100, 96);
  int step;
  if (!m_bAdapt || p <= 113)
    step = 100;
  else if (p <= 137)
    step = 125;
  else if (p <= 175)
    step = 150;
  else if (p <= 250)
    step = 200;
  else if (p <= 350)
    step = 300;
  else
    step = 400;
  m_nScaleX = m_nScaleY = step;
  ZV_LOG(4, L"DpiHelper.cpp", 171, L"zevirure::CDPIHelper::SetScale", L"dpi scale = %d", step);
}

int CDPIHelper::GetScale() const {
  if (m_nMode == 0) return 100;
  // Mode 1 reads the Y scale and any other non-zero mode reads X; SetScale keeps them equal.
  return m_nMode == 1 ? m_nScaleY : m_nScaleX;
}

int CDPIHelper::ScaleValue(int v) const {
  if (m_nMode == 0) return v;
  return ScaleBy(v, GetScale());
}

void CDPIHelper::ScaleSize(SIZE* pSize) const {
  if (!pSize) return;
  pSize->cx = ScaleValue(pSize->cx);
  pSize->cy = ScaleValue(pSize->cy);
}

void CDPIHelper::ScalePoint(POINT* pPoint) const {
  if (!pPoint) return;
  pPoint->x = ScaleValue(pPoint->x);
  pPoint->y = ScaleValue(pPoint->y);
}

void CDPIHelper::ScaleRect(RECT* pRect) const {
  // With m_bScaleRect off, rectangles stay as they are even though single values are scaled.
  if (!pRect || !m_bScaleRect) return;
  pRect->left = ScaleValue(pRect->left);
  pRect->right = ScaleValue(pRect->right);
  pRect->top = ScaleValue(pRect->top);
  pRect->bottom = ScaleValue(pRect->bottom);
}

int CDPIHelper::UnscaleValue(int v) const {
  if (m_nMode == 0) return v;
  // Integer division truncates: at scale 125, 17 becomes 1700 / 125 = 13.
  return v * 100 / GetScale();
}

void CDPIHelper::UnscaleRect(RECT* pRect) const {
  if (!pRect || !m_bScaleRect) return;
  pRect->left = UnscaleValue(pRect->left);
  pRect->right = UnscaleValue(pRect->right);
  pRect->top = UnscaleValue(pRect->top);
  pRect->bottom = UnscaleValue(pRect->bottom);
}

}  // namespace zevirure

namespace zevirure {

DWORD CDPIHelper::ReadAdaptDpiSetting() {
  // Defaults to 1 when the config object cannot be created or the value cannot be read.
  DWORD dwValue = 1;
  if (zvbase::IZVCommonConfig* pConfig = ZVCreateCommonConfig()) {
    DWORD dwRead = 0;
    if (pConfig->ReadValue(L"defSoftMgrAdaptDpi", &dwRead, sizeof dwRead, nullptr)) dwValue = dwRead;
    ZVDestroyCommonConfig(pConfig);
  }
  return dwValue;
}

}  // namespace zevirure
