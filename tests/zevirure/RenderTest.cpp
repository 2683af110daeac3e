// Renderers and canvas: the pixel rules of every slot the controls use.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform_gdi/PixelCheck.h"
#include "zevirure/Canvas.h"
#include "zevirure/DrawRender.h"
#include "zevirure/ResPackFile.h"
#include "zevirure/SkinImage.h"

using namespace zevirure;
using p2wtest::CheckPixels;
using p2wtest::Probe;

// BkModeSpy.cpp: every SetBkMode call, in order.
std::vector<std::pair<HDC, int>>& BkModeCalls();

namespace {

// A canvas of the given size filled with one pixel value.
struct TestCanvas {
  // The canvas the renderers draw into. w and h are kept so that pixels can be indexed as y * w +
  // x.
  CCanvas canvas;
  int w, h;
  // Resizing to 0,0,width,height creates the surface. The fill gives every pixel a known value, so
  // probes and Untouched can tell drawn pixels from untouched ones.
  TestCanvas(int width, int height, uint32_t fill) : w(width), h(height) {
    RECT rc{0, 0, width, height};
    EXPECT_TRUE(canvas.Resize(&rc));
    Fill(fill);
  }
  void Fill(uint32_t v) {
    // Writes straight into the canvas bits as 32-bit pixels. It relies on rows of exactly w pixels
    // with no padding.
    auto* p = reinterpret_cast<uint32_t*>(canvas.GetBits());
    for (int i = 0; i < w * h; ++i) p[i] = v;
  }
  // Row-major lookup with no bounds check. For example, in a 20 x 10 canvas, (15, 5) reads index 5
  // * 20 + 15 = 115.
  uint32_t At(int x, int y) const { return reinterpret_cast<uint32_t*>(canvas.GetBits())[y * w + x]; }
  HBITMAP bmp() const { return canvas.GetBitmap(); }
  // Returns true only if every pixel still equals fill. The tests use it to prove that a call drew
  // nothing.
  bool Untouched(uint32_t fill) const {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (At(x, y) != fill) return false;
    return true;
  }
};

// A skin image from premultiplied pixels, rows x cols cells.
std::unique_ptr<CSkinImage> MakeImage(int w, int h, const std::vector<uint32_t>& px, int rows = 1, int cols = 1) {
  // The stride is w * 4 because each pixel is 32 bits, so px must hold at least w * h values. rows
  // and cols split the picture into equal cells; for example, 8 x 4 with cols 2 gives two 4 x 4
  // cells.
  auto pic = gdip::Picture::FromBits(w, h, w * 4, reinterpret_cast<const BYTE*>(px.data()), true);
  return std::make_unique<CSkinImage>(std::move(pic), rows, cols);
}

// A negative lfHeight asks GDI for a character height of px pixels rather than a cell height.
HFONT Font(int px) {
  LOGFONTW lf{};
  lf.lfHeight = -px;
  lf.lfWeight = 400;
  lf.lfCharSet = DEFAULT_CHARSET;
  wcscpy(lf.lfFaceName, L"微软雅黑");
  return CreateFontIndirectW(&lf);
}

// Index 0 selects the plain GDI renderer and any other index selects the layered one. The loops
// use only 0 and 1, matching RendererName.
CDrawRender* Renderers(int i) {
  return i == 0 ? static_cast<CDrawRender*>(CDrawRenderGdi::GetInstance()) : CDrawRenderGdiLayered2::GetInstance();
}

const char* RendererName(int i) { return i == 0 ? "gdi" : "layered2"; }

// The vtable slot a pointer to a virtual member function names (this
// platform's C++ ABI stores 1 + the byte offset into the vtable).
template <class M>
std::ptrdiff_t Slot(M m) {
  // Mirrors a pointer to member function as two words: the function value and the this-adjustment.
  // The static_assert stops the build if the sizes differ.
  struct {
    std::ptrdiff_t ptr, adj;
  } raw;
  static_assert(sizeof raw == sizeof m);
  std::memcpy(&raw, &m, sizeof raw);
  // Worked example on a 64-bit build: slot 2 is stored as 1 + 2 * 8 = 17, giving (17 - 1) / 8 = 2.
  return (raw.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// Fully opaque colours in the 0xAARRGGBB layout that the probes compare against.
constexpr uint32_t R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, W = 0xFFFFFFFF, K = 0xFF000000;

}  // namespace

// The expected indexes pin the order of the virtual functions. Inserting or moving one shifts
// every later slot and fails here.
TEST(Render, InterfaceSlotsInOrder) {
  struct Case {
    const char* name;
    std::ptrdiff_t slot, want;
  } cases[] = {
      {"fill rectangle", Slot(&CDrawRender::FillRect), 0},
      {"vertical gradient", Slot(&CDrawRender::FillGradient), 1},
      {"rectangle outline", Slot(&CDrawRender::DrawRectangle), 2},
      {"text", Slot(&CDrawRender::DrawText), 3},
      {"shadow text", Slot(&CDrawRender::DrawShadowText), 4},
      {"measure text", Slot(&CDrawRender::MeasureText), 5},
      {"icon", Slot(&CDrawRender::DrawIcon), 6},
      {"image part", Slot(&CDrawRender::DrawImagePart), 7},
      {"image cell with placement", Slot(&CDrawRender::DrawImageCell), 8},
      {"first cell at a point", Slot(&CDrawRender::DrawImageAt), 9},
      {"first cell at a point, alpha", Slot(&CDrawRender::DrawImageAtAlpha), 10},
      {"whole image stretched", Slot(&CDrawRender::DrawImageStretch), 11},
      {"whole image stretched, alpha", Slot(&CDrawRender::DrawImageStretchAlpha), 12},
      {"rotated image", Slot(&CDrawRender::DrawImageRotate), 13},
      {"nine-grid cell", Slot(&CDrawRender::DrawImageNineGrid), 14},
      {"three-part cell", Slot(&CDrawRender::DrawImageThreePart), 15},
      {"tiled cell", Slot(&CDrawRender::DrawImageTile), 16},
      // The destructor comes first; this ABI gives it two entries.
      {"DC holder: HDC after the destructor", Slot(&CGdiCompatibleDC::GetHDC), 2},
      {"DC handle: HDC after the destructor", Slot(&CCanvasDC::GetHDC), 2},
      {"stream: Read after the destructor", Slot(&minilib::CBaseIO::Read), 2},
      {"stream: Write", Slot(&minilib::CBaseIO::Write), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, c.slot);
  }
}

TEST(Render, FillCopiesOpaqueColourAndBlendsTranslucentOnes) {
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(RendererName(i));
    TestCanvas c(20, 10, K);
    RECT a{0, 0, 10, 10}, b{10, 0, 20, 10};
    Renderers(i)->FillRect(&c.canvas, &a, 0xFF336699);
    // White at alpha 0x80 over black gives about 0x80 in each channel, so the second half is
    // probed for 0xFF808080 with a tolerance of 1.
    Renderers(i)->FillRect(&c.canvas, &b, 0x80FFFFFF);
    Probe p[] = {{"alpha 0xFF copied exactly", 5, 5, 0xFF336699, 0},
                 {"alpha 0x80 at half strength", 15, 5, 0xFF808080, 1}};
    EXPECT_TRUE(CheckPixels(c.bmp(), p, "fill"));
  }
}

TEST(Render, GradientAlphaRules) {
  CDrawRender* r = CDrawRenderGdi::GetInstance();
  TestCanvas c(4, 11, K);
  RECT rc{0, 0, 4, 11};
  // The alphas 0x00 and 0x01 average to 0 because (0 + 1) / 2 truncates, so the call still returns
  // true but leaves every pixel black.
  EXPECT_TRUE(r->FillGradient(&c.canvas, &rc, 0x00FF0000, 0x010000FF));
  EXPECT_TRUE(c.Untouched(K)) << "alphas averaging 0 draw nothing; " << p2wtest::DumpPng(c.bmp(), "gradient-zero");
  ASSERT_TRUE(r->FillGradient(&c.canvas, &rc, 0xFFFF0000, 0xFF0000FF));
  // Row 10 is the last of 11 rows and sits near, not at, the blue end of the ramp, so it is
  // checked with a tolerance of 3.
  Probe opaque[] = {{"top colour", 1, 0, 0xFFFF0000, 0}, {"bottom near the bottom colour", 1, 10, 0xFF1700E7, 3}};
  EXPECT_TRUE(CheckPixels(c.bmp(), opaque, "gradient-opaque"));
  c.Fill(K);
  // Both ends are white at alpha 0x80 over black, so the whole rectangle blends to half grey.
  ASSERT_TRUE(r->FillGradient(&c.canvas, &rc, 0x80FFFFFF, 0x80FFFFFF));
  Probe half[] = {{"effective alpha 0x80", 2, 5, 0xFF808080, 1}};
  EXPECT_TRUE(CheckPixels(c.bmp(), half, "gradient-half"));
}

TEST(Render, RectangleOutline) {
  struct Case {
    const char* name;
    int renderer;
    uint32_t canvas;
    DWORD colour;
    uint32_t edge;
  } cases[] = {
      {"gdi draws the outline opaque, ignoring alpha", 0, 0xFF000000, 0x40FF0000, 0xFFFF0000},
      {"layered keeps the colour's alpha", 1, 0x00000000, 0x80FF0000, 0x80800000},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    TestCanvas c(12, 10, cs.canvas);
    // The outline spans 1,1 to 11,9 with exclusive right and bottom edges, so the bottom edge is
    // on row 8 and column 0 stays untouched.
    Renderers(cs.renderer)->DrawRectangle(&c.canvas, 1, 1, 11, 9, cs.colour);
    Probe p[] = {{"left edge", 1, 4, cs.edge, 1},
                 {"bottom edge at bottom - 1", 5, 8, cs.edge, 1},
                 {"interior untouched", 5, 4, cs.canvas, 0},
                 {"outside untouched", 0, 0, cs.canvas, 0}};
    EXPECT_TRUE(CheckPixels(c.bmp(), p, "outline"));
  }
}

TEST(Render, TextIntoTransparentLayeredAreaMakesOnlyGlyphsOpaque) {
  HFONT f = Font(16);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(RendererName(i));
    TestCanvas c(120, 30, 0x00000000);
    RECT rc{10, 0, 110, 30};
    ASSERT_TRUE(
        Renderers(i)->DrawText(&c.canvas, 0xFF000000, f, &rc, L"转换完成", -1, DT_CENTER | DT_VCENTER | DT_SINGLELINE));
    // Counts the non-zero pixels, split into fully opaque ones and everything else. Any partial
    // alpha would mean that blended edge pixels reached the layered area.
    int opaque = 0, other = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 120; ++x) {
        uint32_t p = c.At(x, y);
        if (p == 0) continue;
        if ((p >> 24) == 0xFF)
          ++opaque;
        else
          ++other;
      }
    EXPECT_GT(opaque, 100) << "Chinese glyph pixels; " << p2wtest::DumpPng(c.bmp(), "text-layered");
    EXPECT_EQ(0, other) << "every pixel is either untouched (0) or an opaque glyph pixel";
    Probe p[] = {{"outside the rectangle", 2, 15, 0, 0}, {"above the glyphs", 60, 1, 0, 0}};
    EXPECT_TRUE(CheckPixels(c.bmp(), p, "text-layered"));
  }
  DeleteObject(f);
}

