// Where the suite lives: its install directory and identifiers in the
// registry (HKEY_LOCAL_MACHINE "SOFTWARE\Korvane\Lumadex"), the executable's
// directory and the joining of a directory and a file name. Paths use "/";
// buffers follow the 260-character limit. Any thread may call.
#pragma once

#include "win/wintypes.h"

namespace ZVRegisterUtils {

constexpr const wchar_t* kSuiteKey = L"SOFTWARE\\Korvane\\Lumadex";
constexpr const wchar_t* kSuiteInstallDirPath = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane\\Lumadex\\InstallDir";

// KEY_WOW64_32KEY when IsWow64Process (looked up by name in "kernel32") says
// this is a 32-bit process on a 64-bit system, else 0.
DWORD GetWow64Flag();

// The suite's install directory ("InstallDir"), read into 260 characters with
// the last one forced to 0, then copied to pszBuffer (cchBuffer characters).
// 0 on failure, and the buffer is left unchanged.
BOOL GetSuiteInstallDir(LPWSTR pszBuffer, DWORD cchBuffer);

// A string value named by its full path, "HKEY_LOCAL_MACHINE\Key\Sub\Value"
// (roots "HKEY_CURRENT_USER" and "HKEY_LOCAL_MACHINE"); key and value name
// split at the last "\". Same reading rules as GetSuiteInstallDir.
BOOL ReadRegStringByFullPath(LPCWSTR pszFullPath, LPWSTR pszBuffer, DWORD cchBuffer);

// DWORD "SupplyID" under the suite key (no WOW64 flag); 0 when absent.
DWORD GetSupplyID();

// The executable's path (/proc/self/exe) cut at its last "/", with or without
// that separator. 0 on failure (buffer too small, no path).
BOOL GetExeDirectory(LPWSTR pszBuffer, DWORD cchBuffer, BOOL bWithTrailingSeparator);

// pszOut (260 characters) = directory + "/" (unless it ends so) + file name.
// An empty or null directory means the executable's directory. Fails for an
// empty file name or one of 260 characters or more, and when the result would
// reach 260 characters; pszOut is then unchanged.
BOOL JoinPath(LPCWSTR pszDirectory, LPCWSTR pszFileName, LPWSTR pszOut);

}  // namespace ZVRegisterUtils
