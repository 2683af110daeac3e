// Fills, outlines, pixels, blits, alpha blending and gradients.
#include <algorithm>
#include <cstring>
#include <vector>

#include "GdiObjects.h"

using namespace p2wgdi;

namespace {

// A brush marked dcBrush takes the DC's current brush colour at draw time, not the colour it was
// created with.
COLORREF BrushColor(const DC* dc, const Brush* b) { return b->dcBrush ? dc->dcBrushColor : b->color; }
COLORREF PenColor(const DC* dc, const Pen* p) { return p->dcPen ? dc->dcPenColor : p->color; }

// Copies the source pixels first when source and destination share memory, so
// overlapping blits read what was there before.
struct SourceView {
  const Bitmap* bmp = nullptr;
  std::vector<uint32_t> copy;
  int w = 0, h = 0;
  // Reads from the copy when one was made, otherwise straight from the bitmap; x and y must be
  // inside the source.
  uint32_t At(int x, int y) const { return copy.empty() ? *bmp->Px(x, y) : copy[static_cast<size_t>(y) * w + x]; }
};

// A copy is made only when both DCs draw into the same bitmap. Its rows are tightly packed, w
// pixels each.
void MakeSource(const DC* dst, const DC* src, SourceView& v) {
  v.bmp = src->bmp;
  v.w = src->bmp->width;
  v.h = src->bmp->height;
  if (dst->bmp == src->bmp) {
    v.copy.resize(static_cast<size_t>(v.w) * v.h);
    for (int y = 0; y < v.h; ++y) std::memcpy(&v.copy[static_cast<size_t>(y) * v.w], src->bmp->Row(y), v.w * 4u);
  }
}

// Source-over with a premultiplied source. The constant alpha first scales all four source bytes,
// then each channel is src + dst*(255-sa)/255, rounded and clamped to 255. Example: opaque blue
// dest 0xFF0000FF, half red source 0x80800000: blue (255*127+127)/255 = 127, red 128, alpha
// 128+127 = 255.
inline uint32_t BlendPremul(uint32_t d, uint32_t s, unsigned ca) {
  unsigned sb = s & 0xFF, sg = (s >> 8) & 0xFF, sr = (s >> 16) & 0xFF, sa = s >> 24;
  if (ca != 255) {
    sb = (sb * ca + 127) / 255;
    sg = (sg * ca + 127) / 255;
    sr = (sr * ca + 127) / 255;
    sa = (sa * ca + 127) / 255;
  }
  unsigned inv = 255 - sa;
  unsigned b = sb + ((d & 0xFF) * inv + 127) / 255;
  unsigned g = sg + (((d >> 8) & 0xFF) * inv + 127) / 255;
  unsigned r = sr + (((d >> 16) & 0xFF) * inv + 127) / 255;
  unsigned a = sa + ((d >> 24) * inv + 127) / 255;
  if (b > 255) b = 255;
  if (g > 255) g = 255;
  if (r > 255) r = 255;
  if (a > 255) a = 255;
  return b | (g << 8) | (r << 16) | (a << 24);
}

// Ignores the source alpha and mixes every byte, alpha included, by the constant weight. Example:
// ca 64, source byte 255, dest 0 gives (255*64+127)/255 = 64.
inline uint32_t BlendConst(uint32_t d, uint32_t s, unsigned ca) {
  unsigned inv = 255 - ca;
  uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    unsigned v = (((s >> sh) & 0xFF) * ca + ((d >> sh) & 0xFF) * inv + 127) / 255;
    out |= v << sh;
  }
  return out;
}

}  // namespace

int FillRect(HDC hdc, const RECT* lprc, HBRUSH hbr) {
  DC* dc = AsDC(hdc);
  Brush* b = As<Brush>(hbr, Kind::Brush);
  // A null brush still reports success; it just draws nothing.
  if (!dc || !lprc || !b) return 0;
  if (!b->null) FillSolid(dc, *lprc, BrushColor(dc, b));
  return 1;
}

