// The converter window end to end on the real gtk backend: a private Xvfb
// display per test program (no other test's pointer or keyboard gets in the
// way), localcloud with LibreOffice on the deployment's ports, the choosers
// answered with xdotool, files handed over by a second start and dropped by
// p2w_xdnd_drop, the result read back from disk and probed on screen, and the
// link handed to the desktop (a stand-in xdg-open that records its argument).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/Command.h"
#include "common/Files.h"
#include "conversion/localcloud_process.h"

namespace fs = std::filesystem;
using p2wtest::ReadFile;

namespace {

using p2wtest::CommandResult;
using p2wtest::Quote;
using p2wtest::RunCommand;

const char kWords[] = "Elephant Harmonica Quartz 蝴蝶 图书馆 翻译";

// Client coordinates of the window at 100 %.
constexpr int kPdfBrowse[] = {430, 206};
constexpr int kDirBrowse[] = {430, 286};
constexpr int kConvert[] = {300, 355};
constexpr int kMarkRow = 407;  // through the success mark's ring
constexpr int kLinkRow = 434;  // through the link's text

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

// Polls until `done` or the time is up.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

class WindowEndToEndTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/p2w-window-e2e-XXXXXX";
    s_dir = new fs::path(mkdtemp(tmpl));
    fs::create_directories(*s_dir / "run");
    fs::permissions(*s_dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(*s_dir / "fakebin");
    std::ofstream(*s_dir / "fakebin" / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$1\" >>" << Quote(*s_dir / "opened.txt") << "\n"
        << "printf '%s %s\\n' \"${GDK_SCALE-unset}\" \"${GDK_DPI_SCALE-unset}\" >" << Quote(*s_dir / "scale.txt")
        << "\n";
    fs::permissions(*s_dir / "fakebin" / "xdg-open", fs::perms::owner_all);
    StartDisplay();
  }
  static void TearDownTestSuite() {
    if (s_xvfb > 0) {
      kill(s_xvfb, SIGTERM);
      waitpid(s_xvfb, nullptr, 0);
    }
    fs::remove_all(*s_dir);
    delete s_dir;
  }

  // An Xvfb of our own; DISPLAY names it for every command we run.
  static void StartDisplay() {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    s_xvfb = fork();
    if (s_xvfb == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }

  // A fresh home, settings and localcloud per case: each conversion starts
  // from an empty store and a log of its own.
  void SetUp() override {
    for (const char* sub : {"cloud", "home", "config", "state", "registry", "out", "back"})
      fs::remove_all(*s_dir / sub);
    fs::create_directories(*s_dir / "home" / "Desktop");
    fs::create_directories(*s_dir / "out");
    s_cloud = new p2wtest::CLocalCloud(*s_dir / "cloud", {"--convert-timeout", "120"});
    ASSERT_EQ(18443, s_cloud->ConvertPort()) << "ports 18080/18443 must be free (scripts/run --stop)";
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
    return "env -u GDK_DPI_SCALE PATH=" + Quote(d / "fakebin") + ":\"$PATH\" SSL_CERT_FILE=" + s_cloud->CaFile() +
           " HOME=" + Quote(d / "home") + " XDG_CONFIG_HOME=" + Quote(d / "config") +
           " XDG_STATE_HOME=" + Quote(d / "state") + " XDG_RUNTIME_DIR=" + Quote(d / "run") +
           " P2W_REGISTRY_DIR=" + Quote(d / "registry") + " GDK_BACKEND=x11 P2W_BACKEND=gtk GDK_SCALE=2 ";
  }
  fs::path Log() const { return *s_dir / "state" / "pdf2word" / "log" / "pdf2word.log"; }
  std::string Output() const { return ReadFile(*s_dir / "stdout.txt"); }

  // A PDF holding kWords, made by LibreOffice.
  fs::path MakePdf(const std::string& name) {
    fs::path txt = *s_dir / (name + ".txt");
    std::ofstream(txt) << kWords << "\n";
    RunCommand("soffice --headless --norestore -env:UserInstallation=file://" + (*s_dir / "profile").string() +
               " --convert-to pdf --outdir " + Quote(*s_dir) + " " + Quote(txt) + " >/dev/null 2>&1");
    return *s_dir / (name + ".pdf");
  }

  // Starts pdf2word and waits for its window's first frame.
  void StartWindow(const std::string& args = "") {
    std::string cmd = Env() + "'" P2W_BIN_DIR "/pdf2word' " + args + " >" + Quote(*s_dir / "stdout.txt") + " 2>&1";
    m_pid = fork();
    if (m_pid == 0) {
      execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    m_wid = Trim(RunCommand("timeout 30 xdotool search --sync --onlyvisible --name 'PDF转换器' | head -1").out);
    ASSERT_FALSE(m_wid.empty()) << "no window; output:\n" << Output();
    ASSERT_TRUE(WaitUntil([&] { return CountInLog(Log(), "CVirSkinWnd::OnPaint") > 0; }, std::chrono::seconds(30)))
        << "no frame painted";
    std::istringstream geo(RunCommand("xdotool getwindowgeometry --shell " + m_wid).out);
    std::string line;
    while (std::getline(geo, line)) {
      if (line.rfind("X=", 0) == 0) m_x = std::stoi(line.substr(2));
      if (line.rfind("Y=", 0) == 0) m_y = std::stoi(line.substr(2));
    }
  }

  void ClickClient(const int (&at)[2]) {
    RunCommand("xdotool mousemove " + std::to_string(m_x + at[0]) + " " + std::to_string(m_y + at[1]) + " click 1");
  }

  static std::string ChooserWindow() {
    return Trim(RunCommand("xdotool search --onlyvisible --name '浏览' | tail -1").out);
  }

  // Opens a chooser with the button at `button` and answers it with a typed
  // path in GTK's location field. The click is repeated while no chooser
  // shows: one that comes before the window takes input is lost, and a
  // second click while the chooser is open goes to a disabled window.
  void Choose(const int (&button)[2], const fs::path& path) {
    std::string wid;
    for (int attempt = 0; attempt < 6 && wid.empty(); ++attempt) {
      ClickClient(button);
      WaitUntil([&] { return !(wid = ChooserWindow()).empty(); }, std::chrono::seconds(10));
    }
    ASSERT_FALSE(wid.empty()) << "no chooser";
    // No window manager runs: give the chooser the keyboard ourselves.
    RunCommand("sleep 0.5; xdotool windowfocus --sync " + wid +
               "; xdotool key ctrl+l; sleep 0.3; xdotool type --delay 20 " + Quote(path) +
               "; sleep 0.3; xdotool key Return");
    ASSERT_TRUE(WaitUntil([] { return ChooserWindow().empty(); }, std::chrono::seconds(10)))
        << "the chooser is still open";
  }

  // Presses "转换" and waits for the job's end; it must have converted `pdf`
  // and downloaded the result.
  void ConvertAndWait(const fs::path& pdf) {
    ClickClient(kConvert);
    bool bEnded = WaitUntil([&] { return CountInLog(Log(), "转换结果：") > 0; }, std::chrono::minutes(3));
    ASSERT_TRUE(bEnded) << "no result in time:\n" << ReadFile(Log());
    EXPECT_EQ(1, CountInLog(Log(), "pdf路径：" + pdf.string() + " ")) << ReadFile(Log());
    ASSERT_EQ(1, CountInLog(Log(), "下载完成")) << ReadFile(Log());
  }

  // Screenshot of the root window; Pixel reads client pixels of the last one.
  void Shot() { RunCommand("import -window root " + Quote(*s_dir / "shot.png")); }
  std::array<int, 3> Pixel(int x, int y) {
    std::string px = "p{" + std::to_string(m_x + x) + "," + std::to_string(m_y + y) + "}";
    std::string p = RunCommand("convert " + Quote(*s_dir / "shot.png") + " -format '%[fx:int(255*" + px +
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
    RunCommand("soffice --headless --norestore -env:UserInstallation=file://" + (*s_dir / "profile").string() +
               " --convert-to pdf --outdir " + Quote(back) + " " + Quote(doc) + " >/dev/null 2>&1");
    std::string text = RunCommand("pdftotext " + Quote(back / (doc.stem().string() + ".pdf")) + " -").out;
    std::istringstream words(kWords);
    std::string word;
    while (words >> word) EXPECT_NE(std::string::npos, text.find(word)) << word << " in:\n" << text;
  }

  // After "下载完成": the Word file holds the PDF's words, the success mark
  // (green) and the link (blue text on its line) are on screen, and a click
  // on the link asks the desktop to open the file.
  void ExpectSuccess(const fs::path& doc) {
    ExpectWordsIn(doc);
    // The job's last texts reach the window a moment after the log line.
    bool bGreen = false, bBlue = false;
    WaitUntil(
        [&] {
          Shot();
          bGreen = bBlue = false;
          // The mark's ring is green (its middle holds a white tick).
          for (int x = 253; x < 270 && !bGreen; x += 2) {
            std::array<int, 3> p = Pixel(x, kMarkRow);
            bGreen = p[1] > 120 && p[0] < 100 && p[1] - p[2] > 20;
          }
          for (int x = 110; x < 490 && !bBlue; x += 3) {
            std::array<int, 3> p = Pixel(x, kLinkRow);
            bBlue = p[2] > 150 && p[0] < 150 && p[2] - p[0] > 60;
          }
          return bGreen && bBlue;
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(bGreen) << "no success mark";
    EXPECT_TRUE(bBlue) << "no link text";
    fs::remove(*s_dir / "opened.txt");
    ClickClient({300, kLinkRow});
    WaitUntil([&] { return fs::exists(*s_dir / "opened.txt"); }, std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ReadFile(*s_dir / "opened.txt"), doc.string() + "\n");
    // The desktop's program gets the user's scale, not the window's own.
    EXPECT_EQ(ReadFile(*s_dir / "scale.txt"), "2 unset\n");
  }

  // Drops files on the middle of the window as a file manager would.
  int Drop(const std::vector<fs::path>& files) {
    std::string cmd =
        "'" P2W_BIN_DIR "/p2w_xdnd_drop' " + m_wid + " " + std::to_string(m_x + 300) + " " + std::to_string(m_y + 250);
    for (const fs::path& f : files) cmd += " " + Quote(f);
    return RunCommand(cmd + " 2>&1").status;
  }

  static fs::path* s_dir;
  static pid_t s_xvfb;
  static p2wtest::CLocalCloud* s_cloud;
  pid_t m_pid = -1;
  std::string m_wid;
  int m_x = 0, m_y = 0;
};
fs::path* WindowEndToEndTest::s_dir = nullptr;
pid_t WindowEndToEndTest::s_xvfb = -1;
p2wtest::CLocalCloud* WindowEndToEndTest::s_cloud = nullptr;

TEST_F(WindowEndToEndTest, ChoosersConvertAndTheLinkOpensTheDocument) {
  fs::path pdf = MakePdf("chosen");
  ASSERT_TRUE(fs::exists(pdf));
  ASSERT_NO_FATAL_FAILURE(StartWindow());

  ASSERT_NO_FATAL_FAILURE(Choose(kPdfBrowse, pdf));
  ASSERT_NO_FATAL_FAILURE(Choose(kDirBrowse, *s_dir / "out"));
  ASSERT_NO_FATAL_FAILURE(ConvertAndWait(pdf));
  ExpectSuccess(*s_dir / "out" / "chosen.doc");
}

TEST_F(WindowEndToEndTest, AFileHandedOverByASecondStartConverts) {
  fs::path pdf = MakePdf("handed");
  ASSERT_TRUE(fs::exists(pdf));
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  CommandResult second = RunCommand(Env() + "'" P2W_BIN_DIR "/pdf2word' " + Quote(pdf) + " 2>&1");
  EXPECT_EQ(second.status, 0) << second.out;
  // The hand-over is a posted message: let the window take it before the
  // click.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_NO_FATAL_FAILURE(ConvertAndWait(pdf));
  ExpectSuccess(*s_dir / "home" / "Desktop" / "handed.doc");
}

TEST_F(WindowEndToEndTest, ADroppedFileConverts) {
  fs::path pdf = MakePdf("dropped");
  ASSERT_TRUE(fs::exists(pdf));
  fs::path text = *s_dir / "dropped.txt";  // left by MakePdf
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  // Anything but a PDF is refused by the window, not by the drop.
  EXPECT_EQ(0, Drop({text}));
  ASSERT_TRUE(WaitUntil([&] { return CountInLog(Log(), "拖入的文件不是pdf") > 0; }, std::chrono::seconds(10)))
      << ReadFile(Log());
  EXPECT_EQ(0, Drop({text, pdf}));
  ASSERT_TRUE(WaitUntil([&] { return CountInLog(Log(), "拖入pdf文件") > 0; }, std::chrono::seconds(10)))
      << ReadFile(Log());
  ASSERT_NO_FATAL_FAILURE(ConvertAndWait(pdf));
  ExpectSuccess(*s_dir / "home" / "Desktop" / "dropped.doc");
}

}  // namespace
