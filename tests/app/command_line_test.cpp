/*
 * Checks that GetCommandLineFile returns the first argument that is not an option, made absolute
 * against the current folder and converted to wide characters. The test changes into a fresh temp
 * folder so relative cases have a known base, then restores the old folder and removes the temp
 * one. Options are skipped until "--", after which a leading dash is part of a name.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/CommandLine.h"

namespace {

// args is taken by value so data() gives writable char*; the vector must outlive the call, and
// argv ends with a null pointer.
std::wstring FileOf(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return GetCommandLineFile(static_cast<int>(args.size()), argv.data());
}

std::wstring Wide(const std::string& s) { return std::filesystem::path(s).wstring(); }

TEST(CommandLine, FileBecomesAbsoluteAgainstTheStartFolder) {
  char tmpl[] = "/tmp/p2w-cmdline-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::filesystem::path old = std::filesystem::current_path();
  // Every relative expectation is built from dir, so the cases only hold once chdir has succeeded.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::wstring expected;
  } cases[] = {
      {"no argument", {"pdf2word"}, L""},
      {"relative", {"pdf2word", "a.pdf"}, Wide(dir + "/a.pdf")},
      {"dot segments", {"pdf2word", "./x/../b.pdf"}, Wide(dir + "/b.pdf")},
      {"absolute kept", {"pdf2word", "/srv/c.pdf"}, L"/srv/c.pdf"},
      {"non-ASCII", {"pdf2word", "报告 1.pdf"}, Wide(dir) + L"/报告 1.pdf"},
      {"options skipped", {"pdf2word", "--sync", "-x", "d.pdf"}, Wide(dir + "/d.pdf")},
      {"after -- a dash is a name", {"pdf2word", "--", "-e.pdf"}, Wide(dir + "/-e.pdf")},
      {"first of several", {"pdf2word", "f.pdf", "g.pdf"}, Wide(dir + "/f.pdf")},
      {"only options", {"pdf2word", "--help"}, L""},
  };
  for (const Case& c : cases) {
    // Tags each failure with the case's name.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileOf(c.args), c.expected);
  }
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
}

}  // namespace
