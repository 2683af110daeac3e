// The gtk backend on a real X display (Xvfb, no window manager, no
// compositor): a skinned window maps at its size, shows its pixels, and gets
// xdotool's clicks, keys and drags as Win32 messages; tooltips, the clipboard
// and the PDF chooser work.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Pump.h"
#include "common/Tooltip.h"
#include "win/gdiplus.h"
#include "win/internal/backend.h"
#include "win/internal/utf.h"
#include "windows.h"

namespace {

// One recorded message: the window, the message and both parameters as Proc received them.
struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
// Filled by Proc for the listed input messages only; cleared in SetUp and before checks that need
// a fresh list.
std::vector<Seen> g_seen;
// When true, Proc reports the top 30 client rows as caption, so a drag there moves the window.
bool g_captionTop = false;

// Window procedure for every test window: records selected input messages and passes them on,
// reports a caption band when g_captionTop is set, and paints a known picture.
LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_KEYDOWN:
    case WM_CHAR:
    case WM_NCLBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_MOUSELEAVE:
      g_seen.push_back({h, m, w, l});
      break;
    case WM_NCHITTEST:
      if (g_captionTop) {
        // The hit-test point arrives in screen coordinates as signed 16-bit values; the short
        // casts keep negative coordinates negative.
        POINT pt = {static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
        ScreenToClient(h, &pt);
        // Client y from 0 to 29 is caption; every other point falls through to DefWindowProcW.
        if (pt.y >= 0 && pt.y < 30) return HTCAPTION;
      }
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT rc;
      GetClientRect(h, &rc);
      // Green fills the client area and red a 40x40 square from client (20,40) to (59,79); the map
      // test probes both colours in a screenshot.
      HBRUSH green = CreateSolidBrush(RGB(10, 200, 30));
      FillRect(dc, &rc, green);
      DeleteObject(green);
      RECT sq = {20, 40, 60, 80};
      HBRUSH red = CreateSolidBrush(RGB(220, 20, 20));
      FillRect(dc, &sq, red);
      DeleteObject(red);
      EndPaint(h, &ps);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(h, m, w, l);
}

using p2wtest::Pump;
using p2wtest::PumpUntil;

// Runs cmd through the shell and returns its output with trailing newlines and spaces removed, so
// an xdotool window id can be pasted into the next command; returns "" if popen fails.
std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Runs a command on another thread while this one pumps messages.
bool RunWhilePumping(const std::string& cmd, int timeoutMs = 10000) {
  // done is shared between the command's thread and the pumping loop, hence atomic.
  std::atomic<bool> done{false};
  std::thread t([&] {
    std::system(cmd.c_str());
    done = true;
  });
  // This thread keeps pumping messages while the command runs, so the X events the command causes
  // are handled as they come.
  PumpUntil([&] { return done.load(); }, timeoutMs);
  t.join();
  return done;
}

// A screenshot of the whole screen, decoded; null when it cannot be taken.
std::unique_ptr<gdip::Picture> Screenshot(const std::string& name) {
  // ImageMagick's import saves the root window as PNG; the fixed path per name lets a failure
  // message point at the file.
  std::string path = "/tmp/p2w-x11-" + name + ".png";
  if (!RunWhilePumping("import -window root '" + path + "' 2>/dev/null")) return nullptr;
  return gdip::Picture::FromFile(P2WWideFromUtf8(path).c_str());
}

// Stride is in bytes, so the row is offset in bytes before indexing by pixel.
uint32_t PixelOf(const gdip::Picture& pic, int x, int y) {
  return reinterpret_cast<const uint32_t*>(pic.Bits() + static_cast<size_t>(y) * pic.Stride())[x];
}

// Compares the low three bytes of two pixels, each within tol; the top byte is ignored, so
// 0xFF0AC81E and 0x0AC81E count as equal.
bool Near(uint32_t a, uint32_t b, int tol) {
  for (int sh = 0; sh < 24; sh += 8) {
    int d = static_cast<int>((a >> sh) & 0xFF) - static_cast<int>((b >> sh) & 0xFF);
    if (d > tol || d < -tol) return false;
  }
  return true;
}

// Fixture: requires the gtk backend, registers the window class once per process, resets the
// recorded state, and destroys every window made through Make.
class GtkWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ("gtk", P2WGetDisplayBackend()->Name()) << "needs an X display (run under xvfb-run)";
    // static, so registration happens once for all tests in the process.
    static bool registered = false;
    if (!registered) {
      WNDCLASSEXW wc = {};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &Proc;
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.lpszClassName = L"P2WGtkTest";
      RegisterClassExW(&wc);
      registered = true;
    }
    g_seen.clear();
    g_captionTop = false;
  }
  void TearDown() override {
    for (HWND h : m_windows)
      if (IsWindow(h)) DestroyWindow(h);
    // Pumps 50 ms so messages from the destroyed windows are handled before the next test starts.
    Pump(50);
  }
  // Makes a WS_POPUP window of the test class, shows and paints it at once, and records it for
  // TearDown; each test uses its own title so xdotool can find the window by name.
  HWND Make(const wchar_t* title, int x, int y, int w, int h, DWORD ex = 0) {
    HWND hwnd = CreateWindowExW(ex, L"P2WGtkTest", title, WS_POPUP, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
    m_windows.push_back(hwnd);
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    return hwnd;
  }
  std::vector<HWND> m_windows;
};