// Draws a one-pixel border inside the rectangle. The top and bottom rows span the full width, and
// the side columns skip the corners, so no pixel is drawn twice. An empty rectangle succeeds
// without drawing.
int FrameRect(HDC hdc, const RECT* lprc, HBRUSH hbr) {
  DC* dc = AsDC(hdc);
  Brush* b = As<Brush>(hbr, Kind::Brush);
  if (!dc || !lprc || !b) return 0;
  if (b->null || lprc->right <= lprc->left || lprc->bottom <= lprc->top) return 1;
  COLORREF c = BrushColor(dc, b);
  const RECT& r = *lprc;
  FillSolid(dc, RECT{r.left, r.top, r.right, r.top + 1}, c);
  FillSolid(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, c);
  FillSolid(dc, RECT{r.left, r.top + 1, r.left + 1, r.bottom - 1}, c);
  FillSolid(dc, RECT{r.right - 1, r.top + 1, r.right, r.bottom - 1}, c);
  return 1;
}

// Swaps reversed coordinates first. The pen is drawn inside the bounds as bands pw thick, and the
// fill sits inside the pen. Without a pen, the fill leaves out the last row and column:
// (0,0,10,10) fills {0,0,9,9}. With a 1-pixel pen it fills {1,1,9,9}.
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  DC* dc = AsDC(hdc);
  if (!dc) return FALSE;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  bool pen = dc->pen->style != PS_NULL;
  int pw = pen ? dc->pen->width : 0;
  if (!dc->brush->null) {
    RECT in = pen ? RECT{left + pw, top + pw, right - pw, bottom - pw} : RECT{left, top, right - 1, bottom - 1};
    FillSolid(dc, in, BrushColor(dc, dc->brush));
  }
  if (pen) {
    COLORREF c = PenColor(dc, dc->pen);
    FillSolid(dc, RECT{left, top, right, top + pw}, c);
    FillSolid(dc, RECT{left, bottom - pw, right, bottom}, c);
    FillSolid(dc, RECT{left, top + pw, left + pw, bottom - pw}, c);
    FillSolid(dc, RECT{right - pw, top + pw, right, bottom - pw}, c);
  }
  return TRUE;
}

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
  DC* dc = AsDC(hdc);
  if (!dc) return FALSE;
  if (lppt) *lppt = dc->cur;
  dc->cur = POINT{x, y};
  return TRUE;
}

// Bresenham's line with err = dx + dy, where dy is negative. Each step moves x, y or both.
// Example: from (0,0) to (3,1) it plots (0,0), (1,0) and (2,1). The current position moves even
// when the pen is null.
BOOL LineTo(HDC hdc, int x, int y) {
  DC* dc = AsDC(hdc);
  if (!dc) return FALSE;
  if (dc->pen->style != PS_NULL) {
    COLORREF c = PenColor(dc, dc->pen);
    int x0 = dc->cur.x, y0 = dc->cur.y;
    int dx = std::abs(x - x0), dy = -std::abs(y - y0);
    int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1, err = dx + dy;
    // The end point is not drawn, as in Win32.
    while (x0 != x || y0 != y) {
      FillSolid(dc, RECT{x0, y0, x0 + 1, y0 + 1}, c);
      int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }
  dc->cur = POINT{x, y};
  return TRUE;
}

// Bgr swaps red and blue to match the bitmap's layout. The return value drops the colour's high
// byte.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  DC* dc = AsDC(hdc);
  if (!dc || !PointVisible(dc, x, y)) return CLR_INVALID;
  *dc->bmp->Px(x, y) = Bgr(color);
  return color & 0xFFFFFF;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  DC* dc = AsDC(hdc);
  if (!dc || !dc->bmp || x < 0 || y < 0 || x >= dc->bmp->width || y >= dc->bmp->height) return CLR_INVALID;
  return Bgr(*dc->bmp->Px(x, y));  // the swap is its own inverse
}

