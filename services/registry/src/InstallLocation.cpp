/*
 * Reads the suite's registry values and builds file paths from the executable's directory.
 * ReadString is the shared reader. It opens the key with the flag from GetWow64Flag and copies a
 * value only when the value is non-empty and fits whole. The path helpers use '/' as separator.
 * Each function reports failure by returning FALSE or 0 rather than a partial result.
 */
#include "registry/InstallLocation.h"

#include <cwchar>
#include <string>

#include "registry/ZVRegistryHandle.h"
#include "win/kernel.h"

namespace ZVRegisterUtils {

namespace {

typedef BOOL (*PFN_IsWow64Process)(HANDLE, PBOOL);

// Fails rather than truncating: with cchBuffer 8, a 7-character value is copied with its
// terminator, while an 8-character one returns FALSE. An empty value also counts as failure.
BOOL ReadString(HKEY hRoot, LPCWSTR pszKey, LPCWSTR pszValue, LPWSTR pszBuffer, DWORD cchBuffer) {
  if (!pszBuffer || cchBuffer == 0) return FALSE;
  CZVRegistryHandle key;
  if (key.Open(hRoot, pszKey, KEY_QUERY_VALUE | GetWow64Flag()) != ERROR_SUCCESS) return FALSE;
  WCHAR szValue[MAX_PATH] = {};
  ULONG cch = MAX_PATH;
  if (key.QueryStringValue(pszValue, szValue, &cch) != ERROR_SUCCESS) return FALSE;
  szValue[MAX_PATH - 1] = 0;
  size_t len = wcslen(szValue);
  if (len == 0 || len >= cchBuffer) return FALSE;
  wmemcpy(pszBuffer, szValue, len + 1);
  return TRUE;
}

}  // namespace

DWORD GetWow64Flag() {
  HMODULE hKernel = GetModuleHandleW(L"kernel32");
  // The export is looked up at run time; when it is missing, or the call fails, no redirection
  // flag is added.
  auto pfn = hKernel ? P2WFromFarProc<PFN_IsWow64Process>(GetProcAddress(hKernel, "IsWow64Process")) : nullptr;
  BOOL bWow64 = FALSE;
  if (pfn && pfn(GetCurrentProcess(), &bWow64) && bWow64) return KEY_WOW64_32KEY;
  return 0;
}

BOOL GetSuiteInstallDir(LPWSTR pszBuffer, DWORD cchBuffer) {
  return ReadString(HKEY_LOCAL_MACHINE, kSuiteKey, L"InstallDir", pszBuffer, cchBuffer);
}

BOOL ReadRegStringByFullPath(LPCWSTR pszFullPath, LPWSTR pszBuffer, DWORD cchBuffer) {
  if (!pszFullPath) return FALSE;
  std::wstring path(pszFullPath);
  size_t first = path.find(L'\\');
  size_t last = path.rfind(L'\\');
  // At least two separators are needed: "HKEY_CURRENT_USER\Software\App\Name" gives root
  // HKEY_CURRENT_USER, key "Software\App" and value "Name", while a path with one separator has no
  // key part.
  if (first == std::wstring::npos || last == first) return FALSE;
  std::wstring root = path.substr(0, first);
  HKEY hRoot;
  if (root == L"HKEY_LOCAL_MACHINE")
    hRoot = HKEY_LOCAL_MACHINE;
  else if (root == L"HKEY_CURRENT_USER")
    hRoot = HKEY_CURRENT_USER;
  else
    return FALSE;
  std::wstring key = path.substr(first + 1, last - first - 1);
  std::wstring value = path.substr(last + 1);
  return ReadString(hRoot, key.c_str(), value.c_str(), pszBuffer, cchBuffer);
}

DWORD GetSupplyID() {
  CZVRegistryHandle key;
  if (key.Open(HKEY_LOCAL_MACHINE, kSuiteKey, KEY_QUERY_VALUE) != ERROR_SUCCESS) return 0;
  DWORD v = 0;
  if (key.QueryDWORDValue(L"SupplyID", v) != ERROR_SUCCESS) return 0;
  return v;
}

BOOL GetExeDirectory(LPWSTR pszBuffer, DWORD cchBuffer, BOOL bWithTrailingSeparator) {
  if (!pszBuffer || cchBuffer == 0) return FALSE;
  WCHAR szPath[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return FALSE;
  std::wstring path(szPath, n);
  size_t slash = path.rfind(L'/');
  if (slash == std::wstring::npos) return FALSE;
  // The root directory keeps its "/" even without the trailing separator.
  path.resize(bWithTrailingSeparator || slash == 0 ? slash + 1 : slash);
  if (path.size() >= cchBuffer) return FALSE;
  wmemcpy(pszBuffer, path.c_str(), path.size() + 1);
  return TRUE;
}

BOOL JoinPath(LPCWSTR pszDirectory, LPCWSTR pszFileName, LPWSTR pszOut) {
  if (!pszOut || !pszFileName) return FALSE;
  size_t fileLen = wcslen(pszFileName);
  if (fileLen == 0 || fileLen >= MAX_PATH) return FALSE;
  std::wstring dir;
  if (!pszDirectory || !*pszDirectory) {
    WCHAR szExe[MAX_PATH];
    if (!GetExeDirectory(szExe, MAX_PATH, TRUE)) return FALSE;
    dir = szExe;
  } else {
    dir = pszDirectory;
  }
  if (dir.back() != L'/') dir += L'/';
  // This check keeps the result, with its terminator, within MAX_PATH characters, so pszOut must
  // hold MAX_PATH characters.
  if (dir.size() + fileLen >= MAX_PATH) return FALSE;
  std::wstring out = dir + pszFileName;
  wmemcpy(pszOut, out.c_str(), out.size() + 1);
  return TRUE;
}

}  // namespace ZVRegisterUtils
