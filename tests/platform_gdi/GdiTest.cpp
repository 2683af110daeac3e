// The drawing layer: orientation, alpha rules, blending, gradients, clipping,
// outlines, text, icons, device capabilities and handle checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "PixelCheck.h"
#include "win/gdi.h"
#include "win/kernel.h"

using p2wtest::CheckPixels;
using p2wtest::Probe;
using p2wtest::Surface;

namespace {

// Only the low byte is read, which in these 0xAARRGGBB pixels is blue. With black text on white,
// anything under 0x80 counts as ink.
bool IsInk(uint32_t p) { return (p & 0xFF) < 0x80; }  // dark glyph pixel on white

// A negative height asks for that many pixels of character height, as
// MetricsFollowTheLogfontHeight checks. The zeroed struct keeps the copied face name terminated.
HFONT MakeFont(const wchar_t* face, int height, int weight = 400) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfCharSet = DEFAULT_CHARSET;
  wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectW(&lf);
}

}  // namespace

TEST(GdiBitmap, TopDownAndBottomUpRowsAndAlphaClearedByBrushes) {
  for (bool topDown : {true, false}) {
    SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
    Surface s(4, 3, topDown, 0xFF112233);
    HBRUSH br = CreateSolidBrush(RGB(0x10, 0x20, 0x30));
    RECT r{0, 0, 4, 1};
    ASSERT_TRUE(FillRect(s.dc(), &r, br));
    DeleteObject(br);
    // Row 0 of the picture is the first row in memory only for top-down bitmaps.
    uint32_t first = s.bits()[0], last = s.bits()[4 * 2];
    // FillRect writes the brush colour with alpha 0, so the 0xFF112233 fill becomes 0x00102030
    // where the brush painted.
    EXPECT_EQ(topDown ? 0x00102030u : 0xFF112233u, first);
    EXPECT_EQ(topDown ? 0xFF112233u : 0x00102030u, last);
    Probe probes[] = {{"filled, alpha cleared", 3, 0, 0x00102030, 0}, {"untouched", 3, 1, 0xFF112233, 0}};
    EXPECT_TRUE(CheckPixels(s.bmp(), probes, topDown ? "orient-td" : "orient-bu"));
    // GetPixel returns a COLORREF, so the result compares against RGB() whatever the memory order
    // is.
    EXPECT_EQ(RGB(0x10, 0x20, 0x30), GetPixel(s.dc(), 1, 0));
  }
}

TEST(GdiBlend, AlphaBlendCases) {
  struct Case {
    const char* name;
    uint32_t src, dst;
    BYTE constant;
    BYTE format;
    uint32_t want;
  } cases[] = {
      {"opaque source copies", 0xFF204060, 0xFF000000, 255, AC_SRC_ALPHA, 0xFF204060},
      {"constant 0x80 blends at half", 0xFFFFFFFF, 0xFF000000, 0x80, AC_SRC_ALPHA, 0xFF808080},
      {"premultiplied half source", 0x80800000, 0xFF0000FF, 255, AC_SRC_ALPHA, 0xFF80007F},
      {"transparent source keeps destination", 0x00000000, 0x55443322, 255, AC_SRC_ALPHA, 0x55443322},
      {"source over transparent destination", 0x80400000, 0x00000000, 255, AC_SRC_ALPHA, 0x80400000},
      {"no per-pixel alpha: constant only", 0x00FF0000, 0xFF0000FF, 0x80, 0, 0x7F80007F},
  };
  // Each case blends a 2×2 source onto a 2×2 destination and probes (1,1) with a tolerance of 1.
  // For the premultiplied case, the source alpha is 0x80. Blue becomes 0xFF*(127/255)=0x7F, red
  // stays 0x80, and alpha becomes 0x80+0x7F=0xFF, giving 0xFF80007F. With format 0, only the
  // constant scales the source: red becomes 0x80, and the destination's blue and alpha become
  // 0x7F.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Surface src(2, 2, true, c.src), dst(2, 2, true, c.dst);
    // The fields are, in order: operation, flags, SourceConstantAlpha and AlphaFormat.
    BLENDFUNCTION bf{AC_SRC_OVER, 0, c.constant, c.format};
    ASSERT_TRUE(AlphaBlend(dst.dc(), 0, 0, 2, 2, src.dc(), 0, 0, 2, 2, bf));
    Probe p[] = {{c.name, 1, 1, c.want, 1}};
    EXPECT_TRUE(CheckPixels(dst.bmp(), p, "alphablend"));
  }
  Surface src(2, 2), dst(4, 4);
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // The source is 2×2, so a 2×2 rectangle starting at (1,1) runs past its edge.
  EXPECT_FALSE(AlphaBlend(dst.dc(), 0, 0, 2, 2, src.dc(), 1, 1, 2, 2, bf)) << "source rectangle outside the source";
  EXPECT_FALSE(AlphaBlend(dst.dc(), 0, 0, -1, 2, src.dc(), 0, 0, 2, 2, bf)) << "negative size";
}

