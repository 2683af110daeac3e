// The shell calls on the headless backend: choosers answered from the script
// inside the layer's modal loop, the XDG folders, and "open" requests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "win/internal/headless.h"
#include "win/internal/utf.h"
#include "win/shellapi.h"
#include "windows.h"

namespace {

// Converts UTF-8 to the wide strings that the Win32 calls and the recorded requests use, so
// expected paths compare as std::wstring.
std::wstring W(const std::string& s) { return P2WWideFromUtf8(s); }

// Fixture: each test gets the headless backend on a manual clock with empty records, a fresh
// temporary folder holding Report.PDF, and a visible popup owner window for the choosers.
class HeadlessShell : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(P2WHeadlessEnsure());
    // TearDown turns the manual clock and auto-advance back off, so later tests in the same
    // process start from the real clock.
    P2WUseManualClockForTesting(TRUE);
    // Clears records left by an earlier test, so checks such as requests.size() == 1 count only
    // this test's calls.
    P2WHeadlessResetRecords();
    // mkdtemp replaces the six X characters in place, which is why the template is a writable
    // array and not a string literal.
    char tmpl[] = "/tmp/p2w-shell-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    m_dir = tmpl;
    // The upper-case ending matches the *.PDF filter and lets the first test check that
    // file[nFileExtension] is 'P'.
    m_pdf = m_dir + "/Report.PDF";
    // The temporary ofstream is closed at the end of the statement, so the file is on disk before
    // any chooser runs.
    std::ofstream(m_pdf) << "%PDF-1.4\n";
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = L"P2WShellOwner";
    // The result is ignored: every test registers the same class name, and in Win32 a repeat
    // registration of an existing class returns 0 without harm.
    RegisterClassExW(&wc);
    m_owner = CreateWindowExW(0, L"P2WShellOwner", L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                              nullptr, nullptr);
  }
  void TearDown() override {
    DestroyWindow(m_owner);
    P2WHeadlessSetAutoAdvance(false);
    P2WUseManualClockForTesting(FALSE);
    // Removes the folder and everything the tests wrote into it, including subfolders made by
    // individual tests.
    std::system(("rm -rf '" + m_dir + "'").c_str());
  }
  std::string m_dir;
  std::string m_pdf;
  HWND m_owner = nullptr;
};

// g_ticks, g_ownerDisabledDuringTick and g_owner are written by Tick from inside the chooser's
// modal loop and reset at the start of the test that uses them.
int g_ticks = 0;
bool g_ownerDisabledDuringTick = false;
HWND g_owner = nullptr;
// Timer callback: counts firings and notes whether the owner was disabled at any of them; both are
// read after GetOpenFileNameW returns.
void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
  ++g_ticks;
  if (!IsWindowEnabled(g_owner)) g_ownerDisabledDuringTick = true;
}

TEST_F(HeadlessShell, PdfChooserAnsweredFromTheScriptWhileATimerKeepsFiring) {
  g_ticks = 0;
  g_ownerDisabledDuringTick = false;
  g_owner = m_owner;
  // Timer id 7 with a 100 ms period; against the 550 in the scripted answer, the check below
  // expects at least five firings (100 through 500).
  SetTimer(m_owner, 7, 100, &Tick);
  // Auto-advance lets the manual clock move while the modal loop waits, so the timer can fire
  // without real sleeping.
  P2WHeadlessSetAutoAdvance(true);
  P2WHeadlessScriptChooser({true, W(m_pdf), 550});
  wchar_t file[MAX_PATH] = {};
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = m_owner;
  // The filter list is pairs of display name and pattern, each NUL-terminated, with an extra NUL
  // ending the list; the request is expected to record exactly one pair with pattern *.PDF.
  ofn.lpstrFilter = L"PDF files\0*.PDF\0\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrTitle = L"选择PDF文件";
  ofn.lpstrInitialDir = W(m_dir).c_str();
  // initial owns the wide string, so its buffer stays valid through the call and can be compared
  // with the recorded initialDir.
  std::wstring initial = W(m_dir);
  ofn.lpstrInitialDir = initial.c_str();
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  // Returns only once the scripted answer is given; the timer's callbacks run meanwhile inside the
  // modal loop.
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  // Stopping the timer before the checks keeps g_ticks fixed while they run.
  KillTimer(m_owner, 7);
  EXPECT_EQ(W(m_pdf), std::wstring(file));
  // nFileOffset counts wide characters up to the file name: the folder's length plus one for the
  // slash. For a 21-character folder, Report.PDF starts at index 22.
  EXPECT_EQ(W(m_dir).size() + 1, ofn.nFileOffset);
  // nFileExtension indexes the character after the last dot, so for "Report.PDF" it points at 'P'.
  EXPECT_EQ(L'P', file[ofn.nFileExtension]);
  EXPECT_GE(g_ticks, 5) << "the timer kept firing inside the modal loop";
  EXPECT_TRUE(g_ownerDisabledDuringTick) << "the owner is disabled while the chooser is up";
  EXPECT_TRUE(IsWindowEnabled(m_owner)) << "and enabled again after";
  // The single request carries what the chooser was asked for: kind, title, initial folder and
  // filters.
  auto requests = P2WHeadlessChooserRequests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_FALSE(requests[0].folder);
  EXPECT_EQ(L"选择PDF文件", requests[0].title);
  EXPECT_EQ(initial, requests[0].initialDir);
  ASSERT_EQ(1u, requests[0].filters.size());
  EXPECT_EQ(L"*.PDF", requests[0].filters[0].second);
}