TEST(Render, TextKeepsOpaqueBackgroundAndTheCanvasBackgroundMode) {
  HFONT f = Font(14);
  // Holds each renderer's OPAQUE-mode pixels for the comparison after both loops.
  std::vector<uint32_t> results[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(RendererName(i));
    for (int mode : {OPAQUE, TRANSPARENT}) {
      TestCanvas c(80, 20, 0xFF3060C0);
      CCanvasDC dc = c.canvas.GetDC();
      SetBkMode(dc.GetHDC(), mode);
      RECT rc{0, 0, 80, 20};
      // The spy log is cleared right before the call, so only SetBkMode calls made during DrawText
      // are counted.
      BkModeCalls().clear();
      ASSERT_TRUE(Renderers(i)->DrawText(&c.canvas, 0xFFFFFFFF, f, &rc, L"AB", -1, DT_SINGLELINE | DT_VCENTER));
      // The plain renderer switches the canvas to TRANSPARENT for the call and
      // restores it; the layered one never touches it. Either way the caller's
      // mode is what remains, and the text never gets a background box.
      std::vector<int> onCanvas;
      // Keeps only calls on the canvas DC, so mode changes a renderer makes on other DCs do not
      // count.
      for (const auto& call : BkModeCalls())
        if (call.first == dc.GetHDC()) onCanvas.push_back(call.second);
      if (i == 0) {
        EXPECT_EQ((std::vector<int>{TRANSPARENT, mode}), onCanvas) << "set for the call, then restored";
      } else {
        EXPECT_TRUE(onCanvas.empty()) << "the layered renderer leaves the canvas DC's mode alone";
      }
      EXPECT_EQ(mode, GetBkMode(dc.GetHDC()));
      Probe p[] = {{"background beside the text", 70, 10, 0xFF3060C0, 0}};
      EXPECT_TRUE(CheckPixels(c.bmp(), p, "text-bkmode"));
      if (mode == OPAQUE)
        results[i].assign(reinterpret_cast<uint32_t*>(c.canvas.GetBits()),
                          reinterpret_cast<uint32_t*>(c.canvas.GetBits()) + 80 * 20);
    }
  }
  EXPECT_EQ(results[0], results[1]) << "both renderers put the same pixels down";
  DeleteObject(f);
}

