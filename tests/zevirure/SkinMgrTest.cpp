// Skin manager: records, fonts, image caches, resource modes, the SVG
// alternative through GF.so, library loading; and the application's artwork.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "SkinFrame.h"
#include "common/Maps.h"
#include "platform_gdi/PixelCheck.h"
#include "win/kernel.h"
#include "zevirure/DpiHelper.h"
#include "zevirure/SkinMgr.h"

using namespace zevirure;

namespace {

// Converts UTF-8 to a wide string. A buffer of s.size() + 1 units is enough because each UTF-8
// byte yields at most one UTF-16 unit. Passing -1 makes the returned count include the terminating
// null, so n - 1 drops it. A failed conversion (n == 0) gives an empty string.
std::wstring W(const std::string& s) {
  std::wstring out(s.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? n - 1 : 0);
  return out;
}

// Builds a directory per process and tag under TMPDIR, or /tmp when that is unset or empty, so
// parallel runs do not collide. It removes and recreates the directory so files left by an earlier
// run are cleared. The path is single-quoted for the shell.
std::string TempDir(const char* tag) {
  const char* t = std::getenv("TMPDIR");
  std::string dir =
      std::string(t && *t ? t : "/tmp") + "/p2w-skin-" + tag + "-" + std::to_string(GetCurrentProcessId());
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  return dir;
}

// A 20 x 10 red rectangle at half opacity. At scale 1.5 the tests expect 30 x 15 pixels and a
// premultiplied pixel near 0x80800000.
const char kSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"><rect width="20" height="10" fill="#FF0000" fill-opacity="0.5"/></svg>)";

// Destroys the skin manager singleton and resets the DPI helper both before and after each test,
// so fonts, image caches and scale settings never carry over. Destroying first makes GetInstance
// hand out a fresh manager.
struct SkinFixture : ::testing::Test {
  CSkinMgr* mgr = nullptr;
  void SetUp() override {
    CSkinMgr::DestroyInstanceForTesting();
    CDPIHelper::GetInstance()->ResetForTesting();
    mgr = CSkinMgr::GetInstance();
  }
  void TearDown() override {
    CSkinMgr::DestroyInstanceForTesting();
    CDPIHelper::GetInstance()->ResetForTesting();
  }
  // The trailing '/' is kept because image names are appended to the base directory.
  std::wstring Images() const { return W(std::string(P2W_BIN_DIR) + "/images/"); }
};

}  // namespace

// The first record of a name wins. An empty or null name looks up "static" for text and "button"
// for buttons. The edit lookup returns the same record whatever name is given, and FreeAllConfig
// empties every table.
TEST_F(SkinFixture, RecordsLookUpByExactNameWithDefaults) {
  TextConfig st{0xFF181818, 0xFF181818, 0xFFB9B9B9, L"normal_font"};
  EXPECT_TRUE(mgr->AddConfigText(L"static", st));
  TextConfig other{1, 2, 3, L"x"};
  EXPECT_FALSE(mgr->AddConfigText(L"static", other)) << "the first record of a name stays";
  EXPECT_EQ(0xFF181818u, mgr->GetConfigText(L"")->normalColor) << "empty means static";
  EXPECT_EQ(mgr->GetConfigText(nullptr), mgr->GetConfigText(L"static"));
  EXPECT_EQ(nullptr, mgr->GetConfigText(L"Static")) << "case-sensitive";

  ButtonConfig def;
  EXPECT_EQ(1, def.handCursor);
  EXPECT_EQ(1, def.stretchMargins);
  EXPECT_EQ(3, def.margins.left);
  def.imageFrames = 7;
  mgr->AddConfigButton(L"button", def);
  ASSERT_NE(nullptr, mgr->GetConfigButton(L""));
  EXPECT_EQ(7, mgr->GetConfigButton(L"")->imageFrames) << "empty means button";

  EditConfig edit;
  edit.fieldImageName = L"Rectangle001.png";
  mgr->AddConfigEdit(L"scanEdit", edit);
  EXPECT_EQ(mgr->GetConfigEdit(L"anything"), mgr->GetConfigEdit(nullptr)) << "the argument is ignored";
  EXPECT_EQ(L"Rectangle001.png", mgr->GetConfigEdit(L"other")->fieldImageName);
  EXPECT_EQ(nullptr, mgr->GetConfigMenu());
  WindowConfig wnd;
  wnd.background = L"p2wbg.png";
  mgr->AddConfigWindow(L"vAd window", wnd);
  EXPECT_EQ(L"p2wbg.png", mgr->GetConfigWindow()->background);
  mgr->FreeAllConfig();
  EXPECT_EQ(nullptr, mgr->GetConfigWindow());
}

