// DPI scaling: scale steps, the ceiling rule, unscaling and awareness.
#include <gtest/gtest.h>

#include <cstdlib>

#include "win/gdi.h"
#include "zevirure/DpiHelper.h"

using zevirure::CDPIHelper;

namespace {

// Drives the process-wide CDPIHelper singleton through its setters and checks the percentage
// steps, the scaled and unscaled values and which awareness path it takes. All tests share the one
// instance. The fixture therefore resets it before and after each test, and afterwards also clears
// the version-class override and the P2W_DPI variable that the awareness test sets, so no state
// reaches later tests. SetScale takes a DPI value. Mode 0 leaves values alone, so the value tests
// switch to mode 2 before checking scaled numbers.
struct DpiFixture : ::testing::Test {
  CDPIHelper* dpi = CDPIHelper::GetInstance();
  void SetUp() override { dpi->ResetForTesting(); }
  void TearDown() override {
    dpi->ResetForTesting();
    CDPIHelper::SetVersionClassForTesting(-1);
    unsetenv("P2W_DPI");
  }
};

}  // namespace

TEST_F(DpiFixture, ScaleSteps) {
  struct Case {
    const char* name;
    int dpi;
    BOOL adapt;
    int want;
  } cases[] = {{"96", 96, TRUE, 100},          {"120", 120, TRUE, 125},
               {"144", 144, TRUE, 150},        {"108 rounds to 113", 108, TRUE, 100},
               {"109 is 114", 109, TRUE, 125}, {"168 is 175", 168, TRUE, 150},
               {"192", 192, TRUE, 200},        {"336 is 350", 336, TRUE, 300},
               {"337", 337, TRUE, 400},        {"adapt off", 192, FALSE, 100}};
  // Each DPI becomes a percentage and is snapped to a step. 108 gives 113 and stays at 100, while
  // 109 gives 114 and goes to 125. 168 gives 175 and drops to 150, and 336 gives 350 and drops to
  // 300, while 337 goes to 400. With adapt off, even 192 stays at 100.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dpi->SetAdapt(c.adapt);
    dpi->SetScale(c.dpi);
    EXPECT_EQ(c.want, dpi->GetScaleX());
    EXPECT_EQ(c.want, dpi->GetScaleY());
  }
}

TEST_F(DpiFixture, CeilingRuleAndUnscale) {
  // 120 DPI is the 125 % step used by every case below.
  dpi->SetScale(120);
  EXPECT_EQ(3, dpi->ScaleValue(3)) << "mode 0 leaves values alone";
  dpi->SetMode(2);
  struct Case {
    int v, scaled;
  } cases[] = {{3, 4}, {4, 5}, {460, 575}, {0, 0}, {1, 2}};
  // Scaling rounds up: 3 × 1.25 = 3.75 gives 4, 1 × 1.25 gives 2, and 0 stays 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(c.scaled, dpi->ScaleValue(c.v));
  }
  // Unscaling rounds down: 5 / 1.25 = 4, and 3 / 1.25 = 2.4 gives 2.
  EXPECT_EQ(4, dpi->UnscaleValue(5));
  EXPECT_EQ(2, dpi->UnscaleValue(3));
  RECT r{3, 4, 460, 8};
  // Each edge is scaled on its own, so {3, 4, 460, 8} becomes {4, 5, 575, 10}; unscaling brings 4
  // back to 3 and 575 back to 460.
  dpi->ScaleRect(&r);
  EXPECT_EQ(4, r.left);
  EXPECT_EQ(5, r.top);
  EXPECT_EQ(575, r.right);
  EXPECT_EQ(10, r.bottom);
  dpi->UnscaleRect(&r);
  EXPECT_EQ(3, r.left);
  EXPECT_EQ(460, r.right);
  dpi->SetScaleRect(FALSE);
  RECT s{3, 3, 3, 3};
  dpi->ScaleRect(&s);
  EXPECT_EQ(3, s.left) << "the rectangle switch turns rectangle scaling off";
  // The call is made with null, and the test only needs it to return.
  dpi->ScaleRect(nullptr);
}