TEST(Render, ShadowTextAndMeasure) {
  HFONT f = Font(14);
  TestCanvas c(80, 24, 0x00000000);
  RECT rc{0, 0, 80, 24};
  EXPECT_TRUE(CDrawRenderGdi::GetInstance()->DrawShadowText(&c.canvas, 0xFFFFFFFF, f, &rc, L"阴影", 0, 1, 1, 0));
  int white = 0, dark = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 80; ++x) {
      uint32_t p = c.At(x, y);
      // white counts opaque pixels whose blue and green bytes are above 0xC0. dark counts opaque
      // pixels whose 24-bit colour value is below 0x202020, which are the near-black shadow
      // pixels.
      if ((p >> 24) == 0xFF && (p & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) > 0xC0) ++white;
      if ((p >> 24) == 0xFF && (p & 0xFFFFFF) < 0x202020) ++dark;
    }
  EXPECT_GT(white, 10);
  EXPECT_GT(dark, 5) << "the black shadow shows below right; " << p2wtest::DumpPng(c.bmp(), "shadow");
  SIZE sz{};
  // The text is three characters at 14 px. It must measure more than 30 wide and at least the font
  // height tall.
  ASSERT_TRUE(CDrawRenderGdi::GetInstance()->MeasureText(L"选择...", -1, f, nullptr, &sz));
  EXPECT_GT(sz.cx, 30);
  EXPECT_GE(sz.cy, 14);
  DeleteObject(f);
}

