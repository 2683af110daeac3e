// The pixel probes' own behaviour: a failed check writes a picture that no
// later failure overwrites.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

#include "PixelCheck.h"

namespace {

TEST(PixelCheck, EveryFailureKeepsItsOwnPicture) {
  // A fresh directory, set as TMPDIR below, catches every picture DumpPng writes and is removed at
  // the end.
  char tmpl[] = "/tmp/p2w-pixelcheck-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const char* old = getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", tmpl, 1);
  p2wtest::Surface s(4, 4, true, 0xFF000000u);
  const p2wtest::Probe wrong[] = {{"corner", 0, 0, 0xFFFFFFFFu, 0}};
  std::set<std::string> paths;
  // The repeated "case a" gives the same check name twice, so only the running number keeps those
  // two pictures apart.
  for (const char* name : {"case a", "case a", "case b"}) {
    SCOPED_TRACE(name);
    ::testing::AssertionResult r = p2wtest::CheckPixels(s.bmp(), wrong, name);
    EXPECT_FALSE(r);
    std::string message = r.message();
    // The picture path is the message's last word; DumpPng turns the spaces of the check name into
    // underscores, so the path holds none.
    std::string path = message.substr(message.rfind(' ') + 1);
    EXPECT_TRUE(std::filesystem::exists(path)) << message;
    EXPECT_NE(path.find("PixelCheck.EveryFailureKeepsItsOwnPicture"), std::string::npos) << path;
    paths.insert(path);
  }
  EXPECT_EQ(paths.size(), 3u) << "one picture per failure, none overwritten";
  // Puts TMPDIR back as it was, including unset.
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  std::filesystem::remove_all(tmpl);
}

}  // namespace
