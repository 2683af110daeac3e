// A registry key handle over the layer's registry store. Every operation
// returns a Win32 error code (0 = success) unless its comment says otherwise;
// nothing throws. String data is WCHAR (4 bytes here): byte counts are
// characters * sizeof(WCHAR).
//
// One object owns one key handle (null when closed) and closes it when
// destroyed. An object is not thread-safe; the store itself is.
#pragma once

#include "win/registry.h"
#include "win/wintypes.h"

namespace ZVRegisterUtils {

class IZVRegistryHandle {
 public:
  // Slots in order.
  virtual LONG SetValue(LPCWSTR pszValueName, DWORD dwType, const void* pValue, ULONG nBytes) = 0;  // 0
  // 1: nValueLen in characters; -1 for a plain string means wcslen + 1, for a
  // multi-string it is refused with ERROR_INVALID_PARAMETER.
  virtual LONG SetValueText(LPCWSTR pszValue, LPCWSTR pszValueName, BOOL bMulti, int nValueLen) = 0;
  virtual LONG SetValueDWORD(DWORD dwValue, LPCWSTR pszValueName) = 0;                      // 2
  virtual LONG SetBinaryValue(LPCWSTR pszValueName, const void* pValue, ULONG nBytes) = 0;  // 3
  virtual LONG SetDWORDValue(LPCWSTR pszValueName, DWORD dwValue) = 0;                      // 4
  virtual LONG SetQWORDValue(LPCWSTR pszValueName, ULONGLONG qwValue) = 0;                  // 5
  virtual LONG SetStringValue(LPCWSTR pszValueName, LPCWSTR pszValue, DWORD dwType) = 0;    // 6
  // 7: zero-terminated strings, ending with an empty one.
  virtual LONG SetMultiStringValue(LPCWSTR pszValueName, LPCWSTR pszValue) = 0;
  virtual LONG QueryValue(LPCWSTR pszValueName, DWORD* pdwType, void* pData, ULONG* pnBytes) = 0;  // 8
  virtual LONG QueryValueData(void* pData, LPCWSTR pszValueName, ULONG* pnBytes) = 0;              // 9
  virtual LONG QueryValue4(void* pData, LPCWSTR pszValueName) = 0;  // 10: 4 bytes, any type
  // 11-15: ERROR_INVALID_DATA (13) when the value has another type.
  virtual LONG QueryBinaryValue(LPCWSTR pszValueName, void* pValue, ULONG* pnBytes) = 0;  // 11
  virtual LONG QueryDWORDValue(LPCWSTR pszValueName, DWORD& dwValue) = 0;                 // 12
  virtual LONG QueryQWORDValue(LPCWSTR pszValueName, ULONGLONG& qwValue) = 0;             // 13
  // 14: *pnChars in: buffer size in characters; out: characters of the value
  // including the terminator (also on ERROR_MORE_DATA). REG_SZ / REG_EXPAND_SZ.
  virtual LONG QueryStringValue(LPCWSTR pszValueName, LPWSTR pszValue, ULONG* pnChars) = 0;
  // 15: like 14 for REG_MULTI_SZ; *pnChars changes only on success.
  virtual LONG QueryMultiStringValue(LPCWSTR pszValueName, LPWSTR pszValue, ULONG* pnChars) = 0;
  virtual LONG GetKeySecurity(SECURITY_INFORMATION si, PSECURITY_DESCRIPTOR psd, LPDWORD pnBytes) = 0;  // 16
  virtual LONG SetKeySecurity(SECURITY_INFORMATION si, PSECURITY_DESCRIPTOR psd) = 0;                   // 17
  // 18: creates or opens the subkey, stores a REG_SZ in it, closes it.
  virtual LONG SetKeyValue(LPCWSTR pszKeyName, LPCWSTR pszValue, LPCWSTR pszValueName) = 0;
  // 19, 20: on success the old handle is closed and the new one kept.
  virtual LONG Create(HKEY hKeyParent, LPCWSTR pszKeyName, LPWSTR pszClass, DWORD dwOptions, REGSAM samDesired,
                      LPSECURITY_ATTRIBUTES lpSecAttr, LPDWORD lpdwDisposition) = 0;
  virtual LONG Open(HKEY hKeyParent, LPCWSTR pszKeyName, REGSAM samDesired) = 0;
  virtual LONG Close() = 0;            // 21: 0 when closed
  virtual LONG Flush() = 0;            // 22
  virtual HKEY Detach() = 0;           // 23: caller owns it
  virtual LONG Attach(HKEY hKey) = 0;  // 24: closes a held one
  virtual LONG EnumKey(DWORD iIndex, LPWSTR pszName, LPDWORD pnNameLength, FILETIME* pftLastWriteTime) = 0;  // 25
  // 26: signals hEvent when a value or key under this key changes through the store.
  virtual LONG NotifyChangeKeyValue(BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent, BOOL bAsync) = 0;
  virtual LONG EnumValue(DWORD iIndex, LPWSTR pszName, LPDWORD pnNameLength, LPDWORD pdwType, LPBYTE pData,
                         LPDWORD pnDataBytes) = 0;    // 27
  virtual LONG DeleteSubKey(LPCWSTR pszSubKey) = 0;   // 28: one level
  virtual LONG RecurseDeleteKey(LPCWSTR pszKey) = 0;  // 29
  virtual LONG DeleteValue(LPCWSTR pszValue) = 0;     // 30
  virtual LONG QueryInfoKey(LPWSTR pszClass, LPDWORD pcchClass, LPDWORD pcSubKeys, LPDWORD pcbMaxSubKeyLen,
                            LPDWORD pcbMaxClassLen, LPDWORD pcValues, LPDWORD pcbMaxValueNameLen,
                            LPDWORD pcbMaxValueLen, LPDWORD pcbSecurityDescriptor,
                            LPFILETIME pftLastWriteTime) = 0;  // 31
  virtual HKEY Handle() const = 0;                             // 32
  virtual ~IZVRegistryHandle() = default;                      // 33
};

class CZVRegistryHandle : public IZVRegistryHandle {
 public:
  CZVRegistryHandle() = default;
  explicit CZVRegistryHandle(HKEY hKey) : m_hKey(hKey) {}
  ~CZVRegistryHandle() override;
  CZVRegistryHandle(const CZVRegistryHandle&) = delete;
  CZVRegistryHandle& operator=(const CZVRegistryHandle&) = delete;