TEST(Render, CellPlacementFlags) {
  // Two cells of 4 x 4: red then blue.
  std::vector<uint32_t> px(8 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) px[y * 8 + x] = x < 4 ? R : B;
  // This is an 8 x 4 picture split into one row of two columns: cell 0 is red and cell 1 is blue.
  auto img = MakeImage(8, 4, px, 1, 2);
  struct Case {
    const char* name;
    UINT flags;
    int col;
    Probe in, out;
  } cases[] = {
      {"left top", 0, 0, {"cell", 0, 0, R, 0}, {"beyond", 4, 0, W, 0}},
      {"centred", IMAGE_HCENTER | IMAGE_VCENTER, 0, {"cell", 8, 3, R, 0}, {"corner", 0, 0, W, 0}},
      {"right bottom", IMAGE_RIGHT | IMAGE_BOTTOM, 1, {"cell", 19, 9, B, 0}, {"left of it", 15, 9, W, 0}},
      {"fill stretches the whole picture",
       IMAGE_FILL,
       1,
       {"right part blue", 19, 9, B, 0},
       {"left part red", 0, 0, R, 0}},
  };
  // In a 20 x 10 rectangle, a centred 4 x 4 cell starts at ((20 - 4) / 2, (10 - 4) / 2) = (8, 3),
  // and the right-bottom cell covers 16..19 by 6..9. IMAGE_FILL stretches the whole picture and
  // ignores the column, so both colours show.
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    TestCanvas c(20, 10, W);
    RECT rc{0, 0, 20, 10};
    EXPECT_TRUE(CDrawRenderGdi::GetInstance()->DrawImageCell(&c.canvas, img.get(), &rc, 0, cs.col, cs.flags, 255));
    Probe p[] = {cs.in, cs.out};
    EXPECT_TRUE(CheckPixels(c.bmp(), p, "placement"));
  }
  TestCanvas c(20, 10, W);
  RECT small{5, 5, 7, 7};
  // The 4 x 4 cell is larger than the 2 x 2 rectangle. Only the part inside 5..6 by 5..6 is drawn.
  CDrawRenderGdi::GetInstance()->DrawImageCell(&c.canvas, img.get(), &small, 0, 0, IMAGE_HCENTER, 255);
  Probe cut[] = {{"inside the rectangle", 6, 6, R, 0}, {"cut off outside", 7, 6, W, 0}, {"cut off above", 6, 4, W, 0}};
  EXPECT_TRUE(CheckPixels(c.bmp(), cut, "placement-cut"));
  RECT rc{0, 0, 20, 10};
  c.Fill(W);
  // Row 1 and column 2 are both outside the 1 x 2 grid, so each call returns false and draws
  // nothing.
  EXPECT_FALSE(CDrawRenderGdi::GetInstance()->DrawImageCell(&c.canvas, img.get(), &rc, 1, 0, 0, 255));
  EXPECT_FALSE(CDrawRenderGdi::GetInstance()->DrawImageCell(&c.canvas, img.get(), &rc, 0, 2, 0, 255));
  EXPECT_TRUE(c.Untouched(W)) << "a cell outside the grid draws nothing";
  EXPECT_FALSE(CDrawRenderGdi::GetInstance()->DrawImageCell(&c.canvas, nullptr, &rc, 0, 0, 0, 255));
  // A default-constructed CSkinImage has no picture, so stretching it fails.
  CSkinImage empty;
  EXPECT_FALSE(CDrawRenderGdi::GetInstance()->DrawImageStretch(&c.canvas, &empty, &rc));
}

