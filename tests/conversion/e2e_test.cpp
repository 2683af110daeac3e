// pdf2word-cli end to end: a PDF made here, localcloud on the deployment's
// ports (18080, 18443) with LibreOffice, the Word file read back.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/Files.h"
#include "localcloud_process.h"

namespace fs = std::filesystem;

namespace {

using p2wtest::ReadFile;
using p2wtest::WriteFile;

struct CommandResult {
  int status;
  std::string out;
};

// Runs a shell command; stdout is captured, stderr goes to a file.
CommandResult RunCommand(const std::string& cmd) {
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

const char kWords[] = "Elephant Harmonica Quartz 蝴蝶 图书馆 翻译";

class CliEndToEndTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new fs::path(fs::temp_directory_path() / ("p2w_e2e_" + std::to_string(getpid())));
    fs::remove_all(*s_dir);
    fs::create_directories(*s_dir / "out");
    s_cloud = new p2wtest::CLocalCloud(*s_dir / "cloud", {"--convert-timeout", "120"});
  }
  static void TearDownTestSuite() {
    delete s_cloud;
    fs::remove_all(*s_dir);
    delete s_dir;
  }
  std::string Cli(const std::string& args) {
    return "SSL_CERT_FILE=" + s_cloud->CaFile() + " XDG_STATE_HOME=" + Quote(*s_dir / "state") +
           " '" P2W_BIN_DIR "/pdf2word-cli' " + args + " 2>" + Quote(*s_dir / "stderr.txt");
  }
  std::string Soffice(const std::string& args) {
    return "soffice --headless --norestore -env:UserInstallation=file://" + (*s_dir / "profile").string() + " " + args +
           " >/dev/null 2>&1";
  }

  static fs::path* s_dir;
  static p2wtest::CLocalCloud* s_cloud;
};
fs::path* CliEndToEndTest::s_dir = nullptr;
p2wtest::CLocalCloud* CliEndToEndTest::s_cloud = nullptr;

TEST_F(CliEndToEndTest, ConvertsAPdfIntoAWord97FileHoldingItsWords) {
  ASSERT_EQ(18443, s_cloud->ConvertPort()) << "ports 18080/18443 must be free (scripts/run --stop)";
  fs::path dir = *s_dir;
  WriteFile(dir / "words.txt", std::string(kWords) + "\n");
  ASSERT_EQ(0, RunCommand(Soffice("--convert-to pdf --outdir " + Quote(dir) + " " + Quote(dir / "words.txt"))).status);
  ASSERT_TRUE(fs::exists(dir / "words.pdf"));

  CommandResult r = RunCommand(Cli("-o " + Quote(dir / "out") + " " + Quote(dir / "words.pdf")));
  ASSERT_EQ(0, r.status) << ReadFile(dir / "stderr.txt");
  fs::path doc = dir / "out" / "words.doc";
  EXPECT_EQ(doc.string() + "\n", r.out);
  std::string bytes = ReadFile(doc);
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(std::string("\xD0\xCF\x11\xE0", 4), bytes.substr(0, 4));  // compound file
  EXPECT_NE(std::string::npos, ReadFile(dir / "stderr.txt").find("下载完成"));

  // LibreOffice's PDF import puts text in positioned frames, which a text
  // export leaves out: read the words back through PDF instead.
  fs::create_directories(dir / "back");
  ASSERT_EQ(0, RunCommand(Soffice("--convert-to pdf --outdir " + Quote(dir / "back") + " " + Quote(doc))).status);
  CommandResult text = RunCommand("pdftotext " + Quote(dir / "back" / "words.pdf") + " -");
  ASSERT_EQ(0, text.status);
  std::istringstream words(kWords);
  std::string word;
  while (words >> word) EXPECT_NE(std::string::npos, text.out.find(word)) << word << " in:\n" << text.out;
}

// Several files convert one after another; relative paths are taken from the
// folder the command starts in; one failure makes the exit status 1 and
// leaves the user's document of that name alone.
TEST_F(CliEndToEndTest, SeveralFilesInTurnAndAFailureKeepsTheExistingDocument) {
  fs::path dir = *s_dir / "several";
  fs::create_directories(dir / "out");
  WriteFile(dir / "short.txt", "Lighthouse 灯塔\n");
  ASSERT_EQ(0, RunCommand(Soffice("--convert-to pdf --outdir " + Quote(dir) + " " + Quote(dir / "short.txt"))).status);
  ASSERT_TRUE(fs::exists(dir / "short.pdf"));
  WriteFile(dir / "broken.pdf", "this is not a PDF document\n");
  WriteFile(dir / "out" / "broken.doc", "the user's own document");

  CommandResult r = RunCommand("cd " + Quote(dir) + " && " + Cli("-o out short.pdf broken.pdf"));
  EXPECT_EQ(1, r.status) << ReadFile(*s_dir / "stderr.txt");
  EXPECT_EQ((dir / "out" / "short.doc").string() + "\n", r.out);
  EXPECT_EQ(std::string("\xD0\xCF\x11\xE0", 4), ReadFile(dir / "out" / "short.doc").substr(0, 4));
  EXPECT_EQ("the user's own document", ReadFile(dir / "out" / "broken.doc"));
  std::string err = ReadFile(*s_dir / "stderr.txt");
  EXPECT_NE(std::string::npos, err.find("pdf2word-cli: failed: 解析失败，请重试！")) << err;

  // The failure went out as a conversion statistics event.
  CommandResult spool =
      RunCommand("'" P2W_BIN_DIR "/reportdump' " + Quote(*s_dir / "state" / "pdf2word" / "reports.bin"));
  EXPECT_EQ(0, spool.status);
  EXPECT_NE(std::string::npos, spool.out.find("event 2002 result 0")) << spool.out;
}

TEST_F(CliEndToEndTest, UsageAndExitCodes) {
  struct Case {
    const char* name;
    std::string args;
    int status;
    const char* outHas;
  } cases[] = {
      {"no file", "", 2, ""},
      {"unknown option", "--frobnicate x.pdf", 2, ""},
      {"-o without folder", "x.pdf -o", 2, ""},
      {"-o not a folder", "-o /nonexistent/folder x.pdf", 2, ""},
      {"help", "--help", 0, "Usage: pdf2word-cli"},
      {"version", "--version", 0, "pdf2word-cli "},
      {"missing file", "-o " + Quote(*s_dir / "out") + " " + Quote(*s_dir / "nothing.pdf"), 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult r = RunCommand(Cli(c.args));
    EXPECT_EQ(c.status, r.status) << ReadFile(*s_dir / "stderr.txt");
    EXPECT_NE(std::string::npos, r.out.find(c.outHas)) << r.out;
  }
}

}  // namespace