// BLACKNESS, WHITENESS and PATCOPY fill the visible parts. WHITENESS writes white with alpha 0,
// and PATCOPY with a null brush draws nothing. Every other operation except SRCCOPY fails.
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  DC* dc = AsDC(hdc);
  if (!dc) return FALSE;
  if (rop == BLACKNESS || rop == WHITENESS || rop == PATCOPY) {
    std::vector<RECT> parts;
    VisibleParts(dc, RECT{x, y, x + cx, y + cy}, parts);
    uint32_t v = rop == BLACKNESS ? 0u : rop == WHITENESS ? 0x00FFFFFFu : Bgr(BrushColor(dc, dc->brush));
    if (rop == PATCOPY && dc->brush->null) return TRUE;
    for (const RECT& p : parts)
      for (int yy = p.top; yy < p.bottom; ++yy) std::fill_n(dc->bmp->Px(p.left, yy), p.right - p.left, v);
    return TRUE;
  }
  if (rop != SRCCOPY) return FALSE;
  DC* src = AsDC(hdcSrc);
  if (!src || !src->bmp || cx < 0 || cy < 0) return FALSE;
  SourceView sv;
  MakeSource(dc, src, sv);
  // Only the part that exists in the source is copied.
  RECT dst{x, y, x + cx, y + cy};
  // The source bitmap's extent, moved into destination coordinates. Example: x 10, x1 5, source
  // width 20 gives columns 5..25. With cx 30 the target is 10..25, 15 columns read from source
  // columns 5..19.
  RECT srcInDst{x - x1, y - y1, x - x1 + sv.w, y - y1 + sv.h};
  RECT target;
  if (!IntersectR(dst, srcInDst, target)) return TRUE;
  std::vector<RECT> parts;
  VisibleParts(dc, target, parts);
  for (const RECT& p : parts)
    for (int yy = p.top; yy < p.bottom; ++yy) {
      uint32_t* d = dc->bmp->Px(p.left, yy);
      int sy = yy - y + y1;
      // Different bitmaps are copied row by row with memcpy. A shared bitmap is read pixel by
      // pixel from the snapshot.
      if (sv.copy.empty()) {
        std::memcpy(d, sv.bmp->Px(p.left - x + x1, sy), (p.right - p.left) * 4u);
      } else {
        for (int xx = p.left; xx < p.right; ++xx) d[xx - p.left] = sv.At(xx - x + x1, sy);
      }
    }
  return TRUE;
}

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop) {
  // Equal sizes go to BitBlt, so the fill operations work there too. Stretching accepts only
  // SRCCOPY and positive sizes, so mirroring by negative size fails.
  if (wDest == wSrc && hDest == hSrc) return BitBlt(hdcDest, xDest, yDest, wDest, hDest, hdcSrc, xSrc, ySrc, rop);
  DC* dc = AsDC(hdcDest);
  DC* src = AsDC(hdcSrc);
  if (!dc || !src || !src->bmp || rop != SRCCOPY || wDest <= 0 || hDest <= 0 || wSrc <= 0 || hSrc <= 0) return FALSE;
  SourceView sv;
  MakeSource(dc, src, sv);
  std::vector<RECT> parts;
  VisibleParts(dc, RECT{xDest, yDest, xDest + wDest, yDest + hDest}, parts);
  for (const RECT& p : parts)
    for (int yy = p.top; yy < p.bottom; ++yy) {
      // Nearest-neighbour sampling at pixel centres: floor((2i+1)*src/(2*dst)). Example: hSrc 4,
      // hDest 8 maps rows 0, 3 and 7 to 0, 1 and 3. Samples outside the source leave the
      // destination unchanged.
      int sy = ySrc + static_cast<int>((2LL * (yy - yDest) + 1) * hSrc / (2LL * hDest));
      if (sy < 0 || sy >= sv.h) continue;
      uint32_t* d = dc->bmp->Px(0, yy);
      for (int xx = p.left; xx < p.right; ++xx) {
        int sx = xSrc + static_cast<int>((2LL * (xx - xDest) + 1) * wSrc / (2LL * wDest));
        if (sx >= 0 && sx < sv.w) d[xx] = sv.At(sx, sy);
      }
    }
  return TRUE;
}

