// The converter window end to end on the real gtk backend under Xvfb:
// localcloud with LibreOffice on the deployment's ports, the choosers driven
// with xdotool, the result read back from disk and probed on screen, the link
// handed to the desktop (a stand-in xdg-open that records its argument).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "conversion/localcloud_process.h"

namespace fs = std::filesystem;

namespace {

const char kWords[] = "Elephant Harmonica Quartz 蝴蝶 图书馆 翻译";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct CommandResult {
  int status;
  std::string out;
};

CommandResult Shell(const std::string& cmd) {
  CommandResult r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Counts lines of the program's log holding text.
int CountInLog(const fs::path& log, const std::string& text) {
  std::ifstream in(log);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) n += line.find(text) != std::string::npos;
  return n;
}

class WindowEndToEndTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new fs::path(fs::temp_directory_path() / ("p2w_window_e2e_" + std::to_string(getpid())));
    fs::remove_all(*s_dir);
    fs::create_directories(*s_dir / "home" / "Desktop");
    fs::create_directories(*s_dir / "run");
    fs::permissions(*s_dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(*s_dir / "fakebin");
    std::ofstream(*s_dir / "fakebin" / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$1\" >>" << Quote(*s_dir / "opened.txt") << "\n";
    fs::permissions(*s_dir / "fakebin" / "xdg-open", fs::perms::owner_all);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*s_dir);
    delete s_dir;
  }

  // A fresh localcloud per case: each conversion starts from an empty store.
  void SetUp() override {
    fs::remove_all(*s_dir / "cloud");
    s_cloud = new p2wtest::CLocalCloud(*s_dir / "cloud", {"--convert-timeout", "120"});
  }
  void TearDown() override {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    delete s_cloud;
    s_cloud = nullptr;
  }

  std::string Env() const {
    const fs::path& d = *s_dir;
    return "env PATH=" + Quote(d / "fakebin") + ":\"$PATH\" SSL_CERT_FILE=" + s_cloud->CaFile() +
           " HOME=" + Quote(d / "home") + " XDG_CONFIG_HOME=" + Quote(d / "config") +
           " XDG_STATE_HOME=" + Quote(d / "state") + " XDG_RUNTIME_DIR=" + Quote(d / "run") +
           " P2W_REGISTRY_DIR=" + Quote(d / "registry") + " GDK_BACKEND=x11 P2W_BACKEND=gtk ";
  }
  fs::path Log() const { return *s_dir / "state" / "pdf2word" / "log" / "pdf2word.log"; }

  // A PDF holding kWords, made by LibreOffice.
  fs::path MakePdf(const std::string& name) {
    fs::path txt = *s_dir / (name + ".txt");
    std::ofstream(txt) << kWords << "\n";
    Shell("soffice --headless --norestore -env:UserInstallation=file://" + (*s_dir / "profile").string() +
          " --convert-to pdf --outdir " + Quote(*s_dir) + " " + Quote(txt) + " >/dev/null 2>&1");
    return *s_dir / (name + ".pdf");
  }