TEST_F(HeadlessShell, ChooserRefusalsAndLimits) {
  // With the 240 'd's the full path passes 260 characters although nMaxFile is 1024 for that case:
  // a 21-character folder gives 21 + 1 + 240 + 1 + 13 = 276.
  std::string longDir = m_dir + "/" + std::string(240, 'd');
  mkdir(longDir.c_str(), 0700);
  std::string longFile = longDir + "/long-name.pdf";
  std::ofstream(longFile) << "x";
  // Each case holds a trace name, the lStructSize to pass, the scripted answer, nMaxFile, the
  // expected return value and the expected CommDlgExtendedError.
  struct Case {
    const char* name;
    DWORD structSize;
    P2WHeadlessChooserAnswer answer;
    DWORD maxFile;
    BOOL want;
    DWORD wantError;
  } cases[] = {
      {"cancelled", sizeof(OPENFILENAMEW), {false, L"", 0}, MAX_PATH, FALSE, 0},
      {"missing file with OFN_FILEMUSTEXIST",
       sizeof(OPENFILENAMEW),
       {true, W(m_dir + "/none.pdf"), 0},
       MAX_PATH,
       FALSE,
       0},
      {"a folder is not a file", sizeof(OPENFILENAMEW), {true, W(m_dir), 0}, MAX_PATH, FALSE, 0},
      {"older structure size", OPENFILENAME_SIZE_VERSION_400W, {true, W(m_pdf), 0}, MAX_PATH, TRUE, 0},
      {"32-bit structure size", 88, {true, W(m_pdf), 0}, MAX_PATH, FALSE, CDERR_STRUCTSIZE},
      {"buffer too small", sizeof(OPENFILENAMEW), {true, W(m_pdf), 0}, 8, FALSE, FNERR_BUFFERTOOSMALL},
      {"past 260 characters", sizeof(OPENFILENAMEW), {true, W(longFile), 0}, 1024, FALSE, FNERR_BUFFERTOOSMALL},
  };
  // Each case scripts one answer and makes one call; an expected error of 0 with FALSE is a plain
  // cancel or refusal, such as a missing path or a folder under OFN_FILEMUSTEXIST.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    P2WHeadlessScriptChooser(c.answer);
    // The buffer is always 1024 characters, so only nMaxFile differs between cases.
    std::vector<wchar_t> file(1024, 0);
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = c.structSize;
    ofn.hwndOwner = m_owner;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = c.maxFile;
    // OFN_FILEMUSTEXIST is what turns the missing-file and folder answers into refusals.
    ofn.Flags = OFN_FILEMUSTEXIST;
    EXPECT_EQ(c.want, GetOpenFileNameW(&ofn));
    // Checked after every call, so both a success and a plain refusal must leave the extended
    // error at 0.
    EXPECT_EQ(c.wantError, CommDlgExtendedError());
    if (c.wantError == CDERR_STRUCTSIZE) P2WHeadlessResetRecords();  // never shown: drop the unused answer
  }
}

// On BFFM_INITIALIZED it selects the path passed as lParam and retitles the dialog; the test
// expects these as the request's initialDir and title, in place of lpszTitle.
int CALLBACK BrowseCallback(HWND hwnd, UINT msg, LPARAM, LPARAM data) {
  if (msg == BFFM_INITIALIZED) {
    // wParam TRUE marks data as a path string rather than an item ID list.
    SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, data);
    SetWindowTextW(hwnd, L"选择输出目录");
  }
  return 0;
}

