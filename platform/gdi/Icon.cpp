// Icons: a colour bitmap and a mask, drawn with alpha or through the mask.
#include <cstring>

#include "GdiObjects.h"
#include "win/kernel.h"

using namespace p2wgdi;

namespace p2wgdi {
// The icon owns private copies of its mask and colour bitmaps, so both are unregistered and freed
// here. Bitmaps handed out by GetIconInfo are separate copies and stay alive after this runs.
Icon::~Icon() {
  for (Bitmap* b : {mask, color})
    if (b) {
      Unregister(b);
      delete b;
    }
}
}  // namespace p2wgdi

namespace {

// Copies the source one logical row at a time through Row(), so a bottom-up source becomes a
// top-down copy of the same image. The copy is newly registered, and whoever receives its handle
// owns it.
Bitmap* CopyBitmap(const Bitmap* src) {
  if (!src) return nullptr;
  Bitmap* b = NewBitmap(src->width, src->height, true);
  if (!b) return nullptr;
  b->bitCount = src->bitCount;
  for (int y = 0; y < src->height; ++y) std::memcpy(b->Row(y), src->Row(y), static_cast<size_t>(src->width) * 4);
  return b;
}

// An icon is drawn with per-pixel alpha only when it was created 32-bit and at least one pixel has
// a non-zero high byte. An all-zero alpha channel makes DrawIconEx use the mask instead.
bool HasAlpha(const Bitmap* b) {
  if (!b || b->bitCount != 32) return false;
  for (int y = 0; y < b->height; ++y)
    for (int x = 0; x < b->width; ++x)
      if (*b->Px(x, y) >> 24) return true;
  return false;
}

}  // namespace

HICON CreateIconIndirect(PICONINFO piconinfo) {
  if (!piconinfo) return nullptr;
  Bitmap* mask = AsBitmap(piconinfo->hbmMask);
  Bitmap* color = AsBitmap(piconinfo->hbmColor);
  // At least one of the two bitmaps must be valid; a missing one is stored as null.
  if (!mask && !color) return nullptr;
  // The mask covers the colour bitmap pixel for pixel; drawing reads both at the
  // same coordinates, so a mask of another size is refused.
  if (mask && color && (mask->width != color->width || mask->height != color->height)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* ic = new Icon();
  ic->fIcon = piconinfo->fIcon;
  ic->xHot = piconinfo->xHotspot;
  ic->yHot = piconinfo->yHotspot;
  // The icon stores copies, so the caller may delete its own bitmaps right after this call.
  ic->mask = CopyBitmap(mask);
  ic->color = CopyBitmap(color);
  Register(ic);
  return reinterpret_cast<HICON>(ic);
}

BOOL GetIconInfo(HICON hIcon, PICONINFO piconinfo) {
  Icon* ic = As<Icon>(hIcon, Kind::Icon);
  if (!ic || !piconinfo) return FALSE;
  piconinfo->fIcon = ic->fIcon;
  piconinfo->xHotspot = ic->xHot;
  piconinfo->yHotspot = ic->yHot;
  piconinfo->hbmMask = reinterpret_cast<HBITMAP>(CopyBitmap(ic->mask));
  piconinfo->hbmColor = reinterpret_cast<HBITMAP>(CopyBitmap(ic->color));
  return TRUE;
}

BOOL DestroyIcon(HICON hIcon) {
  Icon* ic = As<Icon>(hIcon, Kind::Icon);
  if (!ic) return FALSE;
  Unregister(ic);
  delete ic;
  return TRUE;
}

BOOL DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth, UINT, HBRUSH, UINT diFlags) {
  DC* dc = AsDC(hdc);
  Icon* ic = As<Icon>(hIcon, Kind::Icon);
  if (!dc || !ic) return FALSE;
  // A mask-only icon takes its size from the mask.
  const Bitmap* src = ic->color ? ic->color : ic->mask;
  int sw = src->width, sh = src->height;
  if (cxWidth <= 0) cxWidth = sw;
  if (cyWidth <= 0) cyWidth = sh;
  bool alpha = (diFlags & DI_IMAGE) && HasAlpha(ic->color);
  std::vector<RECT> parts;
  VisibleParts(dc, RECT{xLeft, yTop, xLeft + cxWidth, yTop + cyWidth}, parts);
  for (const RECT& p : parts)
    for (int y = p.top; y < p.bottom; ++y) {
      // Samples the source at pixel centres. For a 16-row icon drawn 32 rows high, destination row
      // y-yTop=5 maps to (11*16)/64 = 2, so each source row fills two destination rows.
      int sy = static_cast<int>((2LL * (y - yTop) + 1) * sh / (2LL * cyWidth));
      uint32_t* d = dc->bmp->Px(0, y);
      for (int x = p.left; x < p.right; ++x) {
        int sx = static_cast<int>((2LL * (x - xLeft) + 1) * sw / (2LL * cxWidth));
        if (alpha) {
          uint32_t s = *ic->color->Px(sx, sy);
          unsigned a = s >> 24;
          if (a) PaintCoverage(&d[x], s & 0xFFFFFF, a);
          continue;
        }
        // A non-zero mask pixel means transparent and leaves the destination pixel as it is. In a
        // 1-bit mask from CreateBitmap, that is each set bit.
        bool transparent = ic->mask && (diFlags & DI_MASK) && (*ic->mask->Px(sx, sy) & 0xFFFFFF) != 0;
        if (transparent) continue;
        if ((diFlags & DI_IMAGE) && ic->color)
          d[x] = *ic->color->Px(sx, sy) & 0xFFFFFF;
        else if (diFlags & DI_MASK)
          d[x] = 0;
      }
    }
  return TRUE;
}