TEST(Render, NineGridCornersUnscaledEdgesStretched) {
  // 6 x 6 cell, margins 2: corners red, edges green, centre blue.
  std::vector<uint32_t> px(36);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      bool ex = x < 2 || x >= 4, ey = y < 2 || y >= 4;
      px[y * 6 + x] = (ex && ey) ? R : (ex || ey) ? G : B;
    }
  auto img = MakeImage(6, 6, px);
  TestCanvas c(30, 20, W);
  RECT rc{0, 0, 30, 20}, m{2, 2, 2, 2};
  // With margins of 2, each corner is copied at 2 x 2. The 2-wide centre of the cell is stretched
  // over 2..27 by 2..17, and the edges are stretched along one axis only.
  ASSERT_TRUE(CDrawRenderGdi::GetInstance()->DrawImageNineGrid(&c.canvas, img.get(), &rc, &m, 0, 0, 255));
  Probe p[] = {{"top-left corner stays 2 wide", 1, 1, R, 0}, {"edge starts at 2", 2, 1, G, 0},
               {"top edge stretched", 15, 0, G, 0},          {"bottom-right corner", 28, 18, R, 0},
               {"right edge stretched", 29, 10, G, 0},       {"centre stretched", 15, 10, B, 0},
               {"centre ends at right - 2", 27, 17, B, 0}};
  EXPECT_TRUE(CheckPixels(c.bmp(), p, "ninegrid"));
}

