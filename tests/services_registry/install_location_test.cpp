/*
 * Checks how the suite's install folder, supply ID, executable folder and joined file paths are
 * worked out, each test starting from a private empty registry store. Install-folder lookups read
 * only the machine root and must leave the caller's buffer untouched on any failure. Full-path
 * reads accept the machine and user roots and refuse others. Path joining is held to a
 * 260-character limit that counts the terminator. The config-file object has to forward reads and
 * writes to a shared settings library, and every call fails once that library can't be loaded.
 */
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "RegistryFixture.h"
#include "registry/InstallLocation.h"
#include "registry/SoftConfigFile.h"
#include "registry/ZVRegistryHandle.h"
#include "zvbase/ZVCommon.h"

using namespace ZVRegisterUtils;

namespace {

class InstallLocationTest : public RegistryFixture {
 protected:
  LONG SetSuiteValue(HKEY root, const wchar_t* name, const wchar_t* text) {
    CZVRegistryHandle key;
    LONG r = key.Create(root, kSuiteKey);
    // The Create error is returned when it is nonzero; otherwise the result of the string write is
    // returned.
    return r ? r : key.SetStringValue(name, text);
  }
};

// Builds the expected folder on its own from /proc/self/exe, cutting at the last '/', and widens
// each byte to one wide character, which matches for ASCII paths.
std::wstring ExeDir() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  path[n > 0 ? n : 0] = 0;
  std::string s(path);
  s.resize(s.rfind('/'));
  return std::wstring(s.begin(), s.end());
}

TEST_F(InstallLocationTest, InstallDirFallbacks) {
  WCHAR buf[MAX_PATH];
  // The buffer is preset to "unchanged" so each failing lookup can be shown to have written
  // nothing.
  wcscpy(buf, L"unchanged");
  EXPECT_FALSE(GetSuiteInstallDir(buf, MAX_PATH)) << "no key";
  EXPECT_STREQ(buf, L"unchanged");

  {
    CZVRegistryHandle key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kSuiteKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORDValue(L"InstallDir", 5), ERROR_SUCCESS);
  }
  EXPECT_FALSE(GetSuiteInstallDir(buf, MAX_PATH)) << "not a string";
  EXPECT_STREQ(buf, L"unchanged");

  // 300 characters is past the 260-character limit, so the lookup fails even though the value is a
  // string.
  ASSERT_EQ(SetSuiteValue(HKEY_LOCAL_MACHINE, L"InstallDir", std::wstring(300, L'x').c_str()), ERROR_SUCCESS);
  EXPECT_FALSE(GetSuiteInstallDir(buf, MAX_PATH)) << "longer than 260 characters";
  EXPECT_STREQ(buf, L"unchanged");

  // A value under the user root is ignored: only the machine key is read.
  ASSERT_EQ(SetSuiteValue(HKEY_CURRENT_USER, L"InstallDir", L"/opt/user"), ERROR_SUCCESS);
  EXPECT_FALSE(GetSuiteInstallDir(buf, MAX_PATH)) << "only the machine key counts";

  ASSERT_EQ(SetSuiteValue(HKEY_LOCAL_MACHINE, L"InstallDir", L"/opt/lumadex"), ERROR_SUCCESS);
  ASSERT_TRUE(GetSuiteInstallDir(buf, MAX_PATH));
  EXPECT_STREQ(buf, L"/opt/lumadex");
  WCHAR small[5];
  // "/opt/lumadex" needs 13 characters with its terminator, more than the 5 available.
  EXPECT_FALSE(GetSuiteInstallDir(small, 5)) << "caller's buffer too small";

  struct Case {
    const char* name;
    const wchar_t* path;
    bool ok;
    const wchar_t* expected;
  } cases[] = {
      {"machine root", kSuiteInstallDirPath, true, L"/opt/lumadex"},
      {"user root", L"HKEY_CURRENT_USER\\SOFTWARE\\Korvane\\Lumadex\\InstallDir", true, L"/opt/user"},
      {"other root refused", L"HKEY_USERS\\SOFTWARE\\Korvane\\Lumadex\\InstallDir", false, nullptr},
      {"no value name", L"HKEY_LOCAL_MACHINE", false, nullptr},
      {"missing value", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane\\Lumadex\\Nope", false, nullptr},
  };
  // Only the machine and user roots are accepted, and a path with no value name after the root
  // fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wcscpy(buf, L"unchanged");
    EXPECT_EQ(ReadRegStringByFullPath(c.path, buf, MAX_PATH), c.ok ? TRUE : FALSE);
    EXPECT_STREQ(buf, c.ok ? c.expected : L"unchanged");
  }
  // GetWow64Flag gives 0 here because the test runs as a 64-bit process.
  EXPECT_EQ(GetWow64Flag(), 0u) << "a 64-bit process";
}