TEST_F(DpiFixture, MainWindowAt150Percent) {
  dpi->SetScale(144);
  dpi->SetMode(2);
  SIZE wnd{600, 460};
  // 600 × 460 at 150 % gives 900 × 690.
  dpi->ScaleSize(&wnd);
  EXPECT_EQ(900, wnd.cx);
  EXPECT_EQ(690, wnd.cy);
  // With adapt off, the same 144 DPI and mode 2 leave the size unchanged.
  dpi->ResetForTesting();
  dpi->SetAdapt(FALSE);  // "defSoftMgrAdaptDpi" = 0
  dpi->SetScale(144);
  dpi->SetMode(2);
  SIZE same{600, 460};
  dpi->ScaleSize(&same);
  EXPECT_EQ(600, same.cx);
  EXPECT_EQ(460, same.cy);
}

TEST_F(DpiFixture, VersionClassAndAwareness) {
  CDPIHelper::SetVersionClassForTesting(-1);
  // With the override cleared, the class comes from the version the display layer reports.
  EXPECT_EQ(9, CDPIHelper::GetWindowsVersionClass()) << "the layer reports 10.0";

  // NT 6.3: declared through user32, and the mode follows IsProcessDPIAware.
  CDPIHelper::SetVersionClassForTesting(7);
  // Class 7 declares through user32. The awareness stored just before is still read back
  // afterwards, so Shcore was not used. The later DetectAndSetScale reads 144 from P2W_DPI and
  // gives mode 1 at 150.
  dpi->DeclareDpiAware();
  EXPECT_STREQ(L"user32", dpi->GetAwarenessSourceForTesting());
  PROCESS_DPI_AWARENESS shcore = PROCESS_PER_MONITOR_DPI_AWARE;
  SetProcessDpiAwareness(PROCESS_DPI_UNAWARE);
  setenv("P2W_DPI", "144", 1);
  dpi->DetectAndSetScale();
  EXPECT_EQ(1, dpi->GetMode());
  EXPECT_EQ(150, dpi->GetScale());
  GetProcessDpiAwareness(nullptr, &shcore);
  EXPECT_EQ(PROCESS_DPI_UNAWARE, shcore) << "Shcore was not used";

  // Windows 10: Shcore, system-aware, measured.
  dpi->ResetForTesting();
  CDPIHelper::SetVersionClassForTesting(9);
  // Class 9 goes through Shcore and declares system awareness; 120 DPI then gives mode 1 at 125.
  dpi->DeclareDpiAware();
  EXPECT_STREQ(L"Shcore", dpi->GetAwarenessSourceForTesting());
  GetProcessDpiAwareness(nullptr, &shcore);
  EXPECT_EQ(PROCESS_SYSTEM_DPI_AWARE, shcore);
  setenv("P2W_DPI", "120", 1);
  dpi->DetectAndSetScale();
  EXPECT_EQ(1, dpi->GetMode());
  EXPECT_EQ(125, dpi->GetScale());

  // Awareness off: nothing is declared or measured.
  dpi->ResetForTesting();
  // With awareness off, the declare and detect calls leave the source empty and the scale at 100.
  dpi->SetAwareness(FALSE);
  dpi->DeclareDpiAware();
  dpi->DetectAndSetScale();
  EXPECT_STREQ(L"", dpi->GetAwarenessSourceForTesting());
  EXPECT_EQ(100, dpi->GetScale());

  // Old systems: nothing.
  dpi->ResetForTesting();
  // Class 3 takes neither path, so the mode stays 0 and the scale 100.
  CDPIHelper::SetVersionClassForTesting(3);
  dpi->DeclareDpiAware();
  dpi->DetectAndSetScale();
  EXPECT_EQ(0, dpi->GetMode());
  EXPECT_EQ(100, dpi->GetScale());
  // Puts back the unaware value, since the Windows 10 part left the process system-aware.
  SetProcessDpiAwareness(PROCESS_DPI_UNAWARE);
}