  void StartWindow(const std::string& args = "") {
    std::string cmd = Env() + "'" P2W_BIN_DIR "/pdf2word' " + args + " >" + Quote(*s_dir / "stdout.txt") + " 2>&1";
    m_pid = fork();
    if (m_pid == 0) {
      execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    m_wid = Trim(Shell("timeout 20 xdotool search --sync --onlyvisible --name 'PDF转换器' | head -1").out);
    ASSERT_FALSE(m_wid.empty()) << "no window; output:\n" << ReadFile(*s_dir / "stdout.txt");
    std::istringstream geo(Shell("xdotool getwindowgeometry --shell " + m_wid).out);
    std::string line;
    while (std::getline(geo, line)) {
      if (line.rfind("X=", 0) == 0) m_x = std::stoi(line.substr(2));
      if (line.rfind("Y=", 0) == 0) m_y = std::stoi(line.substr(2));
    }
  }

  void ClickClient(int x, int y) {
    Shell("xdotool mousemove " + std::to_string(m_x + x) + " " + std::to_string(m_y + y) + " click 1");
  }

  // Answers the GTK chooser that is open with a typed path (no window
  // manager runs: the chooser has the keyboard once it is mapped).
  void AnswerChooser(const fs::path& path) {
    std::string wid = Trim(Shell("timeout 20 xdotool search --sync --onlyvisible --name '浏览' | tail -1").out);
    ASSERT_FALSE(wid.empty()) << "no chooser";
    Shell("sleep 0.5; xdotool key ctrl+l; sleep 0.3; xdotool type --delay 20 " + Quote(path) +
          "; sleep 0.3; xdotool key Return; sleep 0.5");
    // Gone once answered.
    for (int i = 0; i < 50; ++i) {
      if (Shell("xdotool search --onlyvisible --name '浏览'").out.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the chooser is still open";
  }

  // Waits for the n-th "下载完成" of the job.
  bool WaitForDownloads(int n) {
    for (int i = 0; i < 360; ++i) {
      if (CountInLog(Log(), "下载完成") >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
  }

  // Screenshot of the root window; Pixel reads client pixels of the last one.
  void Shot() { Shell("/usr/bin/import -window root " + Quote(*s_dir / "shot.png")); }
  std::array<int, 3> Pixel(int x, int y) {
    std::string px = "p{" + std::to_string(m_x + x) + "," + std::to_string(m_y + y) + "}";
    std::string p = Shell("/usr/bin/convert " + Quote(*s_dir / "shot.png") + " -format '%[fx:int(255*" + px +
                          ".r)] %[fx:int(255*" + px + ".g)] %[fx:int(255*" + px + ".b)]' info:")
                        .out;
    std::array<int, 3> rgb{-1, -1, -1};
    std::istringstream(p) >> rgb[0] >> rgb[1] >> rgb[2];
    return rgb;
  }

  void ExpectWordsIn(const fs::path& doc) {
    std::string bytes = ReadFile(doc);
    ASSERT_GE(bytes.size(), 8u) << doc;
    EXPECT_EQ(std::string("\xD0\xCF\x11\xE0", 4), bytes.substr(0, 4));
    fs::path back = *s_dir / "back";
    fs::create_directories(back);
    Shell("soffice --headless --norestore -env:UserInstallation=file://" + (*s_dir / "profile").string() +
          " --convert-to pdf --outdir " + Quote(back) + " " + Quote(doc) + " >/dev/null 2>&1");
    std::string text = Shell("pdftotext " + Quote(back / (doc.stem().string() + ".pdf")) + " -").out;
    std::istringstream words(kWords);
    std::string word;
    while (words >> word) EXPECT_NE(std::string::npos, text.find(word)) << word << " in:\n" << text;
  }

  // After "下载完成": the Word file holds the PDF's words, the success mark
  // (green) and the link (blue text on its line) are on screen, and a click
  // on the link asks the desktop to open the file.
  void ExpectSuccess(const fs::path& doc) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ExpectWordsIn(doc);
    Shot();
    // The mark's ring is green (its middle holds a white tick).
    bool bGreen = false;
    for (int x = 253; x < 270 && !bGreen; x += 2) {
      std::array<int, 3> p = Pixel(x, 407);
      bGreen = p[1] > 120 && p[0] < 100 && p[1] - p[2] > 20;
    }
    EXPECT_TRUE(bGreen) << "no success mark";
    bool bBlue = false;
    for (int x = 110; x < 490 && !bBlue; x += 3) {
      std::array<int, 3> p = Pixel(x, 434);
      bBlue = p[2] > 150 && p[0] < 150 && p[2] - p[0] > 60;
    }
    EXPECT_TRUE(bBlue) << "no link text";
    fs::remove(*s_dir / "opened.txt");
    ClickClient(300, 434);
    for (int i = 0; i < 50 && !fs::exists(*s_dir / "opened.txt"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ReadFile(*s_dir / "opened.txt"), doc.string() + "\n");
  }

  static fs::path* s_dir;
  static p2wtest::CLocalCloud* s_cloud;
  pid_t m_pid = -1;
  std::string m_wid;
  int m_x = 0, m_y = 0;
};
fs::path* WindowEndToEndTest::s_dir = nullptr;
p2wtest::CLocalCloud* WindowEndToEndTest::s_cloud = nullptr;

TEST_F(WindowEndToEndTest, ChoosersConvertAndTheLinkOpensTheDocument) {
  ASSERT_EQ(18443, s_cloud->ConvertPort()) << "ports 18080/18443 must be free (scripts/run --stop)";
  fs::path pdf = MakePdf("chosen");
  ASSERT_TRUE(fs::exists(pdf));
  fs::create_directories(*s_dir / "out");
  int before = CountInLog(Log(), "下载完成");
  ASSERT_NO_FATAL_FAILURE(StartWindow());

  ClickClient(430, 206);  // PDF chooser
  ASSERT_NO_FATAL_FAILURE(AnswerChooser(pdf));
  ClickClient(430, 286);  // folder chooser
  ASSERT_NO_FATAL_FAILURE(AnswerChooser(*s_dir / "out"));
  ClickClient(300, 355);  // 转换
  ASSERT_TRUE(WaitForDownloads(before + 1)) << ReadFile(Log());
  ExpectSuccess(*s_dir / "out" / "chosen.doc");
}

TEST_F(WindowEndToEndTest, AFileHandedOverByASecondStartConverts) {
  ASSERT_EQ(18443, s_cloud->ConvertPort()) << "ports 18080/18443 must be free (scripts/run --stop)";
  fs::path pdf = MakePdf("handed");
  ASSERT_TRUE(fs::exists(pdf));
  int before = CountInLog(Log(), "下载完成");
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  CommandResult second = Shell(Env() + "'" P2W_BIN_DIR "/pdf2word' " + Quote(pdf));
  EXPECT_EQ(second.status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ClickClient(300, 355);  // 转换
  ASSERT_TRUE(WaitForDownloads(before + 1)) << ReadFile(Log());
  ExpectSuccess(*s_dir / "home" / "Desktop" / "handed.doc");
}

}  // namespace
