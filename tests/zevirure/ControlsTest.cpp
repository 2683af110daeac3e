// Labels, pictures, progress bars and buttons: the progress fill, the label's forced
// alpha, configuration and hit testing, painted into a canvas of a real skinned window.
#include <gtest/gtest.h>

#include <string>

#include "ControlHost.h"
#include "platform_gdi/PixelCheck.h"
#include "zevirure/DrawRender.h"
#include "zevirure/SkinMgr.h"
#include "zevirure/VButton.h"
#include "zevirure/VImage.h"
#include "zevirure/VProgressBar.h"
#include "zevirure/VStatic.h"
#include "zevirure/VSysButton.h"

using namespace zevirure;
using p2wtest::CheckPixels;
using p2wtest::ControlHost;
using p2wtest::MakeStrip;
using p2wtest::Probe;

namespace {

// Distinct opaque colours for frames 0 to 4 of a strip, so the pixel at a button's centre tells
// which frame was drawn.
const uint32_t kFrameColours[5] = {0xFF100000, 0xFF002000, 0xFF000030, 0xFF404040, 0xFF505000};

// Puts the button into the state named by the case: hover, press, focus,
// disabled, driven through the control's own handlers.
enum StateStep : unsigned { kHover = 1, kPress = 2, kLeave = 4, kFocus = 8, kDisable = 16 };

// Steps run in a fixed order, focus, hover, press, leave and then disable, whatever order the
// flags are listed in. Cases such as pressed-then-left depend on that order.
void Drive(ControlHost& host, CVButton* b, unsigned steps) {
  if (steps & kFocus) host.Root()->SetFocusChild(b);
  if (steps & kHover) b->OnMouseEnter();
  if (steps & kPress) b->OnMouseDown();
  if (steps & kLeave) b->OnMouseLeave();
  if (steps & kDisable) b->SetEnabled(FALSE);
}

}  // namespace

// The bar spans columns 10..109. At 37 % the foreground ends at 10 + 37 = 47. At 0 % column 10 is
// still painted, so the edge is 11. At 100 % it stops at 109, leaving the last column as
// background. Positions outside 0..100 are clamped.
TEST(Controls, ProgressBarPositionsAndFill) {
  struct Case {
    const char* name;
    int pos;
    int wantPos;
    int wantRight;  // exclusive right edge of the foreground in a bar at x 10..110
  } cases[] = {
      {"0 %", 0, 0, 11}, {"37 %", 37, 37, 47}, {"100 %", 100, 100, 109}, {"150 %", 150, 100, 109}, {"-3 %", -3, 0, 11},
  };
  const uint32_t back = 0xFF0000C0, fore = 0xFF00C000;
  auto backImg = MakeStrip(10, 4, {back});
  auto foreImg = MakeStrip(10, 4, {fore});
  // A fresh host for each case means no pixels from an earlier bar remain.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlHost host(120, 20);
    auto* bar = new CVProgressBar();
    bar->Create(host.Root(), 10, 5, 100, 4);
    bar->SetBackImage(backImg.get());
    bar->SetForeImage(foreImg.get());
    bar->SetPos(c.pos);
    EXPECT_EQ(bar->GetPos(), c.wantPos);
    bar->OnDraw(&host.canvas, nullptr);
    Probe p[] = {
        {"first pixel is foreground", 10, 6, fore, 0},
        {"last foreground pixel", c.wantRight - 1, 6, fore, 0},
        {"first pixel after the foreground", c.wantRight, 6, back, 0},
    };
    EXPECT_TRUE(CheckPixels(host.bmp(), p, std::string("progress-") + c.name));
    // The image nodes are declared before the loop, so they outlive every bar that was given them.
    host.Root()->ClearAllChild();
  }
}

// With only the back image set, nothing is drawn, not even the background, so (50,6) keeps the
// fill.
TEST(Controls, ProgressBarNeedsBothImages) {
  ControlHost host(120, 20, FALSE, 0xFF123456);
  auto backImg = MakeStrip(10, 4, {0xFF0000C0});
  auto* bar = new CVProgressBar();
  bar->Create(host.Root(), 10, 5, 100, 4);
  bar->SetBackImage(backImg.get());
  bar->SetPos(50);
  bar->OnDraw(&host.canvas, nullptr);
  Probe p[] = {{"untouched", 50, 6, 0xFF123456, 0}};
  EXPECT_TRUE(CheckPixels(host.bmp(), p, "progress-one-image"));
}