TEST_F(GtkWindows, MapsUndecoratedAtItsSizeAndShowsItsPixels) {
  HWND h = Make(L"p2w-map-test", 100, 120, 300, 200);
  // Waits up to 5 s for the X server to report a visible window with this title.
  ASSERT_TRUE(PumpUntil([] { return !Shell("xdotool search --onlyvisible --name p2w-map-test").empty(); }, 5000));
  std::string id = Shell("xdotool search --onlyvisible --name p2w-map-test | head -1");
  std::string geo = Shell("xwininfo -id " + id + " | grep -E 'Width|Height|Absolute'");
  EXPECT_NE(std::string::npos, geo.find("Width: 300")) << geo;
  EXPECT_NE(std::string::npos, geo.find("Height: 200")) << geo;
  // xwininfo pads "upper-left X:" with two spaces, so the searched text must have them too.
  EXPECT_NE(std::string::npos, geo.find("upper-left X:  100")) << geo;
  // Undecorated: the window asks for no decorations (Motif hints, flags 2, decorations 0).
  std::string hints = Shell("xprop -id " + id + " _MOTIF_WM_HINTS");
  EXPECT_NE(std::string::npos, hints.find("0x2, 0x0, 0x0")) << hints;
  Pump(200);
  auto shot = Screenshot("map");
  ASSERT_TRUE(shot);
  // Probe points are screen coordinates, the window origin (100,120) plus a client point: (30,50)
  // falls in the red square, and (299,199) is the last pixel of the 300x200 window; colours are
  // written as 0xRRGGBB, so RGB(10,200,30) is 0x0AC81E.
  struct Probe {
    const char* what;
    int x, y;
    uint32_t rgb;
  } probes[] = {{"green body", 100 + 150, 120 + 150, 0x0AC81E},
                {"red square", 100 + 30, 120 + 50, 0xDC1414},
                {"last pixel", 100 + 299, 120 + 199, 0x0AC81E}};
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    EXPECT_TRUE(Near(PixelOf(*shot, p.x, p.y), p.rgb, 2))
        << std::hex << PixelOf(*shot, p.x, p.y) << "; screenshot in /tmp/p2w-x11-map.png";
  }
  (void)h;
}

TEST_F(GtkWindows, XdotoolClicksAndKeysArriveAsMessages) {
  HWND h = Make(L"p2w-input-test", 200, 150, 200, 150);
  ASSERT_TRUE(PumpUntil([] { return !Shell("xdotool search --onlyvisible --name p2w-input-test").empty(); }, 5000));
  Pump(100);
  // (250,190) is client (50,40) in the window at (200,150), which is the lParam checked below.
  ASSERT_TRUE(RunWhilePumping("xdotool mousemove 250 190 click 1"));
  ASSERT_TRUE(PumpUntil(
      [] {
        for (const Seen& s : g_seen)
          if (s.msg == WM_LBUTTONUP) return true;
        return false;
      },
      3000));
  // Every recorded WM_LBUTTONDOWN is checked, not just the first.
  bool down = false;
  for (const Seen& s : g_seen)
    if (s.msg == WM_LBUTTONDOWN) {
      down = true;
      EXPECT_EQ(h, s.hwnd);
      EXPECT_EQ(50, static_cast<short>(LOWORD(s.lParam)));
      EXPECT_EQ(40, static_cast<short>(HIWORD(s.lParam)));
    }
  EXPECT_TRUE(down);
  EXPECT_EQ(h, GetActiveWindow()) << "the click activated it";
  SetFocus(h);
  g_seen.clear();
  // --clearmodifiers releases any held modifier, so the key arrives as a plain lower-case 'a'.
  ASSERT_TRUE(RunWhilePumping("xdotool key --clearmodifiers a"));
  ASSERT_TRUE(PumpUntil(
      [] {
        for (const Seen& s : g_seen)
          if (s.msg == WM_CHAR) return true;
        return false;
      },
      3000));
  int keydowns = 0, chars = 0;
  for (const Seen& s : g_seen) {
    // WM_KEYDOWN carries the virtual key 'A' while WM_CHAR carries the typed character 'a'.
    if (s.msg == WM_KEYDOWN && s.wParam == 'A') ++keydowns;
    if (s.msg == WM_CHAR) {
      ++chars;
      EXPECT_EQ(L'a', static_cast<wchar_t>(s.wParam));
    }
  }
  EXPECT_EQ(1, keydowns);
  EXPECT_EQ(1, chars) << "typed once";
}

