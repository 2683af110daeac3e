// Misbehaving stand-ins of the log library, one per TEST_SINK_MODE:
//   1 throws from Write, 2 faults (SIGSEGV) inside Write,
//   3 has no "GetZVLogEx" export, 4 returns a null sink,
//   5 works and writes the arguments of Init to "init.txt" in the directory
//     it is given.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "logging/IZVLogEx.h"

#define SINK_EXPORT extern "C" __attribute__((visibility("default")))

#if TEST_SINK_MODE == 1 || TEST_SINK_MODE == 2
namespace {
class CFaultySink final : public IZVLogEx {
 public:
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  DWORD GetVersion() override { return 1; }
  BOOL Init(LPCWSTR, LPCWSTR) override { return TRUE; }
  BOOL Uninit() override { return TRUE; }
  int GetLevel() override { return LOG_LEVEL_DEBUG; }
  BOOL SetLevel(int) override { return TRUE; }
  BOOL IsLevelEnabled(int) override { return TRUE; }
  BOOL Write(const LogRecord*) override {
#if TEST_SINK_MODE == 1
    throw std::runtime_error("sink failure");
#else
    // A wild pointer, not null, so the sanitizers let the real fault happen.
    // The address is read from a volatile so the compiler cannot see (and
    // warn about) the constant it is.
    volatile uintptr_t address = 16;
    *reinterpret_cast<volatile int*>(address) = 1;
    return TRUE;
#endif
  }
};
CFaultySink g_sink;
}  // namespace

SINK_EXPORT IZVLogEx* GetZVLogEx() { return &g_sink; }
#elif TEST_SINK_MODE == 3
SINK_EXPORT IZVLogEx* GetSomethingElse() { return nullptr; }
#elif TEST_SINK_MODE == 4
SINK_EXPORT IZVLogEx* GetZVLogEx() { return nullptr; }
#elif TEST_SINK_MODE == 5
namespace {
// Test paths and the object name are ASCII.
std::string Ascii(LPCWSTR s) {
  std::string out;
  for (; s && *s; ++s) out += static_cast<char>(*s);
  return out;
}

class CRecordingSink final : public IZVLogEx {
 public:
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  DWORD GetVersion() override { return 1; }
  BOOL Init(LPCWSTR pszObjectName, LPCWSTR pszDirectory) override {
    std::string path = Ascii(pszDirectory) + "/init.txt";
    if (FILE* f = fopen(path.c_str(), "a")) {
      fprintf(f, "%s\n%s\n", Ascii(pszObjectName).c_str(), Ascii(pszDirectory).c_str());
      fclose(f);
    }
    return TRUE;
  }
  BOOL Uninit() override { return TRUE; }
  int GetLevel() override { return LOG_LEVEL_DEBUG; }
  BOOL SetLevel(int) override { return TRUE; }
  BOOL IsLevelEnabled(int) override { return TRUE; }
  BOOL Write(const LogRecord*) override { return TRUE; }
};
CRecordingSink g_sink;
}  // namespace

SINK_EXPORT IZVLogEx* GetZVLogEx() { return &g_sink; }
#endif
