// Picture decoding and scaled / rotated drawing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "PixelCheck.h"
#include "win/gdiplus.h"
#include "win/kernel.h"

using p2wtest::CheckPixels;
using p2wtest::Probe;
using p2wtest::Surface;

namespace {

// Adds the process id so concurrent test processes never share a file; an unset or empty TMPDIR
// falls back to /tmp.
std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "-" + std::to_string(GetCurrentProcessId());
}

// Widens one byte to one wchar_t each, with no multibyte decoding.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

TEST(Picture, DecodesPngFromFileAndMemoryIntoPremultipliedPixels) {
  // Premultiplied pixels saved as straight alpha and read back.
  uint32_t px[2] = {0x80800000, 0xFF00FF00};  // half-transparent red, opaque green
  std::string path = TempPath("p2w-pic.png");
  ASSERT_TRUE(gdip::SavePng(reinterpret_cast<BYTE*>(px), 8, 2, 1, path.c_str()));
  auto fromFile = gdip::Picture::FromFile(Wide(path).c_str());
  ASSERT_NE(nullptr, fromFile);
  EXPECT_EQ(2, fromFile->Width());
  EXPECT_EQ(1, fromFile->Height());
  const uint32_t* got = reinterpret_cast<const uint32_t*>(fromFile->Bits());
  // Undoing and redoing premultiplication for the half-transparent pixel may round a channel by
  // one, hence tolerance 1; the opaque pixel must come back exact.
  EXPECT_TRUE(p2wtest::Near(0x80800000, got[0], 1)) << std::hex << got[0];
  EXPECT_EQ(0xFF00FF00u, got[1]);

  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto fromMemory = gdip::Picture::FromMemory(bytes.data(), bytes.size());
  ASSERT_NE(nullptr, fromMemory);
  // Eight bytes cover both pixels, so decoding the same bytes from memory must give exactly what
  // the file decode gave.
  EXPECT_EQ(0, std::memcmp(fromFile->Bits(), fromMemory->Bits(), 8));
  std::remove(path.c_str());

  // Garbage, the first half of a valid file and a missing path must all give null rather than a
  // partial picture.
  EXPECT_EQ(nullptr, gdip::Picture::FromMemory("not a picture", 13));
  EXPECT_EQ(nullptr, gdip::Picture::FromMemory(bytes.data(), bytes.size() / 2)) << "truncated data";
  EXPECT_EQ(nullptr, gdip::Picture::FromFile(L"/nonexistent/none.png"));
}

TEST(Picture, StretchedDrawingInterpolates) {
  uint32_t px[2] = {0xFF000000, 0xFFFFFFFF};
  auto pic = gdip::Picture::FromBits(2, 1, 8, reinterpret_cast<BYTE*>(px), true);
  ASSERT_NE(nullptr, pic);
  Surface s(20, 2);
  gdip::Painter painter(s.dc());
  painter.SetInterpolation(gdip::Interpolation::Bilinear);
  // Two source pixels are stretched over 20 columns; bilinear blends them, so the ends keep their
  // colours and the middle column is grey within 24 per channel.
  ASSERT_TRUE(painter.DrawImage(*pic, 0, 0, 20, 2));
  Probe smooth[] = {{"left end black", 0, 0, 0xFF000000, 0},
                    {"middle grey", 10, 1, 0xFF898989, 24},
                    {"right end white", 19, 0, 0xFFFFFFFF, 0}};
  EXPECT_TRUE(CheckPixels(s.bmp(), smooth, "bilinear"));
  s.Fill(0);
  painter.SetInterpolation(gdip::Interpolation::Nearest);
  ASSERT_TRUE(painter.DrawImage(*pic, 0, 0, 20, 2));
  // Nearest takes one source pixel per column, so black turns to white between columns 9 and 10,
  // the halfway point of 20.
  Probe hard[] = {{"nearest left", 9, 0, 0xFF000000, 0}, {"nearest right", 10, 0, 0xFFFFFFFF, 0}};
  EXPECT_TRUE(CheckPixels(s.bmp(), hard, "nearest"));
}

TEST(Picture, RotationAboutTheCentre) {
  // 3 x 3 picture with a red top-middle pixel; 90 degrees puts it right-middle.
  uint32_t px[9];
  for (uint32_t& p : px) p = 0xFF0000FF;
  px[1] = 0xFFFF0000;
  auto pic = gdip::Picture::FromBits(3, 3, 12, reinterpret_cast<BYTE*>(px), true);
  Surface s(3, 3);
  gdip::Painter painter(s.dc());
  painter.SetInterpolation(gdip::Interpolation::Nearest);
  // Pivot (1.5, 1.5) is the centre of the 3 x 3 target; with y pointing down, 90 degrees takes the
  // marker at (1, 0) to (2, 1) and leaves the centre pixel in place.
  ASSERT_TRUE(painter.DrawImageRotated(*pic, 0, 0, 3, 3, 90, 1.5, 1.5));
  Probe p[] = {{"marker rotated to the right", 2, 1, 0xFFFF0000, 0},
               {"old place now blue", 1, 0, 0xFF0000FF, 0},
               {"centre stays", 1, 1, 0xFF0000FF, 0}};
  EXPECT_TRUE(CheckPixels(s.bmp(), p, "rotate"));
}
