/*
 * Wraps one registry key handle, m_hKey, which is closed when the wrapper is destroyed. Open and
 * Create swap in a new key only after it opens, closing the old one, so a failed call leaves the
 * held key in place. Setters compute byte counts from character counts with kCharBytes. Typed
 * getters first ask CheckType for the stored type and fail with ERROR_INVALID_DATA on a mismatch,
 * before reading any data. The remaining methods pass m_hKey to the matching registry call and
 * return its status.
 */
#include "registry/ZVRegistryHandle.h"

#include <cwchar>

namespace ZVRegisterUtils {

namespace {
constexpr ULONG kCharBytes = sizeof(WCHAR);
// Names of subkeys met while deleting a tree.
constexpr DWORD kMaxSubKeyName = 256;

// Checks a value's type, read without its data, before a typed read: the
// query's own error, or ERROR_INVALID_DATA when the type is neither `a` nor `b`.
LONG CheckType(HKEY hKey, LPCWSTR pszValueName, DWORD a, DWORD b) {
  // With no data buffer the call only fills in the type and size, so a value of any length can be
  // checked.
  DWORD type = REG_NONE;
  DWORD cb = 0;
  LONG r = RegQueryValueExW(hKey, pszValueName, nullptr, &type, nullptr, &cb);
  if (r != ERROR_SUCCESS) return r;
  return type == a || type == b ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

// A REG_DWORD or REG_QWORD value; `value` is left alone on failure.
template <class T>
LONG QueryNumber(HKEY hKey, LPCWSTR pszValueName, DWORD dwType, T& value) {
  LONG r = CheckType(hKey, pszValueName, dwType, dwType);
  if (r != ERROR_SUCCESS) return r;
  // cb is exactly the width of T, so a type already matched as REG_DWORD or REG_QWORD is read as 4
  // or 8 bytes.
  DWORD cb = sizeof(T);
  T v = 0;
  r = RegQueryValueExW(hKey, pszValueName, nullptr, &dwType, reinterpret_cast<LPBYTE>(&v), &cb);
  if (r == ERROR_SUCCESS) value = v;
  return r;
}
}  // namespace

CZVRegistryHandle::~CZVRegistryHandle() { Close(); }

LONG CZVRegistryHandle::SetValue(LPCWSTR pszValueName, DWORD dwType, const void* pValue, ULONG nBytes) {
  return RegSetValueExW(m_hKey, pszValueName, 0, dwType, static_cast<const BYTE*>(pValue), nBytes);
}

LONG CZVRegistryHandle::SetValueText(LPCWSTR pszValue, LPCWSTR pszValueName, BOOL bMulti, int nValueLen) {
  if (!pszValue) return ERROR_INVALID_PARAMETER;
  // A length of -1 means the text is measured with its terminator: "ab" gives 3 characters, which
  // is 6 bytes. A multi-string cannot be measured this way because wcslen stops at its first inner
  // terminator.
  if (nValueLen == -1) {
    if (bMulti) return ERROR_INVALID_PARAMETER;
    nValueLen = static_cast<int>(wcslen(pszValue)) + 1;
  }
  // Any other negative length is rejected; a length that is given is counted in characters, not
  // bytes.
  if (nValueLen < 0) return ERROR_INVALID_PARAMETER;
  return RegSetValueExW(m_hKey, pszValueName, 0, bMulti ? REG_MULTI_SZ : REG_SZ,
                        reinterpret_cast<const BYTE*>(pszValue), static_cast<DWORD>(nValueLen) * kCharBytes);
}

LONG CZVRegistryHandle::SetValueDWORD(DWORD dwValue, LPCWSTR pszValueName) {
  // Same as SetDWORDValue, with the arguments in the other order.
  return SetDWORDValue(pszValueName, dwValue);
}

LONG CZVRegistryHandle::SetBinaryValue(LPCWSTR pszValueName, const void* pValue, ULONG nBytes) {
  return RegSetValueExW(m_hKey, pszValueName, 0, REG_BINARY, static_cast<const BYTE*>(pValue), nBytes);
}

LONG CZVRegistryHandle::SetDWORDValue(LPCWSTR pszValueName, DWORD dwValue) {
  return RegSetValueExW(m_hKey, pszValueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof(DWORD));
}

LONG CZVRegistryHandle::SetQWORDValue(LPCWSTR pszValueName, ULONGLONG qwValue) {
  return RegSetValueExW(m_hKey, pszValueName, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&qwValue), sizeof(ULONGLONG));
}

LONG CZVRegistryHandle::SetStringValue(LPCWSTR pszValueName, LPCWSTR pszValue, DWORD dwType) {
  if (!pszValue) return ERROR_INVALID_PARAMETER;
  return RegSetValueExW(m_hKey, pszValueName, 0, dwType, reinterpret_cast<const BYTE*>(pszValue),
                        static_cast<DWORD>(wcslen(pszValue) + 1) * kCharBytes);
}

LONG CZVRegistryHandle::SetMultiStringValue(LPCWSTR pszValueName, LPCWSTR pszValue) {
  if (!pszValue) return ERROR_INVALID_PARAMETER;
  // Length of the list: every string with its terminator, then the empty one.
  size_t n = 0;
  // For "a\0bc\0\0" the lengths 1, 2 and 0 give n = 2, 5 and 6, so 12 bytes are stored.
  for (;;) {
    size_t len = wcslen(pszValue + n);
    n += len + 1;
    if (len == 0) break;
  }
  return RegSetValueExW(m_hKey, pszValueName, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(pszValue),
                        static_cast<DWORD>(n) * kCharBytes);
}

LONG CZVRegistryHandle::QueryValue(LPCWSTR pszValueName, DWORD* pdwType, void* pData, ULONG* pnBytes) {
  return RegQueryValueExW(m_hKey, pszValueName, nullptr, pdwType, static_cast<LPBYTE>(pData), pnBytes);
}

LONG CZVRegistryHandle::QueryValueData(void* pData, LPCWSTR pszValueName, ULONG* pnBytes) {
  return RegQueryValueExW(m_hKey, pszValueName, nullptr, nullptr, static_cast<LPBYTE>(pData), pnBytes);
}

LONG CZVRegistryHandle::QueryValue4(void* pData, LPCWSTR pszValueName) {
  // Reads at most four bytes with no type check, so pData must hold a DWORD.
  DWORD cb = sizeof(DWORD);
  return RegQueryValueExW(m_hKey, pszValueName, nullptr, nullptr, static_cast<LPBYTE>(pData), &cb);
}

LONG CZVRegistryHandle::QueryBinaryValue(LPCWSTR pszValueName, void* pValue, ULONG* pnBytes) {
  LONG r = CheckType(m_hKey, pszValueName, REG_BINARY, REG_BINARY);
  if (r != ERROR_SUCCESS) return r;
  DWORD type = REG_BINARY;
  return RegQueryValueExW(m_hKey, pszValueName, nullptr, &type, static_cast<LPBYTE>(pValue), pnBytes);
}

LONG CZVRegistryHandle::QueryDWORDValue(LPCWSTR pszValueName, DWORD& dwValue) {
  return QueryNumber(m_hKey, pszValueName, REG_DWORD, dwValue);
}

LONG CZVRegistryHandle::QueryQWORDValue(LPCWSTR pszValueName, ULONGLONG& qwValue) {
  return QueryNumber(m_hKey, pszValueName, REG_QWORD, qwValue);
}

LONG CZVRegistryHandle::QueryStringValue(LPCWSTR pszValueName, LPWSTR pszValue, ULONG* pnChars) {
  if (!pnChars) return ERROR_INVALID_PARAMETER;
  DWORD type = REG_NONE;
  LONG r = CheckType(m_hKey, pszValueName, REG_SZ, REG_EXPAND_SZ);
  if (r != ERROR_SUCCESS) return r;
  // *pnChars goes in as the buffer size in characters and comes back as the byte count the call
  // reported, divided by two. This happens on failure too, and with ERROR_MORE_DATA that count is
  // the size needed. The stored text is not forced to end in a terminator, so callers terminate
  // the buffer themselves.
  DWORD cb = *pnChars * kCharBytes;
  r = RegQueryValueExW(m_hKey, pszValueName, nullptr, &type, reinterpret_cast<LPBYTE>(pszValue), &cb);
  *pnChars = cb / kCharBytes;
  return r;
}

LONG CZVRegistryHandle::QueryMultiStringValue(LPCWSTR pszValueName, LPWSTR pszValue, ULONG* pnChars) {
  if (!pnChars) return ERROR_INVALID_PARAMETER;
  DWORD type = REG_NONE;
  LONG r = CheckType(m_hKey, pszValueName, REG_MULTI_SZ, REG_MULTI_SZ);
  if (r != ERROR_SUCCESS) return r;
  DWORD cb = *pnChars * kCharBytes;
  r = RegQueryValueExW(m_hKey, pszValueName, nullptr, &type, reinterpret_cast<LPBYTE>(pszValue), &cb);
  // Unlike the single-string read, this updates the count only on success.
  if (r == ERROR_SUCCESS) *pnChars = cb / kCharBytes;
  return r;
}

LONG CZVRegistryHandle::GetKeySecurity(SECURITY_INFORMATION si, PSECURITY_DESCRIPTOR psd, LPDWORD pnBytes) {
  return RegGetKeySecurity(m_hKey, si, psd, pnBytes);
}

LONG CZVRegistryHandle::SetKeySecurity(SECURITY_INFORMATION si, PSECURITY_DESCRIPTOR psd) {
  return RegSetKeySecurity(m_hKey, si, psd);
}

LONG CZVRegistryHandle::SetKeyValue(LPCWSTR pszKeyName, LPCWSTR pszValue, LPCWSTR pszValueName) {
  CZVRegistryHandle key;
  LONG r =
      key.Create(m_hKey, pszKeyName, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE);
  if (r != ERROR_SUCCESS) return r;
  r = key.SetStringValue(pszValueName, pszValue, REG_SZ);
  LONG rc = key.Close();
  // A failed write is reported ahead of the close status; the close result is returned only when
  // the write succeeded.
  return r != ERROR_SUCCESS ? r : rc;
}

LONG CZVRegistryHandle::Create(HKEY hKeyParent, LPCWSTR pszKeyName, LPWSTR pszClass, DWORD dwOptions, REGSAM samDesired,
                               LPSECURITY_ATTRIBUTES lpSecAttr, LPDWORD lpdwDisposition) {
  HKEY hKey = nullptr;
  DWORD disposition = 0;
  LONG r = RegCreateKeyExW(hKeyParent, pszKeyName, 0, pszClass, dwOptions, samDesired, lpSecAttr, &hKey, &disposition);
  // The disposition is written even on failure, and stays 0 unless the call set it.
  if (lpdwDisposition) *lpdwDisposition = disposition;
  if (r == ERROR_SUCCESS) {
    // The old key is closed only after the new one opened. Its close status becomes the return
    // value, even though the new key is then held.
    r = Close();
    m_hKey = hKey;
  }
  return r;
}

LONG CZVRegistryHandle::Open(HKEY hKeyParent, LPCWSTR pszKeyName, REGSAM samDesired) {
  HKEY hKey = nullptr;
  LONG r = RegOpenKeyExW(hKeyParent, pszKeyName, 0, samDesired, &hKey);
  if (r == ERROR_SUCCESS) {
    // As in Create, a failure leaves the old key held, and success returns the old key's close
    // status.
    r = Close();
    m_hKey = hKey;
  }
  return r;
}

LONG CZVRegistryHandle::Close() {
  // Holding no key counts as success. The member is cleared even when RegCloseKey fails, so a
  // second Close never repeats the call.
  if (!m_hKey) return ERROR_SUCCESS;
  LONG r = RegCloseKey(m_hKey);
  m_hKey = nullptr;
  return r;
}

LONG CZVRegistryHandle::Flush() { return RegFlushKey(m_hKey); }

HKEY CZVRegistryHandle::Detach() {
  // Ownership passes to the caller, and the destructor will no longer close the key.
  HKEY h = m_hKey;
  m_hKey = nullptr;
  return h;
}

LONG CZVRegistryHandle::Attach(HKEY hKey) {
  // A handle already held would leak otherwise.
  if (m_hKey && m_hKey != hKey) Close();
  // Attaching the handle already held keeps it open and owned once.
  m_hKey = hKey;
  return ERROR_SUCCESS;
}

LONG CZVRegistryHandle::EnumKey(DWORD iIndex, LPWSTR pszName, LPDWORD pnNameLength, FILETIME* pftLastWriteTime) {
  FILETIME ft;
  // A local time is used when the caller passes null.
  return RegEnumKeyExW(m_hKey, iIndex, pszName, pnNameLength, nullptr, nullptr, nullptr,
                       pftLastWriteTime ? pftLastWriteTime : &ft);
}

LONG CZVRegistryHandle::NotifyChangeKeyValue(BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent, BOOL bAsync) {
  return RegNotifyChangeKeyValue(m_hKey, bWatchSubtree, dwNotifyFilter, hEvent, bAsync);
}

LONG CZVRegistryHandle::EnumValue(DWORD iIndex, LPWSTR pszName, LPDWORD pnNameLength, LPDWORD pdwType, LPBYTE pData,
                                  LPDWORD pnDataBytes) {
  return RegEnumValueW(m_hKey, iIndex, pszName, pnNameLength, nullptr, pdwType, pData, pnDataBytes);
}

LONG CZVRegistryHandle::DeleteSubKey(LPCWSTR pszSubKey) { return RegDeleteKeyW(m_hKey, pszSubKey); }

LONG CZVRegistryHandle::RecurseDeleteKey(LPCWSTR pszKey) {
  CZVRegistryHandle key;
  LONG r = key.Open(m_hKey, pszKey, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE);
  if (r != ERROR_SUCCESS) return r;
  WCHAR szName[kMaxSubKeyName];
  for (;;) {
    DWORD cch = kMaxSubKeyName;
    // Index 0 is asked for each time because deleting a subkey moves the rest down. The loop ends
    // at the first failed enumeration, normally once no subkeys remain; a name that does not fit
    // kMaxSubKeyName also ends it.
    if (key.EnumKey(0, szName, &cch, nullptr) != ERROR_SUCCESS) break;
    // A subkey that cannot be deleted would come back first forever.
    r = key.RecurseDeleteKey(szName);
    if (r != ERROR_SUCCESS) return r;
  }
  // The child handle is closed before the parent deletes the key itself.
  key.Close();
  return DeleteSubKey(pszKey);
}

LONG CZVRegistryHandle::DeleteValue(LPCWSTR pszValue) { return RegDeleteValueW(m_hKey, pszValue); }

LONG CZVRegistryHandle::QueryInfoKey(LPWSTR pszClass, LPDWORD pcchClass, LPDWORD pcSubKeys, LPDWORD pcbMaxSubKeyLen,
                                     LPDWORD pcbMaxClassLen, LPDWORD pcValues, LPDWORD pcbMaxValueNameLen,
                                     LPDWORD pcbMaxValueLen, LPDWORD pcbSecurityDescriptor,
                                     LPFILETIME pftLastWriteTime) {
  return RegQueryInfoKeyW(m_hKey, pszClass, pcchClass, nullptr, pcSubKeys, pcbMaxSubKeyLen, pcbMaxClassLen, pcValues,
                          pcbMaxValueNameLen, pcbMaxValueLen, pcbSecurityDescriptor, pftLastWriteTime);
}

}  // namespace ZVRegisterUtils