TEST_F(GtkWindows, DraggingTheCaptionAreaMovesTheWindow) {
  g_captionTop = true;
  HWND h = Make(L"p2w-drag-test", 300, 300, 200, 120);
  ASSERT_TRUE(PumpUntil([] { return !Shell("xdotool search --onlyvisible --name p2w-drag-test").empty(); }, 5000));
  Pump(100);
  // The press at (350,310) is client (50,10), inside the caption band; the moves add (+50,+40) in
  // steps, so the window should end at (350,340).
  ASSERT_TRUE(RunWhilePumping(
      "xdotool mousemove 350 310 mousedown 1 sleep 0.1 mousemove 370 320 sleep 0.1 mousemove 400 350 sleep 0.1 "
      "mouseup 1"));
  RECT rc;
  // The window rectangle is polled while pumping until its left edge reaches 350 or 3 s pass.
  ASSERT_TRUE(PumpUntil(
      [&] {
        GetWindowRect(h, &rc);
        return rc.left == 350;
      },
      3000));
  EXPECT_EQ(340, rc.top);
  EXPECT_EQ(200, rc.right - rc.left) << "moved, not resized";
  std::string id = Shell("xdotool search --onlyvisible --name p2w-drag-test | head -1");
  std::string geo = Shell("xwininfo -id " + id + " | grep Absolute");
  EXPECT_NE(std::string::npos, geo.find("upper-left X:  350")) << geo;
  bool caption = false;
  // The drag must have begun as a WM_NCLBUTTONDOWN with HTCAPTION, which the hit test produces for
  // the band.
  for (const Seen& s : g_seen) caption = caption || (s.msg == WM_NCLBUTTONDOWN && s.wParam == HTCAPTION);
  EXPECT_TRUE(caption);
}

TEST_F(GtkWindows, TooltipAppearsOverItsTool) {
  HWND h = Make(L"p2w-tip-test", 500, 100, 200, 100);
  ASSERT_TRUE(PumpUntil([] { return !Shell("xdotool search --onlyvisible --name p2w-tip-test").empty(); }, 5000));
  HWND tip = p2wtest::CreateTooltip(h);
  ASSERT_NE(nullptr, tip);
  m_windows.push_back(tip);
  std::wstring text = L"tip text";
  // The tool covers the whole 200x100 client area.
  TTTOOLINFOW ti = p2wtest::SubclassTool(h, {0, 0, 200, 100}, text);
  SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  SendMessageW(tip, TTM_ACTIVATE, TRUE, 0);
  // Two moves inside the tool, so the pointer both enters and moves over it.
  ASSERT_TRUE(RunWhilePumping("xdotool mousemove 550 140 sleep 0.05 mousemove 552 141"));
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(tip) != FALSE; }, 3000));
  RECT rc;
  // Read once the tip is visible; the probe at (right - 3, top + 2) lies inside the tip near its
  // top-right corner.
  GetWindowRect(tip, &rc);
  Pump(200);
  auto shot = Screenshot("tip");
  ASSERT_TRUE(shot);
  // The tip's background is the info colour (COLORREF 0xE1FFFF).
  EXPECT_TRUE(Near(PixelOf(*shot, rc.right - 3, rc.top + 2), 0xFFFFE1, 2))
      << std::hex << PixelOf(*shot, rc.right - 3, rc.top + 2) << "; screenshot in /tmp/p2w-x11-tip.png";
}

