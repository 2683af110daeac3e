// Registry: a persistent hierarchical store of typed values with the Win32
// calls, value types and error codes.
//
// Storage: one text file per root key ("HKEY_CURRENT_USER.reg", ...) in
// $P2W_REGISTRY_DIR, else $XDG_CONFIG_HOME/pdf2word/registry, else
// ~/.config/pdf2word/registry (the directory is read when the store is first
// used and again after P2WRegistryResetForTesting). Every change is saved at
// once: written to a temporary file, fsync'ed and renamed over the old file,
// under an flock on "<dir>/.lock" so that processes do not lose each other's
// changes: a change always starts from the file's current content. A root
// whose file changed on disk (another process saved) is re-read before the
// next call reads it.
//
// Strings: string data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) is an array of
// WCHAR, and WCHAR is 4 bytes on this platform, so byte counts are
// characters * sizeof(WCHAR). Names of keys and values compare without regard
// to case and keep the case they were created with.
//
// Handles: HKEYs returned here are valid in every thread until RegCloseKey.
// A handle names its key by path; once the key is deleted, calls through it
// return ERROR_KEY_DELETED. All calls are safe from any thread.
#pragma once

#include <string>

#include "win/kernel.h"
#include "win/wintypes.h"

typedef LONG LSTATUS;
typedef DWORD REGSAM;
typedef DWORD ACCESS_MASK;
typedef DWORD SECURITY_INFORMATION;
typedef void* PSECURITY_DESCRIPTOR;
typedef HKEY* PHKEY;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define WRITE_OWNER 0x00080000u
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x00020019u
#define KEY_EXECUTE KEY_READ
#define KEY_WRITE 0x00020006u
#define KEY_ALL_ACCESS 0x000F003Fu

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

#define REG_OPTION_RESERVED 0x0u
#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_OPTION_VOLATILE 0x1u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#define REG_NOTIFY_CHANGE_NAME 0x1u
#define REG_NOTIFY_CHANGE_ATTRIBUTES 0x2u
#define REG_NOTIFY_CHANGE_LAST_SET 0x4u
#define REG_NOTIFY_CHANGE_SECURITY 0x8u

#define RRF_RT_REG_NONE 0x00000001u
#define RRF_RT_REG_SZ 0x00000002u
#define RRF_RT_REG_EXPAND_SZ 0x00000004u
#define RRF_RT_REG_BINARY 0x00000008u
#define RRF_RT_REG_DWORD 0x00000010u
#define RRF_RT_REG_MULTI_SZ 0x00000020u
#define RRF_RT_REG_QWORD 0x00000040u
#define RRF_RT_DWORD (RRF_RT_REG_BINARY | RRF_RT_REG_DWORD)
#define RRF_RT_QWORD (RRF_RT_REG_BINARY | RRF_RT_REG_QWORD)
#define RRF_RT_ANY 0x0000FFFFu
#define RRF_NOEXPAND 0x10000000u
#define RRF_ZEROONFAILURE 0x20000000u

#define OWNER_SECURITY_INFORMATION 0x1u
#define GROUP_SECURITY_INFORMATION 0x2u
#define DACL_SECURITY_INFORMATION 0x4u
#define SACL_SECURITY_INFORMATION 0x8u

#define ERROR_BAD_NETPATH 53L
#define ERROR_NOACCESS 998L
#define ERROR_UNSUPPORTED_TYPE 1630L
#define ERROR_INVALID_SECURITY_DESCR 1338L

// Longest key name component and value name, in characters.
#define P2W_REG_MAX_KEY_NAME 255
// Deepest key below a root, in path components; creating a deeper one fails
// with ERROR_FILENAME_EXCED_RANGE, and a deeper key in a stored file is skipped.
#define P2W_REG_MAX_KEY_DEPTH 512
#define P2W_REG_MAX_VALUE_NAME 16383

// Opens an existing key. lpSubKey null or empty opens another handle to hKey.
// ERROR_FILE_NOT_FOUND when missing; a component over 255 characters gives
// ERROR_INVALID_PARAMETER; a leading or doubled backslash ERROR_BAD_PATHNAME.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Opens or creates (with every missing parent) a key; reports which in
// *lpdwDisposition. Creating needs KEY_CREATE_SUB_KEY on hKey.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
LSTATUS RegCloseKey(HKEY hKey);
LSTATUS RegOpenCurrentUser(REGSAM samDesired, PHKEY phkResult);
// Only the local machine (null or empty name); others ERROR_BAD_NETPATH.
LSTATUS RegConnectRegistryW(LPCWSTR lpMachineName, HKEY hKey, PHKEY phkResult);

// lpData null: *lpcbData receives the size. Too small: ERROR_MORE_DATA with
// the size needed in *lpcbData (and the type). Missing: ERROR_FILE_NOT_FOUND.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
// Reads a value of an optional subkey with type filtering (RRF_RT_*);
// strings come back terminated, REG_EXPAND_SZ expanded unless RRF_NOEXPAND.
LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                     LPDWORD pcbData);
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some).
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved);
// Deletes a key and everything below it; lpSubKey null: everything below hKey.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);

// Subkeys enumerate in case-insensitive name order, values in creation order.
// *lpcchName: buffer size in, characters without terminator out.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, LPFILETIME lpftLastWriteTime);
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         LPFILETIME lpftLastWriteTime);
// Changes are saved as they happen; flushing only checks the handle.
LSTATUS RegFlushKey(HKEY hKey);

// A self-relative security descriptor is kept per key (absolute ones are
// stored in self-relative form). Keys without one report a minimal
// descriptor without owner, group or lists. The store keeps the descriptor
// but enforces nothing from it.
LSTATUS RegGetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation, PSECURITY_DESCRIPTOR pSecurityDescriptor,
                          LPDWORD lpcbSecurityDescriptor);
LSTATUS RegSetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                          PSECURITY_DESCRIPTOR pSecurityDescriptor);

// Signals hEvent once (then the registration ends) when a change made through
// this process's store touches the key (or, with bWatchSubtree, a key below
// it) and matches dwNotifyFilter. Closing the key handle also signals it.
// Synchronous form (fAsynchronous FALSE): blocks until such a change.
LSTATUS RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent, BOOL fAsynchronous);

// Drops every in-memory state and handle so that the next call reads the
// store directory (and P2W_REGISTRY_DIR) afresh. Never called by product code.
void P2WRegistryResetForTesting();
// Makes the next save of this process stop after writing the temporary file
// and end the process with _exit(3) before renaming, as a crash would.
void P2WRegistryCrashBeforeRenameForTesting();
// The folder the store would use now (P2W_REGISTRY_DIR, $XDG_CONFIG_HOME,
// the home folder, else a private folder under /tmp). Never called by product code.
std::string P2WRegistryDirectoryForTesting();
