/*
 * Checks a registry-handle class through its virtual interface. One test fixes the vtable index of
 * every interface method from the platform's member-pointer layout. The rest run on a private
 * store from RegistryFixture, where SetUp fills one key under the current-user root with six
 * values of six types. Those tests cover typed queries refusing other types, string sizes in
 * characters, string-set rules, recursive deletion, handle ownership, enumeration order, security
 * descriptors and change notification.
 */
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "RegistryFixture.h"
#include "registry/ZVRegistryHandle.h"

using namespace ZVRegisterUtils;

namespace {

// Every handle test creates and reopens this key under the current-user root.
constexpr const wchar_t* kTestKey = L"Software\\P2WTest";

// The vtable slot a pointer to a virtual member function names (this
// platform's C++ ABI stores 1 + the byte offset into the vtable).
template <class M>
std::ptrdiff_t Slot(M m) {
  // The member pointer is copied into a pair of words; on a 64-bit build the method in slot 2
  // holds ptr = 1 + 16 = 17, and (17 - 1) / 8 gives 2.
  struct {
    std::ptrdiff_t ptr, adj;
  } raw;
  // The size check holds the member pointer to the two-word layout this copy assumes.
  static_assert(sizeof raw == sizeof m);
  std::memcpy(&raw, &m, sizeof raw);
  return (raw.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(RegistryHandleSlots, InterfaceSlotsInOrder) {
  using I = IZVRegistryHandle;
  // Each expected index is the method's position in this list, so reordering the interface's
  // methods fails this test.
  const std::ptrdiff_t slots[] = {
      Slot(&I::SetValue),
      Slot(&I::SetValueText),
      Slot(&I::SetValueDWORD),
      Slot(&I::SetBinaryValue),
      Slot(&I::SetDWORDValue),
      Slot(&I::SetQWORDValue),
      Slot(&I::SetStringValue),
      Slot(&I::SetMultiStringValue),
      Slot(&I::QueryValue),
      Slot(&I::QueryValueData),
      Slot(&I::QueryValue4),
      Slot(&I::QueryBinaryValue),
      Slot(&I::QueryDWORDValue),
      Slot(&I::QueryQWORDValue),
      Slot(&I::QueryStringValue),
      Slot(&I::QueryMultiStringValue),
      Slot(&I::GetKeySecurity),
      Slot(&I::SetKeySecurity),
      Slot(&I::SetKeyValue),
      Slot(&I::Create),
      Slot(&I::Open),
      Slot(&I::Close),
      Slot(&I::Flush),
      Slot(&I::Detach),
      Slot(&I::Attach),
      Slot(&I::EnumKey),
      Slot(&I::NotifyChangeKeyValue),
      Slot(&I::EnumValue),
      Slot(&I::DeleteSubKey),
      Slot(&I::RecurseDeleteKey),
      Slot(&I::DeleteValue),
      Slot(&I::QueryInfoKey),
      Slot(&I::Handle),
  };
  // Slots 0 to 32; the destructor, declared last, is slot 33.
  for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(std::size(slots)); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(slots[i], i);
  }
}

class RegistryHandleTest : public RegistryFixture {
 protected:
  // The fixture's SetUp runs first so the private store exists before the key is created.
  void SetUp() override {
    RegistryFixture::SetUp();
    ASSERT_EQ(m_key.Create(HKEY_CURRENT_USER, kTestKey), ERROR_SUCCESS);
    ASSERT_EQ(m_key.SetDWORDValue(L"dword", 7), ERROR_SUCCESS);
    ASSERT_EQ(m_key.SetQWORDValue(L"qword", 0x1122334455667788ULL), ERROR_SUCCESS);
    ASSERT_EQ(m_key.SetStringValue(L"sz", L"text"), ERROR_SUCCESS);
    ASSERT_EQ(m_key.SetStringValue(L"expand", L"%HOME%", REG_EXPAND_SZ), ERROR_SUCCESS);
    // The literal's own terminator follows "bc\0", so the list "a", "bc" ends in a double NUL.
    ASSERT_EQ(m_key.SetMultiStringValue(L"multi", L"a\0bc\0"), ERROR_SUCCESS);
    const BYTE bin[3] = {1, 2, 3};
    ASSERT_EQ(m_key.SetBinaryValue(L"binary", bin, sizeof bin), ERROR_SUCCESS);
  }
  void TearDown() override {
    // The handle is closed before the fixture resets the registry and deletes the store's folder.
    m_key.Close();
    RegistryFixture::TearDown();
  }
  CZVRegistryHandle m_key;
};

TEST_F(RegistryHandleTest, TypedQueriesRefuseOtherTypes) {
  struct Case {
    const char* name;
    const wchar_t* value;
    int query;  // 11 binary, 12 DWORD, 13 QWORD, 14 string, 15 multi-string
    LONG expected;
  } cases[] = {
      {"DWORD through string query", L"dword", 14, ERROR_INVALID_DATA},
      {"string through DWORD query", L"sz", 12, ERROR_INVALID_DATA},
      {"QWORD through DWORD query", L"qword", 12, ERROR_INVALID_DATA},
      {"DWORD through QWORD query", L"dword", 13, ERROR_INVALID_DATA},
      {"binary through DWORD query", L"binary", 12, ERROR_INVALID_DATA},
      {"DWORD through binary query", L"dword", 11, ERROR_INVALID_DATA},
      {"multi through string query", L"multi", 14, ERROR_INVALID_DATA},
      {"string through multi query", L"sz", 15, ERROR_INVALID_DATA},
      {"expand string through string query", L"expand", 14, ERROR_SUCCESS},
      {"missing value", L"nothing", 12, ERROR_FILE_NOT_FOUND},
      {"binary", L"binary", 11, ERROR_SUCCESS},
      {"DWORD", L"dword", 12, ERROR_SUCCESS},
      {"QWORD", L"qword", 13, ERROR_SUCCESS},
      {"string", L"sz", 14, ERROR_SUCCESS},
      {"multi", L"multi", 15, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The byte buffer also serves the string queries as 64 wide characters, the capacity passed in
    // chars.
    BYTE buf[256] = {};
    ULONG n = sizeof buf;
    DWORD dw = 0;
    ULONGLONG qw = 0;
    ULONG chars = 64;
    LONG r = 0;
    switch (c.query) {
      case 11:
        r = m_key.QueryBinaryValue(c.value, buf, &n);
        break;
      case 12:
        r = m_key.QueryDWORDValue(c.value, dw);
        break;
      case 13:
        r = m_key.QueryQWORDValue(c.value, qw);
        break;
      case 14:
        r = m_key.QueryStringValue(c.value, reinterpret_cast<LPWSTR>(buf), &chars);
        break;
      case 15:
        r = m_key.QueryMultiStringValue(c.value, reinterpret_cast<LPWSTR>(buf), &chars);
        break;
    }
    EXPECT_EQ(r, c.expected);
  }
  DWORD dw = 0;
  ULONGLONG qw = 0;
  EXPECT_EQ(m_key.QueryDWORDValue(L"dword", dw), ERROR_SUCCESS);
  EXPECT_EQ(dw, 7u);
  EXPECT_EQ(m_key.QueryQWORDValue(L"qword", qw), ERROR_SUCCESS);
  EXPECT_EQ(qw, 0x1122334455667788ULL);
  // Slot 10 reads four bytes of any type.
  DWORD four = 0;
  // QueryValue4 has room for only 4 bytes, so the 8-byte QWORD gives ERROR_MORE_DATA while the
  // 3-byte binary value fits.
  EXPECT_EQ(m_key.QueryValue4(&four, L"qword"), ERROR_MORE_DATA);
  EXPECT_EQ(m_key.QueryValue4(&four, L"dword"), ERROR_SUCCESS);
  EXPECT_EQ(four, 7u);
  BYTE bin[3] = {};
  EXPECT_EQ(m_key.QueryValue4(bin, L"binary"), ERROR_SUCCESS);
  EXPECT_EQ(bin[2], 3);
}

TEST_F(RegistryHandleTest, StringLengthsInCharacters) {
  // Slot 14: characters in, characters (with terminator) out, also when short.
  WCHAR buf[16];
  ULONG chars = 16;
  ASSERT_EQ(m_key.QueryStringValue(L"sz", buf, &chars), ERROR_SUCCESS);
  // "text" is 4 characters plus the terminator, so 5 comes back.
  EXPECT_EQ(chars, 5u);
  EXPECT_STREQ(buf, L"text");
  chars = 2;
  EXPECT_EQ(m_key.QueryStringValue(L"sz", buf, &chars), ERROR_MORE_DATA);
  EXPECT_EQ(chars, 5u) << "the needed size comes back";
  // Slot 15: the length changes only on success.
  chars = 2;
  // On ERROR_MORE_DATA the multi-string query leaves the passed length at 2 instead of reporting
  // the size needed.
  EXPECT_EQ(m_key.QueryMultiStringValue(L"multi", buf, &chars), ERROR_MORE_DATA);
  EXPECT_EQ(chars, 2u);
  chars = 16;
  ASSERT_EQ(m_key.QueryMultiStringValue(L"multi", buf, &chars), ERROR_SUCCESS);
  // Six characters are returned: a, NUL, b, c, NUL, NUL.
  EXPECT_EQ(chars, 6u);
  EXPECT_EQ(std::wstring(buf, 6), std::wstring(L"a\0bc\0\0", 6));
}

TEST_F(RegistryHandleTest, SetStringRules) {
  // The explicit length 3 stores 3 characters of "abcdef" with no added terminator, while the
  // multi-string length 5 covers "a\0b\0" plus the literal's own NUL.
  struct Case {
    const char* name;
    const wchar_t* text;
    BOOL multi;
    int length;
    LONG expected;
    DWORD type;
    ULONG bytes;
  } cases[] = {
      {"plain, -1 means length + 1", L"abc", FALSE, -1, ERROR_SUCCESS, REG_SZ, 4 * sizeof(WCHAR)},
      {"plain with explicit length", L"abcdef", FALSE, 3, ERROR_SUCCESS, REG_SZ, 3 * sizeof(WCHAR)},
      {"multi needs a length", L"a\0b\0", TRUE, -1, ERROR_INVALID_PARAMETER, 0, 0},
      {"multi with a length", L"a\0b\0", TRUE, 5, ERROR_SUCCESS, REG_MULTI_SZ, 5 * sizeof(WCHAR)},
      {"null text", nullptr, FALSE, -1, ERROR_INVALID_PARAMETER, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value is deleted before each case, so a failed set must leave nothing stored.
    m_key.DeleteValue(L"v");
    EXPECT_EQ(m_key.SetValueText(c.text, L"v", c.multi, c.length), c.expected);
    DWORD type = 0;
    ULONG bytes = 0;
    // A null data pointer asks only for the type and the size in bytes.
    LONG q = m_key.QueryValue(L"v", &type, nullptr, &bytes);
    if (c.expected != ERROR_SUCCESS) {
      EXPECT_EQ(q, ERROR_FILE_NOT_FOUND) << "nothing stored";
      continue;
    }
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(bytes, c.bytes);
  }
  // Slot 6 stores (length + 1) characters; slot 7 the whole list.
  DWORD type = 0;
  ULONG bytes = 0;
  ASSERT_EQ(m_key.QueryValue(L"sz", &type, nullptr, &bytes), ERROR_SUCCESS);
  // SetStringValue stores "text" with its terminator, 5 wide characters.
  EXPECT_EQ(bytes, 5 * sizeof(WCHAR));
  ASSERT_EQ(m_key.QueryValue(L"multi", &type, nullptr, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  EXPECT_EQ(bytes, 6 * sizeof(WCHAR));
  // Slot 2 takes (value, name).
  ASSERT_EQ(m_key.SetValueDWORD(99, L"d2"), ERROR_SUCCESS);
  DWORD dw = 0;
  ULONG n = sizeof dw;
  // QueryValueData takes the buffer first and the name second, in the same order SetValueDWORD
  // uses.
  EXPECT_EQ(m_key.QueryValueData(&dw, L"d2", &n), ERROR_SUCCESS);
  EXPECT_EQ(dw, 99u);
  EXPECT_EQ(m_key.SetValue(L"raw", REG_BINARY, "xy", 2), ERROR_SUCCESS);
}

TEST_F(RegistryHandleTest, DeleteTreeRemovesEverythingBelow) {
  CZVRegistryHandle sub;
  // The tree is built three levels deep, with values and five extra children, so a one-level
  // delete can't remove it.
  ASSERT_EQ(sub.Create(m_key.Handle(), L"tree\\b\\c"), ERROR_SUCCESS);
  ASSERT_EQ(sub.SetDWORDValue(L"x", 1), ERROR_SUCCESS);
  ASSERT_EQ(sub.Create(m_key.Handle(), L"tree\\d"), ERROR_SUCCESS);
  ASSERT_EQ(sub.SetStringValue(L"y", L"z"), ERROR_SUCCESS);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(sub.Create(m_key.Handle(), (L"tree\\b\\k" + std::to_wstring(i)).c_str()), 0);
  sub.Close();
  EXPECT_NE(m_key.DeleteSubKey(L"tree"), ERROR_SUCCESS) << "one level only";
  EXPECT_EQ(m_key.RecurseDeleteKey(L"tree"), ERROR_SUCCESS);
  EXPECT_EQ(sub.Open(m_key.Handle(), L"tree", KEY_READ), ERROR_FILE_NOT_FOUND);
  // Once the tree is gone, a second recursive delete reports not found.
  EXPECT_EQ(m_key.RecurseDeleteKey(L"tree"), ERROR_FILE_NOT_FOUND);
  // The key's own values are untouched.
  DWORD dw = 0;
  EXPECT_EQ(m_key.QueryDWORDValue(L"dword", dw), ERROR_SUCCESS);
}

TEST_F(RegistryHandleTest, DetachAttachCreateOpenClose) {
  // Detach hands over the handle and leaves the object empty, so closing it does nothing and
  // succeeds.
  HKEY h = m_key.Detach();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(m_key.Handle(), nullptr);
  EXPECT_EQ(m_key.Close(), ERROR_SUCCESS) << "closing a closed handle";
  {
    CZVRegistryHandle other;
    EXPECT_EQ(other.Attach(h), ERROR_SUCCESS);
    DWORD dw = 0;
    EXPECT_EQ(other.QueryDWORDValue(L"dword", dw), ERROR_SUCCESS);
  }  // the destructor closes the attached handle
  // A failed open keeps the handle held so far.
  ASSERT_EQ(m_key.Open(HKEY_CURRENT_USER, kTestKey), ERROR_SUCCESS);
  HKEY held = m_key.Handle();
  // The failed open does not close or replace the handle already held.
  EXPECT_EQ(m_key.Open(HKEY_CURRENT_USER, L"Software\\Missing", KEY_READ), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(m_key.Handle(), held);
  DWORD disposition = 0;
  ASSERT_EQ(
      m_key.Create(HKEY_CURRENT_USER, L"Software\\P2WTest\\New", nullptr, 0, KEY_ALL_ACCESS, nullptr, &disposition),
      ERROR_SUCCESS);
  // The first Create makes the key and the second opens it, which the disposition tells apart.
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  EXPECT_NE(m_key.Handle(), held);
  EXPECT_EQ(m_key.Flush(), ERROR_SUCCESS);
  ASSERT_EQ(
      m_key.Create(HKEY_CURRENT_USER, L"Software\\P2WTest\\New", nullptr, 0, KEY_ALL_ACCESS, nullptr, &disposition),
      ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  // Slot 18 creates the subkey with a string value.
  ASSERT_EQ(m_key.SetKeyValue(L"child", L"hello", L"greeting"), ERROR_SUCCESS);
  // SetKeyValue takes the subkey, then the text, then the value name, as the read-back of
  // "greeting" shows.
  CZVRegistryHandle child;
  ASSERT_EQ(child.Open(m_key.Handle(), L"child", KEY_READ), ERROR_SUCCESS);
  WCHAR buf[16];
  ULONG chars = 16;
  EXPECT_EQ(child.QueryStringValue(L"greeting", buf, &chars), ERROR_SUCCESS);
  EXPECT_STREQ(buf, L"hello");
}

TEST_F(RegistryHandleTest, EnumerateKeysAndValues) {
  CZVRegistryHandle sub;
  for (const wchar_t* name : {L"beta", L"alpha", L"gamma"}) ASSERT_EQ(sub.Create(m_key.Handle(), name), 0);
  std::vector<std::wstring> keys;
  for (DWORD i = 0;; ++i) {
    WCHAR name[64];
    DWORD cch = 64;
    FILETIME ft;
    if (m_key.EnumKey(i, name, &cch, &ft) != ERROR_SUCCESS) break;
    EXPECT_EQ(cch, wcslen(name));
    keys.push_back(name);
  }
  // Keys come back sorted by name whatever their creation order, while values come back in the
  // order SetUp wrote them.
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"alpha", L"beta", L"gamma"}));
  WCHAR name[64];
  DWORD cch = 64;
  // Index 3 is one past the last of the three subkeys.
  EXPECT_EQ(m_key.EnumKey(3, name, &cch), ERROR_NO_MORE_ITEMS);

  std::vector<std::wstring> values;
  for (DWORD i = 0;; ++i) {
    WCHAR vname[64];
    DWORD vcch = 64, type = 0;
    BYTE data[64];
    DWORD cb = sizeof data;
    if (m_key.EnumValue(i, vname, &vcch, &type, data, &cb) != ERROR_SUCCESS) break;
    values.push_back(vname);
  }
  EXPECT_EQ(values, (std::vector<std::wstring>{L"dword", L"qword", L"sz", L"expand", L"multi", L"binary"}));
  DWORD subKeys = 0, valueCount = 0;
  ASSERT_EQ(
      m_key.QueryInfoKey(nullptr, nullptr, &subKeys, nullptr, nullptr, &valueCount, nullptr, nullptr, nullptr, nullptr),
      ERROR_SUCCESS);
  // The counts must match what SetUp and this test created: three subkeys and six values.
  EXPECT_EQ(subKeys, 3u);
  EXPECT_EQ(valueCount, 6u);
  EXPECT_EQ(m_key.DeleteValue(L"sz"), ERROR_SUCCESS);
  EXPECT_EQ(m_key.DeleteValue(L"sz"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(m_key.DeleteSubKey(L"beta"), ERROR_SUCCESS);
}

TEST_F(RegistryHandleTest, SecurityDescriptorRoundTrip) {
  ASSERT_EQ(m_key.Open(HKEY_CURRENT_USER, kTestKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
  // A self-relative descriptor (revision 1, control SE_SELF_RELATIVE) whose
  // owner, at byte 20, is the SID S-1-5-18.
  const BYTE sd[32] = {1, 0, 0x00, 0x80, 20, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0,
                       0, 0, 0,    0,    1,  1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  ASSERT_EQ(m_key.SetKeySecurity(OWNER_SECURITY_INFORMATION, const_cast<BYTE*>(sd)), ERROR_SUCCESS);
  // Slot 16 gives back the same blob, also through another handle.
  CZVRegistryHandle other;
  ASSERT_EQ(other.Open(HKEY_CURRENT_USER, kTestKey, KEY_READ), ERROR_SUCCESS);
  for (CZVRegistryHandle* key : {&m_key, &other}) {
    BYTE out[64] = {};
    DWORD cb = sizeof out;
    ASSERT_EQ(key->GetKeySecurity(OWNER_SECURITY_INFORMATION, out, &cb), ERROR_SUCCESS);
    ASSERT_EQ(cb, sizeof sd);
    EXPECT_EQ(memcmp(out, sd, sizeof sd), 0);
    // A buffer of 2 bytes is refused, and the size needed, the 32 bytes stored, comes back.
    DWORD tooSmall = 2;
    EXPECT_EQ(key->GetKeySecurity(OWNER_SECURITY_INFORMATION, out, &tooSmall), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(tooSmall, sizeof sd) << "the needed size";
  }
}

TEST_F(RegistryHandleTest, ChangeNotificationSignalsEvent) {
  // A manual-reset event that starts unsignaled, so the zero-timeout wait proves nothing fired
  // before the change.
  HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(hEvent, nullptr);
  ASSERT_EQ(m_key.NotifyChangeKeyValue(TRUE, REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME, hEvent, TRUE),
            ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CZVRegistryHandle other;
  ASSERT_EQ(other.Open(HKEY_CURRENT_USER, kTestKey), ERROR_SUCCESS);
  ASSERT_EQ(other.SetDWORDValue(L"dword", 8), ERROR_SUCCESS);
  // The DWORD is written through a second handle, and it must signal the event within 1000 ms.
  EXPECT_EQ(WaitForSingleObject(hEvent, 1000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(hEvent);
}

}  // namespace