TEST_F(GtkWindows, ATipShownAwayFromThePointerLeavesThePointerAlone) {
  // A tooltip is made at the default place, which lies under the pointer
  // here, and shown below the pointer: the window under the pointer keeps it
  // (no leave) and the pointer's position stays where it is.
  HWND h = Make(L"p2w-tip-pointer", 300, 100, 300, 200);
  ASSERT_TRUE(PumpUntil([] { return !Shell("xdotool search --onlyvisible --name p2w-tip-pointer").empty(); }, 5000));
  HWND tip = p2wtest::CreateTooltip(h);
  ASSERT_NE(nullptr, tip);
  m_windows.push_back(tip);
  RECT made;
  GetWindowRect(tip, &made);
  // (430,206) is client (130,106) in the 300x200 window at (300,100); the assert checks that the
  // tip window was created covering that point.
  const POINT at = {430, 206};
  ASSERT_TRUE(PtInRect(&made, at)) << "the tip is made over the pointer's place";
  std::wstring text = L"tip text";
  RECT client;
  GetClientRect(h, &client);
  TTTOOLINFOW ti = p2wtest::SubclassTool(h, client, text);
  SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  SendMessageW(tip, TTM_ACTIVATE, TRUE, 0);
  // Moving to one pixel left and then onto `at` puts the pointer there with a real motion event.
  ASSERT_TRUE(RunWhilePumping("xdotool mousemove " + std::to_string(at.x - 1) + " " + std::to_string(at.y) +
                              " sleep 0.05 mousemove " + std::to_string(at.x) + " " + std::to_string(at.y)));
  Pump(100);
  // Leave tracking starts only once the pointer is in place, so any later WM_MOUSELEAVE would come
  // from the tip being shown.
  TRACKMOUSEEVENT tme = {sizeof(tme), TME_LEAVE, h, 0};
  ASSERT_TRUE(TrackMouseEvent(&tme));
  g_seen.clear();
  std::vector<POINT> reported;
  // sample stores only changes of cursor position, so reported holds each distinct position seen.
  auto sample = [&] {
    POINT pt = {};
    GetCursorPos(&pt);
    if (reported.empty() || pt.x != reported.back().x || pt.y != reported.back().y) reported.push_back(pt);
  };
  ASSERT_TRUE(PumpUntil(
      [&] {
        sample();
        return IsWindowVisible(tip) != FALSE;
      },
      3000));
  RECT rc;
  GetWindowRect(tip, &rc);
  EXPECT_FALSE(PtInRect(&rc, at)) << "shown away from the pointer";
  // Keeps sampling for 600 ms more after the tip shows; the predicate never returns true, so this
  // always runs to its timeout.
  PumpUntil(
      [&] {
        sample();
        return false;
      },
      600);
  // Every position seen, before and after the tip showed, must equal `at`.
  for (const POINT& pt : reported) {
    EXPECT_EQ(at.x, pt.x);
    EXPECT_EQ(at.y, pt.y);
  }
  for (const Seen& s : g_seen) {
    EXPECT_NE(static_cast<UINT>(WM_MOUSELEAVE), s.msg) << "the pointer never left the window";
    if (s.msg == WM_MOUSEMOVE) {
      // WM_MOUSEMOVE coordinates are signed client coordinates; converted to screen to compare
      // with `at`.
      POINT pt = {static_cast<short>(LOWORD(s.lParam)), static_cast<short>(HIWORD(s.lParam))};
      ClientToScreen(s.hwnd, &pt);
      EXPECT_EQ(at.x, pt.x);
      EXPECT_EQ(at.y, pt.y);
    }
  }
  EXPECT_TRUE(IsWindowVisible(tip)) << "the tip stays";
}

