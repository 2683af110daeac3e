// Starting the gtk backend on a real X display: the window is drawn without a
// GL driver in the process, and the switch that keeps GDK from probing for one
// does not reach the programs the process starts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/Maps.h"
#include "win/internal/backend.h"
#include "windows.h"

namespace {

bool g_painted = false;

LRESULT CALLBACK PaintProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(h, &ps);
    EndPaint(h, &ps);
    g_painted = true;
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

// The value `name` had when the process was started ("" when unset).
std::string StartEnvironment(const std::string& name) {
  std::ifstream in("/proc/self/environ", std::ios::binary);
  std::string entry;
  while (std::getline(in, entry, '\0'))
    if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
  return {};
}

TEST(GtkStart, DrawsWithoutLoadingAGlDriverAndLeavesChildrenTheirGl) {
  ASSERT_EQ("", StartEnvironment("GDK_GL")) << "run without GDK_GL, as scripts/test does";
  ASSERT_STREQ("gtk", P2WGetDisplayBackend()->Name()) << "needs an X display (run under xvfb-run)";

  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &PaintProc;
  wc.lpszClassName = L"P2WGtkStartTest";
  ASSERT_NE(0, RegisterClassExW(&wc));
  HWND hwnd =
      CreateWindowExW(0, L"P2WGtkStartTest", L"start", WS_POPUP, 40, 40, 200, 120, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, hwnd);
  ShowWindow(hwnd, SW_SHOW);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!g_painted && std::chrono::steady_clock::now() < end) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  EXPECT_TRUE(g_painted);

  // Any GL library would do; these are the ones GDK's probe loads.
  for (const char* lib : {"/libGL.so", "/libGLX", "/libEGL", "_dri.so", "/libLLVM"}) {
    SCOPED_TRACE(lib);
    EXPECT_EQ("", p2wtest::MappedFile(lib));
  }
  EXPECT_EQ(nullptr, std::getenv("GDK_GL")) << "programs started from here (xdg-open) keep their GL";
  DestroyWindow(hwnd);
}

}  // namespace