TEST_F(InstallLocationTest, SupplyId) {
  // A missing value and a string value both give 0; only a DWORD is read.
  EXPECT_EQ(GetSupplyID(), 0u);
  ASSERT_EQ(SetSuiteValue(HKEY_LOCAL_MACHINE, L"SupplyID", L"123"), ERROR_SUCCESS);
  EXPECT_EQ(GetSupplyID(), 0u) << "a string is not a DWORD";
  CZVRegistryHandle key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kSuiteKey), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDWORDValue(L"SupplyID", 4567), ERROR_SUCCESS);
  EXPECT_EQ(GetSupplyID(), 4567u);
}

TEST(PathRules, ExecutableDirectory) {
  WCHAR buf[MAX_PATH];
  ASSERT_TRUE(GetExeDirectory(buf, MAX_PATH, FALSE));
  EXPECT_EQ(std::wstring(buf), ExeDir());
  // TRUE appends a trailing '/', and a 3-character buffer is too small for the folder with it.
  ASSERT_TRUE(GetExeDirectory(buf, MAX_PATH, TRUE));
  EXPECT_EQ(std::wstring(buf), ExeDir() + L"/");
  WCHAR small[3];
  EXPECT_FALSE(GetExeDirectory(small, 3, TRUE));
}

TEST(PathRules, JoinWithLimits) {
  // dir250 is 250 characters, so adding '/' and 8 characters makes 259, which fits, while 9
  // characters makes 260, which is refused because the terminator needs room.
  std::wstring dir250 = L"/" + std::wstring(249, L'd');
  struct Case {
    const char* name;
    std::wstring dir;
    bool nullDir;
    std::wstring file;
    bool ok;
    std::wstring expected;
  } cases[] = {
      {"adds the separator", L"/opt/x", false, L"dr.so", true, L"/opt/x/dr.so"},
      {"keeps an existing separator", L"/opt/x/", false, L"dr.so", true, L"/opt/x/dr.so"},
      {"empty directory is the executable's", L"", false, L"dr.so", true, ExeDir() + L"/dr.so"},
      {"null directory is the executable's", L"", true, L"dr.so", true, ExeDir() + L"/dr.so"},
      {"empty file name", L"/opt", false, L"", false, L""},
      {"file name of 260", L"/opt", false, std::wstring(260, L'f'), false, L""},
      {"file name of 259 reaches 260 with the root", L"/", false, std::wstring(259, L'f'), false, L""},
      {"259 in total", dir250, false, L"12345678", true, dir250 + L"/12345678"},
      {"260 in total", dir250, false, L"123456789", false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WCHAR out[MAX_PATH];
    wcscpy(out, L"unchanged");
    EXPECT_EQ(JoinPath(c.nullDir ? nullptr : c.dir.c_str(), c.file.c_str(), out), c.ok ? TRUE : FALSE);
    EXPECT_EQ(std::wstring(out), c.ok ? c.expected : L"unchanged");
  }
}

TEST_F(InstallLocationTest, SoftConfigFileForwardsToTheSettingsObject) {
  {
    CSoftConfigFile config;
    ASSERT_TRUE(config.IsValid()) << "ZVCommon.so beside the test";
    DWORD v = 8000;
    ASSERT_TRUE(config.Write(L"ZVCfgRPTCNT", &v, sizeof v, REG_DWORD));
    DWORD got = 0, type = 0;
    ASSERT_TRUE(config.Read(L"ZVCfgRPTCNT", &got, sizeof got, &type));
    EXPECT_EQ(got, 8000u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_TRUE(config.Read(L"ZVCfgRPTCNT", &got, sizeof got, nullptr)) << "type pointer may be null";
    EXPECT_FALSE(config.Read(L"Missing", &got, sizeof got, nullptr));
  }
  // Pointing the settings library at a missing path makes the object invalid, and Read and Write
  // then both fail.
  zvbase::ResetZVCommonForTesting(L"/nonexistent/ZVCommon.so");
  {
    CSoftConfigFile config;
    DWORD got = 0;
    EXPECT_FALSE(config.IsValid());
    EXPECT_FALSE(config.Read(L"ZVCfgRPTCNT", &got, sizeof got, nullptr));
    EXPECT_FALSE(config.Write(L"ZVCfgRPTCNT", &got, sizeof got, REG_DWORD));
  }
  zvbase::ResetZVCommonForTesting(nullptr);
}

}  // namespace
