// Loaded by the module tests. Its constructor calls back into the loader, as a
// library that looks up system modules while it initialises would; it links
// the shared platform layer like every module.
#include "win/kernel.h"

namespace {
int g_kernel32Found = -1;

__attribute__((constructor)) void LookUpWhileLoading() {
  HMODULE k = LoadLibraryW(L"kernel32.dll");
  g_kernel32Found = k && GetProcAddress(k, "IsWow64Process") ? 1 : 0;
  FreeLibrary(k);
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int P2WTestModuleAnswer() { return 42; }
extern "C" __attribute__((visibility("default"))) int P2WTestModuleFoundKernel32() { return g_kernel32Found; }

// Touch the layer's per-thread and per-process state from inside the module.
extern "C" __attribute__((visibility("default"))) void P2WTestModuleSetLastError(DWORD code) { SetLastError(code); }
extern "C" __attribute__((visibility("default"))) ULONGLONG P2WTestModuleTickCount() { return GetTickCount64(); }
