// Process-wide DPI scale. Layout values are written for 96 DPI; positions and
// sizes pass through ScaleValue (ceiling rule) when they are stored.
//
// One instance per process, created on first use; used on the UI thread.
#pragma once

#include "win/wintypes.h"

namespace zevirure {

class CDPIHelper {
 public:
  static CDPIHelper* GetInstance();

  // Windows version class (1..7, 9, 20, or 0 for unknown), computed once.
  static int GetWindowsVersionClass();

  // Start-up: declare awareness (only when the awareness switch is on).
  void DeclareDpiAware();
  // Start-up, after the adapt switch is set: pick the mode and measure.
  void DetectAndSetScale();
  void SetScale(int dpi);

  int ScaleValue(int v) const;
  void ScaleSize(SIZE* pSize) const;
  void ScalePoint(POINT* pPoint) const;
  void ScaleRect(RECT* pRect) const;
  int UnscaleValue(int v) const;
  void UnscaleRect(RECT* pRect) const;

  // The percentage the current mode scales with (100 in mode 0).
  int GetScale() const;
  int GetScaleX() const { return m_nScaleX; }
  int GetScaleY() const { return m_nScaleY; }
  int GetMode() const { return m_nMode; }
  void SetMode(int nMode) { m_nMode = nMode; }
  BOOL GetAdapt() const { return m_bAdapt; }
  void SetAdapt(BOOL bAdapt) { m_bAdapt = bAdapt; }
  BOOL GetAwareness() const { return m_bAwareness; }
  void SetAwareness(BOOL b) { m_bAwareness = b; }
  void SetScaleRect(BOOL b) { m_bScaleRect = b; }
  DWORD GetUIThreadId() const { return m_dwUIThreadId; }
  void SetUIThreadId(DWORD id) { m_dwUIThreadId = id; }
  // Frees the library that supplied the DPI functions (skin manager shutdown).
  void FreeDpiLibrary();

  // The suite setting "defSoftMgrAdaptDpi" (1 when it or the library is missing).
  static DWORD ReadAdaptDpiSetting();

  // Back to the defaults of a new helper. Tests only.
  void ResetForTesting();
  // Pretends to run on the given version class. Tests only.
  static void SetVersionClassForTesting(int nClass);
  // Which library declared awareness last: "user32", "Shcore" or empty. Tests only.
  const wchar_t* GetAwarenessSourceForTesting() const { return m_pszAwarenessSource; }

 private:
  CDPIHelper() = default;

  DWORD m_dwUIThreadId = 0;
  BOOL m_bAwareness = TRUE;
  int m_nScaleX = 100;
  int m_nScaleY = 100;
  int m_nMode = 0;
  HMODULE m_hDpiLib = nullptr;
  void* m_pfnSetProcessDPIAware = nullptr;
  void* m_pfnIsProcessDPIAware = nullptr;
  void* m_pfnSetProcessDpiAwareness = nullptr;
  void* m_pfnGetProcessDpiAwareness = nullptr;
  BOOL m_bScaleRect = TRUE;
  BOOL m_bAdapt = TRUE;
  const wchar_t* m_pszAwarenessSource = L"";
};

}  // namespace zevirure