// The source rectangle must lie inside the source bitmap, or the call fails. Zero sizes or a zero
// constant alpha succeed without drawing.
BOOL AlphaBlend(HDC hdcDest, int xd, int yd, int wd, int hd, HDC hdcSrc, int xs, int ys, int ws, int hs,
                BLENDFUNCTION ftn) {
  DC* dc = AsDC(hdcDest);
  DC* src = AsDC(hdcSrc);
  if (!dc || !src || !src->bmp || ftn.BlendOp != AC_SRC_OVER) return FALSE;
  if (wd < 0 || hd < 0 || ws < 0 || hs < 0) return FALSE;
  if (xs < 0 || ys < 0 || xs + ws > src->bmp->width || ys + hs > src->bmp->height) return FALSE;
  if (wd == 0 || hd == 0 || ws == 0 || hs == 0) return TRUE;
  unsigned ca = ftn.SourceConstantAlpha;
  if (ca == 0) return TRUE;
  bool perPixel = (ftn.AlphaFormat & AC_SRC_ALPHA) != 0;
  SourceView sv;
  MakeSource(dc, src, sv);
  std::vector<RECT> parts;
  VisibleParts(dc, RECT{xd, yd, xd + wd, yd + hd}, parts);
  bool unscaled = wd == ws && hd == hs;
  for (const RECT& p : parts)
    for (int yy = p.top; yy < p.bottom; ++yy) {
      // Unscaled copies offset directly. Scaled copies sample centres as StretchBlt does, which
      // stays inside the source rectangle because i < wd.
      int sy = unscaled ? ys + (yy - yd) : ys + static_cast<int>((2LL * (yy - yd) + 1) * hs / (2LL * hd));
      uint32_t* d = dc->bmp->Px(0, yy);
      for (int xx = p.left; xx < p.right; ++xx) {
        int sx = unscaled ? xs + (xx - xd) : xs + static_cast<int>((2LL * (xx - xd) + 1) * ws / (2LL * wd));
        uint32_t s = sv.At(sx, sy);
        // With per-pixel alpha and full constant alpha, opaque source pixels are copied and
        // all-zero pixels are skipped; every other case goes through the premultiplied blend.
        if (perPixel) {
          if (ca == 255) {
            unsigned sa = s >> 24;
            if (sa == 255) {
              d[xx] = s;
              continue;
            }
            if (s == 0) continue;
          }
          d[xx] = BlendPremul(d[xx], s, ca);
        } else {
          d[xx] = ca == 255 ? s : BlendConst(d[xx], s, ca);
        }
      }
    }
  return TRUE;
}

BOOL GradientFill(HDC hdc, PTRIVERTEX pVertex, ULONG nVertex, PVOID pMesh, ULONG nMesh, ULONG ulMode) {
  DC* dc = AsDC(hdc);
  // Only the horizontal and vertical rectangle modes are supported.
  if (!dc || !pVertex || !pMesh || (ulMode != GRADIENT_FILL_RECT_H && ulMode != GRADIENT_FILL_RECT_V)) return FALSE;
  const auto* mesh = static_cast<const GRADIENT_RECT*>(pMesh);
  std::vector<RECT> parts;
  for (ULONG m = 0; m < nMesh; ++m) {
    // A bad vertex index fails the call, but rectangles earlier in the mesh stay drawn.
    if (mesh[m].UpperLeft >= nVertex || mesh[m].LowerRight >= nVertex) return FALSE;
    const TRIVERTEX& a = pVertex[mesh[m].UpperLeft];
    const TRIVERTEX& b = pVertex[mesh[m].LowerRight];
    RECT r{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    // Colours run from the first vertex to the second along the chosen axis.
    bool vert = ulMode == GRADIENT_FILL_RECT_V;
    const TRIVERTEX& first = vert ? (a.y <= b.y ? a : b) : (a.x <= b.x ? a : b);
    // When both vertices share the coordinate, a is first and b is last.
    const TRIVERTEX& last = &first == &a ? b : a;
    int span = vert ? r.bottom - r.top : r.right - r.left;
    if (span <= 0) continue;
    // Uses the high byte of each 16-bit channel. The last pixel stops one step short of the end
    // colour. Example: red 0 to 0xFF00 over span 4 gives 0, 63, 127, 191.
    auto lerp = [span](COLOR16 c0, COLOR16 c1, int i) -> uint32_t {
      long long v0 = c0 >> 8, v1 = c1 >> 8;
      return static_cast<uint32_t>(v0 + (v1 - v0) * i / span);
    };
    VisibleParts(dc, r, parts);
    for (const RECT& p : parts)
      for (int yy = p.top; yy < p.bottom; ++yy) {
        uint32_t* d = dc->bmp->Px(0, yy);
        for (int xx = p.left; xx < p.right; ++xx) {
          int i = vert ? yy - r.top : xx - r.left;
          d[xx] = lerp(first.Blue, last.Blue, i) | (lerp(first.Green, last.Green, i) << 8) |
                  (lerp(first.Red, last.Red, i) << 16) | (lerp(first.Alpha, last.Alpha, i) << 24);
        }
      }
  }
  return TRUE;
}

// Drawing here writes straight into the bitmap, so there is nothing to flush.
BOOL GdiFlush() { return TRUE; }