// A second AddFont with an existing name returns false and keeps the first definition. At 144 dpi
// in mode 2 the scale is 1.5: 13 x 1.5 = 19.5 rounds up to 20, and 24 x 1.5 = 36. The bold flag
// gives weight 600.
TEST_F(SkinFixture, FontsScaleWithTheCeilingRule) {
  EXPECT_TRUE(mgr->AddFont(L"normal_font_11", 0, 10, FALSE));
  EXPECT_FALSE(mgr->AddFont(L"normal_font_11", 0, 30, TRUE));
  HFONT f = mgr->GetFont(L"normal_font_11");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(f, mgr->GetFont(L"normal_font_11")) << "created once";
  LOGFONTW lf{};
  ASSERT_TRUE(GetObjectW(f, sizeof lf, &lf));
  EXPECT_EQ(-10, lf.lfHeight) << "normal_font_11 is 10 pixels high before scaling";
  EXPECT_EQ(400, lf.lfWeight);
  EXPECT_EQ(DEFAULT_CHARSET, lf.lfCharSet);
  EXPECT_STREQ(L"微软雅黑", lf.lfFaceName);
  EXPECT_EQ(nullptr, mgr->GetFont(L"missing"));

  CDPIHelper::GetInstance()->SetScale(144);
  CDPIHelper::GetInstance()->SetMode(2);
  mgr->AddFont(L"bold_font", 0, 13, TRUE);
  mgr->AddFont(L"title_font", 1, 24, FALSE);
  GetObjectW(mgr->GetFont(L"bold_font"), sizeof lf, &lf);
  EXPECT_EQ(-20, lf.lfHeight) << "13 x 1.5 = 19.5 goes up to 20";
  EXPECT_EQ(600, lf.lfWeight);
  GetObjectW(mgr->GetFont(L"title_font"), sizeof lf, &lf);
  EXPECT_EQ(-36, lf.lfHeight);
  EXPECT_STREQ(L"微软雅黑", lf.lfFaceName) << "secondary face on version 6 and later";
}

// The cache key ignores case, and a later load with another frame count returns the first node
// unchanged (1 frame, not 4). A 4-frame strip reports the width of one cell. GetImage sets created
// only when it makes a new entry, and it returns an empty image rather than null on failure.
TEST_F(SkinFixture, ImageNodesAreCachedCaseInsensitivelyWithTheFirstFrameCount) {
  mgr->SetImageBaseDir(Images().c_str());
  CImageNode* first = mgr->LoadImage(L"scanBtnBorder.png", 1);
  ASSERT_NE(nullptr, first);
  CImageNode* again = mgr->LoadImage(L"SCANBTNBORDER.PNG", 4);
  EXPECT_EQ(first, again);
  EXPECT_EQ(1, again->GetFrames());
  EXPECT_EQ(1, again->GetImage()->GetCols());
  CImageNode* strip = mgr->LoadImage(L"transferBtnBorder.png", 4);
  ASSERT_NE(nullptr, strip);
  EXPECT_EQ(90, strip->GetImage()->GetCellWidth()) << "four frames side by side";
  EXPECT_EQ(30, strip->GetHeight());
  EXPECT_EQ(nullptr, mgr->LoadImage(L"missing.png", 1));
  int created = 0;
  CSkinImage* img = mgr->GetImage(L"Close.png", &created);
  EXPECT_EQ(1, created);
  created = 0;
  EXPECT_EQ(img, mgr->GetImage(L"close.PNG", &created));
  EXPECT_EQ(0, created);
  CSkinImage* none = mgr->GetImage(L"nothing.png", &created);
  ASSERT_NE(nullptr, none);
  EXPECT_TRUE(none->IsEmpty()) << "a failed load gives an empty image";
  mgr->SetResourceMode(7);
  EXPECT_EQ(nullptr, mgr->LoadImage(L"p2wbg.png", 1)) << "unknown modes load nothing";
}