TEST(Render, ThreePartAndTiling) {
  // 10 x 2 cell: 3 px red edge, 4 px blue middle, 3 px green edge.
  std::vector<uint32_t> px(20);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 10; ++x) px[y * 10 + x] = x < 3 ? R : x < 7 ? B : G;
  auto img = MakeImage(10, 2, px);
  TestCanvas c(30, 4, W);
  RECT rc{0, 0, 30, 4};
  int edge = 3;
  // With an edge of 3, the 4-pixel middle is centred at (30 - 4) / 2 = 13, covering 13..16. The
  // edge columns are repeated to fill 0..12 and 17..29. The 2-pixel height is not stretched, so
  // row 2 stays white.
  ASSERT_TRUE(CDrawRenderGdi::GetInstance()->DrawImageThreePart(&c.canvas, img.get(), &rc, edge, 0, 0, 0));
  Probe p[] = {{"left edge repeated", 0, 0, R, 0},   {"left edge up to the middle", 12, 1, R, 0},
               {"middle centred", 13, 0, B, 0},      {"middle ends", 16, 0, B, 0},
               {"right edge repeated", 29, 1, G, 0}, {"only the cell height", 5, 2, W, 0}};
  EXPECT_TRUE(CheckPixels(c.bmp(), p, "threepart"));
  c.Fill(W);
  int wide = 6;
  // Two 6-pixel edges need 12 pixels, but the cell is only 10 wide.
  EXPECT_FALSE(CDrawRenderGdi::GetInstance()->DrawImageThreePart(&c.canvas, img.get(), &rc, wide, 0, 0, 0));
  EXPECT_TRUE(c.Untouched(W)) << "a cell narrower than twice the edge draws nothing";

  // Tiles of 4 x 2 with columns R G B W; the first tile starts 1 pixel in.
  std::vector<uint32_t> t = {R, G, B, K, R, G, B, K};
  auto tile = MakeImage(4, 2, t);
  TestCanvas d(10, 3, W);
  RECT trc{0, 0, 10, 3};
  // 5 mod 4 = 1, so column x of the canvas shows tile column (x + 1) mod 4. For example, x = 9
  // gives 10 mod 4 = 2, which is blue. Tiles also repeat downward, so row 2 repeats row 0.
  ASSERT_TRUE(CDrawRenderGdi::GetInstance()->DrawImageTile(&d.canvas, tile.get(), &trc, 0, 0, 5, 255));
  Probe q[] = {{"offset 5 mod 4 starts at G", 0, 0, G, 0},
               {"then B", 1, 0, B, 0},
               {"second tile from R", 3, 0, R, 0},
               {"next row too", 0, 2, G, 0},
               {"cut at the right", 9, 1, B, 0}};
  EXPECT_TRUE(CheckPixels(d.bmp(), q, "tile"));
}

