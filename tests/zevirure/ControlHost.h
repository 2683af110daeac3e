// A skinned host window for control tests: a CVirSkinWnd whose root container
// records the notifications that reach it, and a canvas of the window's size
// to paint controls into and probe.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "win/gdiplus.h"
#include "zevirure/Canvas.h"
#include "zevirure/SkinImage.h"
#include "zevirure/VContainer.h"
#include "zevirure/VirSkinWnd.h"

namespace p2wtest {

struct Notification {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class RecordingRoot : public zevirure::CVContainer {
 public:
  LRESULT SendNotify(UINT message, WPARAM wParam, LPARAM lParam) override {
    notes.push_back({message, wParam, lParam});
    return 0;
  }
  std::vector<Notification> notes;
};

class RecordingWnd : public CVirSkinWnd {
 public:
  explicit RecordingWnd(BOOL bLayered = FALSE) : CVirSkinWnd(bLayered) {}
  zevirure::CVContainer* CreateRootContainer() override { return new RecordingRoot(); }
  RecordingRoot* Root() { return static_cast<RecordingRoot*>(GetRoot()); }
};

// A window of the given size with a canvas of the same size filled with one value.
struct ControlHost {
  RecordingWnd wnd;
  zevirure::CCanvas canvas;
  int w, h;
  ControlHost(int width, int height, BOOL bLayered = FALSE, uint32_t fill = 0xFFFFFFFF)
      : wnd(bLayered), w(width), h(height) {
    EXPECT_TRUE(wnd.Create(bLayered ? WS_EX_LAYERED : 0, L"controls", WS_POPUP, width, height, nullptr));
    RECT rc{0, 0, width, height};
    EXPECT_TRUE(canvas.Resize(&rc));
    Fill(fill);
  }
  RecordingRoot* Root() { return wnd.Root(); }
  void Fill(uint32_t v) {
    auto* p = reinterpret_cast<uint32_t*>(canvas.GetBits());
    for (int i = 0; i < w * h; ++i) p[i] = v;
  }
  uint32_t At(int x, int y) const { return reinterpret_cast<const uint32_t*>(canvas.GetBits())[y * w + x]; }
  HBITMAP bmp() const { return canvas.GetBitmap(); }
};

// An image node over premultiplied pixels: frames cells side by side, cell k
// filled with colours[k]. Owned by the caller.
inline std::unique_ptr<zevirure::CImageNode> MakeStrip(int cellW, int cellH, const std::vector<uint32_t>& colours) {
  int frames = static_cast<int>(colours.size());
  int w = cellW * frames;
  std::vector<uint32_t> px(static_cast<size_t>(w) * cellH);
  for (int y = 0; y < cellH; ++y)
    for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = colours[x / cellW];
  auto pic = gdip::Picture::FromBits(w, cellH, w * 4, reinterpret_cast<const BYTE*>(px.data()), true);
  return std::make_unique<zevirure::CImageNode>(new zevirure::CSkinImage(std::move(pic), 1, frames), frames);
}

}  // namespace p2wtest
