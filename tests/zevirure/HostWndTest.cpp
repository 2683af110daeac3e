// The window host: the main window's caption buttons, hit-test codes, size
// and non-client messages, the inspection dump, the renderer choice and the
// Direct2D fallback; and the skin's window region.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/Images.h"
#include "PanelTree.h"
#include "TreeFixture.h"
#include "win/kernel.h"
#include "zevirure/DrawRender.h"
#include "zevirure/ResPackFile.h"
#include "zevirure/SkinRegion.h"
#include "zevirure/VSysButton.h"

using namespace zevirure;
using p2wtest::Pt;
using p2wtest::TestHostWnd;
using p2wtest::TestMainWnd;

namespace {

// Tests the host window built from the application's window record. It covers hit-test codes,
// caption buttons, size and non-client messages, and the inspection reply sent by WM_COPYDATA. It
// also covers the renderer a window gets, the region made from the background's alpha,
// recolouring, message maps and maximising. Before each test the MainWndTest fixture rebuilds the
// skin manager with the record. Open creates a 600 × 460 main window and moves it to (kWndX,
// kWndY), so WM_NCHITTEST points are given as kWndX + x. TearDown deletes the window unless a test
// handed ownership to the window and cleared wnd, then resets the skin and DPI singletons.
constexpr int kWndX = 100, kWndY = 100;

using p2wtest::ImagesDir;

// The application's window record, as the shell registers it.
void RegisterSkin() {
  CSkinMgr* mgr = CSkinMgr::GetInstance();
  // Pictures are read as files under the test images folder.
  mgr->SetResourceMode(RES_MODE_FILE);
  mgr->SetImageBaseDir(ImagesDir().c_str());
  mgr->AddFont(L"normal_font", 0, 12, FALSE);
  p2wtest::AddAppWindowRecord(mgr);
}

struct MainWndTest : ::testing::Test {
  TestMainWnd* wnd = nullptr;
  HWND hwnd = nullptr;
  void SetUp() override {
    CDPIHelper::GetInstance()->ResetForTesting();
    CSkinMgr::DestroyInstanceForTesting();
    RegisterSkin();
  }
  void TearDown() override {
    delete wnd;
    CSkinMgr::DestroyInstanceForTesting();
    CDPIHelper::GetInstance()->ResetForTesting();
  }
  void Open(DWORD style = WS_POPUP | WS_VISIBLE | WS_THICKFRAME) {
    wnd = new TestMainWnd();
    ASSERT_TRUE(wnd->Create(0, L"PDF转换器", style, 600, 460, nullptr));
    hwnd = wnd->GetHWnd();
    // SWP_NOSIZE keeps the created size; only the position changes.
    SetWindowPos(hwnd, nullptr, kWndX, kWndY, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
};

TEST_F(MainWndTest, HitTestCodesMoveAndResizeTheWindow) {
  Open();
  struct Case {
    const char* name;
    int x, y;
    LRESULT code;
  };
  // The border is 1 pixel and the grip reaches 15 pixels past it, so x 585 = 600 − 15 is in the
  // grip and 583 is not. The corner at (599, 0) takes precedence over the close button, while
  // (580, 10) inside the button stays HTCLIENT so the button gets the mouse.
  const Case cases[] = {
      {"top-left corner", 0, 0, HTTOPLEFT},
      {"top-right corner, over the close button", 599, 0, HTTOPRIGHT},
      {"bottom-left corner", 0, 459, HTBOTTOMLEFT},
      {"bottom-right grip, 15 pixels beyond the 1-pixel border", 585, 445, HTBOTTOMRIGHT},
      {"just outside the grip", 583, 445, HTCAPTION},
      {"left edge", 0, 200, HTLEFT},
      {"right edge", 599, 200, HTRIGHT},
      {"bottom edge", 300, 459, HTBOTTOM},
      {"top edge", 300, 0, HTTOP},
      {"free area drags the window", 300, 200, HTCAPTION},
      {"close button", 580, 10, HTCLIENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.code, SendMessageW(hwnd, WM_NCHITTEST, 0, Pt(kWndX + c.x, kWndY + c.y)));
  }
  // Without WS_THICKFRAME there are no resize borders.
  delete wnd;
  // Reopened without WS_THICKFRAME, so even the corner is drag area.
  Open(WS_POPUP | WS_VISIBLE);
  EXPECT_EQ(HTCAPTION, SendMessageW(hwnd, WM_NCHITTEST, 0, Pt(kWndX + 0, kWndY + 0)));
}

TEST_F(MainWndTest, CaptionButtonsFromTheRecordAndTheCloseButtonClosesTheWindow) {
  Open(WS_POPUP | WS_VISIBLE | WS_MAXIMIZEBOX);
  CVirSkinMainContainer* root = wnd->Root();
  // The style has WS_MAXIMIZEBOX but no WS_MINIMIZEBOX, so there is a maximise button and no
  // minimise button.
  ASSERT_NE(nullptr, root->GetCloseButton());
  EXPECT_EQ(nullptr, root->GetMinButton());
  ASSERT_NE(nullptr, root->GetMaxButton());
  const RECT& rc = root->GetCloseButton()->GetRect();
  // 40 pixels wide at the right edge: 600 − 40 = 560.
  EXPECT_EQ(560, rc.left);
  EXPECT_EQ(600, rc.right);
  EXPECT_EQ(32, rc.bottom) << "size from one frame of the 4-frame strip";
  EXPECT_STREQ(L"关闭", root->GetCloseButton()->GetToolTip());
  EXPECT_EQ(static_cast<UINT>(SC_MAXIMIZE), root->GetMaxButton()->GetID());
  // SetMaximizeForm swaps the button's command between SC_MAXIMIZE and SC_RESTORE, together with
  // its tooltip.
  root->SetMaximizeForm(TRUE);
  EXPECT_EQ(static_cast<UINT>(SC_RESTORE), root->GetMaxButton()->GetID());
  EXPECT_STREQ(L"还原", root->GetMaxButton()->GetToolTip());
  root->SetMaximizeForm(FALSE);
  EXPECT_EQ(static_cast<UINT>(SC_MAXIMIZE), root->GetMaxButton()->GetID());

  // Resizing re-places the caption buttons from the right.
  SetWindowPos(hwnd, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The close button stays 40 wide at the right, so its left becomes 700 − 40 = 660.
  EXPECT_EQ(700, root->GetWidth());
  EXPECT_EQ(660, root->GetCloseButton()->GetRect().left);

  // The window now owns itself and deletes itself on destroy; wnd is cleared so TearDown does not
  // delete it again.
  wnd->SetAutoDelete(TRUE);
  TestMainWnd* self = wnd;
  wnd = nullptr;
  (void)self;
  // Client point inside the moved close button, since mouse messages carry client coordinates.
  const int x = 680, y = 10;
  SendMessageW(hwnd, WM_MOUSEMOVE, 0, Pt(x, y));
  SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, Pt(x, y));
  SendMessageW(hwnd, WM_LBUTTONUP, 0, Pt(x, y));
  EXPECT_FALSE(IsWindow(hwnd)) << "SC_CLOSE reached DefWindowProc";
}

TEST_F(MainWndTest, SizeAndNonClientMessages) {
  Open();
  CVContainer* root = wnd->GetRoot();
  ASSERT_EQ(600, root->GetWidth());
  // A minimised size is ignored, so the root and the cached client rect keep 600 × 460.
  SendMessageW(hwnd, WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
  EXPECT_EQ(600, root->GetWidth()) << "a minimised size changes nothing";
  EXPECT_EQ(460, root->GetHeight());
  EXPECT_EQ(600, wnd->GetClientRectCached().right);

  NCCALCSIZE_PARAMS p{};
  p.rgrc[0] = RECT{10, 20, 610, 480};
  p.rgrc[1] = RECT{1, 2, 3, 4};
  // With wParam TRUE the host returns 0 and rgrc[1] takes the values of rgrc[0], so the whole
  // window stays client area.
  EXPECT_EQ(0, SendMessageW(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&p)));
  EXPECT_EQ(10, p.rgrc[1].left);
  EXPECT_EQ(480, p.rgrc[1].bottom) << "no non-client area";

  EXPECT_EQ(0, SendMessageW(hwnd, WM_NCPAINT, 1, 0));
  // WM_NCACTIVATE records the active state: TRUE returns 0 and FALSE returns 1.
  EXPECT_EQ(0, SendMessageW(hwnd, WM_NCACTIVATE, TRUE, 0));
  EXPECT_TRUE(wnd->IsActive());
  EXPECT_EQ(1, SendMessageW(hwnd, WM_NCACTIVATE, FALSE, 0));
  EXPECT_FALSE(wnd->IsActive());
  // Background erasing is reported as done.
  EXPECT_EQ(1, SendMessageW(hwnd, WM_ERASEBKGND, 0, 0));
}

// ---- inspection -------------------------------------------------------------------------

std::vector<BYTE>& Received() {
  // Bytes of the last WM_COPYDATA reply, held in a static so the window procedure can hand them to
  // the test.
  static std::vector<BYTE> s;
  return s;
}
int& ReceivedCount() {
  static int n = 0;
  return n;
}
LRESULT CALLBACK RequesterProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_COPYDATA) {
    auto* cds = reinterpret_cast<COPYDATASTRUCT*>(l);
    EXPECT_EQ(1u, cds->dwData);
    const BYTE* b = static_cast<const BYTE*>(cds->lpData);
    // Copied out because WM_COPYDATA's buffer is valid only while the message is handled; each
    // reply must carry dwData 1.
    Received().assign(b, b + cds->cbData);
    ++ReceivedCount();
    return 1;
  }
  return DefWindowProcW(h, m, w, l);
}

int32_t I32(const std::vector<BYTE>& v, size_t at) {
  // Little-endian read of 4 bytes, so bytes 1 0 0 0 give 1.
  return static_cast<int32_t>(v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (static_cast<uint32_t>(v[at + 3]) << 24));
}

TEST(HostInspection, KindsOneTwoAndThree) {
  CDPIHelper::GetInstance()->ResetForTesting();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &RequesterProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"p2wInspectRequester";
  RegisterClassExW(&wc);
  // A plain window that only receives the inspection reply.
  HWND requester =
      CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(nullptr, requester);
  TestHostWnd host;
  ASSERT_TRUE(host.Create(0, L"host", WS_POPUP | WS_VISIBLE, 300, 200, nullptr));
  // Moved to (2000, 2000), away from the cursor, so kind 2 finds no control under it.
  SetWindowPos(host.GetHWnd(), nullptr, 2000, 2000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  auto* btn = new p2wtest::RecButton("b");
  btn->Create(host.GetRoot(), 10, 20, 30, 40);
  btn->SetID(77);
  btn->SetText(L"OK");
  // wParam of this message is the kind and lParam the requesting window.
  UINT msg = GetVWndGetInfoMessage();

  ReceivedCount() = 0;
  EXPECT_EQ(1, SendMessageW(host.GetHWnd(), msg, 1, reinterpret_cast<LPARAM>(requester)));
  ASSERT_EQ(1, ReceivedCount());
  const std::vector<BYTE>& v = Received();
  // header: 16-bit 5, 16-bit kind, scaling switch, window handle
  ASSERT_GE(v.size(), 12u);
  EXPECT_EQ(5, v[0] | (v[1] << 8));
  EXPECT_EQ(1, v[2] | (v[3] << 8));
  // root record: id, 0, id, type, flags, rect, text length, (text), extra, child count
  size_t root = 12;
  // Root fields are 4 bytes each: type at +12, flags at +16, rect at +20..+32 (right at +28) and
  // text length at +36. With no text, extra info is at +40 and the child count at +44, and the
  // child record starts at +48.
  EXPECT_EQ(100, I32(v, root + 12));
  EXPECT_EQ(0x83, I32(v, root + 16));
  EXPECT_EQ(300, I32(v, root + 28));
  EXPECT_EQ(0, I32(v, root + 36)) << "root text length";
  EXPECT_EQ(0, I32(v, root + 40)) << "extra info";
  EXPECT_EQ(1, I32(v, root + 44)) << "child count";
  size_t child = root + 48;
  EXPECT_EQ(77, I32(v, child + 8));
  EXPECT_EQ(VWND_BUTTON, I32(v, child + 12));
  // Child rect left at +20 is 10; bottom at +32 is 20 + 40 = 60.
  EXPECT_EQ(10, I32(v, child + 20));
  EXPECT_EQ(60, I32(v, child + 32));
  EXPECT_EQ(2, I32(v, child + 36));
  // Two UTF-16 characters of 2 bytes each, starting at +40.
  EXPECT_EQ('O', v[child + 40]);
  EXPECT_EQ('K', v[child + 42]);
  // Extra info at +44 and child count at +48, 4 bytes each, end the record at child + 52.
  EXPECT_EQ(child + 44 + 8, v.size()) << "extra info and a child count of 0 close the record";

  // Kind 2 with the cursor over no control of the window: the header alone.
  ReceivedCount() = 0;
  EXPECT_EQ(1, SendMessageW(host.GetHWnd(), msg, 2, reinterpret_cast<LPARAM>(requester)));
  ASSERT_EQ(1, ReceivedCount());
  EXPECT_EQ(12u, Received().size());

  ReceivedCount() = 0;
  // Kind 3 and a missing requester both return 0 and send nothing.
  EXPECT_EQ(0, SendMessageW(host.GetHWnd(), msg, 3, reinterpret_cast<LPARAM>(requester)));
  EXPECT_EQ(0, SendMessageW(host.GetHWnd(), msg, 1, 0)) << "no requester";
  EXPECT_EQ(0, ReceivedCount());
  DestroyWindow(requester);
}

// ---- renderer choice and the Direct2D fallback --------------------------------------------

TEST(HostRenderer, GdiRenderersAndAFailedDirect2DStartSwitchesBackToGdi) {
  // Each case starts from a new skin manager, because SetEnableD2D and Init change its state.
  CSkinMgr::DestroyInstanceForTesting();
  struct Case {
    const char* name;
    BOOL layered;
    BOOL askD2D;
    BOOL initSkin;
    CDrawRender* expected;
  };
  // Normal windows get the GDI renderer and layered ones the layered GDI renderer. Asking for
  // Direct2D ends the same way whether the skin manager's Init fails or the window finds no render
  // core.
  const Case cases[] = {
      {"normal window", FALSE, FALSE, FALSE, CDrawRenderGdi::GetInstance()},
      {"layered window", TRUE, FALSE, FALSE, CDrawRenderGdiLayered2::GetInstance()},
      {"Direct2D asked, skin manager start failed", FALSE, TRUE, TRUE, CDrawRenderGdi::GetInstance()},
      {"Direct2D asked, window finds no render core", TRUE, TRUE, FALSE, CDrawRenderGdiLayered2::GetInstance()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSkinMgr::DestroyInstanceForTesting();
    CSkinMgr* skin = CSkinMgr::GetInstance();
    skin->SetEnableD2D(c.askD2D);
    if (c.initSkin) {
      EXPECT_FALSE(skin->Init()) << "the render core does not exist";
      EXPECT_FALSE(skin->GetEnableD2D()) << "a failed start clears the hardware switch";
    }
    TestHostWnd w(c.layered);
    ASSERT_TRUE(w.Create(0, L"r", WS_POPUP, 100, 100, nullptr));
    // Whichever way Direct2D fails, the window and the skin manager both end with it off.
    EXPECT_EQ(c.expected, w.GetManager()->GetRender());
    EXPECT_FALSE(w.IsD2DEnabled());
    EXPECT_FALSE(skin->GetEnableD2D());
  }
  CSkinMgr::DestroyInstanceForTesting();
}

// ---- window region and recolouring -------------------------------------------------------------

TEST(SkinRegion, AlphaAboveTheThresholdBecomesRectangleRuns) {
  const int w = 8, h = 4;
  std::vector<BYTE> px(w * h * 4, 0);
  // Only the alpha byte of each 4-byte pixel is set; the colour bytes stay 0.
  auto set = [&](int x, int y, BYTE a) { px[(y * w + x) * 4 + 3] = a; };
  // rows 0-1: x 2..5; row 2: x 0 and x 6..7; row 3: nothing
  for (int y = 0; y < 2; ++y)
    for (int x = 2; x < 6; ++x) set(x, y, 255);
  set(0, 2, 1);
  set(6, 2, 200);
  set(7, 2, 200);
  // Alpha 1 at (0, 2) already counts as inside, so any non-zero alpha is kept, and row 2 gives x 0
  // and x 6..7 with a gap between.
  HRGN rgn = CreateRegionFromAlpha(px.data(), w, h);
  ASSERT_NE(nullptr, rgn);
  struct Probe {
    int x, y;
    bool inside;
  };
  const Probe probes[] = {{2, 0, true},  {5, 1, true}, {1, 0, false}, {6, 0, false}, {0, 2, true},
                          {1, 2, false}, {6, 2, true}, {7, 2, true},  {3, 3, false}, {3, 2, false}};
  for (const Probe& p : probes) {
    SCOPED_TRACE(::testing::Message() << "(" << p.x << "," << p.y << ")");
    EXPECT_EQ(p.inside, PtInRegion(rgn, p.x, p.y) != FALSE);
  }
  RECT box{};
  // Bounding box x 0..8 comes from row 2; its bottom is 3 because row 3 is empty.
  GetRgnBox(rgn, &box);
  EXPECT_EQ(0, box.left);
  EXPECT_EQ(8, box.right);
  EXPECT_EQ(3, box.bottom);
  DeleteObject(rgn);

  std::vector<BYTE> none(w * h * 4, 0);
  // All-transparent pixels still give a region, one with an empty box.
  HRGN empty = CreateRegionFromAlpha(none.data(), w, h);
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(NULLREGION, GetRgnBox(empty, &box));
  DeleteObject(empty);
}

TEST(SkinRegion, RecolouringMultipliesTheColourAndKeepsAlpha) {
  // premultiplied B G R A: white opaque, half-transparent white, black
  BYTE px[] = {255, 255, 255, 255, 128, 128, 128, 128, 0, 0, 0, 255};
  // Each colour byte is multiplied by its component over 255: red 0x20, green 0x80, blue 0xFF.
  // White becomes 255, 128, 32 in B G R order. The half-transparent pixel gives 128 × 0x80 / 255 =
  // 64 and 128 × 0x20 / 255 = 16. The alpha bytes stay as they were and black stays black.
  RecolorPixels(px, 3, 1, 0x20, 0x80, 0xFF);
  const BYTE expected[] = {255, 128, 32, 255, 128, 64, 16, 128, 0, 0, 0, 255};
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i], px[i]);
  }
}