// A label whose colour has alpha 0 still draws opaque glyphs, on a layered
// window's transparent canvas too.
TEST(Controls, LabelColourIsForcedOpaque) {
  // A layered host over a fully transparent canvas. The label's colour has alpha 0, yet more than
  // 50 pixels must come out exactly opaque red.
  ControlHost host(120, 40, TRUE, 0x00000000);
  auto* label = new CVStatic(L"███");
  label->Create(host.Root(), 0, 0, 120, 40);
  label->SetNormalColor(0x00FF0000);
  LOGFONTW lf{};
  lf.lfHeight = -30;
  lf.lfWeight = 700;
  wcscpy(lf.lfFaceName, L"微软雅黑");
  HFONT font = CreateFontIndirectW(&lf);
  label->SetFont(font);
  label->OnDraw(&host.canvas, nullptr);
  // Only exact 0xFFFF0000 pixels are counted, so blended glyph edges do not add to the total.
  int opaqueRed = 0;
  for (int y = 0; y < host.h; ++y)
    for (int x = 0; x < host.w; ++x)
      if (host.At(x, y) == 0xFFFF0000) ++opaqueRed;
  // On failure the canvas is saved as a PNG and its path is printed.
  EXPECT_GT(opaqueRed, 50) << "image written to " << p2wtest::DumpPng(host.bmp(), "label-alpha");
  host.Root()->ClearAllChild();
  // The font is deleted only after the label has been removed, so the label never outlives the
  // font it was given.
  DeleteObject(font);
}

// Label, picture and progress bar answer -1 to hit testing, while a plain CVWndBase answers
// HTCLIENT for its area.
TEST(Controls, PassiveControlsNeverClaimTheMouse) {
  ControlHost host(100, 100);
  auto* label = new CVStatic(L"label");
  label->Create(host.Root(), 0, 0, 50, 20);
  auto* image = new CVImage();
  image->Create(host.Root(), 0, 30, 50, 20);
  auto* bar = new CVProgressBar();
  bar->Create(host.Root(), 0, 60, 50, 20);
  auto* button = new CVWndBase();  // a plain control claims its area
  button->Create(host.Root(), 60, 0, 30, 20);
  struct Case {
    const char* name;
    POINT pt;
    int want;
  } cases[] = {
      {"label", {10, 10}, -1},
      {"image", {10, 40}, -1},
      {"progress bar", {10, 70}, -1},
      {"plain control", {70, 10}, HTCLIENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host.Root()->NcHitTest(&c.pt), c.want);
  }
  // ChildFromPoint returns null at the label's point, not the label. At the plain control's point
  // it returns that control.
  EXPECT_EQ(host.Root()->ChildFromPoint(&cases[0].pt, 0), nullptr);
  EXPECT_EQ(host.Root()->ChildFromPoint(&cases[3].pt, 0), button);
}

// A text record registered with the skin manager sets a label's colours and font by name. An
// unknown name fails and leaves the default normal colour 0xFF000000.
TEST(Controls, ConfigurationFromRecords) {
  CSkinMgr* skin = CSkinMgr::GetInstance();
  // The font is registered under the name the text record refers to, so the label's font can be
  // compared with the manager's.
  skin->AddFont(L"controls_test_font", 0, 12, FALSE);
  TextConfig text;
  text.normalColor = 0xFF112233;
  text.hoverColor = 0xFF445566;
  text.disabledColor = 0xFF778899;
  text.fontName = L"controls_test_font";
  skin->AddConfigText(L"controls_test_text", text);

  ControlHost host(100, 40);
  auto* label = new CVStatic(L"l");
  label->Create(host.Root(), 0, 0, 50, 20);
  EXPECT_FALSE(label->SetConfig(L"no such record", FALSE));
  EXPECT_EQ(label->GetNormalColor(), 0xFF000000u);
  EXPECT_TRUE(label->SetConfig(L"controls_test_text", TRUE));
  EXPECT_EQ(label->GetNormalColor(), 0xFF112233u);
  EXPECT_EQ(label->GetDisabledColor(), 0xFF778899u);
  EXPECT_EQ(label->GetFont(), skin->GetFont(L"controls_test_font"));
}

