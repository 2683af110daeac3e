// Skin pictures at a scale step: the rendering made at build time for the
// scale is taken (crisp edges), the 100 % picture is stretched only when no
// such rendering exists, and strip cells keep whole-pixel borders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform_gdi/PixelCheck.h"
#include "win/kernel.h"
#include "zevirure/DpiHelper.h"
#include "zevirure/SkinMgr.h"

using namespace zevirure;

namespace {

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string Images() { return std::string(P2W_BIN_DIR) + "/images/"; }

struct ScaleTest : ::testing::Test {
  void SetUp() override {
    CSkinMgr::DestroyInstanceForTesting();
    CDPIHelper::GetInstance()->ResetForTesting();
  }
  void TearDown() override {
    CSkinMgr::DestroyInstanceForTesting();
    CDPIHelper::GetInstance()->ResetForTesting();
  }
  static void UseScale(int dpi) {
    CDPIHelper::GetInstance()->SetScale(dpi);
    CDPIHelper::GetInstance()->SetMode(2);
  }
  static CImageNode* Load(const std::string& dir, const wchar_t* name, int frames) {
    CSkinMgr* mgr = CSkinMgr::GetInstance();
    mgr->SetResourceMode(RES_MODE_FILE);
    mgr->SetImageBaseDir(Wide(dir).c_str());
    return mgr->LoadImage(name, frames);
  }
};

// Consecutive rows of the area (x0..x1, y0..y1) that are identical, pixel for
// pixel: a nearest-neighbour 1.5x stretch repeats every other source row.
int RepeatedRows(HBITMAP bmp, int x0, int x1, int y0, int y1) {
  int repeated = 0;
  for (int y = y0; y < y1; ++y) {
    bool same = true;
    for (int x = x0; x < x1 && same; ++x) same = p2wtest::PixelAt(bmp, x, y) == p2wtest::PixelAt(bmp, x, y + 1);
    repeated += same;
  }
  return repeated;
}

TEST_F(ScaleTest, ScaledNamesOfPictures) {
  EXPECT_EQ(L"Close@150.png", CSkinMgr::GetScaledImageName(L"Close.png", 150));
  EXPECT_EQ(L"/a.b/skin@125.png", CSkinMgr::GetScaledImageName(L"/a.b/skin.png", 125));
  EXPECT_EQ(L"/a.b/noext@200", CSkinMgr::GetScaledImageName(L"/a.b/noext", 200));
}

TEST_F(ScaleTest, EveryScaleStepHasARenderingWithWholePixelCells) {
  struct Case {
    const char* name;
    int dpi;
    int closeW, closeH;  // 4 frames of 40 x 32 at 100 %
    int bgW, bgH;
  };
  const Case cases[] = {
      {"100 %", 96, 160, 32, 600, 460},   {"125 %", 120, 200, 40, 750, 575},   {"150 %", 144, 240, 48, 900, 690},
      {"200 %", 192, 320, 64, 1200, 920}, {"300 %", 288, 480, 96, 1800, 1380},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSkinMgr::DestroyInstanceForTesting();
    UseScale(c.dpi);
    CImageNode* close = Load(Images(), L"Close.png", 4);
    ASSERT_NE(nullptr, close);
    EXPECT_EQ(c.closeW, close->GetWidth());
    EXPECT_EQ(c.closeH, close->GetHeight());
    EXPECT_EQ(c.closeW / 4, close->GetImage()->GetCellWidth());
    CImageNode* bg = Load(Images(), L"p2wbg.png", 1);
    ASSERT_NE(nullptr, bg);
    EXPECT_EQ(c.bgW, bg->GetWidth());
    EXPECT_EQ(c.bgH, bg->GetHeight());
  }
  // A strip whose cells do not scale to whole pixels: 70-pixel cells at 125 %
  // become 88 each (the size rule rounds up), never 87.5.
  CSkinMgr::DestroyInstanceForTesting();
  UseScale(120);
  CImageNode* scan = Load(Images(), L"scanBtnBorder.png", 4);
  ASSERT_NE(nullptr, scan);
  EXPECT_EQ(352, scan->GetWidth());
}

TEST_F(ScaleTest, At150TheCloseCrossIsCrispNotANearestNeighbourStaircase) {
  UseScale(144);
  CImageNode* crisp = Load(Images(), L"Close.png", 4);
  ASSERT_NE(nullptr, crisp);
  HBITMAP bmp = crisp->GetImage()->GetBitmap();
  ASSERT_NE(nullptr, bmp);
  // The cross of the first frame runs diagonally through rows 17..31.
  int crispRepeats = RepeatedRows(bmp, 0, 60, 17, 31);
  EXPECT_EQ(0, crispRepeats) << "every row of the diagonal edge moves on; " << p2wtest::DumpPng(bmp, "close150");
  // The stroke is anti-aliased at sub-pixel positions: partly covered pixels
  // on the edge, not only fully set or empty ones.
  int partial = 0;
  for (int x = 20; x < 40; ++x) {
    uint32_t a = p2wtest::PixelAt(bmp, x, 24) >> 24;
    partial += a > 0x10 && a < 0xF0;
  }
  EXPECT_GE(partial, 2) << p2wtest::DumpPng(bmp, "close150");

  // The reference a nearest-neighbour stretch of the 100 % picture gives.
  CSkinMgr::DestroyInstanceForTesting();
  CDPIHelper::GetInstance()->ResetForTesting();
  CImageNode* small = Load(Images(), L"Close.png", 4);
  ASSERT_NE(nullptr, small);
  HBITMAP smallBmp = small->GetImage()->GetBitmap();
  void* bits = nullptr;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = 240;
  bi.bmiHeader.biHeight = -48;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  HBITMAP nn = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(nullptr, nn);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 240; ++x)
      static_cast<uint32_t*>(bits)[y * 240 + x] = p2wtest::PixelAt(smallBmp, x * 2 / 3, y * 2 / 3);

  int nnRepeats = RepeatedRows(nn, 0, 60, 17, 31);
  EXPECT_GE(nnRepeats, 4) << "the staircase the test tells apart; " << p2wtest::DumpPng(nn, "close150-nearest");
  DeleteObject(nn);
}

TEST_F(ScaleTest, WithoutARenderingForTheScaleThePictureIsStretched) {
  const char* t = std::getenv("TMPDIR");
  std::filesystem::path dir =
      std::filesystem::path(t && *t ? t : "/tmp") / ("p2w-scale-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(Images() + "Close.png", dir / "Close.png",
                             std::filesystem::copy_options::overwrite_existing);
  UseScale(144);
  CImageNode* stretched = Load(dir.string() + "/", L"Close.png", 4);
  ASSERT_NE(nullptr, stretched);
  EXPECT_EQ(240, stretched->GetWidth());
  EXPECT_EQ(48, stretched->GetHeight());
  // Cell borders stay on whole pixels: frame 1 (red) starts at x = 60.
  HBITMAP bmp = stretched->GetImage()->GetBitmap();
  EXPECT_TRUE(p2wtest::Near(0xFFE5484D, p2wtest::PixelAt(bmp, 60, 2), 8)) << p2wtest::DumpPng(bmp, "stretched");
  EXPECT_EQ(0u, p2wtest::PixelAt(bmp, 59, 2) >> 24) << p2wtest::DumpPng(bmp, "stretched");
  std::filesystem::remove_all(dir);
}

}  // namespace