TEST_F(MainWndTest, TheWindowRegionCutsTheBackgroundsRoundedCorners) {
  Open();
  // The region comes from the background picture's alpha at window size.
  HRGN rgn = wnd->BuildWindowRegion();
  ASSERT_NE(nullptr, rgn);
  EXPECT_FALSE(PtInRegion(rgn, 0, 0)) << "corner pixel is transparent in the artwork";
  // The opposite corner is cut too, while the edge midpoints stay inside.
  EXPECT_FALSE(PtInRegion(rgn, 599, 459));
  EXPECT_TRUE(PtInRegion(rgn, 300, 0));
  EXPECT_TRUE(PtInRegion(rgn, 300, 230));
  EXPECT_TRUE(PtInRegion(rgn, 0, 230));
  DeleteObject(rgn);
}

}  // namespace

namespace {

TEST_F(MainWndTest, At150PercentTheCaptionUsesTheScaledRecordAndRenderings) {
  // Scale set before creation, so the window is opened at 900 × 690 with the record and pictures
  // taken at 150 %.
  CDPIHelper::GetInstance()->SetScale(144);
  CDPIHelper::GetInstance()->SetMode(2);
  wnd = new TestMainWnd();
  ASSERT_TRUE(wnd->Create(0, L"PDF转换器", WS_POPUP | WS_VISIBLE | WS_THICKFRAME, 900, 690, nullptr));
  hwnd = wnd->GetHWnd();
  SetWindowPos(hwnd, nullptr, kWndX, kWndY, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  CVirSkinMainContainer* root = wnd->Root();
  EXPECT_EQ(900, root->GetWidth());
  const RECT& close = root->GetCloseButton()->GetRect();
  // The close button is 60 × 48, 40 × 32 scaled by 1.5, so its left is 900 − 60 = 840.
  EXPECT_EQ(840, close.left);
  EXPECT_EQ(48, close.bottom);
  EXPECT_EQ(2, root->GetConfig().border.left) << "1 design pixel at 150 % rounds up";
  EXPECT_EQ(3, root->GetConfig().backgroundMargins.left);
  // 16 pixels in from the right and bottom edges is inside the scaled grip.
  EXPECT_EQ(HTBOTTOMRIGHT, SendMessageW(hwnd, WM_NCHITTEST, 0, Pt(kWndX + 884, kWndY + 674)));
  HRGN rgn = wnd->BuildWindowRegion();
  ASSERT_NE(nullptr, rgn);
  EXPECT_FALSE(PtInRegion(rgn, 0, 0));
  EXPECT_TRUE(PtInRegion(rgn, 450, 0));
  EXPECT_TRUE(PtInRegion(rgn, 899, 345));
  DeleteObject(rgn);
}

}  // namespace

namespace {

// A window with its own map: a command entry for id 1003 and a plain entry
// for WM_USER + 50, searched before its base's.
class MapWnd : public TestHostWnd {
 public:
  // Entries here are searched before the base map reached through CVirSkinWnd::GetThisMessageMap.
  // The 1 marks the entry matched by the WM_COMMAND id, and the entry with a null handler ends the
  // list.
  const miniwnd::MessageMap* GetMessageMap() const override {
    static const miniwnd::MessageMapEntry entries[] = {
        {1003, 1, miniwnd::MsgHandler(&MapWnd::OnTransfer)},
        {WM_USER + 50, 0, miniwnd::MsgHandler(&MapWnd::OnUser50)},
        {WM_ERASEBKGND, 0, miniwnd::MsgHandler(&MapWnd::OnUser50)},
        {0, 0, nullptr},
    };
    // Static, so one map with a fixed address serves every call.
    static const miniwnd::MessageMap map = {&CVirSkinWnd::GetThisMessageMap, entries};
    return &map;
  }
  LRESULT OnTransfer(WPARAM, LPARAM) { return 55; }
  LRESULT OnUser50(WPARAM, LPARAM) { return 66; }
};

TEST(MessageMaps, CommandEntriesMatchByIdAndDerivedMapsComeFirst) {
  MapWnd w;
  ASSERT_TRUE(w.Create(0, L"map", WS_POPUP, 100, 100, nullptr));
  HWND h = w.GetHWnd();
  // Through the window, TestHostWnd's own procedure takes WM_COMMAND first and returns 0, so the
  // map entry is reached by calling CVirSkinWnd::WindowProc directly.
  EXPECT_EQ(0, SendMessageW(h, WM_COMMAND, MAKEWPARAM(1003, 0), 0)) << "TestHostWnd records commands first";
  EXPECT_EQ(55, w.CVirSkinWnd::WindowProc(WM_COMMAND, MAKEWPARAM(1003, 0), 0));
  EXPECT_EQ(0, w.CVirSkinWnd::WindowProc(WM_COMMAND, MAKEWPARAM(1004, 0), 0)) << "other ids fall through";
  EXPECT_EQ(66, SendMessageW(h, WM_USER + 50, 0, 0));
  EXPECT_EQ(66, SendMessageW(h, WM_ERASEBKGND, 0, 0)) << "the derived entry wins over the base's";
  // FromHandle maps the handle back to this object.
  EXPECT_EQ(&w, miniwnd::BaseWND::FromHandle(h));
  DRAWITEMSTRUCT dis{};
  dis.CtlType = ODT_MENU;
  // A menu WM_DRAWITEM returns 0.
  EXPECT_EQ(0, SendMessageW(h, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis)));
  // Creation places the window at (0, 0) until its owner positions it.
  RECT wr{};
  GetWindowRect(h, &wr);
  EXPECT_EQ(0, wr.left);
  EXPECT_EQ(0, wr.top);
}

TEST_F(MainWndTest, MaximisingSwitchesTheMaximiseButtonToItsRestoreForm) {
  Open(WS_POPUP | WS_VISIBLE | WS_MAXIMIZEBOX);
  ASSERT_NE(nullptr, wnd->Root()->GetMaxButton());
  // Maximising through ShowWindow switches the button by itself; the test never calls
  // SetMaximizeForm here.
  ShowWindow(hwnd, SW_MAXIMIZE);
  ASSERT_TRUE(IsZoomed(hwnd));
  EXPECT_EQ(static_cast<UINT>(SC_RESTORE), wnd->Root()->GetMaxButton()->GetID());
  ShowWindow(hwnd, SW_RESTORE);
  EXPECT_EQ(static_cast<UINT>(SC_MAXIMIZE), wnd->Root()->GetMaxButton()->GetID());
}

}  // namespace
