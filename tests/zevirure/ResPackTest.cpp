// Resource pack reader and the in-memory stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/Files.h"
#include "win/kernel.h"
#include "zevirure/ResPackFile.h"

using zevirure::CResPackFile;
using zevirure::ResPackDirectory;

namespace {

// Builds the directory the reader is given; the entry offsets in these tests count from
// dwHeaderSize plus dwDirectorySize, so Dir(10, 6, ...) puts offset 0 at view[16] and Dir(4, 6,
// ...) puts it at view[10].
std::unique_ptr<ResPackDirectory> Dir(DWORD h1, DWORD h2, std::vector<zevirure::ResPackEntry> e) {
  auto d = std::make_unique<ResPackDirectory>();
  d->dwHeaderSize = h1;
  d->dwDirectorySize = h2;
  d->entries = std::move(e);
  return d;
}

// Makes one scratch directory per process under TMPDIR, or under /tmp when TMPDIR is unset or
// empty; the path is single-quoted for the shell, and mkdir -p lets a second call reuse the
// directory.
std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = std::string(t && *t ? t : "/tmp") + "/p2w-pack-" + std::to_string(GetCurrentProcessId());
  std::system(("mkdir -p '" + dir + "'").c_str());
  return dir;
}

using p2wtest::WriteFile;

}  // namespace

// Data starts at byte 16, so "Close.PNG" (offset 0) reads 'a' and "close.png" (offset 1) reads
// 'b'; getting 'a' for "CLOSE.png" shows the earlier matching entry is returned.
TEST(ResPack, NamesIgnoreCaseAndTheFirstMatchWins) {
  std::vector<BYTE> view(16 + 4, 0);
  view[16] = 'a';
  view[17] = 'b';
  CResPackFile pack;
  pack.AttachForTesting(view.data(), static_cast<DWORD>(view.size()),
                        Dir(10, 6, {{L"Close.PNG", 0, 1}, {L"close.png", 1, 1}, {L"other", 2, 2}}));
  DWORD size = 0;
  const BYTE* p = pack.GetFileData(L"CLOSE.png", &size);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(1u, size);
  EXPECT_EQ('a', *p) << "the earlier of two entries equal but for case";
  EXPECT_EQ(1, pack.IsFileExist(L"cLoSe.PnG"));
  EXPECT_EQ(0, pack.IsFileExist(L"missing"));
  // A null name is reported as absent rather than matched against any entry.
  EXPECT_EQ(0, pack.IsFileExist(nullptr));
  EXPECT_EQ(nullptr, pack.GetFileData(L"missing", &size));
}