TEST(Render, RotationAboutTheCentre) {
  // A picture with a red top-left pixel; 180 degrees about the true centre moves
  // it exactly to the bottom-right pixel, in even and odd sizes alike.
  struct Case {
    const char* name;
    int w, h;
  };
  Case cases[] = {{"4 x 2", 4, 2}, {"5 x 3", 5, 3}, {"5 x 2", 5, 2}, {"3 x 4", 3, 4}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The whole picture is blue except the red top-left marker.
    std::vector<uint32_t> px(static_cast<size_t>(k.w * k.h), B);
    px[0] = R;
    auto img = MakeImage(k.w, k.h, px);
    TestCanvas c(k.w, k.h, W);
    RECT rc{0, 0, k.w, k.h};
    ASSERT_TRUE(CDrawRenderGdi::GetInstance()->DrawImageRotate(&c.canvas, img.get(), &rc, 180, 255));
    // A tolerance of 40 allows for resampling in the rotated copy.
    Probe p[] = {{"marker rotated", k.w - 1, k.h - 1, R, 40},
                 {"old place", 0, 0, B, 40},
                 {"top-right corner still covered", k.w - 1, 0, B, 40}};
    EXPECT_TRUE(CheckPixels(c.bmp(), p, "rotate180"));
  }
  std::vector<uint32_t> px(8, B);
  px[0] = R;
  auto img = MakeImage(4, 2, px);
  RECT rc{0, 0, 4, 2};
  // Half opacity.
  TestCanvas d(4, 2, K);
  // Angle 0 at alpha 0x80 draws opaque blue over black at half strength, giving about 0x80 in the
  // blue byte.
  ASSERT_TRUE(CDrawRenderGdi::GetInstance()->DrawImageRotate(&d.canvas, img.get(), &rc, 0, 0x80));
  Probe q[] = {{"blue at half strength", 2, 1, 0xFF000080, 2}};
  EXPECT_TRUE(CheckPixels(d.bmp(), q, "rotate-alpha"));
}

TEST(Render, ImagePartsAndFirstCell) {
  std::vector<uint32_t> px = {R, G, B, K};
  // This 4 x 1 picture has two columns: cell 0 is red then green, and cell 1 is blue then black.
  auto img = MakeImage(4, 1, px, 1, 2);
  TestCanvas c(8, 2, W);
  ASSERT_TRUE(CDrawRenderGdi::GetInstance()->DrawImageAt(&c.canvas, img.get(), 3, 1));
  Probe p[] = {{"first cell only", 3, 1, R, 0}, {"second pixel of cell 0", 4, 1, G, 0}, {"not cell 1", 5, 1, W, 0}};
  EXPECT_TRUE(CheckPixels(c.bmp(), p, "firstcell"));
  RECT all{0, 0, 8, 2};
  // The whole 4 x 1 picture is stretched over 8 x 2, so each source pixel covers two columns: x =
  // 1 is red and x = 7 is black.
  ASSERT_TRUE(CDrawRenderGdi::GetInstance()->DrawImageStretchAlpha(&c.canvas, img.get(), &all, 255));
  Probe q[] = {{"whole image stretched", 1, 0, R, 0}, {"last quarter", 7, 1, K, 0}};
  EXPECT_TRUE(CheckPixels(c.bmp(), q, "stretch"));
}

TEST(Render, IconsThroughBothRenderers) {
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = 2;
  // A negative height makes a top-down DIB, so bits[0] is the top-left pixel.
  bmi.bmiHeader.biHeight = -2;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  uint32_t* bits = nullptr;
  HBITMAP colour = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  bits[0] = 0xFFFF0000;  // opaque red; the others fully transparent
  HBITMAP mask = CreateBitmap(2, 2, 1, 1, nullptr);
  // TRUE marks the image as an icon rather than a cursor; the hotspot is 0,0.
  ICONINFO ii{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&ii);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(RendererName(i));
    TestCanvas c(4, 4, 0x00000000);
    ASSERT_TRUE(Renderers(i)->DrawIcon(&c.canvas, icon, 1, 1, 2, 2));
    Probe p[] = {{"opaque icon pixel", 1, 1, 0xFFFF0000, 0}, {"transparent icon pixel stays", 2, 2, 0, 0}};
    EXPECT_TRUE(CheckPixels(c.bmp(), p, "icon"));
  }
  // A null canvas makes the call return false.
  EXPECT_FALSE(CDrawRenderGdi::GetInstance()->DrawIcon(nullptr, icon, 0, 0, 2, 2));
  DestroyIcon(icon);
  DeleteObject(colour);
  DeleteObject(mask);
}