TEST_F(GtkWindows, LayeredWindowWithoutCompositorIsCutToItsAlpha) {
  // The green window spans (650,380) to (950,500) and so lies under the whole layered window at
  // (700,400).
  Make(L"p2w-layered-below", 650, 380, 300, 120);  // green where the clear half lies
  ASSERT_TRUE(PumpUntil([] { return !Shell("xdotool search --onlyvisible --name p2w-layered-below").empty(); }, 5000));
  Pump(100);
  HWND h = Make(L"p2w-layered-test", 700, 400, 100, 60, WS_EX_LAYERED);
  BITMAPINFO bmi = {};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = 100;
  // A negative height makes a top-down DIB, so row 0 is the top and px[y * 100 + x] addresses
  // (x,y) directly.
  bmi.bmiHeader.biHeight = -60;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* px = static_cast<uint32_t*>(bits);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) px[y * 100 + x] = x < 50 ? 0xFFDC1414u : 0;  // left opaque red, right clear
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, dib);
  POINT src = {0, 0};
  SIZE size = {100, 60};
  // AC_SRC_ALPHA with constant alpha 255 lets only each pixel's own alpha decide what shows.
  BLENDFUNCTION bf = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ASSERT_TRUE(UpdateLayeredWindow(h, nullptr, nullptr, &size, mem, &src, 0, &bf, ULW_ALPHA));
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(dib);
  ASSERT_TRUE(PumpUntil([] { return !Shell("xdotool search --onlyvisible --name p2w-layered-test").empty(); }, 5000));
  Pump(300);
  auto shot = Screenshot("layered");
  ASSERT_TRUE(shot);
  // (720,430) is client (20,30), in the opaque left half; (780,430) is client (80,30), in the
  // clear right half, where the green window below must show.
  EXPECT_TRUE(Near(PixelOf(*shot, 720, 430), 0xDC1414, 2)) << std::hex << PixelOf(*shot, 720, 430);
  EXPECT_TRUE(Near(PixelOf(*shot, 780, 430), 0x0AC81E, 2))
      << std::hex << PixelOf(*shot, 780, 430)
      << ": the clear half shows the window below; screenshot in /tmp/p2w-x11-layered.png";
}

TEST_F(GtkWindows, ClipboardRoundTrip) {
  HWND h = Make(L"p2w-clip-test", 0, 0, 50, 50);
  Pump(100);
  std::wstring text = L"剪贴板 round trip";
  ASSERT_TRUE(OpenClipboard(h));
  EmptyClipboard();
  // Room for the text and its terminating NUL.
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  wcscpy(static_cast<wchar_t*>(GlobalLock(mem)), text.c_str());
  GlobalUnlock(mem);
  // Once SetClipboardData succeeds the clipboard owns mem, so the test does not free it.
  SetClipboardData(CF_UNICODETEXT, mem);
  ASSERT_TRUE(CloseClipboard());
  std::wstring back;
  // Reads through the backend directly rather than the Win32 clipboard calls, to see what the
  // desktop's clipboard holds.
  ASSERT_TRUE(P2WGetDisplayBackend()->GetClipboardText(&back));
  EXPECT_EQ(text, back) << "the desktop's clipboard holds it";
  ASSERT_TRUE(OpenClipboard(h));
  HANDLE got = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(text, std::wstring(static_cast<const wchar_t*>(GlobalLock(got))));
  GlobalUnlock(got);
  CloseClipboard();
}

TEST_F(GtkWindows, PdfChooserDrivenByXdotoolReturnsThePath) {
  HWND h = Make(L"p2w-chooser-owner", 0, 0, 100, 100);
  Pump(100);
  char tmpl[] = "/tmp/p2w-chooser-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  std::string dir = tmpl;
  std::string pdf = dir + "/report.pdf";
  std::ofstream(pdf) << "%PDF-1.4\n";
  // Drive the dialog from another thread while this one runs the modal loop.
  std::thread driver([&] {
    // --sync waits for the dialog titled 'Choose PDF' to appear; ctrl+l opens the location entry,
    // then the path is typed and Return confirms it, with sleeps for the dialog to react.
    std::system(("xdotool search --sync --onlyvisible --name 'Choose PDF' >/dev/null; sleep 0.5; "
                 "xdotool key ctrl+l; sleep 0.3; xdotool type --delay 20 '" +
                 pdf + "'; sleep 0.3; xdotool key Return")
                    .c_str());
  });
  wchar_t file[MAX_PATH] = {};
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = h;
  ofn.lpstrFilter = L"PDF\0*.PDF\0\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  // The title must match the name the driver thread searches for.
  ofn.lpstrTitle = L"Choose PDF";
  std::wstring initial = P2WWideFromUtf8(dir);
  ofn.lpstrInitialDir = initial.c_str();
  ofn.Flags = OFN_FILEMUSTEXIST;
  BOOL ok = GetOpenFileNameW(&ofn);
  // Joined only after the modal call returns, since the driver's keys are what end it.
  driver.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(P2WWideFromUtf8(pdf), std::wstring(file));
  // The owner must be enabled again once the chooser closes.
  EXPECT_TRUE(IsWindowEnabled(h));
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
