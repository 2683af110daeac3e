// Helper for the named-mutex tests, run as a separate process.
//   p2w_mutex_child hold NAME   owns the mutex, prints "ready" and waits to be killed
//   p2w_mutex_child probe NAME  exit 1 if the name already exists, 0 if not
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "win/kernel.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::wstring name;
  for (const char* p = argv[2]; *p; ++p) name += static_cast<wchar_t>(*p);
  HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!h) return 3;
  bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (std::strcmp(argv[1], "probe") == 0) return existed ? 1 : 0;
  if (WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) return 4;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