TEST(Controls, PictureDrawModes) {
  const uint32_t left = 0xFF0000A0, right = 0xFF00A000, bg = 0xFFFFFFFF;
  // One 10 x 10 cell: left half one colour, right half another.
  std::vector<uint32_t> px(100);
  // i % 10 is the column, so columns 0 to 4 take left and columns 5 to 9 take right.
  for (int i = 0; i < 100; ++i) px[i] = (i % 10) < 5 ? left : right;
  // The stride is 10 pixels x 4 bytes = 40.
  auto pic = gdip::Picture::FromBits(10, 10, 40, reinterpret_cast<const BYTE*>(px.data()), true);
  CImageNode node(new CSkinImage(std::move(pic), 1, 1), 1);
  // The picture spans 10..50 x 10..30. Unscaled, (12,12) is cell column 2 (left). IMAGE_FILL
  // stretches 10 columns over 40, so x 35 maps to column (35 - 10) / 4 = 6 (right). Tiles repeat
  // every 10 pixels, so x 22 is column 2 of the second tile. An offset of 5 starts the tiling
  // mid-cell, so x 10 shows column 5 (right).
  struct Case {
    const char* name;
    bool image;
    int alpha;
    bool tiled;
    int offset;
    UINT mode;
    Probe probe;
  } cases[] = {
      {"no image draws nothing", false, 255, false, 0, 0, {"untouched", 12, 12, bg, 0}},
      {"alpha 0 draws nothing", true, 0, false, 0, IMAGE_FILL, {"untouched", 12, 12, bg, 0}},
      {"cell at the top left", true, 255, false, 0, 0, {"left half", 12, 12, left, 0}},
      {"cell stretched", true, 255, false, 0, IMAGE_FILL, {"stretched right half", 35, 25, right, 0}},
      {"tiled from the start", true, 255, true, 0, 0, {"second tile's left half", 22, 12, left, 0}},
      {"tiled with an offset", true, 255, true, 5, 0, {"first column from the right half", 10, 12, right, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlHost host(60, 40, FALSE, bg);
    auto* img = new CVImage();
    img->Create(host.Root(), 10, 10, 40, 20);
    if (c.image) img->SetImageNode(&node, FALSE);
    img->SetAlpha(c.alpha);
    img->SetTiled(c.tiled, c.offset);
    img->SetDrawMode(c.mode);
    img->OnDraw(&host.canvas, nullptr);
    EXPECT_TRUE(CheckPixels(host.bmp(), &c.probe, 1, std::string("picture-") + c.name));
    // FALSE marks the node as not owned, so the control never deletes this stack node.
    img->SetImageNode(nullptr, FALSE);
  }
}

// An owned node is deleted on replacement and with the control (the leak
// checker of the sanitizer build sees a miss); a cached one never is.
TEST(Controls, PictureOwnsOnlyWhatItIsGiven) {
  ControlHost host(40, 40);
  auto* img = new CVImage();
  img->Create(host.Root(), 0, 0, 10, 10);
  // TRUE hands ownership of this node to the picture.
  img->SetImageNode(MakeStrip(4, 4, {0xFF000001}).release(), TRUE);
  // A failed load still stores the name as the text and drops the owned node, leaving no node.
  EXPECT_FALSE(img->SetImage(L"no-such-picture.png"));
  EXPECT_EQ(img->GetText(), L"no-such-picture.png");
  EXPECT_EQ(img->GetImageNode(), nullptr);
  // This second owned node goes away with the control when the root is cleared.
  img->SetImageNode(MakeStrip(4, 4, {0xFF000002}).release(), TRUE);
  host.Root()->ClearAllChild();
}

// Buttons: the frames of the state strips through the press state machine,
// auto size and the notifications of a click.
TEST(Controls, ButtonStateFrames) {
  // From the table: 4 frames are normal, hover, pressed and disabled. 5 frames add focused at 3,
  // which moves disabled to 4. 2 frames show only normal and disabled. 3 frames put both pressed
  // and disabled on 2. With 1 frame everything is frame 0. Focus without hover on a 4-strip stays
  // normal.
  struct Case {
    const char* name;
    int frames;
    unsigned steps;
    int wantFrame;
  } cases[] = {
      {"4-strip normal", 4, 0, 0},
      {"4-strip hover", 4, kHover, 1},
      {"4-strip pressed", 4, kHover | kPress, 2},
      {"4-strip focused, not hovered", 4, kFocus, 0},
      {"4-strip disabled", 4, kDisable, 3},
      {"4-strip pressed then left", 4, kHover | kPress | kLeave, 0},
      {"5-strip focused", 5, kFocus, 3},
      {"5-strip pressed then left, focused", 5, kFocus | kHover | kPress | kLeave, 3},
      {"5-strip disabled", 5, kDisable, 4},
      {"2-strip hover", 2, kHover, 0},
      {"2-strip pressed", 2, kHover | kPress, 0},
      {"2-strip disabled", 2, kDisable, 1},
      {"3-strip pressed", 3, kHover | kPress, 2},
      {"3-strip disabled", 3, kDisable, 2},
      {"1-strip disabled", 1, kDisable, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlHost host(60, 30);
    std::vector<uint32_t> colours(kFrameColours, kFrameColours + c.frames);
    auto strip = MakeStrip(20, 10, colours);
    auto* b = new CVButton(L"", 7);
    b->SetImage(strip.get());
    b->Create(host.Root(), 10, 10, 20, 10);
    Drive(host, b, c.steps);
    b->OnDraw(&host.canvas, nullptr);
    // (20,15) is the centre of a button spanning 10..30 x 10..20.
    Probe p[] = {{"button centre", 20, 15, kFrameColours[c.wantFrame], 0}};
    EXPECT_TRUE(CheckPixels(host.bmp(), p, std::string("button-") + c.name));
    // The static mapping must agree with the frame actually drawn.
    EXPECT_EQ(CVButton::FrameForState(b->GetState(), c.frames), c.wantFrame);
    host.Root()->ClearAllChild();
  }
}

// Frame counts 0, 6 and -1 have no table entry, and each of the five states maps to frame 0 for
// them.
TEST(Controls, FrameCountsOutsideTheTableUseFrameZero) {
  for (int frames : {0, 6, -1})
    for (int state = 0; state < 5; ++state) EXPECT_EQ(CVButton::FrameForState(state, frames), 0) << frames;
}

// A size of -1 asks the button to size itself. The width is one strip cell (240 / 4 = 60) and the
// height is the strip's 22, while a given height of 30 is kept. Without an image, the width is the
// caption's measured text width.
TEST(Controls, AutoSizeFromStripOrCaption) {
  ControlHost host(300, 100);
  // 4 frames, 240 pixels wide, 22 high.
  auto strip = MakeStrip(60, 22, {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004});
  auto* withImage = new CVButton(L"选择...", 1);
  withImage->SetImage(strip.get());
  withImage->Create(host.Root(), 5, 5, -1, -1);
  EXPECT_EQ(withImage->GetWidth(), 60);
  EXPECT_EQ(withImage->GetHeight(), 22);

  auto* fixedHeight = new CVButton(L"x", 2);
  fixedHeight->SetImage(strip.get());
  fixedHeight->Create(host.Root(), 5, 40, -1, 30);
  EXPECT_EQ(fixedHeight->GetWidth(), 60);
  EXPECT_EQ(fixedHeight->GetHeight(), 30);

  auto* caption = new CVButton(L"转换 convert", 3);
  caption->Create(host.Root(), 5, 70, -1, 20);
  SIZE text{0, 0};
  // 10 is the caption's length in characters.
  ASSERT_TRUE(caption->GetRender()->MeasureText(L"转换 convert", 10, nullptr, host.wnd.GetHWnd(), &text));
  EXPECT_GT(text.cx, 0);
  EXPECT_EQ(caption->GetWidth(), text.cx);
  EXPECT_EQ(caption->GetHeight(), 20);
}

// Clicks notify the parent. A button sends WM_COMMAND with its id in wParam and its user value in
// lParam, and a system button sends WM_SYSCOMMAND with its command. A button with id 0 sends
// nothing, so only two notes arrive.
TEST(Controls, ClicksNotifyTheParent) {
  ControlHost host(200, 60);
  auto* button = new CVButton(L"ok", 41);
  button->SetUserValue(0x55);
  button->Create(host.Root(), 0, 0, 50, 20);
  auto* sys = new CVSysButton(L"", SC_CLOSE);
  sys->Create(host.Root(), 60, 0, 20, 20);
  auto* silent = new CVButton(L"no id", 0);
  silent->Create(host.Root(), 100, 0, 50, 20);

  button->OnClick();
  sys->OnClick();
  silent->OnClick();
  const auto& notes = host.Root()->notes;
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].message, static_cast<UINT>(WM_COMMAND));
  EXPECT_EQ(notes[0].wParam, 41u);
  EXPECT_EQ(notes[0].lParam, 0x55);
  EXPECT_EQ(notes[1].message, static_cast<UINT>(WM_SYSCOMMAND));
  EXPECT_EQ(notes[1].wParam, static_cast<WPARAM>(SC_CLOSE));
  EXPECT_EQ(notes[1].lParam, 0);

  // A press and release over the button clicks it through the state machine.
  button->OnMouseEnter();
  button->OnMouseDown();
  button->OnMouseUp();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[2].wParam, 41u);
}