TEST(Render, HardwareRendererFailsCleanlyAndIsNeverChosen) {
  CDrawRenderD2D* d2d = CDrawRenderD2D::GetInstance();
  EXPECT_FALSE(d2d->Init()) << "no render core is built";
  EXPECT_FALSE(d2d->Init()) << "the outcome is remembered";
  TestCanvas c(4, 4, W);
  RECT rc{0, 0, 4, 4};
  // After the failed Init, FillRect changes no pixel.
  d2d->FillRect(&c.canvas, &rc, 0xFF000000);
  EXPECT_TRUE(c.Untouched(W));
  // With the second argument FALSE, the plain GDI renderer is chosen; with TRUE, the layered one
  // is chosen. Neither argument combination returns the hardware renderer.
  EXPECT_EQ(CDrawRenderGdi::GetInstance(), ChooseRender(FALSE, FALSE));
  EXPECT_EQ(CDrawRenderGdiLayered2::GetInstance(), ChooseRender(FALSE, TRUE));
  EXPECT_EQ(CDrawRenderGdiLayered2::GetInstance(), CDrawRenderGdiLayered2::GetInstance()) << "one instance";
}

TEST(Canvas, SurfaceClipStackAndPresent) {
  CCanvas canvas(nullptr);
  // A zero-width rectangle makes Resize fail.
  RECT empty{0, 0, 0, 5};
  EXPECT_FALSE(canvas.Resize(&empty));
  EXPECT_EQ(nullptr, canvas.GetDC().GetHDC()) << "a failed resize leaves no surface";
  RECT rc{0, 0, 10, 10};
  ASSERT_TRUE(canvas.Resize(&rc));
  BITMAP bm{};
  GetObjectW(canvas.GetBitmap(), sizeof bm, &bm);
  EXPECT_EQ(10, bm.bmWidth);
  CCanvasDC dc = canvas.GetDC();
  {
    // The copy is destroyed at the end of this scope, and dc must still hold a valid HDC
    // afterwards.
    CCanvasDC copy = dc;  // handles share one reference-counted holder
    EXPECT_EQ(dc.GetHDC(), copy.GetHDC());
  }
  EXPECT_NE(nullptr, dc.GetHDC());
  RECT clip{2, 2, 5, 5};
  // The clip 2,2 to 5,5 limits the full-canvas fill to pixels 2..4 on each axis, so pixel 0 stays
  // 0 and pixel (3, 3) turns green.
  canvas.PushClip(&clip);
  RECT all{0, 0, 10, 10};
  CDrawRenderGdi::GetInstance()->FillRect(&canvas, &all, 0xFF00FF00);
  canvas.PopClip();
  auto* px = reinterpret_cast<uint32_t*>(canvas.GetBits());
  EXPECT_EQ(0u, px[0]) << "outside the pushed clip";
  EXPECT_EQ(0xFF00FF00u, px[3 * 10 + 3]);
  HRGN probe = CreateRectRgn(0, 0, 0, 0);
  // GetClipRgn returns 0 when the DC has no clipping region.
  EXPECT_EQ(0, GetClipRgn(dc.GetHDC(), probe)) << "popping restores no clipping";
  DeleteObject(probe);

  p2wtest::Surface target(10, 10, true, 0xFF123456);
  RECT paint{4, 4, 6, 6};
  // Only the 4..5 square is copied to the target. (4, 4) was inside the earlier clipped fill, so
  // it is green, while (3, 3) keeps the target's own colour.
  canvas.SetPaintRect(&paint);
  ASSERT_TRUE(canvas.Present(target.dc()));
  EXPECT_EQ(0xFF00FF00u, target.At(4, 4));
  EXPECT_EQ(0xFF123456u, target.At(3, 3)) << "only the paint rectangle is copied";
  canvas.OnSize(10, 10);
}