TEST(GdiBlend, AlphaBlendStretchesAndBitBltCopiesAlpha) {
  Surface src(2, 1), dst(4, 2);
  src.bits()[0] = 0xFF0000FF;
  src.bits()[1] = 0xFFFF0000;
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // Stretching 2×1 to 4×2 makes each source pixel cover a 2×2 block, so x=1 is blue and x=2 is red
  // on both rows.
  ASSERT_TRUE(AlphaBlend(dst.dc(), 0, 0, 4, 2, src.dc(), 0, 0, 2, 1, bf));
  Probe p[] = {{"left half", 1, 1, 0xFF0000FF, 0}, {"right half", 2, 0, 0xFFFF0000, 0}};
  EXPECT_TRUE(CheckPixels(dst.bmp(), p, "stretch"));

  Surface a(3, 1, true, 0x12345678);
  Surface b(3, 1);
  // The width of 5 runs past both 3-wide surfaces. Only the overlapping pixels are copied and the
  // call still succeeds. Unlike FillRect, SRCCOPY keeps the source alpha.
  ASSERT_TRUE(BitBlt(b.dc(), 1, 0, 5, 1, a.dc(), 0, 0, SRCCOPY));
  Probe q[] = {{"not reached", 0, 0, 0, 0}, {"copied with alpha", 1, 0, 0x12345678, 0}};
  EXPECT_TRUE(CheckPixels(b.bmp(), q, "bitblt"));
  // Overlapping copy inside one surface reads the old pixels.
  Surface o(3, 1);
  o.bits()[0] = 1;
  o.bits()[1] = 2;
  o.bits()[2] = 3;
  // The source covers x 0..1 and the destination x 1..2. A plain left-to-right copy would write 1
  // into x=2, but the test expects the old value 2.
  ASSERT_TRUE(BitBlt(o.dc(), 1, 0, 2, 1, o.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(1u, o.bits()[1]);
  EXPECT_EQ(2u, o.bits()[2]);
}

TEST(GdiBlend, GradientFillAndSystemModuleLookups) {
  HMODULE msimg = LoadLibraryW(L"msimg32.dll");
  ASSERT_NE(nullptr, msimg);
  // The GetProcAddress lookups below run after this registration call.
  P2WRegisterGdiExports();
  EXPECT_NE(nullptr, GetProcAddress(msimg, "AlphaBlend"));
  auto pGradient =
      P2WFromFarProc<BOOL (*)(HDC, PTRIVERTEX, ULONG, PVOID, ULONG, ULONG)>(GetProcAddress(msimg, "GradientFill"));
  ASSERT_NE(nullptr, pGradient);
  HMODULE comctl = LoadLibraryW(L"comctl32");
  ASSERT_NE(nullptr, comctl);
  EXPECT_NE(nullptr, GetProcAddress(comctl, "DrawShadowText"));

  Surface s(2, 100);
  // Each vertex holds x, y, then 16-bit red, green, blue and alpha. At y=50, halfway down, red and
  // blue are about 0x7F each and alpha is about (0xFF+0x80)/2=0xBF, which gives 0xBF7F007F.
  TRIVERTEX v[2] = {{0, 0, 0xFF00, 0, 0, 0xFF00}, {2, 100, 0, 0, 0xFF00, 0x8000}};
  // These are the indices of the upper-left and lower-right vertices in v.
  GRADIENT_RECT gr{0, 1};
  ASSERT_TRUE(pGradient(s.dc(), v, 2, &gr, 1, GRADIENT_FILL_RECT_V));
  Probe p[] = {{"top row in the top colour", 0, 0, 0xFFFF0000, 0},
               {"middle row half way", 1, 50, 0xBF7F007F, 2},
               {"bottom row near the bottom colour", 0, 99, 0x800200FD, 3}};
  EXPECT_TRUE(CheckPixels(s.bmp(), p, "gradient"));
}

TEST(GdiClip, RegionsAndClipSelection) {
  Surface s(10, 10, true, 0xFFFFFFFF);
  // An empty region used only as the output of GetClipRgn.
  HRGN probe = CreateRectRgn(0, 0, 0, 0);
  // A return of 0 means the DC has no clip region yet.
  EXPECT_EQ(0, GetClipRgn(s.dc(), probe)) << "no clip region yet";
  HRGN r = CreateRectRgn(2, 2, 8, 8);
  EXPECT_EQ(SIMPLEREGION, ExtSelectClipRgn(s.dc(), r, RGN_AND));
  HRGN hole = CreateRectRgn(4, 4, 6, 6);
  // Taking the 4..6 hole out of the 2..8 square leaves a ring, which is a complex region.
  EXPECT_EQ(COMPLEXREGION, ExtSelectClipRgn(s.dc(), hole, RGN_DIFF));
  EXPECT_EQ(1, GetClipRgn(s.dc(), probe));
  EXPECT_TRUE(PtInRegion(probe, 2, 2));
  EXPECT_FALSE(PtInRegion(probe, 4, 4));
  RECT box;
  // GetClipBox returns the bounding box of the ring together with its complexity.
  EXPECT_EQ(COMPLEXREGION, GetClipBox(s.dc(), &box));
  EXPECT_EQ(2, box.left);
  EXPECT_EQ(8, box.bottom);
  RECT all{0, 0, 10, 10};
  FillRect(s.dc(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  Probe p[] = {{"outside the clip", 1, 1, 0xFFFFFFFF, 0},
               {"inside the clip", 2, 2, 0x00000000, 0},
               {"in the hole", 5, 5, 0xFFFFFFFF, 0},
               {"right edge excluded", 8, 7, 0xFFFFFFFF, 0}};
  EXPECT_TRUE(CheckPixels(s.bmp(), p, "clip"));
  // A null region passed to SelectClipRgn removes clipping altogether.
  EXPECT_NE(ERROR, SelectClipRgn(s.dc(), nullptr));
  EXPECT_EQ(0, GetClipRgn(s.dc(), probe)) << "null region removes clipping";
  HRGN a = CreateRectRgn(0, 0, 4, 4), b = CreateRectRgn(2, 2, 6, 6), c = CreateRectRgn(0, 0, 0, 0);
  // Two overlapping squares joined make a complex region. Their intersection, 2..4, is one
  // rectangle, and a minus itself is empty.
  EXPECT_EQ(COMPLEXREGION, CombineRgn(c, a, b, RGN_OR));
  EXPECT_TRUE(PtInRegion(c, 5, 5));
  EXPECT_EQ(SIMPLEREGION, CombineRgn(c, a, b, RGN_AND));
  EXPECT_EQ(NULLREGION, CombineRgn(c, a, a, RGN_DIFF));
  for (HRGN h : {probe, r, hole, a, b, c}) DeleteObject(h);
}

TEST(GdiPrimitives, RectangleOutlineWithNullBrushAndPenColour) {
  // The surface starts as opaque black, so an unpainted interior stays 0xFF000000.
  Surface s(6, 5, true, 0xFF000000);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  HGDIOBJ oldPen = SelectObject(s.dc(), pen);
  HGDIOBJ oldBrush = SelectObject(s.dc(), GetStockObject(NULL_BRUSH));
  // The outline is drawn on the last column and last row (right-1 and bottom-1). NULL_BRUSH leaves
  // the interior alone, and painted pixels get alpha 0.
  ASSERT_TRUE(Rectangle(s.dc(), 0, 0, 6, 5));
  // The originals are selected back before the pen is deleted, because a selected object cannot be
  // deleted (see GdiHandles).
  SelectObject(s.dc(), oldBrush);
  SelectObject(s.dc(), oldPen);
  DeleteObject(pen);
  Probe p[] = {{"top-left corner", 0, 0, 0x00FF0000, 0},
               {"right edge at right - 1", 5, 2, 0x00FF0000, 0},
               {"bottom edge at bottom - 1", 3, 4, 0x00FF0000, 0},
               {"interior untouched", 2, 2, 0xFF000000, 0}};
  EXPECT_TRUE(CheckPixels(s.bmp(), p, "rectangle"));
}

TEST(GdiText, FaceAliasesResolveToTheInstalledCjkFace) {
  for (const wchar_t* face : {L"微软雅黑", L"宋体", L"Tahoma"}) {
    HFONT f = MakeFont(face, -12);
    char family[128] = {0};
    ASSERT_TRUE(P2WGetFontFamilyForTesting(f, family, sizeof family));
    // The message only names the case, so a wide string is never streamed.
    EXPECT_STREQ("WenQuanYi Micro Hei", family) << "face " << (face == std::wstring(L"Tahoma") ? "Tahoma" : "CJK");
    DeleteObject(f);
  }
}

TEST(GdiText, MetricsFollowTheLogfontHeight) {
  Surface s(10, 10);
  HFONT f = MakeFont(L"微软雅黑", -10);
  HGDIOBJ old = SelectObject(s.dc(), f);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(s.dc(), &tm));
  // For a height of -10, tmHeight minus the internal leading must come to 10.
  EXPECT_EQ(10, tm.tmHeight - tm.tmInternalLeading) << "-n means n pixels of character height";
  SIZE one{}, two{};
  ASSERT_TRUE(GetTextExtentPoint32W(s.dc(), L"转", 1, &one));
  ASSERT_TRUE(GetTextExtentPoint32W(s.dc(), L"转换", 2, &two));
  EXPECT_EQ(tm.tmHeight, one.cy);
  EXPECT_GE(one.cx, 9);
  // Two glyphs must measure twice one glyph, within 1 px.
  EXPECT_NEAR(2 * one.cx, two.cx, 1);
  SelectObject(s.dc(), old);
  DeleteObject(f);
}

TEST(GdiText, ChineseTextDrawsGlyphsAndClearsAlphaOnlyWhereItWrites) {
  Surface s(200, 40, true, 0xFFFFFFFF);
  HFONT f = MakeFont(L"微软雅黑", -16);
  HGDIOBJ old = SelectObject(s.dc(), f);
  SetBkMode(s.dc(), TRANSPARENT);
  SetTextColor(s.dc(), RGB(0, 0, 0));
  RECT r{0, 0, 200, 40};
  // A length of -1 means the string ends at its terminator.
  ASSERT_GT(DrawTextW(s.dc(), L"轻便格式转换器", -1, &r, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX), 0);
  int ink = 0;
  RECT b = p2wtest::BoundsOf(s, IsInk, &ink);
  EXPECT_GT(ink, 150) << "seven CJK glyphs leave real ink; image " << p2wtest::DumpPng(s.bmp(), "cjk");
  // Seven glyphs at 16 px must span at least 14 px each.
  EXPECT_GE(b.right - b.left, 7 * 14);
  int touchedWithAlpha = 0, untouchedWithoutAlpha = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x) {
      uint32_t p = s.At(x, y);
      // The first count finds pixels whose colour changed but kept alpha. Text output must clear
      // alpha wherever it writes. The second count finds white pixels with alpha 0, which come
      // only from antialiasing that wrote white.
      if ((p & 0xFFFFFF) != 0xFFFFFF && (p >> 24) != 0) ++touchedWithAlpha;
      if ((p & 0xFFFFFF) == 0xFFFFFF && (p >> 24) == 0) ++untouchedWithoutAlpha;
    }
  EXPECT_EQ(0, touchedWithAlpha);
  EXPECT_LT(untouchedWithoutAlpha, ink) << "only antialiasing pixels that end up white may lose alpha";
  SelectObject(s.dc(), old);
  DeleteObject(f);
}

TEST(GdiText, DrawTextFlags) {
  HFONT f = MakeFont(L"微软雅黑", -14);
  struct Case {
    const char* name;
    UINT format;
    int want;  // 0 centred, 1 right, -1 left, 2 vertically centred
  } cases[] = {{"centre", DT_CENTER | DT_SINGLELINE | DT_VCENTER, 0},
               {"right", DT_RIGHT | DT_SINGLELINE, 1},
               {"left top", DT_SINGLELINE, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Surface s(120, 40, true, 0xFFFFFFFF);
    SelectObject(s.dc(), f);
    SetBkMode(s.dc(), TRANSPARENT);
    // The rectangle spans x 10..110, so its centre is (60, 20).
    RECT r{10, 0, 110, 40};
    DrawTextW(s.dc(), L"HHHH", -1, &r, c.format);
    RECT b = p2wtest::BoundsOf(s, IsInk);
    ASSERT_LT(b.left, b.right) << p2wtest::DumpPng(s.bmp(), "flags");
    if (c.want == 0) {
      EXPECT_NEAR(60, (b.left + b.right) / 2, 3);
      EXPECT_NEAR(20, (b.top + b.bottom) / 2, 3);
    } else if (c.want == 1) {
      EXPECT_NEAR(110, b.right, 3);
    } else {
      EXPECT_NEAR(10, b.left, 3);
      EXPECT_LT(b.top, 12);
    }
  }
  Surface s(10, 10);
  SelectObject(s.dc(), f);
  SIZE ext{};
  GetTextExtentPoint32W(s.dc(), L"选择...", 5, &ext);
  RECT calc{5, 5, 6, 6};
  // DT_CALCRECT grows calc from its corner at (5,5): right becomes 5 + text width and bottom
  // becomes 5 + the returned height.
  int h = DrawTextW(s.dc(), L"选择...", -1, &calc, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(5 + ext.cx, calc.right);
  EXPECT_EQ(5 + h, calc.bottom);
  // Ellipses: the shown text is written back with DT_MODIFYSTRING.
  wchar_t buf[64];
  wcscpy(buf, L"a very long path name that cannot fit");
  RECT narrow{0, 0, 80, 20};
  // DT_MODIFYSTRING writes into buf, so buf must be writable and have room for the shortened text.
  DrawTextW(s.dc(), buf, -1, &narrow, DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING);
  std::wstring shown = buf;
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(L"...", shown.substr(shown.size() - 3));
  EXPECT_LT(shown.size(), wcslen(L"a very long path name that cannot fit"));
  wcscpy(buf, L"alpha betagamma deltaepsilon");
  DrawTextW(s.dc(), buf, -1, &narrow, DT_SINGLELINE | DT_WORD_ELLIPSIS | DT_MODIFYSTRING);
  shown = buf;
  // Either cut is accepted: the ellipsis may follow "alpha" or "betagamma".
  EXPECT_TRUE(shown == L"alpha..." || shown == L"alpha betagamma...") << "cut at a word boundary";
  // Without DT_NOPREFIX the ampersand is not shown.
  SIZE withAmp{}, plain{};
  RECT r1{0, 0, 300, 30}, r2{0, 0, 300, 30};
  // Without DT_NOPREFIX, "A&B" must measure the same as "AB".
  DrawTextW(s.dc(), L"A&B", -1, &r1, DT_CALCRECT | DT_SINGLELINE);
  DrawTextW(s.dc(), L"AB", -1, &r2, DT_CALCRECT | DT_SINGLELINE);
  withAmp.cx = r1.right;
  plain.cx = r2.right;
  EXPECT_EQ(plain.cx, withAmp.cx);
  DeleteObject(f);
}

TEST(GdiText, BackgroundModeClipAndShadow) {
  HFONT f = MakeFont(L"微软雅黑", -14);
  Surface s(100, 30, true, 0xFFFFFFFF);
  SelectObject(s.dc(), f);
  SetBkColor(s.dc(), RGB(0, 0, 255));
  SetBkMode(s.dc(), OPAQUE);
  RECT r{0, 0, 100, 30};
  DrawTextW(s.dc(), L"ab", -1, &r, DT_SINGLELINE);
  // In opaque mode the blue background is painted, with alpha cleared, across the text cell but
  // not past it.
  Probe opaque[] = {{"opaque mode paints the text cell", 1, 2, 0x000000FF, 0},
                    {"beyond the text cell", 90, 2, 0xFFFFFFFF, 0}};
  EXPECT_TRUE(CheckPixels(s.bmp(), opaque, "bkmode"));
  s.Fill(0xFFFFFFFF);
  SetBkMode(s.dc(), TRANSPARENT);
  RECT clip{0, 0, 8, 30};
  // The rectangle is 8 px wide and DT_NOCLIP is not given, so the five W's are cut at x=8.
  DrawTextW(s.dc(), L"WWWWW", -1, &clip, DT_SINGLELINE);
  RECT b = p2wtest::BoundsOf(s, [](uint32_t p) { return (p & 0xFFFFFF) != 0xFFFFFF; });
  EXPECT_LE(b.right, 8) << "text is clipped to its rectangle";

  s.Fill(0xFFFFFFFF);
  RECT sr{0, 0, 100, 30};
  // The arguments are the text colour (white), the shadow colour (red), an offset of 3 and then 0.
  // White text on white leaves only the red shadow to count.
  ASSERT_GT(DrawShadowText(s.dc(), L"II", 2, &sr, DT_SINGLELINE, RGB(255, 255, 255), RGB(255, 0, 0), 3, 0), 0);
  int red = 0;
  p2wtest::BoundsOf(
      s, [](uint32_t p) { return ((p >> 16) & 0xFF) > 0xC0 && (p & 0xFF) < 0x60; }, &red);
  EXPECT_GT(red, 10) << "shadow drawn in its colour; " << p2wtest::DumpPng(s.bmp(), "shadow");
  DeleteObject(f);
}

TEST(GdiIcon, AlphaIconsBlendAndMaskIconsUseTheMask) {
  Surface colour(2, 1), mask(2, 1);
  colour.bits()[0] = 0xFFFF0000;  // straight alpha: opaque red
  colour.bits()[1] = 0x000000FF;  // fully transparent
  // The fields are, in order: fIcon, the two hotspot coordinates, the mask bitmap and the colour
  // bitmap.
  ICONINFO ii{TRUE, 0, 0, mask.bmp(), colour.bmp()};
  HICON icon = CreateIconIndirect(&ii);
  ASSERT_NE(nullptr, icon);
  Surface dst(2, 1, true, 0xFF00FF00);
  ASSERT_TRUE(DrawIconEx(dst.dc(), 0, 0, icon, 2, 1, 0, nullptr, DI_NORMAL));
  Probe p[] = {{"opaque icon pixel, alpha cleared", 0, 0, 0x00FF0000, 0},
               {"transparent icon pixel", 1, 0, 0xFF00FF00, 0}};
  EXPECT_TRUE(CheckPixels(dst.bmp(), p, "icon-alpha"));
  ICONINFO out{};
  ASSERT_TRUE(GetIconInfo(icon, &out));
  // GetIconInfo hands back bitmaps the caller must delete. The second DestroyIcon fails because
  // the handle is already gone.
  EXPECT_NE(colour.bmp(), out.hbmColor) << "a copy the caller owns";
  EXPECT_TRUE(DeleteObject(out.hbmColor));
  EXPECT_TRUE(DeleteObject(out.hbmMask));
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_FALSE(DestroyIcon(icon));

  Surface c2(2, 1), m2(2, 1);
  // Both colour pixels have alpha 0, so the mask decides what shows: clear shows the colour, set
  // keeps the destination.
  c2.bits()[0] = c2.bits()[1] = 0x000000FF;
  m2.bits()[1] = 0x00FFFFFF;  // mask set: keep the destination
  ICONINFO i2{TRUE, 0, 0, m2.bmp(), c2.bmp()};
  HICON icon2 = CreateIconIndirect(&i2);
  dst.Fill(0xFF00FF00);
  // Passing 0 for width and height draws the icon at its own size.
  DrawIconEx(dst.dc(), 0, 0, icon2, 0, 0, 0, nullptr, DI_NORMAL);
  Probe q[] = {{"mask clear: colour", 0, 0, 0x000000FF, 0}, {"mask set: destination kept", 1, 0, 0xFF00FF00, 0}};
  EXPECT_TRUE(CheckPixels(dst.bmp(), q, "icon-mask"));
  DestroyIcon(icon2);
}

TEST(GdiDevice, LogPixelsFromBackendAndEnvironment) {
  // The variable is cleared first so the backend default of 96 is what gets read.
  unsetenv("P2W_DPI");
  HDC screen = CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, screen);
  EXPECT_EQ(96, GetDeviceCaps(screen, LOGPIXELSX));
  P2WSetDisplayDpi(120);
  EXPECT_EQ(120, GetDeviceCaps(screen, LOGPIXELSY));
  setenv("P2W_DPI", "144", 1);
  EXPECT_EQ(144, GetDeviceCaps(screen, LOGPIXELSX)) << "the environment overrides the backend";
  unsetenv("P2W_DPI");
  // The variable and the backend value set by this test are both cleared here.
  P2WSetDisplayDpi(0);
  EXPECT_EQ(32, GetDeviceCaps(screen, BITSPIXEL));
  DeleteDC(screen);
}

TEST(GdiHandles, BadHandlesAndSelectedBitmapsAreRefused) {
  int dummy = 0;
  // The address of a stack integer is not a GDI handle; each call refuses it.
  EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(&dummy)));
  EXPECT_EQ(nullptr, SelectObject(reinterpret_cast<HDC>(&dummy), GetStockObject(BLACK_BRUSH)));
  RECT r{0, 0, 1, 1};
  EXPECT_EQ(0, FillRect(nullptr, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
  Surface s(2, 2);
  EXPECT_FALSE(DeleteObject(s.bmp())) << "still selected into a DC";
  // Deleting a stock object reports success but leaves it usable, as the next FillRect shows.
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH))) << "stock objects survive";
  EXPECT_NE(0, FillRect(s.dc(), &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
  BITMAPINFO bad{};
  bad.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bad.bmiHeader.biWidth = 4;
  bad.bmiHeader.biHeight = 4;
  bad.bmiHeader.biBitCount = 24;
  void* bits = reinterpret_cast<void*>(1);
  // A 24-bit format is refused. The bits pointer starts at 1, so its return to null shows the
  // output was written.
  EXPECT_EQ(nullptr, CreateDIBSection(nullptr, &bad, DIB_RGB_COLORS, &bits, nullptr, 0));
  EXPECT_EQ(nullptr, bits);
}

TEST(GdiHandles, ObjectsSelectedIntoADcAreNotDeleted) {
  struct Case {
    const char* name;
    HGDIOBJ obj;
    HGDIOBJ stock;
    UINT type;
  };
  // Each object is paired with a stock object of the same kind, used to take it out of a DC.
  Case cases[] = {
      {"font", MakeFont(L"微软雅黑", -14), GetStockObject(SYSTEM_FONT), OBJ_FONT},
      {"pen", CreatePen(PS_SOLID, 1, RGB(255, 0, 0)), GetStockObject(BLACK_PEN), OBJ_PEN},
      {"brush", CreateSolidBrush(RGB(0, 0, 255)), GetStockObject(WHITE_BRUSH), OBJ_BRUSH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Surface s(40, 20, true, 0xFFFFFFFF);
    HGDIOBJ old = SelectObject(s.dc(), c.obj);
    ASSERT_NE(nullptr, old);
    EXPECT_FALSE(DeleteObject(c.obj)) << "selected: the delete fails";
    EXPECT_EQ(c.obj, GetCurrentObject(s.dc(), c.type));
    // The DC still draws with it (this read freed memory before).
    SetBkMode(s.dc(), TRANSPARENT);
    EXPECT_TRUE(TextOutW(s.dc(), 0, 0, L"Ab", 2));
    EXPECT_TRUE(Rectangle(s.dc(), 0, 0, 10, 10));
    Surface other(4, 4);
    // Once it is deselected from s, the object is still held by other, so the next delete must
    // fail.
    SelectObject(other.dc(), c.obj);
    SelectObject(s.dc(), c.stock);
    EXPECT_FALSE(DeleteObject(c.obj)) << "still selected into the second DC";
    SelectObject(other.dc(), c.stock);
    EXPECT_TRUE(DeleteObject(c.obj)) << "free once no DC holds it";
  }
  // Deleting the DC releases what it held.
  HDC dc = CreateCompatibleDC(nullptr);
  HPEN pen = CreatePen(PS_SOLID, 1, 0);
  SelectObject(dc, pen);
  EXPECT_FALSE(DeleteObject(pen));
  // Deleting the DC releases the pen it held, and only then can the pen be deleted.
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(pen));
}

TEST(GdiIcon, MaskOfAnotherSizeThanTheColourBitmapIsRefused) {
  struct Case {
    const char* name;
    int maskW, maskH;
    bool accepted;
  };
  Case cases[] = {
      {"same size", 4, 4, true},
      {"narrower mask", 2, 4, false},
      {"shorter mask", 4, 1, false},
      {"larger mask", 8, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only a mask the same size as the 4×4 colour bitmap is accepted. A refusal sets
    // ERROR_INVALID_PARAMETER.
    Surface colour(4, 4), mask(c.maskW, c.maskH);
    ICONINFO ii{TRUE, 0, 0, mask.bmp(), colour.bmp()};
    HICON icon = CreateIconIndirect(&ii);
    EXPECT_EQ(c.accepted, icon != nullptr);
    if (icon) {
      Surface dst(4, 4, true, 0xFF00FF00);
      EXPECT_TRUE(DrawIconEx(dst.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
      DestroyIcon(icon);
    } else {
      EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    }
  }
}

TEST(GdiText, SemiboldRendersBold) {
  // The skins ask for 600; the face has regular and bold cuts only.
  auto inkOf = [](int weight) {
    Surface s(200, 30, true, 0xFFFFFFFF);
    HFONT f = MakeFont(L"微软雅黑", -16, weight);
    HGDIOBJ old = SelectObject(s.dc(), f);
    SetBkMode(s.dc(), TRANSPARENT);
    // The 10 characters are two CJK glyphs, a space and seven Latin letters.
    TextOutW(s.dc(), 2, 2, L"转换 Convert", 10);
    int ink = 0;
    p2wtest::BoundsOf(s, IsInk, &ink);
    SelectObject(s.dc(), old);
    DeleteObject(f);
    return ink;
  };
  int regular = inkOf(FW_NORMAL), semibold = inkOf(FW_SEMIBOLD), bold = inkOf(FW_BOLD);
  // Bold must exceed regular by more than a tenth; for example, if regular has 1000 ink pixels,
  // bold needs more than 1100.
  EXPECT_GT(bold, regular + regular / 10) << "bold is visibly heavier";
  // Weight 600 must match bold pixel for pixel, while 500 must match regular.
  EXPECT_EQ(bold, semibold) << "600 draws the bold cut";
  EXPECT_EQ(regular, inkOf(FW_MEDIUM)) << "500 stays regular";
}