// Data starts at 4 + 6 = 10 in a 40-byte view, leaving 30 bytes. Offset 20 with size 10 ends
// exactly at byte 40 and is accepted, while offset 21 would end at 41. Offset 1 plus 0xFFFFFFFF
// wraps to 0 in 32-bit arithmetic, and the reader must still reject it.
TEST(ResPack, EndOfViewBound) {
  std::vector<BYTE> view(40, 7);
  struct Case {
    const char* name;
    DWORD offset, size;
    bool found;
  } cases[] = {{"ends exactly at the end", 20, 10, true},
               {"one byte further", 21, 10, false},
               {"huge size does not wrap", 1, 0xFFFFFFFFu, false},
               {"empty entry at the end", 30, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CResPackFile pack;
    pack.AttachForTesting(view.data(), 40, Dir(4, 6, {{L"x", c.offset, c.size}}));
    DWORD size = 12345;
    const BYTE* p = pack.GetFileData(L"x", &size);
    EXPECT_EQ(c.found, p != nullptr);
    if (c.found) {
      // A found entry points straight into the mapped view, not into a copy.
      EXPECT_EQ(view.data() + 10 + c.offset, p);
    }
    EXPECT_EQ(1, pack.IsFileExist(L"x")) << "the existence test does no bounds check";
  }
  // A reader with nothing attached or opened returns null for any name.
  CResPackFile none;
  DWORD size = 0;
  EXPECT_EQ(nullptr, none.GetFileData(L"x", &size)) << "no pack mapped";
}

// Builds a pack with the respack tool from the build's binary directory, then reads it back.
// Entries are looked up by bare file name, ignoring case.
TEST(ResPack, PackBuiltByTheToolRoundTrips) {
  std::string dir = TempDir();
  WriteFile(dir + "/One.txt", "first resource");
  WriteFile(dir + "/界面.bin", std::string("\0\1\2", 3));
  std::string pack = dir + "/skin.pack";
  std::string cmd = std::string(P2W_BIN_DIR) + "/respack '" + pack + "' '" + dir + "/One.txt' '" + dir + "/界面.bin'";
  ASSERT_EQ(0, std::system(cmd.c_str()));
  CResPackFile reader;
  // Copies each byte into one wide character, so this only preserves the path when it is ASCII.
  std::wstring wpack(pack.begin(), pack.end());
  ASSERT_TRUE(reader.Open(wpack.c_str()));
  DWORD size = 0;
  const BYTE* p = reader.GetFileData(L"one.TXT", &size);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ("first resource", std::string(reinterpret_cast<const char*>(p), size));
  // The UTF-8 file name written to disk must match this wide literal as the name the tool stored.
  p = reader.GetFileData(L"界面.bin", &size);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(3u, size);
  EXPECT_EQ(2, p[2]);
  reader.Close();
  // After Close the mapping is gone, so earlier names are no longer found.
  EXPECT_EQ(nullptr, reader.GetFileData(L"one.txt", &size));

  // A file that begins with the pack magic but whose header Open rejects.
  WriteFile(dir + "/bad.pack", "P2WPACK1\x18\0\0\0\xff\xff\xff\x7f");
  std::string bad = dir + "/bad.pack";
  EXPECT_FALSE(reader.Open(std::wstring(bad.begin(), bad.end()).c_str())) << "malformed header";
  EXPECT_FALSE(reader.Open(L"/nonexistent/skin.pack"));
  // Removes the scratch directory and everything the tool wrote into it.
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Growth as observed here: an empty stream has capacity 0 and no buffer. A 1-byte write allocates
// 1024 bytes, while a 1500-byte write allocates exactly 1500. Writing 2 bytes at position 10
// overwrites in place, leaving the length at 1500 and moving the position to 12.
TEST(MemFile, GrowthReadAndWrite) {
  minilib::CMemFile one;
  EXPECT_EQ(0, one.GetCapacity());
  EXPECT_EQ(nullptr, one.GetData());
  BYTE b = 42;
  EXPECT_EQ(1, one.Write(&b, 1));
  EXPECT_EQ(1024, one.GetCapacity());
  EXPECT_EQ(1, one.GetLength());

  minilib::CMemFile big;
  std::vector<BYTE> data(1500, 9);
  EXPECT_EQ(1500, big.Write(data.data(), 1500));
  EXPECT_EQ(1500, big.GetCapacity());
  big.Seek(10);
  BYTE two[2] = {1, 2};
  EXPECT_EQ(2, big.Write(two, 2));
  EXPECT_EQ(1500, big.GetLength()) << "writing inside does not extend";
  EXPECT_EQ(12, big.GetPosition());
  BYTE out[8];
  // Reading 4 bytes from 9 yields 9, 1, 2, 9, which straddles the bytes overwritten above.
  big.Seek(9);
  EXPECT_EQ(4, big.Read(out, 4));
  EXPECT_EQ(9, out[0]);
  EXPECT_EQ(1, out[1]);
  EXPECT_EQ(2, out[2]);
  big.Seek(1500);
  EXPECT_EQ(0, big.Read(out, 8)) << "reading at the end copies nothing";
  // Only 2 bytes remain before the length, so the read is clamped to 2 of the 8 requested.
  big.Seek(1498);
  EXPECT_EQ(2, big.Read(out, 8));
}
