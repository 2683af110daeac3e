// pdf2word: the desktop converter's process entry.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "VADApp.h"
#include "app/CommandLine.h"
#include "windows.h"

int main(int argc, char** argv) {
  // Paths become absolute before the working directory changes.
  theApp.SetStartFile(GetCommandLineFile(argc, argv));
  WCHAR szModule[MAX_PATH] = {};
  // n is the number of characters copied, so the path is cut to exactly that length.
  DWORD n = GetModuleFileNameW(nullptr, szModule, MAX_PATH);
  std::filesystem::path exeDir = std::filesystem::path(std::wstring(szModule, n)).parent_path();
  // A failed chdir is only reported, and start-up goes on.
  if (chdir(exeDir.c_str()) != 0) perror("pdf2word: cannot enter the program's folder");

  if (theApp.InitInstance()) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  theApp.ExitInstance();
  if (theApp.IsWorkerLeftBehind()) {
    fflush(nullptr);
    // _exit skips static destructors and atexit handlers, so pending output is flushed first. Such
    // a run always ends with code 0.
    _exit(0);
  }
  // Exit code 1 marks a failed start.
  return theApp.IsStartFailed() ? 1 : 0;
}