  // IZVRegistryHandle:
  LONG SetValue(LPCWSTR pszValueName, DWORD dwType, const void* pValue, ULONG nBytes) override;
  LONG SetValueText(LPCWSTR pszValue, LPCWSTR pszValueName, BOOL bMulti, int nValueLen) override;
  LONG SetValueDWORD(DWORD dwValue, LPCWSTR pszValueName) override;
  LONG SetBinaryValue(LPCWSTR pszValueName, const void* pValue, ULONG nBytes) override;
  LONG SetDWORDValue(LPCWSTR pszValueName, DWORD dwValue) override;
  LONG SetQWORDValue(LPCWSTR pszValueName, ULONGLONG qwValue) override;
  LONG SetStringValue(LPCWSTR pszValueName, LPCWSTR pszValue, DWORD dwType = REG_SZ) override;
  LONG SetMultiStringValue(LPCWSTR pszValueName, LPCWSTR pszValue) override;
  LONG QueryValue(LPCWSTR pszValueName, DWORD* pdwType, void* pData, ULONG* pnBytes) override;
  LONG QueryValueData(void* pData, LPCWSTR pszValueName, ULONG* pnBytes) override;
  LONG QueryValue4(void* pData, LPCWSTR pszValueName) override;
  LONG QueryBinaryValue(LPCWSTR pszValueName, void* pValue, ULONG* pnBytes) override;
  LONG QueryDWORDValue(LPCWSTR pszValueName, DWORD& dwValue) override;
  LONG QueryQWORDValue(LPCWSTR pszValueName, ULONGLONG& qwValue) override;
  LONG QueryStringValue(LPCWSTR pszValueName, LPWSTR pszValue, ULONG* pnChars) override;
  LONG QueryMultiStringValue(LPCWSTR pszValueName, LPWSTR pszValue, ULONG* pnChars) override;
  LONG GetKeySecurity(SECURITY_INFORMATION si, PSECURITY_DESCRIPTOR psd, LPDWORD pnBytes) override;
  LONG SetKeySecurity(SECURITY_INFORMATION si, PSECURITY_DESCRIPTOR psd) override;
  LONG SetKeyValue(LPCWSTR pszKeyName, LPCWSTR pszValue, LPCWSTR pszValueName) override;
  LONG Create(HKEY hKeyParent, LPCWSTR pszKeyName, LPWSTR pszClass = nullptr, DWORD dwOptions = REG_OPTION_NON_VOLATILE,
              REGSAM samDesired = KEY_READ | KEY_WRITE, LPSECURITY_ATTRIBUTES lpSecAttr = nullptr,
              LPDWORD lpdwDisposition = nullptr) override;
  LONG Open(HKEY hKeyParent, LPCWSTR pszKeyName, REGSAM samDesired = KEY_READ | KEY_WRITE) override;
  LONG Close() override;
  LONG Flush() override;
  HKEY Detach() override;
  LONG Attach(HKEY hKey) override;
  LONG EnumKey(DWORD iIndex, LPWSTR pszName, LPDWORD pnNameLength, FILETIME* pftLastWriteTime = nullptr) override;
  LONG NotifyChangeKeyValue(BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent, BOOL bAsync = TRUE) override;
  LONG EnumValue(DWORD iIndex, LPWSTR pszName, LPDWORD pnNameLength, LPDWORD pdwType, LPBYTE pData,
                 LPDWORD pnDataBytes) override;
  LONG DeleteSubKey(LPCWSTR pszSubKey) override;
  LONG RecurseDeleteKey(LPCWSTR pszKey) override;
  LONG DeleteValue(LPCWSTR pszValue) override;
  LONG QueryInfoKey(LPWSTR pszClass, LPDWORD pcchClass, LPDWORD pcSubKeys, LPDWORD pcbMaxSubKeyLen,
                    LPDWORD pcbMaxClassLen, LPDWORD pcValues, LPDWORD pcbMaxValueNameLen, LPDWORD pcbMaxValueLen,
                    LPDWORD pcbSecurityDescriptor, LPFILETIME pftLastWriteTime) override;
  HKEY Handle() const override { return m_hKey; }

 private:
  HKEY m_hKey = nullptr;
};

}  // namespace ZVRegisterUtils
