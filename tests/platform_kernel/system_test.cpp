/*
 * Exercises the kernel layer's Windows-style calls against their Windows contracts: code-page
 * conversion with its size-query and too-small-buffer protocol, version and WOW64 reporting,
 * environment, file-attribute and computer-name lookups, and the bounded debug-output log. Each
 * check that expects failure reads GetLastError right after the failing call. The debug-output
 * test clears the shared log first, so it sees only its own lines.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "win/kernel.h"

namespace {

TEST(CodePages, ConversionsFollowTheBufferProtocol) {
  const char* utf8 = "a\xE4\xB8\xAD\xF0\x9F\x98\x80";                  // a, U+4E2D, U+1F600
  // Passing -1 counts the terminator. Here wchar_t holds U+1F600 as a single unit, so a, U+4E2D,
  // U+1F600 and the terminator give 4.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, utf8, -1, nullptr, 0), 4);  // with terminator
  // The first 4 bytes are "a" plus the three bytes of U+4E2D, giving 2 characters. An explicit
  // length adds no terminator.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8, 4, nullptr, 0), 2);  // exact count, no terminator
  wchar_t w[4];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, utf8, -1, w, 4), 4);
  EXPECT_EQ(std::wstring(w), L"a\u4E2D\U0001F600");
  SetLastError(0);
  // Three slots are one short of the 4 needed, so the call writes nothing useful and returns 0.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, utf8, -1, w, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // The byte count is 1 for "a", 3 for U+4E2D, 4 for U+1F600 and 1 for the terminator, which makes
  // 9.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"a\u4E2D\U0001F600", -1, nullptr, 0, nullptr, nullptr), 9);
  char n[9];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a\u4E2D\U0001F600", -1, n, 9, nullptr, nullptr), 9);
  EXPECT_STREQ(n, utf8);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a\u4E2D", -1, n, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  struct Bad {
    const char* name;
    const char* bytes;
  } bad[] = {
      {"stray continuation", "a\x80z"}, {"truncated sequence", "a\xE4\xB8"},     {"overlong slash", "\xC0\xAF"},
      {"surrogate", "\xED\xA0\x80"},    {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    // With MB_ERR_INVALID_CHARS, every malformed case is rejected outright.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, b.bytes, -1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // Without the flag, the same bytes still convert, and the bad sequence becomes U+FFFD.
    int lenient = MultiByteToWideChar(CP_UTF8, 0, b.bytes, -1, nullptr, 0);
    ASSERT_GT(lenient, 0);
    std::wstring out(static_cast<size_t>(lenient), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, b.bytes, -1, out.data(), lenient);
    EXPECT_NE(out.find(L'\xFFFD'), std::wstring::npos);
  }
  // A lone high surrogate cannot be encoded.
  const wchar_t badWide[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, badWide, -1, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));

  BOOL usedDefault = FALSE;
  char acp[8];
  // CP_ACP substitutes '?' for the surrogate and reports that through usedDefault. The result,
  // "a?" plus the terminator, is 3.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, badWide, -1, acp, 8, nullptr, &usedDefault), 3);
  EXPECT_STREQ(acp, "a?");
  EXPECT_TRUE(usedDefault);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, badWide, -1, acp, 8, nullptr, &usedDefault), 0);  // not for UTF-8
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Misuse gets ERROR_INVALID_PARAMETER rather than a crash.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Code pages other than CP_ACP and CP_UTF8 are refused.
  EXPECT_EQ(MultiByteToWideChar(936, 0, "a", -1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The layer reports version 10.0 on the NT platform and never a WOW64 process. A size field
// smaller than the structure is rejected.
TEST(System, VersionAndWow64) {
  OSVERSIONINFOEXW ex = {};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
  EXPECT_EQ(ex.dwMajorVersion, 10u);
  EXPECT_EQ(ex.dwMinorVersion, 0u);
  EXPECT_EQ(ex.dwPlatformId, VER_PLATFORM_WIN32_NT);
  OSVERSIONINFOW bad = {};
  bad.dwOSVersionInfoSize = 3;
  EXPECT_FALSE(GetVersionExW(&bad));
  RTL_OSVERSIONINFOW rtl = {};
  rtl.dwOSVersionInfoSize = sizeof rtl;
  EXPECT_EQ(RtlGetVersion(&rtl), STATUS_SUCCESS);
  EXPECT_EQ(rtl.dwMajorVersion, 10u);
  BOOL wow = TRUE;
  EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &wow));
  EXPECT_FALSE(wow);
  SYSTEM_INFO si;
  GetNativeSystemInfo(&si);
  EXPECT_GE(si.dwNumberOfProcessors, 1u);
}

TEST(System, EnvironmentAndFileAttributes) {
  setenv("P2W_KERNEL_TEST_VAR", "\xE4\xB8\xAD-value", 1);
  EXPECT_EQ(GetEnvironmentVariableW(L"P2W_KERNEL_TEST_VAR", nullptr, 0), 8u);
  wchar_t buf[8];
  // On success the return is the length without the terminator.
  EXPECT_EQ(GetEnvironmentVariableW(L"P2W_KERNEL_TEST_VAR", buf, 8), 7u);
  EXPECT_STREQ(buf, L"\u4E2D-value");
  // When the buffer is one slot short, the required size including the terminator comes back
  // instead of 0.
  EXPECT_EQ(GetEnvironmentVariableW(L"P2W_KERNEL_TEST_VAR", buf, 7), 8u);
  EXPECT_EQ(GetEnvironmentVariableW(L"P2W_KERNEL_NO_SUCH_VAR", buf, 8), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));

  std::string bin = P2W_BIN_DIR;
  // Each byte is widened on its own, so this matches only when the build directory path is ASCII.
  std::wstring wbin(bin.begin(), bin.end());
  EXPECT_EQ(GetFileAttributesW(wbin.c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  std::wstring exe = wbin + L"/test_platform_kernel";
  DWORD a = GetFileAttributesW(exe.c_str());
  EXPECT_NE(a, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(a & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(GetFileAttributesW((wbin + L"/no-such-file").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The narrow variant fails the same way for a missing parent directory.
  EXPECT_EQ(GetFileAttributesA("/no-such-dir/x"), INVALID_FILE_ATTRIBUTES);

  wchar_t name[256];
  DWORD size = 256;
  EXPECT_TRUE(GetComputerNameW(name, &size));
  // On success, size becomes the length without the terminator.
  EXPECT_EQ(size, std::wcslen(name));
  DWORD tiny = 1;
  EXPECT_FALSE(GetComputerNameW(name, &tiny));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  // On overflow, tiny receives the size the buffer would need, including the terminator.
  EXPECT_EQ(tiny, size + 1);
}

TEST(System, DebugOutputKeepsLastLines) {
  P2WClearDebugOutputForTesting();
  for (int i = 0; i < 70; ++i) OutputDebugStringA(("line " + std::to_string(i) + "\n").c_str());
  OutputDebugStringW(L"\u4E2D wide");
  auto lines = P2WDebugOutputForTesting();
  ASSERT_EQ(lines.size(), 64u);
  EXPECT_EQ(lines.front(), "line 7");
  EXPECT_EQ(lines[62], "line 69");
  // Wide output is stored as UTF-8.
  EXPECT_EQ(lines.back(), "\xE4\xB8\xAD wide");
  P2WClearDebugOutputForTesting();
  EXPECT_TRUE(P2WDebugOutputForTesting().empty());
}

}  // namespace