TEST_F(HeadlessShell, FolderChooserTakesTheCallbacksSelectionAndCaption) {
  std::wstring start = W(m_dir);
  std::wstring chosen = W(m_dir + "/out");
  mkdir((m_dir + "/out").c_str(), 0700);
  P2WHeadlessScriptChooser({true, chosen, 0});
  wchar_t display[MAX_PATH] = {};
  BROWSEINFOW bi = {};
  bi.hwndOwner = m_owner;
  bi.pszDisplayName = display;
  bi.lpszTitle = L"instructions";
  bi.ulFlags = BIF_RETURNONLYFSDIRS;
  bi.lpfn = &BrowseCallback;
  // start lives until the test ends, so the pointer handed to the callback stays valid for both
  // SHBrowseForFolderW calls.
  bi.lParam = reinterpret_cast<LPARAM>(start.c_str());
  PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
  ASSERT_NE(nullptr, pidl);
  wchar_t path[MAX_PATH] = {};
  ASSERT_TRUE(SHGetPathFromIDListW(pidl, path));
  EXPECT_EQ(chosen, std::wstring(path));
  // pszDisplayName receives only the last component of the chosen path, not the full path.
  EXPECT_EQ(std::wstring(L"out"), std::wstring(display));
  // The returned item list is freed through the shell allocator from SHGetMalloc.
  IMalloc* malloc = nullptr;
  ASSERT_EQ(S_OK, SHGetMalloc(&malloc));
  malloc->Free(pidl);
  auto requests = P2WHeadlessChooserRequests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_TRUE(requests[0].folder);
  EXPECT_EQ(start, requests[0].initialDir);
  EXPECT_EQ(L"选择输出目录", requests[0].title);
  // Cancelled: no list.
  P2WHeadlessScriptChooser({false, L"", 0});
  // The same bi is reused, so the callback runs again before the scripted cancel.
  EXPECT_EQ(nullptr, SHBrowseForFolderW(&bi));
}

TEST_F(HeadlessShell, DesktopFolderComesFromTheXdgUserDirs) {
  std::string home = m_dir + "/home";
  std::string config = m_dir + "/config";
  mkdir(home.c_str(), 0700);
  mkdir(config.c_str(), 0700);
  // An unset variable is saved as "" and, for XDG_CONFIG_HOME, unset again at the end rather than
  // left set to empty.
  std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  std::string oldConfig = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  setenv("HOME", home.c_str(), 1);
  // The config folder is still empty, so the first lookup has no user-dirs.dirs and must fall back
  // to $HOME/Desktop.
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  wchar_t path[MAX_PATH] = {};
  ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, path));
  EXPECT_EQ(W(home + "/Desktop"), std::wstring(path)) << "no user-dirs.dirs: $HOME/Desktop";
  // The line uses the xdg-user-dirs form KEY="$HOME/...", with $HOME taken from the HOME set
  // above, so the result is home + "/桌面".
  std::ofstream(config + "/user-dirs.dirs") << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n";
  ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, path));
  EXPECT_EQ(W(home + "/桌面"), std::wstring(path));
  // A folder id outside those handled is refused with E_INVALIDARG.
  EXPECT_EQ(E_INVALIDARG, SHGetFolderPathW(nullptr, 0x7F, nullptr, SHGFP_TYPE_CURRENT, path));
  setenv("HOME", oldHome.c_str(), 1);
  if (oldConfig.empty())
    unsetenv("XDG_CONFIG_HOME");
  else
    setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
}

TEST_F(HeadlessShell, OpenHandsExistingPathsToTheDesktopAndRecordsThem) {
  struct Case {
    const char* name;
    const wchar_t* verb;
    std::wstring file;
    intptr_t want;  // > 32: success
  } cases[] = {
      {"a file", L"open", W(m_pdf), 42},
      {"a folder", L"open", W(m_dir), 42},
      {"no verb means open", nullptr, W(m_pdf), 42},
      {"missing", L"open", W(m_dir + "/gone.doc"), SE_ERR_FNF},
      {"another verb", L"print", W(m_pdf), SE_ERR_NOASSOC},
  };
  // Records are cleared per case, so each expected list holds only that case's target.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    P2WHeadlessResetRecords();
    // The HINSTANCE is an integer code: above 32 means success, smaller values are SE_ERR_* codes.
    HINSTANCE r = ShellExecuteW(nullptr, c.verb, c.file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // 42 only marks a success case; any result above 32 passes.
    if (c.want > 32) {
      EXPECT_GT(reinterpret_cast<intptr_t>(r), 32);
      // On success exactly the given path, unchanged, is handed on.
      EXPECT_EQ(std::vector<std::wstring>({c.file}), P2WHeadlessOpenedTargets());
    } else {
      EXPECT_EQ(c.want, reinterpret_cast<intptr_t>(r));
      EXPECT_TRUE(P2WHeadlessOpenedTargets().empty());
    }
  }
}

}  // namespace

