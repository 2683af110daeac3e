/*
 * Tests the file-backed registry from win/registry.h, which keeps each root, such as
 * HKEY_CURRENT_USER, in its own .reg file inside the folder named by P2W_REGISTRY_DIR. The
 * Registry fixture points that variable at a fresh temporary folder and calls
 * P2WRegistryResetForTesting before and after each test, so no in-memory state carries over. Tests
 * also reset mid-way to force a reload from disk and check what was saved. The cases cover value
 * types, the query size protocol, enumeration order, access rights, deletion, name and depth
 * limits, change notifications, crashed and failing saves, concurrent writers, key security, and
 * damaged or unreadable files. Work that must not disturb this process, such as crashing or
 * running out of descriptors, happens in forked children.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "win/registry.h"

namespace fs = std::filesystem;

namespace {

// Copies n raw bytes, so the memory of any object can be compared with what the registry returns.
std::vector<BYTE> Bytes(const void* p, size_t n) {
  const BYTE* b = static_cast<const BYTE*>(p);
  return std::vector<BYTE>(b, b + n);
}

// The size counts characters times sizeof(wchar_t). For example, L"a\0b c\0\0" built with length 7
// gives 7 * sizeof(wchar_t) bytes.
std::vector<BYTE> WideBytes(const std::wstring& s) {  // includes every character given, terminators too
  return Bytes(s.data(), s.size() * sizeof(wchar_t));
}

class Registry : public ::testing::Test {
 protected:
  // The reset comes after the variable is set, so the registry starts from the new folder and not
  // from a previous test's state.
  void SetUp() override {
    char tmpl[] = "/tmp/p2w-registry-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("P2W_REGISTRY_DIR", dir_.c_str(), 1);
    P2WRegistryResetForTesting();
  }
  // Resetting first leaves nothing in memory that points into the folder about to be removed.
  void TearDown() override {
    P2WRegistryResetForTesting();
    unsetenv("P2W_REGISTRY_DIR");
    fs::remove_all(dir_);
  }

  // A failure is reported but the function still returns, so callers that need the key check it
  // against nullptr.
  HKEY Create(HKEY parent, const wchar_t* sub, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY h = nullptr;
    DWORD disp = 0;
    EXPECT_EQ(RegCreateKeyExW(parent, sub, 0, nullptr, 0, sam, nullptr, &h, &disp), ERROR_SUCCESS);
    return h;
  }

  // Two calls: a null data pointer asks only for the size in cb, then a buffer of exactly that
  // size is filled. A zero-byte value yields an empty vector.
  std::vector<BYTE> Query(HKEY h, const wchar_t* name, DWORD* type = nullptr) {
    DWORD cb = 0;
    DWORD t = 0;
    EXPECT_EQ(RegQueryValueExW(h, name, nullptr, &t, nullptr, &cb), ERROR_SUCCESS);
    std::vector<BYTE> data(cb);
    EXPECT_EQ(RegQueryValueExW(h, name, nullptr, &t, data.data(), &cb), ERROR_SUCCESS);
    if (type) *type = t;
    return data;
  }

  std::string dir_;
};

TEST_F(Registry, ValuesOfEveryTypeSurviveReopen) {
  DWORD dw = 0xDEADBEEF;
  ULONGLONG qw = 0x0123456789ABCDEFull;
  // A blob holding every byte value from 0 to 255 shows that no byte is escaped away or misread.
  std::vector<BYTE> allBytes(256);
  for (int i = 0; i < 256; ++i) allBytes[static_cast<size_t>(i)] = static_cast<BYTE>(i);
  struct Case {
    const char* name;
    std::wstring valueName;
    DWORD type;
    std::vector<BYTE> data;
  } cases[] = {
      {"REG_NONE empty", L"none", REG_NONE, {}},
      {"REG_SZ with spaces, backslash, CJK", L"InstallDir", REG_SZ,
       WideBytes(std::wstring(L"/opt/\u4E2D\u6587 dir\\x") + L'\0')},
      {"REG_EXPAND_SZ", L"expand", REG_EXPAND_SZ, WideBytes(std::wstring(L"%HOME%/x") + L'\0')},
      {"REG_BINARY every byte", L"blob", REG_BINARY, allBytes},
      {"REG_DWORD", L"SupplyID", REG_DWORD, Bytes(&dw, 4)},
      {"REG_MULTI_SZ", L"multi", REG_MULTI_SZ, WideBytes(std::wstring(L"a\0b c\0\0", 7))},
      {"REG_QWORD", L"qword", REG_QWORD, Bytes(&qw, 8)},
      {"string with a partial character", L"odd", REG_SZ, {0x41, 0x00, 0x00}},
      {"unknown type", L"custom", 0x1234, {1, 2, 3}},
      {"name with space, newline and CJK", L"a b\n\u4E2D\\", REG_DWORD, Bytes(&dw, 4)},
      {"default value", L"", REG_SZ, WideBytes(std::wstring(L"default") + L'\0')},
  };
  // The reopen below spells this path with different letter case.
  HKEY h = Create(HKEY_CURRENT_USER, L"Software\\Korvane\\Lumadex\\Settings");
  ASSERT_NE(h, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RegSetValueExW(h, c.valueName.c_str(), 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
  }
  ASSERT_EQ(RegCloseKey(h), ERROR_SUCCESS);

  P2WRegistryResetForTesting();  // forget everything in memory: what follows comes from disk
  // The case differs from the create path, so a match shows that key names compare without regard
  // to case, even after a reload.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\korvane\\LUMADEX\\Settings", 0, KEY_READ, &h), ERROR_SUCCESS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD type = 0;
    // Each value must come back byte for byte: odd sizes such as the three-byte REG_SZ, the
    // unknown type 0x1234 and the empty default name included.
    EXPECT_EQ(Query(h, c.valueName.c_str(), &type), c.data);
    EXPECT_EQ(type, c.type);
  }
  RegCloseKey(h);
  // No temporary file may remain once the saves have succeeded.
  for (const auto& e : fs::directory_iterator(dir_)) {
    std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;  // no temporary file is left behind
  }
  EXPECT_TRUE(fs::exists(dir_ + "/HKEY_CURRENT_USER.reg"));
  // Only HKEY_CURRENT_USER was written, so no file exists for any other root.
  EXPECT_FALSE(fs::exists(dir_ + "/HKEY_LOCAL_MACHINE.reg"));  // roots are separate
}

TEST_F(Registry, QueryFollowsTheSizeProtocol) {
  HKEY h = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvane\\Lumadex");
  std::wstring dir = L"/opt/lumadex";
  ASSERT_EQ(RegSetValueExW(h, L"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                           static_cast<DWORD>((dir.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  // The needed size includes the terminator: for "/opt/lumadex" it is (12 + 1) * sizeof(wchar_t).
  const DWORD need = static_cast<DWORD>((dir.size() + 1) * sizeof(wchar_t));
  DWORD type = 0, cb = 0;
  // A null data pointer with a size pointer returns the size and type without copying anything.
  EXPECT_EQ(RegQueryValueExW(h, L"InstallDir", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, need);
  EXPECT_EQ(type, REG_SZ);
  wchar_t small[4];
  // Four wide characters are too few, so the call returns ERROR_MORE_DATA but still sets cb to the
  // full size and fills in the type.
  cb = sizeof small;
  type = 0;
  EXPECT_EQ(RegQueryValueExW(h, L"InstallDir", nullptr, &type, reinterpret_cast<BYTE*>(small), &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cb, need);
  EXPECT_EQ(type, REG_SZ);
  wchar_t buf[MAX_PATH];
  cb = sizeof buf;
  // The lower-case value name finds the same value.
  EXPECT_EQ(RegQueryValueExW(h, L"installdir", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, need);
  EXPECT_STREQ(buf, dir.c_str());
  EXPECT_EQ(RegQueryValueExW(h, L"Missing", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);
  // A data buffer given without a size pointer is refused.
  EXPECT_EQ(RegQueryValueExW(h, L"InstallDir", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), nullptr),
            ERROR_INVALID_PARAMETER);

  // RegGetValueW terminates strings and filters types.
  std::wstring unterminated = L"abc";
  // The value is stored without a terminator, exactly three characters.
  ASSERT_EQ(RegSetValueExW(h, L"raw", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated.data()),
                           static_cast<DWORD>(unterminated.size() * sizeof(wchar_t))),
            ERROR_SUCCESS);
  cb = sizeof buf;
  // RegGetValueW takes a root plus a subkey path and adds the missing terminator, so cb comes back
  // as four characters: three plus the NUL.
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvane\\Lumadex", L"raw", RRF_RT_REG_SZ, &type, buf, &cb),
            ERROR_SUCCESS);
  EXPECT_EQ(cb, 4 * sizeof(wchar_t));
  EXPECT_STREQ(buf, L"abc");
  DWORD dw = 0;
  cb = sizeof dw;
  // The REG_DWORD filter rejects a REG_SZ value with ERROR_UNSUPPORTED_TYPE.
  EXPECT_EQ(RegGetValueW(h, nullptr, L"raw", RRF_RT_REG_DWORD, nullptr, &dw, &cb), ERROR_UNSUPPORTED_TYPE);
  setenv("P2W_REG_TEST_EXPAND", "/x", 1);
  std::wstring ex = std::wstring(L"%P2W_REG_TEST_EXPAND%/y") + L'\0';
  RegSetValueExW(h, L"ex", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(ex.data()),
                 static_cast<DWORD>(ex.size() * sizeof(wchar_t)));
  cb = sizeof buf;
  EXPECT_EQ(RegGetValueW(h, nullptr, L"ex", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, &type, buf, &cb),
            ERROR_INVALID_PARAMETER);  // expansion requested but REG_EXPAND_SZ allowed: ambiguous, as documented
  cb = sizeof buf;
  // RRF_RT_ANY does not allow REG_EXPAND_SZ through unexpanded. The variable expands to /x, giving
  // "/x/y", and the type is reported as REG_SZ.
  EXPECT_EQ(RegGetValueW(h, nullptr, L"ex", RRF_RT_ANY, &type, buf, &cb), ERROR_SUCCESS);
  EXPECT_STREQ(buf, L"/x/y");
  EXPECT_EQ(type, REG_SZ);
  RegCloseKey(h);
}

// Subkeys enumerate in alphabetical order regardless of case, while values come back in the order
// they were set, as the expected vectors show.
TEST_F(Registry, EnumerationAndKeyInformation) {
  HKEY h = Create(HKEY_CURRENT_USER, L"Software\\Enum");
  for (const wchar_t* sub : {L"beta", L"Alpha", L"gamma"}) RegCloseKey(Create(h, sub));
  for (const wchar_t* name : {L"z", L"longest-name", L"a"}) {
    DWORD v = 1;
    RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
  }
  std::vector<std::wstring> keys;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD cch = 256;
    LSTATUS st = RegEnumKeyExW(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(st, ERROR_SUCCESS);
    // cch comes back as the name length without the terminator.
    EXPECT_EQ(cch, std::wcslen(name));
    keys.push_back(name);
  }
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"Alpha", L"beta", L"gamma"}));
  std::vector<std::wstring> values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[64];
    DWORD cch = 64, type = 0, data = 0, cb = sizeof data;
    LSTATUS st = RegEnumValueW(h, i, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(&data), &cb);
    if (st == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(st, ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(data, 1u);
    values.push_back(name);
  }
  EXPECT_EQ(values, (std::vector<std::wstring>{L"z", L"longest-name", L"a"}));

  wchar_t tiny[3];
  DWORD cch = 3;
  // A three-character buffer cannot hold key 0, "Alpha", or value 1, "longest-name", with a
  // terminator, so both calls report ERROR_MORE_DATA.
  EXPECT_EQ(RegEnumKeyExW(h, 0, tiny, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = 3;
  EXPECT_EQ(RegEnumValueW(h, 1, tiny, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  DWORD subKeys = 0, maxSub = 0, nValues = 0, maxName = 0, maxData = 0;
  EXPECT_EQ(RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &nValues, &maxName, &maxData,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 3u);
  // Lengths exclude the terminator: maxSub 5 is the length of "Alpha" and "gamma", maxName 12 is
  // "longest-name", and maxData 4 is one DWORD.
  EXPECT_EQ(maxSub, 5u);
  EXPECT_EQ(nValues, 3u);
  EXPECT_EQ(maxName, 12u);
  EXPECT_EQ(maxData, 4u);
  RegCloseKey(h);
}

TEST_F(Registry, CreateOpenAccessAndDeleteRules) {
  HKEY h = nullptr;
  DWORD disp = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\A\\B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  RegCloseKey(h);
  // Different case and a trailing backslash still reach the same key, reported as
  // REG_OPENED_EXISTING_KEY.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"software\\a\\b\\", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
  RegCloseKey(h);

  HKEY readOnly = nullptr;
  // KEY_WOW64_32KEY is accepted alongside KEY_READ. The handle grants reading only.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\A", 0, KEY_READ | KEY_WOW64_32KEY, &readOnly), ERROR_SUCCESS);
  DWORD v = 5;
  EXPECT_EQ(RegSetValueExW(readOnly, L"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExW(readOnly, L"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, &disp), ERROR_ACCESS_DENIED);
  // Through a read-only parent, opening an existing subkey for KEY_READ succeeds, but creating a
  // new subkey does not.
  EXPECT_EQ(RegCreateKeyExW(readOnly, L"B", 0, nullptr, 0, KEY_READ, nullptr, &h, &disp), ERROR_SUCCESS);  // exists
  RegCloseKey(h);

  // A key with subkeys cannot be deleted alone; the tree can.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\A"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\A\\Missing"), ERROR_FILE_NOT_FOUND);
  HKEY b = nullptr;
  // b stays open across the delete so the test can see what a handle to a deleted key does.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\A\\B", 0, KEY_ALL_ACCESS, &b), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyExW(HKEY_CURRENT_USER, L"Software\\A\\B", KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
  // Any write through a handle to a deleted key fails with ERROR_KEY_DELETED.
  EXPECT_EQ(RegSetValueExW(b, L"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_KEY_DELETED);
  RegCloseKey(b);
  // Once B is gone, A has no subkeys left and can be deleted.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\A"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\A", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);

  HKEY t = Create(HKEY_CURRENT_USER, L"Software\\T\\1\\2\\3");
  RegSetValueExW(t, L"deep", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
  RegCloseKey(t);
  HKEY top = Create(HKEY_CURRENT_USER, L"Software\\T");
  RegSetValueExW(top, L"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
  EXPECT_EQ(RegDeleteTreeW(top, nullptr), ERROR_SUCCESS);  // contents only
  // The counts start at 9, so a call that leaves them untouched cannot pass for zero.
  DWORD subKeys = 9, values = 9;
  RegQueryInfoKeyW(top, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                   nullptr);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 0u);
  RegCloseKey(Create(top, L"again\\x"));
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\T"), ERROR_SUCCESS);
  // Deleting the tree by path also marks the still-open `top` handle as deleted.
  EXPECT_EQ(RegFlushKey(top), ERROR_KEY_DELETED);
  RegCloseKey(top);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\T"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(HKEY_CURRENT_USER, L"missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L""), ERROR_ACCESS_DENIED);  // a root stays

  // After a reload the deletions are still in effect, so they reached the disk. Software remains
  // because it was created along with the first key.
  P2WRegistryResetForTesting();
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\T", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &h), ERROR_SUCCESS);
  RegCloseKey(h);
}

TEST_F(Registry, BadNamesAndHandlesGetClearCodes) {
  HKEY h = Create(HKEY_CURRENT_USER, L"Software\\Limits");
  // Key names may have up to 255 characters and value names up to 16383. Each pair holds the
  // longest allowed name and one character more.
  std::wstring longest(255, L'k'), tooLong(256, L'k');
  std::wstring longestValue(16383, L'v'), tooLongValue(16384, L'v');
  HKEY sub = nullptr;
  DWORD v = 1;
  EXPECT_EQ(RegCreateKeyExW(h, longest.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
  RegCloseKey(sub);
  EXPECT_EQ(RegSetValueExW(h, longestValue.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);

  HKEY closed = Create(HKEY_CURRENT_USER, L"Software\\Closed");
  RegCloseKey(closed);
  // This handle value was never returned by the registry.
  HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
  DWORD cb = 4;
  wchar_t name[8];
  DWORD cch = 8;
  struct Case {
    const char* name;
    LSTATUS got;
    LSTATUS want;
  } cases[] = {
      {"create key name over 255",
       RegCreateKeyExW(h, tooLong.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
       ERROR_INVALID_PARAMETER},
      {"open key name over 255", RegOpenKeyExW(h, tooLong.c_str(), 0, KEY_READ, &sub), ERROR_INVALID_PARAMETER},
      {"set value name over 16383",
       RegSetValueExW(h, tooLongValue.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_INVALID_PARAMETER},
      {"query value name over 16383", RegQueryValueExW(h, tooLongValue.c_str(), nullptr, nullptr, nullptr, &cb),
       ERROR_INVALID_PARAMETER},
      {"delete value name over 16383", RegDeleteValueW(h, tooLongValue.c_str()), ERROR_INVALID_PARAMETER},
      {"leading backslash", RegOpenKeyExW(h, L"\\x", 0, KEY_READ, &sub), ERROR_BAD_PATHNAME},
      {"empty component", RegCreateKeyExW(h, L"a\\\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
       ERROR_BAD_PATHNAME},
      {"null result pointer", RegOpenKeyExW(h, L"x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER},
      {"data pointer null with size", RegSetValueExW(h, L"x", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS},
      {"open bogus", RegOpenKeyExW(bogus, L"x", 0, KEY_READ, &sub), ERROR_INVALID_HANDLE},
      {"open null", RegOpenKeyExW(nullptr, L"x", 0, KEY_READ, &sub), ERROR_INVALID_HANDLE},
      {"query closed", RegQueryValueExW(closed, L"x", nullptr, nullptr, nullptr, &cb), ERROR_INVALID_HANDLE},
      {"set bogus", RegSetValueExW(bogus, L"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_INVALID_HANDLE},
      {"enum bogus", RegEnumKeyExW(bogus, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE},
      {"delete key bogus", RegDeleteKeyW(bogus, L"x"), ERROR_INVALID_HANDLE},
      {"close twice", RegCloseKey(closed), ERROR_INVALID_HANDLE},
      {"notify bogus", RegNotifyChangeKeyValue(bogus, FALSE, REG_NOTIFY_CHANGE_NAME, nullptr, FALSE),
       ERROR_INVALID_HANDLE},
      {"notify without filter", RegNotifyChangeKeyValue(h, FALSE, 0, nullptr, FALSE), ERROR_INVALID_PARAMETER},
      {"remote registry", RegConnectRegistryW(L"\\\\server", HKEY_LOCAL_MACHINE, &sub), ERROR_BAD_NETPATH},
  };
  // Every call ran while the array was built. The loop only compares each result under its name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  RegCloseKey(h);

  // The refused calls changed nothing, in memory or on disk.
  P2WRegistryResetForTesting();
  // Only the longest key and the longest value made earlier may exist after the reload.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Limits", 0, KEY_READ, &h), ERROR_SUCCESS);
  DWORD subKeys = 0, values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 1u);
  EXPECT_EQ(values, 1u);
  EXPECT_EQ(Query(h, longestValue.c_str()), Bytes(&v, 4));
  ASSERT_EQ(RegOpenKeyExW(h, longest.c_str(), 0, KEY_READ, &sub), ERROR_SUCCESS);
  RegCloseKey(sub);
  RegCloseKey(h);
}

TEST_F(Registry, NotificationEventFiresOnChangesUnderTheKey) {
  HKEY watched = Create(HKEY_CURRENT_USER, L"Software\\Watch");
  HKEY child = Create(watched, L"Child");
  HANDLE onValue = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE onTree = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE onName = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Three watches on one key. The first sees value changes on the key itself, the second value
  // changes anywhere in its subtree, and the third name changes such as added subkeys. TRUE makes
  // each one asynchronous, signalling its event.
  ASSERT_EQ(RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_LAST_SET, onValue, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(RegNotifyChangeKeyValue(watched, TRUE, REG_NOTIFY_CHANGE_LAST_SET, onTree, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_NAME, onName, TRUE), ERROR_SUCCESS);
  // An asynchronous watch with no event is refused.
  EXPECT_EQ(RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_NAME, nullptr, TRUE), ERROR_INVALID_PARAMETER);

  DWORD v = 1;
  ASSERT_EQ(RegSetValueExW(child, L"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(onTree, 0), WAIT_OBJECT_0);  // subtree watch sees the child
  EXPECT_EQ(WaitForSingleObject(onValue, 0), WAIT_TIMEOUT);  // the key itself did not change
  EXPECT_EQ(WaitForSingleObject(onName, 0), WAIT_TIMEOUT);

  ASSERT_EQ(RegSetValueExW(watched, L"y", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(onValue, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(onName, 0), WAIT_TIMEOUT);  // filtered out

  RegCloseKey(Create(watched, L"NewChild"));
  EXPECT_EQ(WaitForSingleObject(onName, 0), WAIT_OBJECT_0);

  // One-shot: after firing, a registration is gone.
  ResetEvent(onValue);
  // The onValue registration already fired and was not renewed, so this change signals nothing.
  RegSetValueExW(watched, L"y", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
  EXPECT_EQ(WaitForSingleObject(onValue, 0), WAIT_TIMEOUT);

  // Synchronous form blocks until a change.
  std::atomic<bool> returned{false};
  // fAsynchronous is FALSE and there is no event, so the call blocks the waiter thread until a
  // matching change.
  std::thread waiter([&] {
    EXPECT_EQ(RegNotifyChangeKeyValue(watched, TRUE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE), ERROR_SUCCESS);
    returned = true;
  });
  // A 30 ms pause shows that the call does not return before any change.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(returned.load());
  // Keep changing until the waiter has registered and seen one.
  while (!returned) {
    // A change made before the waiter registers goes unseen, so a single write could be missed.
    // Writing every 5 ms ends the loop once the waiter has returned.
    RegSetValueExW(child, L"z", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  waiter.join();

  // Deleting a key ends every watch on it and below it, whatever the filter.
  HKEY deep = Create(child, L"Deep");
  HANDLE onDeep = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE onChild = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(RegNotifyChangeKeyValue(deep, FALSE, REG_NOTIFY_CHANGE_LAST_SET, onDeep, TRUE), ERROR_SUCCESS);
  // A security filter would not match the delete's value or name changes, yet deleting the key
  // still signals it.
  ASSERT_EQ(RegNotifyChangeKeyValue(child, FALSE, REG_NOTIFY_CHANGE_SECURITY, onChild, TRUE), ERROR_SUCCESS);
  // A null subkey empties watched, which deletes Child and Deep beneath it.
  ASSERT_EQ(RegDeleteTreeW(watched, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(onDeep, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(onChild, 0), WAIT_OBJECT_0);
  RegCloseKey(deep);
  CloseHandle(onDeep);
  CloseHandle(onChild);

  // Closing the handle ends a pending watch by signalling it.
  ResetEvent(onValue);
  // A new watch is registered, then the handle is closed with no change made.
  ASSERT_EQ(RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_LAST_SET, onValue, TRUE), ERROR_SUCCESS);
  RegCloseKey(watched);
  EXPECT_EQ(WaitForSingleObject(onValue, 0), WAIT_OBJECT_0);
  RegCloseKey(child);
  for (HANDLE e : {onValue, onTree, onName}) CloseHandle(e);
}

TEST_F(Registry, CrashedWriterLeavesOldFileIntact) {
  HKEY h = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvane\\Lumadex");
  DWORD v = 1;
  ASSERT_EQ(RegSetValueExW(h, L"SupplyID", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  // The file is snapshotted after the first save so it can be compared after the crash.
  std::ifstream before(dir_ + "/HKEY_LOCAL_MACHINE.reg");
  std::string oldContent((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());

  pid_t pid = fork();
  if (pid == 0) {
    // This is set in the child only. The next save makes the child exit with status 3 after the
    // temporary file is written but before the rename.
    P2WRegistryCrashBeforeRenameForTesting();
    DWORD two = 2;
    RegSetValueExW(h, L"SupplyID", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4);
    _exit(0);  // not reached: the save ends the process first
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "the child must have died between writing and renaming";
  bool sawTemp = false;
  // Temporary file names contain ".tmp." followed by the writer's pid, as the failing-save test
  // builds them.
  for (const auto& e : fs::directory_iterator(dir_))
    if (e.path().filename().string().find(".tmp.") != std::string::npos) sawTemp = true;
  EXPECT_TRUE(sawTemp) << "the crashed writer's temporary file should be there";

  std::ifstream after(dir_ + "/HKEY_LOCAL_MACHINE.reg");
  std::string content((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>());
  // The rename never happened, so the root file still holds SupplyID 1.
  EXPECT_EQ(content, oldContent);
  auto temporaries = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_))
      n += e.path().filename().string().find(".tmp.") != std::string::npos;
    return n;
  };
  P2WRegistryResetForTesting();
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvane\\Lumadex", 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &h),
            ERROR_SUCCESS);
  DWORD got = 0, cb = 4;
  EXPECT_EQ(RegQueryValueExW(h, L"SupplyID", nullptr, nullptr, reinterpret_cast<BYTE*>(&got), &cb), ERROR_SUCCESS);
  EXPECT_EQ(got, 1u);
  // The store keeps working after the crash, and the next writer removes the
  // crashed writer's temporary file.
  v = 3;
  EXPECT_EQ(RegSetValueExW(h, L"SupplyID", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  // A successful save also removes the temporary file the crashed child left behind.
  EXPECT_EQ(temporaries(), 0);
  RegCloseKey(h);
}

TEST_F(Registry, WritersInThreadsAndProcessesLoseNothing) {
  HKEY h = Create(HKEY_CURRENT_USER, L"Software\\Shared");
  RegCloseKey(h);
  // The child writes child0 to child19 while three threads write 20 values each, so 20 + 3 * 20 =
  // 80 values in all.
  pid_t pid = fork();
  if (pid == 0) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Shared", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) _exit(1);
    for (DWORD i = 0; i < 20; ++i) {
      std::wstring name = L"child" + std::to_wstring(i);
      if (RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&i), 4) != ERROR_SUCCESS) _exit(2);
    }
    _exit(0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // Each thread opens its own handle. A failed ASSERT inside the lambda ends only that thread's
    // body.
    threads.emplace_back([t] {
      HKEY k = nullptr;
      ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Shared", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
      for (DWORD i = 0; i < 20; ++i) {
        std::wstring name = L"thread" + std::to_wstring(t) + L"-" + std::to_wstring(i);
        EXPECT_EQ(RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&i), 4), ERROR_SUCCESS);
      }
      RegCloseKey(k);
    });
  }
  for (auto& t : threads) t.join();
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Without a reset: the other process's save is noticed through the file.
  DWORD values = 0;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Shared", 0, KEY_READ, &h), ERROR_SUCCESS);
  RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                   nullptr);
  // All 80 values are present, so no save overwrote another writer's values.
  EXPECT_EQ(values, 80u);
  RegCloseKey(h);
  // After reloading from disk, the file must hold all 80 as well.
  P2WRegistryResetForTesting();
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Shared", 0, KEY_READ, &h), ERROR_SUCCESS);
  RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                   nullptr);
  EXPECT_EQ(values, 80u);
  RegCloseKey(h);
}

TEST_F(Registry, KeySecurityIsStoredPerKey) {
  HKEY h = Create(HKEY_CURRENT_USER, L"Software\\Secure");
  DWORD cb = 0;
  // With a null buffer the call returns ERROR_INSUFFICIENT_BUFFER and sets the needed size, 20
  // bytes.
  EXPECT_EQ(RegGetKeySecurity(h, DACL_SECURITY_INFORMATION, nullptr, &cb), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(cb, 20u);  // minimal self-relative descriptor
  // Self-relative: header, owner SID S-1-5-32-544, empty DACL.
  std::vector<BYTE> sd(20, 0);
  sd[0] = 1;
  sd[2] = 0x04;  // SE_DACL_PRESENT
  sd[3] = 0x80;  // SE_SELF_RELATIVE
  const BYTE sid[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};
  const BYTE acl[] = {2, 0, 8, 0, 0, 0, 0, 0};
  // The owner SID starts right after the 20-byte header at offset 20. The 16-byte SID ends at 36,
  // where the 8-byte DACL begins, making 44 bytes in all.
  uint32_t ownerOff = 20, daclOff = 36;
  std::memcpy(sd.data() + 4, &ownerOff, 4);
  std::memcpy(sd.data() + 16, &daclOff, 4);
  sd.insert(sd.end(), sid, sid + sizeof sid);
  sd.insert(sd.end(), acl, acl + sizeof acl);
  ASSERT_EQ(RegSetKeySecurity(h, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd.data()), ERROR_SUCCESS);
  RegCloseKey(h);
  P2WRegistryResetForTesting();
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Secure", 0, KEY_READ, &h), ERROR_SUCCESS);
  std::vector<BYTE> got(64);
  cb = static_cast<DWORD>(got.size());
  ASSERT_EQ(RegGetKeySecurity(h, DACL_SECURITY_INFORMATION, got.data(), &cb), ERROR_SUCCESS);
  got.resize(cb);
  // The descriptor survives the reload byte for byte.
  EXPECT_EQ(got, sd);
  EXPECT_EQ(RegSetKeySecurity(h, DACL_SECURITY_INFORMATION, sd.data()), ERROR_ACCESS_DENIED);  // KEY_READ only
  RegCloseKey(h);

  // An absolute descriptor is kept in self-relative form.
  struct Absolute {
    // This absolute form points to its parts instead of holding offsets, and its control word
    // lacks the self-relative flag.
    BYTE revision, sbz1;
    WORD control;
    const void *owner, *group, *sacl, *dacl;
  } abs = {1, 0, 0x0004, sid, nullptr, nullptr, acl};
  h = Create(HKEY_CURRENT_USER, L"Software\\Secure");
  // The stored result comes back as the same 44 self-relative bytes as sd.
  ASSERT_EQ(RegSetKeySecurity(h, DACL_SECURITY_INFORMATION, &abs), ERROR_SUCCESS);
  got.assign(64, 0);
  cb = static_cast<DWORD>(got.size());
  ASSERT_EQ(RegGetKeySecurity(h, DACL_SECURITY_INFORMATION, got.data(), &cb), ERROR_SUCCESS);
  got.resize(cb);
  EXPECT_EQ(got, sd);
  RegCloseKey(h);
}

TEST_F(Registry, UnreadableFileIsSetAsideNotOverwritten) {
  {
    std::ofstream garbage(dir_ + "/HKEY_CURRENT_USER.reg");
    garbage << "not a registry file\n";
  }
  HKEY h = nullptr;
  // A file without the expected content counts as no data. The open reports ERROR_FILE_NOT_FOUND
  // and the file is moved to .corrupt.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(fs::exists(dir_ + "/HKEY_CURRENT_USER.reg.corrupt"));
  // Creating a key writes a fresh root file and leaves the set-aside copy alone.
  h = Create(HKEY_CURRENT_USER, L"Software");
  RegCloseKey(h);
  std::ifstream kept(dir_ + "/HKEY_CURRENT_USER.reg.corrupt");
  std::string line;
  std::getline(kept, line);
  EXPECT_EQ(line, "not a registry file");

  // A second malformed file is set aside beside the first, never over it.
  {
    std::ofstream garbage(dir_ + "/HKEY_CURRENT_USER.reg");
    garbage << "second bad file\n";
  }
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
  // The second set-aside copy gets the suffix .2, so the first copy is kept.
  std::ifstream first(dir_ + "/HKEY_CURRENT_USER.reg.corrupt"), second(dir_ + "/HKEY_CURRENT_USER.reg.corrupt.2");
  std::getline(first, line);
  EXPECT_EQ(line, "not a registry file");
  std::getline(second, line);
  EXPECT_EQ(line, "second bad file");
}

// A root file that exists but cannot be read is not corrupt: the call fails
// with an error, nothing is set aside, and no save replaces the file with a
// root holding only the new change.
TEST_F(Registry, UnreadableRootFileFailsTheCallAndKeepsEverySetting) {
  HKEY h = Create(HKEY_CURRENT_USER, L"Software\\Keep");
  DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(h, L"Setting", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
  RegCloseKey(h);
  const std::string file = dir_ + "/HKEY_CURRENT_USER.reg";
  std::ifstream in(file);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Returns true if any file in the folder was set aside as corrupt.
  auto setAside = [&] {
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().find(".corrupt") != std::string::npos) return true;
    return false;
  };

  // Too many open files: in a child, so the limit does not reach the test.
  P2WRegistryResetForTesting();
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    // The soft limit drops to 64, and the loop takes every free descriptor, so the registry's own
    // open fails.
    lim.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &lim);
    std::vector<int> fds;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) fds.push_back(fd);
    HKEY k = nullptr;
    LSTATUS open = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Keep", 0, KEY_READ, &k);
    DWORD two = 2;
    LSTATUS set = RegSetValueExW(HKEY_CURRENT_USER, L"Other", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4);
    // The child exits 0 only if the open reports ERROR_TOO_MANY_OPEN_FILES and the write to the
    // root also fails.
    _exit(open == ERROR_TOO_MANY_OPEN_FILES && set != ERROR_SUCCESS ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "both calls fail with the open error";

  // A read error: a folder stands where the file should be.
  fs::rename(file, file + ".saved");
  fs::create_directory(file);
  P2WRegistryResetForTesting();
  // Reading a folder as the root file gives ERROR_CANTREAD for both the open and the write.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &h), ERROR_CANTREAD);
  DWORD two = 2;
  EXPECT_EQ(RegSetValueExW(HKEY_CURRENT_USER, L"Other", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4),
            ERROR_CANTREAD);
  // The folder stays where it is: it is neither set aside nor replaced.
  EXPECT_TRUE(fs::is_directory(file));
  fs::remove(file);
  fs::rename(file + ".saved", file);

  EXPECT_FALSE(setAside()) << "an unreadable file is not corrupt";
  std::ifstream again(file);
  // The original file is unchanged byte for byte.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), saved);
  P2WRegistryResetForTesting();
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Keep", 0, KEY_READ, &h), ERROR_SUCCESS);
  EXPECT_EQ(Query(h, L"Setting"), Bytes(&one, 4));
  RegCloseKey(h);
}

// A save that cannot be written fails the call, keeps the file as it was and
// drops the change from memory too.
TEST_F(Registry, FailingSaveFailsTheCallAndKeepsTheOldFile) {
  HKEY h = Create(HKEY_CURRENT_USER, L"Software");
  DWORD one = 1, two = 2;
  ASSERT_EQ(RegSetValueExW(h, L"Value", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
  // The temporary name is the root file plus ".tmp." and the pid. A folder with that name makes
  // creating the file fail.
  const std::string temp = dir_ + "/HKEY_CURRENT_USER.reg.tmp." + std::to_string(getpid());
  fs::create_directory(temp);  // the temporary file cannot be created
  EXPECT_EQ(RegSetValueExW(h, L"Value", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_CANTWRITE);
  // The failed save also rolled back the value in memory.
  EXPECT_EQ(Query(h, L"Value"), Bytes(&one, 4));
  fs::remove(temp);
  EXPECT_EQ(RegSetValueExW(h, L"Value", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_SUCCESS);
  RegCloseKey(h);
  P2WRegistryResetForTesting();
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &h), ERROR_SUCCESS);
  EXPECT_EQ(Query(h, L"Value"), Bytes(&two, 4));
  RegCloseKey(h);
}

// Keys nest at most 512 deep: the 513th level is refused with the original
// platform's error, and a file holding deeper keys (written by an older build)
// loads without them and can be saved again.
TEST_F(Registry, KeysNestAtMost512Deep) {
  std::wstring path;
  // The path has P2W_REG_MAX_KEY_DEPTH components of the form k\k\...\k, exactly the deepest
  // nesting allowed.
  for (int i = 0; i < P2W_REG_MAX_KEY_DEPTH; ++i) path += (i ? L"\\k" : L"k");
  HKEY deepest = Create(HKEY_CURRENT_USER, path.c_str());
  ASSERT_NE(deepest, nullptr);
  HKEY h = nullptr;
  // Both are refused: a relative create from the deepest key, and an absolute path one level
  // deeper.
  EXPECT_EQ(RegCreateKeyExW(deepest, L"one-more", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, (path + L"\\x").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
      ERROR_FILENAME_EXCED_RANGE);
  RegCloseKey(deepest);

  {
    std::ofstream file(dir_ + "/HKEY_LOCAL_MACHINE.reg");
    // The K line that follows, with 100000 " d" entries, describes a key far deeper than the
    // limit, next to a normal key Kept.
    file << "P2W-REGISTRY 1\nK Kept\nV 4 v 01000000\nK";
    for (int i = 0; i < 100000; ++i) file << " d";
    file << "\nV 4 deep 02000000\n";
  }
  P2WRegistryResetForTesting();
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Kept", 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
  DWORD three = 3;
  // The root, with the deep key dropped, can still be saved.
  EXPECT_EQ(RegSetValueExW(h, L"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&three), 4), ERROR_SUCCESS);
  RegCloseKey(h);
  // No part of the over-deep key survives, not even its first level.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"d", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
}

// Without HOME the store goes to the account's home folder, never to a
// folder shared by every user of /tmp.
TEST_F(Registry, WithoutHomeTheStoreStaysInTheUsersOwnFolder) {
  // Every variable that could choose the folder is saved and cleared, so the fallback is what gets
  // tested. They are restored right after.
  std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
  std::string savedXdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  unsetenv("P2W_REGISTRY_DIR");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  // The folder is read while the variables are unset, and the environment is restored before any
  // assertion can end the test.
  std::string dir = P2WRegistryDirectoryForTesting();
  if (!savedHome.empty()) setenv("HOME", savedHome.c_str(), 1);
  if (!savedXdg.empty()) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  setenv("P2W_REGISTRY_DIR", dir_.c_str(), 1);
  struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(dir, std::string(pw->pw_dir) + "/.config/pdf2word/registry");
  EXPECT_NE(dir.rfind("/tmp/.config", 0), 0u);
}

// Names that no call could ask for (a NUL inside, a backslash) would open the
// parent again when a caller walks the tree; such keys and values are skipped
// on load, and their neighbours are kept.
TEST_F(Registry, FileNamesNoCallCouldUseAreSkipped) {
  {
    std::ofstream file(dir_ + "/HKEY_CURRENT_USER.reg", std::ios::binary);
    file << "P2W-REGISTRY 1\n"
         << "K \\x00\\x00x\n"
         << "V 4 inside 01000000\n"
         << "K a\\\\b\n"
         << "K Kept\n"
         << "V 4 a\\x00b 02000000\n"
         << "V 4 good 03000000\n";
  }
  std::vector<std::wstring> keys;
  for (DWORD i = 0;; ++i) {
    wchar_t name[P2W_REG_MAX_KEY_NAME + 1];
    DWORD cch = P2W_REG_MAX_KEY_NAME + 1;
    // The root is enumerated directly. The loop stops at the first status that is not success,
    // ERROR_NO_MORE_ITEMS included.
    if (RegEnumKeyExW(HKEY_CURRENT_USER, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    keys.emplace_back(name, cch);
  }
  // Only Kept survives. The key whose name holds NULs, its value "inside", and the key named a\b
  // are all skipped.
  EXPECT_EQ(keys, std::vector<std::wstring>{L"Kept"});
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Kept", 0, KEY_READ, &h), ERROR_SUCCESS);
  DWORD values = 99;
  EXPECT_EQ(RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // Inside Kept, the value whose name holds a NUL is skipped, and only "good" remains.
  EXPECT_EQ(values, 1u);
  DWORD data = 0, cb = sizeof(data);
  EXPECT_EQ(RegQueryValueExW(h, L"good", nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &cb), ERROR_SUCCESS);
  EXPECT_EQ(data, 3u);
  RegCloseKey(h);
}

}  // namespace
