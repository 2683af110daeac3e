// pdf2word-cli end to end: a PDF made here, localcloud on the deployment's
// ports (18080, 18443) with LibreOffice, the Word file read back.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/Command.h"
#include "common/Files.h"
#include "localcloud_process.h"

namespace fs = std::filesystem;

namespace {

using p2wtest::CommandResult;
using p2wtest::Quote;
using p2wtest::ReadFile;
using p2wtest::RunCommand;
using p2wtest::WriteFile;

const char kWords[] = "Elephant Harmonica Quartz 蝴蝶 图书馆 翻译";

class CliEndToEndTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new fs::path(fs::temp_directory_path() / ("p2w_e2e_" + std::to_string(getpid())));
    fs::remove_all(*s_dir);
    fs::create_directories(*s_dir / "out");
    s_cloud = new p2wtest::CLocalCloud(*s_dir / "cloud",
                                       {"--convert-timeout", "120", "--access-log", (*s_dir / "access.log").string()});
  }
  static void TearDownTestSuite() {
    delete s_cloud;
    fs::remove_all(*s_dir);
    delete s_dir;
  }
  // The command line of pdf2word-cli with args; prefix goes in front of
  // the program (to run it as another user, say).
  std::string Cli(const std::string& args, const std::string& prefix = "") {
    return "SSL_CERT_FILE=" + s_cloud->CaFile() + " XDG_STATE_HOME=" + Quote(*s_dir / "state") + " " + prefix +
           " '" P2W_BIN_DIR "/pdf2word-cli' " + args + " 2>" + Quote(*s_dir / "stderr.txt");
  }
  static std::string Stderr() { return ReadFile(*s_dir / "stderr.txt"); }
  // Uploads localcloud has seen so far.
  static size_t PutCount() {
    std::istringstream log(ReadFile(*s_dir / "access.log"));
    size_t n = 0;
    std::string line;
    while (std::getline(log, line)) n += line.rfind("PUT ", 0) == 0;
    return n;
  }
  // PDFs made by LibreOffice from one text file each, all in one run.
  void MakePdfs(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& nameAndText) {
    std::string inputs;
    for (const auto& [name, text] : nameAndText) {
      WriteFile(dir / (name + ".txt"), text + "\n");
      inputs += " " + Quote(dir / (name + ".txt"));
    }
    ASSERT_EQ(0, RunCommand(Soffice("--convert-to pdf --outdir " + Quote(dir) + inputs)).status);
    for (const auto& [name, text] : nameAndText) ASSERT_TRUE(fs::exists(dir / (name + ".pdf"))) << name;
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
  // Quiet by default: the file, the job's texts and the result, none of the
  // storage client's settings or tagged lines.
  std::string err = ReadFile(dir / "stderr.txt");
  EXPECT_NE(std::string::npos, err.find("下载完成"));
  EXPECT_NE(std::string::npos, err.find("pdf2word-cli: " + (dir / "words.pdf").string() + ": done: " + doc.string()))
      << err;
  for (const char* internal : {"[INFO]", "warnning", "upload_part_size"}) {
    EXPECT_EQ(std::string::npos, err.find(internal)) << internal << " in:\n" << err;
  }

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
// folder the command starts in; one failure (a file that looks like a PDF but
// is cut short) makes the exit status 1, prints no path and leaves the user's
// document of that name alone.
TEST_F(CliEndToEndTest, SeveralFilesInTurnAndAFailureKeepsTheExistingDocument) {
  fs::path dir = *s_dir / "several";
  fs::create_directories(dir / "out");
  WriteFile(dir / "short.txt", "Lighthouse 灯塔\n");
  ASSERT_EQ(0, RunCommand(Soffice("--convert-to pdf --outdir " + Quote(dir) + " " + Quote(dir / "short.txt"))).status);
  ASSERT_TRUE(fs::exists(dir / "short.pdf"));
  // The signature, then the PDF cut short: it passes the front end's check
  // and the conversion fails.
  WriteFile(dir / "broken.pdf", ReadFile(dir / "short.pdf").substr(0, 300));
  WriteFile(dir / "out" / "broken.doc", "the user's own document");

  CommandResult r = RunCommand("cd " + Quote(dir) + " && " + Cli("-o out short.pdf broken.pdf"));
  EXPECT_EQ(1, r.status) << ReadFile(*s_dir / "stderr.txt");
  EXPECT_EQ((dir / "out" / "short.doc").string() + "\n", r.out);
  EXPECT_EQ(std::string("\xD0\xCF\x11\xE0", 4), ReadFile(dir / "out" / "short.doc").substr(0, 4));
  EXPECT_EQ("the user's own document", ReadFile(dir / "out" / "broken.doc"));
  std::string err = ReadFile(*s_dir / "stderr.txt");
  EXPECT_NE(std::string::npos, err.find("pdf2word-cli: broken.pdf: failed: 解析失败，请重试！")) << err;

  // The failure went out as a conversion statistics event.
  CommandResult spool =
      RunCommand("'" P2W_BIN_DIR "/reportdump' " + Quote(*s_dir / "state" / "pdf2word" / "reports.bin"));
  EXPECT_EQ(0, spool.status);
  EXPECT_NE(std::string::npos, spool.out.find("event 2002 result 0")) << spool.out;
}

TEST_F(CliEndToEndTest, UsageAndExitCodes) {
  WriteFile(*s_dir / "a-file.txt", "not a folder");
  struct Case {
    const char* name;
    std::string args;
    int status;
    const char* out;  // what standard output holds (a prefix of it)
    const char* err;  // a text standard error must hold
  } cases[] = {
      {"no file", "", 2, "", "pdf2word-cli: no PDF file given"},
      {"unknown option", "--frobnicate x.pdf", 2, "", "pdf2word-cli: unknown option --frobnicate"},
      {"-o without folder", "x.pdf -o", 2, "", "pdf2word-cli: -o needs a folder"},
      {"-o names a file", "-o " + Quote(*s_dir / "a-file.txt" / "sub") + " x.pdf", 2, "",
       "pdf2word-cli: cannot create the output folder"},
      {"-j of zero", "-j 0 x.pdf", 2, "", "pdf2word-cli: -j needs a number of files from 1 to 64"},
      {"--timeout not a number", "--timeout soon x.pdf", 2, "", "pdf2word-cli: --timeout needs a number of seconds"},
      {"help", "--help", 0, "Usage: pdf2word-cli", ""},
      {"version", "--version", 0, "pdf2word-cli ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult r = RunCommand(Cli(c.args));
    EXPECT_EQ(c.status, r.status) << Stderr();
    EXPECT_EQ(0u, r.out.rfind(c.out, 0)) << r.out;
    if (!*c.out) {
      EXPECT_EQ("", r.out);
    }
    EXPECT_NE(std::string::npos, Stderr().find(c.err)) << Stderr();
  }
  // The help says where the Word file goes and what the services need.
  CommandResult help = RunCommand(Cli("--help"));
  for (const char* text :
       {"an existing file of that name is replaced", "localcloud", "SSL_CERT_FILE", "created when missing"}) {
    EXPECT_NE(std::string::npos, help.out.find(text)) << text;
  }
}

// Inputs are checked before anything is sent: each bad one is named with its
// reason, nothing reaches localcloud, the run goes on with the next file and
// ends with 1; output folders and clashing names stop the run with 2.
TEST_F(CliEndToEndTest, InputsAreCheckedBeforeAnyUpload) {
  fs::path dir = *s_dir / "checks";
  fs::create_directories(dir / "folder.pdf");
  fs::create_directories(dir / "sub");
  WriteFile(dir / "text.pdf", "plain text with a .pdf name\n");
  WriteFile(dir / "locked.pdf", "%PDF-1.4\n");
  fs::permissions(dir / "locked.pdf", fs::perms::none);
  WriteFile(dir / "same.pdf", "%PDF-1.4\n");
  WriteFile(dir / "sub" / "same.pdf", "%PDF-1.4\n");
  fs::create_directories(dir / "readonly");
  fs::permissions(dir / "readonly", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                        fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_EQ(0, mkfifo((dir / "pipe.pdf").c_str(), 0644));
  fs::create_directories(dir / "open");
  fs::permissions(dir / "open", fs::perms::all);
  fs::permissions(dir, fs::perms::all);
  // Permissions do not stop the superuser: those cases run as "nobody".
  const std::string asUser = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
  // "nobody" must reach the program and its libraries, even in a clone under a private folder.
  if (geteuid() == 0) {
    for (fs::path p = P2W_BIN_DIR; p != p.root_path(); p = p.parent_path()) {
      struct stat st {};
      if (stat(p.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH)) chmod(p.c_str(), (st.st_mode & 07777) | S_IXOTH);
    }
  }
  const std::string out = "-o " + Quote(dir / "out") + " ";

  struct Case {
    const char* name;
    std::string args;
    std::string prefix;
    int status;
    std::string err;
  } cases[] = {
      {"missing file", out + "missing.pdf", "", 1, "pdf2word-cli: missing.pdf: no such file"},
      {"folder", out + "folder.pdf", "", 1, "pdf2word-cli: folder.pdf: is a folder, not a PDF file"},
      {"FIFO", out + "pipe.pdf", "", 1, "pdf2word-cli: pipe.pdf: is not a regular file"},
      {"unreadable", "-o open locked.pdf", asUser, 1, "pdf2word-cli: locked.pdf: cannot be read (Permission denied)"},
      {"not a PDF", out + "text.pdf", "", 1,
       "pdf2word-cli: text.pdf: is not a PDF file (it does not start with %PDF-)"},
      {"several bad ones, each named", out + "missing.pdf text.pdf", "", 1, "pdf2word-cli: text.pdf: is not a PDF"},
      {"unwritable output", "-o readonly same.pdf", asUser, 2,
       "pdf2word-cli: cannot write into the output folder readonly (Permission denied)"},
      {"same stem twice", out + "same.pdf sub/same.pdf", "", 2,
       "pdf2word-cli: same.pdf and sub/same.pdf would both be written to " + (dir / "out" / "same.doc").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t nPuts = PutCount();
    // A FIFO must never make the program wait: timeout would end it with 124.
    CommandResult r = RunCommand("cd " + Quote(dir) + " && " + Cli(c.args, "timeout 60 " + c.prefix));
    EXPECT_EQ(c.status, r.status) << Stderr();
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, Stderr().find(c.err)) << Stderr();
    EXPECT_EQ(nPuts, PutCount()) << "localcloud saw an upload";
  }
  EXPECT_TRUE(fs::is_directory(dir / "out")) << "-o DIR is created when missing";
}

// -j 4 converts eight files at once into the same eight documents as -j 1,
// with the paths in input order; each document holds its own file's words.
TEST_F(CliEndToEndTest, ParallelRunGivesTheSameDocumentsInInputOrder) {
  fs::path dir = *s_dir / "parallel";
  fs::create_directories(dir);
  const char* const kMarkers[] = {"Alder", "Birch", "Cedar", "Douglas", "Elm", "Fir", "Ginkgo", "Hazel"};
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t i = 0; i < 8; ++i) files.push_back({"doc" + std::to_string(i), std::string("Tree ") + kMarkers[i]});
  MakePdfs(dir, files);
  std::string inputs;
  for (const auto& f : files) inputs += " " + Quote(dir / (f.first + ".pdf"));

  struct Case {
    const char* name;
    const char* options;
  } cases[] = {{"one at a time", "-j 1"}, {"four at once, verbose", "-j 4 -v"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path out = dir / (std::string("out") + c.options[3]);
    CommandResult r = RunCommand(Cli(std::string(c.options) + " -o " + Quote(out) + inputs));
    EXPECT_EQ(0, r.status) << Stderr();
    std::string expected;
    for (const auto& f : files) expected += (out / (f.first + ".doc")).string() + "\n";
    EXPECT_EQ(expected, r.out);
    for (size_t i = 0; i < 8; ++i) {
      std::string bytes = ReadFile(out / (files[i].first + ".doc"));
      for (size_t j = 0; j < 8; ++j) {
        std::string word = kMarkers[j];
        std::string utf16;
        for (char ch : word) utf16 += std::string{ch, '\0'};
        EXPECT_EQ(i == j, bytes.find(utf16) != std::string::npos) << files[i].first << " and " << word;
      }
    }
    // With -v the storage client's lines come too, each after its file's name.
    const std::string err = Stderr();
    const bool bVerbose = std::string(c.options).find("-v") != std::string::npos;
    EXPECT_EQ(bVerbose, err.find("doc3.pdf: [INFO] ") != std::string::npos) << err;
  }
}

// --timeout gives up on a file whose conversion takes longer: exit 1, no path
// and no Word file.
TEST_F(CliEndToEndTest, TimeoutGivesUp) {
  fs::path dir = *s_dir / "timeout";
  fs::create_directories(dir);
  MakePdfs(dir, {{"slow", "Patience"}});
  CommandResult r = RunCommand(Cli("--timeout 1 -o " + Quote(dir / "out") + " " + Quote(dir / "slow.pdf")));
  EXPECT_EQ(1, r.status) << Stderr();
  EXPECT_EQ("", r.out);
  EXPECT_NE(std::string::npos,
            Stderr().find("slow.pdf: failed: gave up: the conversion had not finished after 1 s (--timeout)"))
      << Stderr();
  EXPECT_FALSE(fs::exists(dir / "out" / "slow.doc"));
}

}  // namespace