namespace {

// g_drops and g_dropTarget are filled by DropProc and cleared before each drop.
std::vector<HDROP> g_drops;
HWND g_dropTarget = nullptr;
// Records the HDROP from wParam and the receiving window; every other message goes to
// DefWindowProcW.
LRESULT CALLBACK DropProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DROPFILES) {
    g_drops.push_back(reinterpret_cast<HDROP>(wParam));
    g_dropTarget = hwnd;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

// A drop reaches the window under the point when it accepts files, else its
// nearest accepting ancestor; the HDROP reads back the paths and the point.
TEST_F(HeadlessShell, DroppedFilesReachTheAcceptingWindowUnderThePoint) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &DropProc;
  wc.lpszClassName = L"P2WDropTarget";
  RegisterClassExW(&wc);
  // top spans screen (300,200) to (500,300); left covers its client x 0..99 and right covers x
  // 100..199, both at full height.
  HWND top = CreateWindowExW(0, L"P2WDropTarget", L"top", WS_POPUP | WS_VISIBLE, 300, 200, 200, 100, nullptr, nullptr,
                             nullptr, nullptr);
  HWND left =
      CreateWindowExW(0, L"P2WDropTarget", L"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, top, nullptr, nullptr, nullptr);
  HWND right = CreateWindowExW(0, L"P2WDropTarget", L"", WS_CHILD | WS_VISIBLE, 100, 0, 100, 100, top, nullptr, nullptr,
                               nullptr);
  P2WHeadlessRunUntilIdle();
  const std::vector<std::wstring> paths = {L"/tmp/a b.pdf", L"/tmp/中文.txt"};
  // (350,250) lies over left, and no window has WS_EX_ACCEPTFILES yet, so the drop is refused.
  EXPECT_FALSE(P2WHeadlessDropFiles(POINT{350, 250}, paths)) << "nobody accepts files yet";

  // left never accepts, so a drop over it should go to top, its nearest accepting ancestor.
  DragAcceptFiles(top, TRUE);
  DragAcceptFiles(right, TRUE);
  EXPECT_TRUE(GetWindowLongW(right, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  // Each case holds a screen point, the window expected to get WM_DROPFILES, and the point
  // DragQueryPoint should give in that window's client coordinates.
  struct Case {
    const char* name;
    POINT pt;
    HWND target;
    POINT client;
  } cases[] = {
      {"child that accepts", {450, 260}, right, {50, 60}},
      {"child that does not: its parent", {320, 230}, top, {20, 30}},
  };
  // (450,260) minus top's origin is (150,60), inside right, which starts at x 100, giving (50,60);
  // (320,230) is (20,30) in left, and since left sits at (0,0) the point is also (20,30) in top.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_drops.clear();
    g_dropTarget = nullptr;
    // The return value tells whether a target accepted; the message is delivered when messages
    // run, hence RunUntilIdle next.
    ASSERT_TRUE(P2WHeadlessDropFiles(c.pt, paths));
    P2WHeadlessRunUntilIdle();
    ASSERT_EQ(g_drops.size(), 1u);
    EXPECT_EQ(g_dropTarget, c.target);
    HDROP h = g_drops[0];
    // Index 0xFFFFFFFF asks for the number of files.
    EXPECT_EQ(DragQueryFileW(h, 0xFFFFFFFFu, nullptr, 0), 2u);
    // With a null buffer the return is the path's length in characters, without the NUL.
    EXPECT_EQ(DragQueryFileW(h, 1, nullptr, 0), paths[1].size());
    wchar_t buf[MAX_PATH] = {};
    EXPECT_EQ(DragQueryFileW(h, 0, buf, MAX_PATH), paths[0].size());
    EXPECT_EQ(std::wstring(buf), paths[0]);
    // With room for 4 characters, 3 are copied plus the NUL, and the copied count is returned.
    EXPECT_EQ(DragQueryFileW(h, 1, buf, 4), 3u) << "truncated to the buffer";
    EXPECT_EQ(std::wstring(buf), L"/tm");
    // An index past the last file returns 0.
    EXPECT_EQ(DragQueryFileW(h, 2, buf, MAX_PATH), 0u);
    POINT pt = {};
    EXPECT_TRUE(DragQueryPoint(h, &pt));
    EXPECT_EQ(pt.x, c.client.x);
    EXPECT_EQ(pt.y, c.client.y);
    // Each case's handle is released once with DragFinish.
    DragFinish(h);
  }

  // A disabled window (a chooser is up) takes no drop; nor one that stopped
  // accepting.
  g_drops.clear();
  // The drop is still attempted at the same point, but the disabled window must get nothing; the
  // return value is not checked.
  EnableWindow(top, FALSE);
  P2WHeadlessDropFiles(POINT{320, 230}, paths);
  P2WHeadlessRunUntilIdle();
  EXPECT_TRUE(g_drops.empty());
  EnableWindow(top, TRUE);
  // Only right accepts now, and (320,230) is over left, whose only ancestor no longer accepts.
  DragAcceptFiles(top, FALSE);
  EXPECT_FALSE(P2WHeadlessDropFiles(POINT{320, 230}, paths));
  DestroyWindow(top);
  (void)left;
}
