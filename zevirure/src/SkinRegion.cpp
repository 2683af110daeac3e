/*
 * Turns a top-down 32-bit pixel buffer into a GDI region of its opaque pixels, and tints such a
 * buffer channel by channel. Each row is split into runs of pixels whose alpha exceeds a
 * threshold. Consecutive rows with identical runs merge into one band, and each band adds one
 * rectangle per run.
 */
#include "zevirure/SkinRegion.h"

#include <vector>

namespace zevirure {
namespace {

struct Run {
  int left;
  int right;
  bool operator==(const Run& o) const { return left == o.left && right == o.right; }
};

// Pixels are 4 bytes wide, with alpha at offset 3. Each run is half-open, [left, right).
void RowRuns(const BYTE* row, int w, BYTE threshold, std::vector<Run>* runs) {
  runs->clear();
  int x = 0;
  while (x < w) {
    while (x < w && row[x * 4 + 3] <= threshold) ++x;
    if (x >= w) break;
    int start = x;
    while (x < w && row[x * 4 + 3] > threshold) ++x;
    runs->push_back(Run{start, x});
  }
}

// Adds the band's rectangles to the region.
bool AddBand(HRGN rgn, const std::vector<Run>& runs, int top, int bottom) {
  for (const Run& r : runs) {
    HRGN part = CreateRectRgn(r.left, top, r.right, bottom);
    if (!part) return false;
    CombineRgn(rgn, rgn, part, RGN_OR);
    DeleteObject(part);
  }
  return true;
}

// Clamps the factor to 0..255 and rounds the product. For example, v 200 with c 128 gives (25600 +
// 127) / 255 = 100.
BYTE Scale(BYTE v, int c) {
  if (c < 0) c = 0;
  if (c > 255) c = 255;
  return static_cast<BYTE>((v * c + 127) / 255);
}

}  // namespace

HRGN CreateRegionFromAlpha(const BYTE* pBits, int nWidth, int nHeight, BYTE bThreshold) {
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  if (!rgn || !pBits || nWidth <= 0 || nHeight <= 0) return rgn;
  std::vector<Run> band, row;
  int bandTop = 0;
  for (int y = 0; y < nHeight; ++y) {
    RowRuns(pBits + static_cast<size_t>(y) * nWidth * 4, nWidth, bThreshold, &row);
    // A row equal to the current band extends it; the band is written only when a different row
    // starts the next one. Ten identical rows give one rectangle per run, 10 pixels high.
    if (y > 0 && row == band) continue;
    if (y > 0 && !AddBand(rgn, band, bandTop, y)) {
      DeleteObject(rgn);
      return nullptr;
    }
    band.swap(row);
    bandTop = y;
  }
  if (!AddBand(rgn, band, bandTop, nHeight)) {
    DeleteObject(rgn);
    return nullptr;
  }
  return rgn;
}

void RecolorPixels(BYTE* pBits, int nWidth, int nHeight, int r, int g, int b) {
  if (!pBits || nWidth <= 0 || nHeight <= 0) return;
  size_t n = static_cast<size_t>(nWidth) * nHeight;
  for (size_t i = 0; i < n; ++i) {
    // Bytes are in B, G, R, A order, so the blue factor goes to byte 0. Alpha is left unchanged.
    BYTE* p = pBits + i * 4;
    p[0] = Scale(p[0], b);
    p[1] = Scale(p[1], g);
    p[2] = Scale(p[2], r);
  }
}

}  // namespace zevirure