// Packs three files with the respack tool, then points the base directory at a folder that does
// not exist, so relative names can resolve only through the pack. At 1.5 the SVG stored beside
// icon.png is rendered at 20 x 10 x 1.5 = 30 x 15.
TEST_F(SkinFixture, PackModeSvgAlternativeAndAbsolutePaths) {
  ASSERT_TRUE(mgr->Init()) << "GF.so beside the executable";
  ASSERT_NE(nullptr, mgr->GetSvgRenderer());
  std::string dir = TempDir("pack");
  std::ofstream(dir + "/icon.svg") << kSvg;
  std::system(("cp '" + std::string(P2W_BIN_DIR) + "/images/SuccessIcon.png' '" + dir + "/icon.png' && cp '" +
               std::string(P2W_BIN_DIR) + "/images/SuccessIcon.png' '" + dir + "/plain.png'")
                  .c_str());
  std::string pack = dir + "/skin.pack";
  ASSERT_EQ(0, std::system((std::string(P2W_BIN_DIR) + "/respack '" + pack + "' '" + dir + "/icon.svg' '" + dir +
                            "/icon.png' '" + dir + "/plain.png'")
                               .c_str()));
  auto* reader = new CResPackFile();
  ASSERT_TRUE(reader->Open(W(pack).c_str()));
  mgr->SetResPack(reader);
  mgr->SetResourceMode(RES_MODE_PACK);
  mgr->SetImageBaseDir(W(dir + "/nowhere/").c_str());
  CDPIHelper::GetInstance()->SetScale(144);
  CDPIHelper::GetInstance()->SetMode(2);

  // The name asked for is the PNG. The SVG with the same stem is picked up in its place.
  CImageNode* svg = mgr->LoadImage(L"icon.png", 1);
  ASSERT_NE(nullptr, svg);
  EXPECT_EQ(30, svg->GetWidth()) << "the SVG beside the PNG wins, rendered at 1.5";
  EXPECT_EQ(15, svg->GetHeight());
  uint32_t px = p2wtest::PixelAt(svg->GetImage()->GetBitmap(), 5, 5);
  EXPECT_TRUE(p2wtest::Near(0x80800000, px, 2)) << std::hex << px << ": premultiplied half red";

  CImageNode* plain = mgr->LoadImage(L"plain.png", 1);
  ASSERT_NE(nullptr, plain);
  EXPECT_EQ(27, plain->GetWidth()) << "decoded from the pack bytes; no rendering for 150 %, so stretched to it";

  // An absolute name is read from disk even in pack mode.
  std::wstring abs = W(std::string(P2W_BIN_DIR) + "/images/Close.png");
  CImageNode* disk = mgr->LoadImage(abs.c_str(), 4);
  ASSERT_NE(nullptr, disk);
  EXPECT_EQ(240, disk->GetWidth()) << "Close@150.png, the rendering for 150 %, beside it";
  EXPECT_EQ(nullptr, mgr->LoadImage(L"Close.png", 4)) << "not in the pack";
  // Destroys the manager, which was handed the pack reader, before the directory holding the pack
  // is deleted.
  CSkinMgr::DestroyInstanceForTesting();
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Pointing the executable directory at an empty folder makes the GF library missing, so Init fails
// and no SVG renderer exists. The images directory is still derived as that folder plus "/images".
TEST_F(SkinFixture, MissingRasteriserMakesInitFail) {
  std::string dir = TempDir("nogf");
  mgr->SetExeDirForTesting(W(dir).c_str());
  EXPECT_FALSE(mgr->Init());
  EXPECT_EQ(nullptr, mgr->GetSvgRenderer());
  EXPECT_EQ(W(dir + "/images"), mgr->GetImagesDirectory());
  // Preset to a non-null value so the test can see that a failed load clears the out pointer.
  void* obj = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_POINTER, mgr->CreateObjectFromDllFile(L"x.dll", IID_IUnknown, nullptr));
  EXPECT_EQ(CO_E_DLLNOTFOUND, mgr->CreateObjectFromDllFile(W(dir + "/ZeviRureCore.dll").c_str(), IID_IUnknown, &obj));
  EXPECT_EQ(nullptr, obj);
  std::wstring gf = W(std::string(P2W_BIN_DIR) + "/GF.dll");
  EXPECT_EQ(CO_E_DLLNOTFOUND, mgr->CreateObjectFromDllFile(gf.c_str(), IID_IUnknown, &obj))
      << "a library without DllGetClassObject";
  // With D2D enabled, Init also needs the render core, which the folder lacks. The flag is
  // switched off again afterwards.
  mgr->SetEnableD2D(TRUE);
  EXPECT_FALSE(mgr->Init()) << "no render core";
  mgr->SetEnableD2D(FALSE);
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Calls the module's export directly. librsvg is mapped only by the first rendering, not by
// loading the module. At 1.25 with 4 frames, 20 x 1.25 = 25 would give 6.25-pixel cells, so each
// cell rounds up to 7, making 28 in total, and 12.5 rounds up to 13. Text that is not SVG, broken
// SVG and a zero scale all give null.
TEST(GFRasteriser, RendersSvgIntoAnAlphaBitmapOrNothing) {
  ASSERT_EQ("", p2wtest::MappedFile("/librsvg-2.so")) << "nothing before the module";
  HMODULE h = LoadLibraryW((W(std::string(P2W_BIN_DIR)) + L"/GF.dll").c_str());
  ASSERT_NE(nullptr, h);
  EXPECT_EQ("", p2wtest::MappedFile("/librsvg-2.so")) << "the skin manager loads the module at every start: "
                                                         "librsvg waits for the first rendering";
  auto render = P2WFromFarProc<PFN_CreateBitmapFromSvg>(GetProcAddress(h, "CreateBitmapFromSvg"));
  EXPECT_EQ(nullptr, GetProcAddress(h, "GFAttachHost")) << "the module links the shared layer; no attach hook";
  ASSERT_NE(nullptr, render);
  struct Case {
    const char* name;
    const char* data;
    double scale;
    int frames;
    int w, h;
  } cases[] = {{"scale 1", kSvg, 1.0, 1, 20, 10},
               {"scale 1.5", kSvg, 1.5, 1, 30, 15},
               {"frames keep equal widths", kSvg, 1.25, 4, 28, 13},
               {"not svg", "hello", 1.0, 1, 0, 0},
               {"broken svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"", 1.0, 1, 0, 0},
               {"bad scale", kSvg, 0.0, 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // strlen excludes the terminator, so only the SVG bytes are passed.
    HBITMAP bmp = render(reinterpret_cast<const BYTE*>(c.data), static_cast<DWORD>(strlen(c.data)), c.scale, c.frames);
    if (c.w == 0) {
      EXPECT_EQ(nullptr, bmp);
      continue;
    }
    ASSERT_NE(nullptr, bmp);
    DIBSECTION ds{};
    // GetObjectW fills a whole DIBSECTION only for DIB sections. An ordinary bitmap returns a
    // smaller count.
    ASSERT_EQ(static_cast<int>(sizeof ds), GetObjectW(bmp, sizeof ds, &ds)) << "a DIB section of the layer";
    EXPECT_EQ(32, ds.dsBm.bmBitsPixel);
    EXPECT_EQ(c.w, ds.dsBm.bmWidth);
    EXPECT_EQ(c.h, ds.dsBm.bmHeight);
    // (2, 2) lies inside the half-opaque rectangle, so its alpha is expected to be 0x80.
    EXPECT_EQ(0x80u, p2wtest::PixelAt(bmp, 2, 2) >> 24) << "alpha kept";
    DeleteObject(bmp);
  }
  EXPECT_EQ(nullptr, render(nullptr, 10, 1.0, 1));
  EXPECT_NE("", p2wtest::MappedFile("/librsvg-2.so")) << "opened by the renderings above";
}

// Draws the full frame with the success state on a 600 x 460 canvas. Setting P2W_SKIN_PREVIEW
// saves the result as a PNG.
TEST_F(SkinFixture, ApplicationSkinComposesCleanly) {
  p2wtest::SkinFrame frame;
  ASSERT_TRUE(frame.Setup(Images()));
  CCanvas canvas(nullptr);
  RECT rc{0, 0, 600, 460};
  ASSERT_TRUE(canvas.Resize(&rc));
  frame.Draw(CDrawRenderGdi::GetInstance(), &canvas, 37, 0, 0, true);
  HBITMAP bmp = canvas.GetBitmap();
  if (const char* out = std::getenv("P2W_SKIN_PREVIEW")) gdip::SaveBitmapPng(bmp, out);
  // Blue means the low (blue) byte is above 0xC0 and the red byte is below 0x70.
  auto isBlue = [&](int x, int y) {
    uint32_t p = p2wtest::PixelAt(bmp, x, y);
    return (p & 0xFF) > 0xC0 && ((p >> 16) & 0xFF) < 0x70;
  };
  EXPECT_TRUE(isBlue(260, 345)) << "primary button is blue; " << p2wtest::DumpPng(bmp, "skin");
  // Draw sets the fill's right edge to 1 + 598 x 37 / 100 = 1 + 221 = 222. So x = 100 on row 131,
  // inside the bar's rows 130..132, is filled, and x = 400 is track.
  EXPECT_TRUE(isBlue(100, 131)) << "progress fill at 37 %";
  EXPECT_FALSE(isBlue(400, 131)) << "progress track beyond the fill";
  // (200, 205) falls inside the first field's inner rectangle (126..374, 195..215). (261, 401)
  // falls inside the success mark at 252..270, 398..416.
  p2wtest::Probe p[] = {{"window border", 0, 300, 0xFFC5CFDD, 8},
                        {"light body", 60, 300, 0xFFF7F9FC, 4},
                        {"white field", 200, 205, 0xFFFFFFFF, 0},
                        {"green success mark", 261, 401, 0xFF22A45D, 40}};
  EXPECT_TRUE(p2wtest::CheckPixels(bmp, p, "skin"));
  // Opaque everywhere but in the rounded corners (radius 6), which the
  // window region cuts away.
  EXPECT_EQ(0u, p2wtest::PixelAt(bmp, 0, 0) >> 24) << "corner outside the rounding";
  EXPECT_EQ(0u, p2wtest::PixelAt(bmp, 599, 459) >> 24);
  // Excludes the four 6 x 6 corner squares only.
  auto inCorner = [](int x, int y) { return (x < 6 || x >= 594) && (y < 6 || y >= 454); };
  for (int y = 0; y < 460; ++y)
    for (int x = 0; x < 600; ++x)
      if (!inCorner(x, y) && (p2wtest::PixelAt(bmp, x, y) >> 24) != 0xFF) {
        // Reports only the first non-opaque pixel and then stops, so a broken alpha channel gives
        // one failure instead of thousands.
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") not opaque; " << p2wtest::DumpPng(bmp, "skin-alpha");
        return;
      }
}
