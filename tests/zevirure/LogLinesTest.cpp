// The framework's log lines reach the log library with their file, line and
// function. The log folder of this test process is a fresh temporary one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/LogLines.h"
#include "win/kernel.h"
#include "zevirure/Canvas.h"
#include "zevirure/DpiHelper.h"
#include "zevirure/DrawRender.h"
#include "zevirure/ResPackFile.h"
#include "zevirure/SkinMgr.h"

namespace {

// The path is built once per process and cached in a function-local static, so setenv, the atexit
// cleanup and ReadLog all use the same folder. The process id keeps parallel runs apart, and an
// unset or empty TMPDIR falls back to /tmp.
std::string StateDir() {
  static const std::string dir = [] {
    const char* t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp") + "/p2w-zvlog-" + std::to_string(GetCurrentProcessId());
  }();
  return dir;
}

// Before main, so the logger (made on first use) writes into the test's folder.
// Removed again when the process ends.
const bool g_stateDirSet = [] {
  // The overwrite flag 1 replaces any XDG_STATE_HOME inherited from the caller, so the log never
  // lands in the user's real state folder.
  setenv("XDG_STATE_HOME", StateDir().c_str(), 1);
  // remove_all deletes the folder and everything under it. StateDir returns the cached string, so
  // this is the folder set just above.
  std::atexit([] { std::filesystem::remove_all(StateDir()); });
  return true;
}();

// Reads the whole log into one string. If the file was never written, the stream fails and the
// result is empty, which the ASSERT_FALSE below reports together with the folder.
std::string ReadLog() {
  std::ifstream in(StateDir() + "/pdf2word/log/test_zevirure.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using p2wtest::HasLogLine;

}  // namespace

TEST(LogLines, DpiPackAndSkinManagerLines) {
  ASSERT_TRUE(g_stateDirSet);
  // Resetting before and after SetScale keeps a scale left by another test from mattering here,
  // and keeps this test's scale from leaking out.
  zevirure::CDPIHelper::GetInstance()->ResetForTesting();
  zevirure::CDPIHelper::GetInstance()->SetScale(144);
  zevirure::CDPIHelper::GetInstance()->ResetForTesting();

  // The directory's header and directory sizes are both 0, so the lookups find no entry. The calls
  // are made only for the log lines they write.
  BYTE view[32] = {0};
  auto dir = std::make_unique<zevirure::ResPackDirectory>();
  dir->dwHeaderSize = 0;
  dir->dwDirectorySize = 0;
  zevirure::CResPackFile pack;
  pack.AttachForTesting(view, sizeof view, std::move(dir));
  DWORD size = 0;
  pack.GetFileData(L"p2wbg.png", &size);
  pack.IsFileExist(L"Close.png");

  // Destroying first makes GetInstance build a fresh manager, so earlier tests' records cannot
  // satisfy the lookups below.
  zevirure::CSkinMgr::DestroyInstanceForTesting();
  auto* mgr = zevirure::CSkinMgr::GetInstance();
  mgr->GetConfigText(L"nothing");
  mgr->GetConfigButton(L"");
  mgr->GetConfigEdit(L"ignored");
  mgr->GetConfigMenu();
  mgr->GetConfigWindow();
  // A folder that does not exist makes both Init calls fail to load their libraries, which
  // produces the load-error lines checked below.
  mgr->SetExeDirForTesting(L"/nonexistent-dir");
  EXPECT_FALSE(mgr->Init());
  mgr->SetEnableD2D(TRUE);
  EXPECT_FALSE(mgr->Init()) << "no render core beside the executable";
  zevirure::CSkinMgr::DestroyInstanceForTesting();
  EXPECT_FALSE(zevirure::CDrawRenderD2D::GetInstance()->Init());
  zevirure::CCanvas canvas(nullptr);
  canvas.OnSize(600, 460);

  // The log is read only after every call has run, so all expected lines are already in the file.
  std::string log = ReadLog();
  ASSERT_FALSE(log.empty()) << "no log file under " << StateDir();
  struct Case {
    const char* name;
    std::initializer_list<const char*> parts;
  } cases[] = {
      {"dpi", {"INFO", "DpiHelper.cpp", "171", "zevirure::CDPIHelper::SetScale", "dpi scale = 150"}},
      {"fetch", {"ResPackFile.cpp", "171", "zevirure::CResPackFile::GetFileData", "GetFileData, FileName=p2wbg.png"}},
      {"exists", {"ResPackFile.cpp", "194", "zevirure::CResPackFile::IsFileExist", "GetFileData, FileName=Close.png"}},
      {"text", {"SkinMgr.cpp", "GetConfigText error, pConfigName=nothing"}},
      {"button", {"GetConfigButton error, pConfigName=button"}},
      {"edit", {"GetConfigEdit error, pConfigName=scanEdit"}},
      {"menu", {"GetConfigMenu error, pConfigName=menu"}},
      {"window", {"GetConfigWindow error, pConfigName=vAd window"}},
      {"gf", {"zevirure::CSkinMgr::InitGFSVGInterface", "Load GF.dll"}},
      {"gf path", {"Load GF.dll dll path=/nonexistent-dir/GF.dll"}},
      {"gf handle", {"Load GF.dll hInst=0"}},
      {"gf error", {"InitGFSVGInterface Load GF.dll dwErrorCode="}},
      {"core handle", {"zevirure::CSkinMgr::CreateObjectFromDllFile", "CreateObjectFromDllFile hInst=0"}},
      {"core error",
       {"zevirure::CSkinMgr::CreateObjectFromDllFile", "CreateObjectFromDllFile LoadLibraryFailed dwErrorCode="}},
      {"core init", {"INFO", "SkinMgr.cpp", "zevirure::CSkinMgr::Init", "CSkinMgr::Init(), load dll failed"}},
      {"render core",
       {"INFO", "DrawRender.cpp", "zevirure::CDrawRenderD2D::Init", "CDrawRenderD2D::Init(), load dll failed"}},
      {"canvas", {"INFO", "Canvas.cpp", "zevirure::CCanvas::OnSize", "OnSize(), w=600, h=460"}},
  };
  // On failure, the case name and the whole log are printed so the missing part can be found.
  for (const Case& c : cases) EXPECT_TRUE(HasLogLine(log, c.parts)) << c.name << "\n" << log;
}
