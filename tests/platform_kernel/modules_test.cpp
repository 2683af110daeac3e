/*
 * Checks the module loader: Windows-style library names open shared objects from the binary
 * directory, full paths are used as given, system module names such as user32, kernel32 and ntdll
 * resolve to exports the layer provides or a test registers, and failures give null with a
 * last-error code. The test module p2wtestmod exports small probe functions that the tests call
 * through GetProcAddress and P2WFromFarProc. The last test checks with dlopen and dladdr that each
 * loaded module calls into the one libp2wplatform.so, so the last error and the manual clock are
 * shared.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "win/kernel.h"

namespace {

typedef int (*AnswerFn)();

// Each spelling, .dll in either case, no extension or .so, must open the same p2wtestmod.so.
TEST(Modules, DllNameLoadsSharedObjectBesideExecutable) {
  struct Case {
    const char* name;
    const wchar_t* file;
  } cases[] = {
      {"dll suffix", L"p2wtestmod.dll"},
      {"upper-case suffix", L"p2wtestmod.DLL"},
      {"no extension", L"p2wtestmod"},
      {"so suffix", L"p2wtestmod.so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HMODULE h = LoadLibraryW(c.file);
    ASSERT_NE(h, nullptr) << GetLastError();
    auto fn = P2WFromFarProc<AnswerFn>(GetProcAddress(h, "P2WTestModuleAnswer"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(), 42);
    auto found = P2WFromFarProc<AnswerFn>(GetProcAddress(h, "P2WTestModuleFoundKernel32"));
    ASSERT_NE(found, nullptr);
    // The module's constructor looked up kernel32 while the module was being loaded; 1 means that
    // look-up succeeded.
    EXPECT_EQ(found(), 1) << "the constructor's look-up must have worked (and not deadlocked)";
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(h, path, MAX_PATH);
    ASSERT_GT(n, 0u);
    std::wstring p(path, n);
    // 14 is the length of "/p2wtestmod.so", so whatever name was asked for, the file opened is the
    // .so.
    EXPECT_EQ(p.substr(p.size() - 14), L"/p2wtestmod.so");
    EXPECT_TRUE(FreeLibrary(h));
  }
}

TEST(Modules, FullPathIsUsedAsGiven) {
  std::string dir = P2W_BIN_DIR;
  std::wstring full(dir.begin(), dir.end());
  full += L"/p2wtestmod.dll";
  HMODULE h = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetModuleHandleW(full.c_str()), h);
  EXPECT_TRUE(FreeLibrary(h));
  // A full path is not searched elsewhere: a missing directory fails with ERROR_MOD_NOT_FOUND
  // although a file of that name sits in the binary directory.
  EXPECT_EQ(LoadLibraryW(L"/nonexistent-dir/p2wtestmod.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Modules, MissingLibraryOrExportGivesNull) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(L"ZVNoSuchLibrary.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"ZVNoSuchLibrary.dll"), nullptr);

  HMODULE h = LoadLibraryW(L"p2wtestmod.dll");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetProcAddress(h, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  // A small integer in place of a name is an ordinal look-up, which gives null here.
  EXPECT_EQ(GetProcAddress(h, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(1))), nullptr);
  FreeLibrary(h);
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x1234)), "x"), nullptr);
}

int WINAPI FakeExport() { return 7; }

TEST(Modules, SystemModulesResolveToRegisteredExports) {
  const P2WExport exports[] = {{"P2WFakeUserExport", P2WToFarProc(&FakeExport)}};
  // Registers one export under the bare name "user32"; the cases reach it as "user32.dll" and
  // "USER32.DLL" too.
  P2WRegisterSystemExports(L"user32", exports, 1);
  struct Case {
    const char* name;
    const wchar_t* module;
    const char* proc;
    bool present;
  } cases[] = {
      {"registered user32 export", L"user32.dll", "P2WFakeUserExport", true},
      {"case-insensitive name", L"USER32.DLL", "P2WFakeUserExport", true},
      {"unregistered user32 export", L"user32", "NoSuchThing", false},
      {"kernel32 IsWow64Process", L"kernel32", "IsWow64Process", true},
      {"kernel32 GetNativeSystemInfo", L"kernel32.dll", "GetNativeSystemInfo", true},
      {"ntdll RtlGetNtVersionNumbers", L"ntdll.dll", "RtlGetNtVersionNumbers", true},
      {"ntdll RtlGetVersion", L"ntdll.dll", "RtlGetVersion", true},
      {"Shcore loads, export absent", L"Shcore.dll", "NoSuchThing", false},
      {"msimg32 loads", L"msimg32.dll", "NoSuchThing", false},
      {"comctl32 loads", L"comctl32.dll", "NoSuchThing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HMODULE h = LoadLibraryW(c.module);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetModuleHandleW(c.module), h);
    FARPROC p = GetProcAddress(h, c.proc);
    EXPECT_EQ(p != nullptr, c.present);
    EXPECT_TRUE(FreeLibrary(h));
  }
  // The look-up goes through GetModuleHandleW after every FreeLibrary above, so the system module
  // must still be found.
  auto fake = P2WFromFarProc<int (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "P2WFakeUserExport"));
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(fake(), 7);

  auto ntver = P2WFromFarProc<void (*)(LPDWORD, LPDWORD, LPDWORD)>(
      GetProcAddress(LoadLibraryW(L"ntdll.dll"), "RtlGetNtVersionNumbers"));
  ASSERT_NE(ntver, nullptr);
  // minor starts at 1 so the check proves the call wrote it; the expected version is 10.0 with the
  // top four bits of build set.
  DWORD major = 0, minor = 1, build = 0;
  ntver(&major, &minor, &build);
  EXPECT_EQ(major, 10u);
  EXPECT_EQ(minor, 0u);
  EXPECT_EQ(build & 0xF0000000u, 0xF0000000u);
}

TEST(Modules, ExecutableFileName) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::wstring p(path, n);
  EXPECT_EQ(p.substr(p.rfind(L'/') + 1), L"test_platform_kernel");
  char narrow[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, MAX_PATH), n);
  // Too small: truncated and terminated, returns the buffer size.
  wchar_t small[5];
  // With room for 5 characters the name is cut to 4 plus a terminator, the buffer size is returned
  // and the last error is set.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[4], L'\0');
  EXPECT_EQ(std::wstring(small), p.substr(0, 4));
  HMODULE self = GetModuleHandleW(nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(GetModuleFileNameW(self, path, MAX_PATH), n);
}

}  // namespace

namespace {

// The programs and every loaded module share one platform layer: one last
// error per thread, one clock, and no hook that hands a module the program's
// functions.
TEST(Modules, LoadedModulesShareTheProcesssLayer) {
  HMODULE test = LoadLibraryW(L"p2wtestmod.dll");
  ASSERT_NE(nullptr, test);
  auto setError = P2WFromFarProc<void (*)(DWORD)>(GetProcAddress(test, "P2WTestModuleSetLastError"));
  auto tick = P2WFromFarProc<ULONGLONG (*)()>(GetProcAddress(test, "P2WTestModuleTickCount"));
  ASSERT_NE(nullptr, setError);
  ASSERT_NE(nullptr, tick);
  SetLastError(0);
  setError(1234);
  EXPECT_EQ(1234u, GetLastError()) << "the module's SetLastError is this thread's last error";
  // This test is outside the manual-clock fixture, so it switches manual mode on and off itself;
  // after an advance of 5000 the module must read the same tick count.
  P2WUseManualClockForTesting(TRUE);
  P2WAdvanceClockForTesting(5000);
  EXPECT_EQ(GetTickCount64(), tick()) << "the module reads the same manual clock";
  P2WUseManualClockForTesting(FALSE);
  struct Case {
    const char* name;
    const wchar_t* file;
    const char* so;
    const char* goneExport;
  } cases[] = {
      {"common library", L"ZVCommon.dll", "ZVCommon.so", "ZVAttachHost"},
      {"rasteriser", L"GF.dll", "GF.so", "GFAttachHost"},
      {"log library", L"ZVLogEx.dll", "ZVLogEx.so", nullptr},
      {"test module", L"p2wtestmod.dll", "p2wtestmod.so", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HMODULE h = LoadLibraryW(c.file);
    ASSERT_NE(nullptr, h) << GetLastError();
    // What the module calls resolves, through its own dependencies, to the
    // one shared layer: it has no copy of its own.
    void* dl = dlopen((std::string(P2W_BIN_DIR) + "/" + c.so).c_str(), RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(nullptr, dl);
    struct Fn {
      const char* name;
      void* addr;
    } fns[] = {{"SetLastError", reinterpret_cast<void*>(&SetLastError)},
               {"GetLastError", reinterpret_cast<void*>(&GetLastError)},
               {"GetTickCount64", reinterpret_cast<void*>(&GetTickCount64)},
               {"LoadLibraryW", reinterpret_cast<void*>(&LoadLibraryW)}};
    for (const Fn& fn : fns) {
      SCOPED_TRACE(fn.name);
      Dl_info mine = {};
      // dladdr names the layer symbol behind each function the test calls and the file defining
      // it, which must be libp2wplatform.so.
      ASSERT_TRUE(dladdr(fn.addr, &mine) && mine.dli_sname);  // the layer's (mangled) symbol
      EXPECT_NE(nullptr, std::strstr(mine.dli_fname, "libp2wplatform.so")) << mine.dli_fname;
      // dlsym through the module's handle searches the module and its dependencies, so an equal
      // address means the module resolves to that same definition.
      EXPECT_EQ(fn.addr, dlsym(dl, mine.dli_sname));
    }
    dlclose(dl);
    // For the two libraries with an export named in the table, that export must not be found.
    if (c.goneExport) {
      EXPECT_EQ(nullptr, GetProcAddress(h, c.goneExport));
    }
  }
}

}  // namespace
