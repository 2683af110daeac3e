// Regions as lists of non-overlapping rectangles, and DC clipping.
#include <algorithm>

#include "GdiObjects.h"

using namespace p2wgdi;

namespace {

using Rects = std::vector<RECT>;

// Subtracts each rectangle of b from all current pieces in turn. Pieces stay non-overlapping
// because SubtractR's pieces do not overlap, but the result is never merged, so it may stay
// fragmented.
Rects Subtract(const Rects& a, const Rects& b) {
  Rects cur = a;
  for (const RECT& s : b) {
    Rects next;
    for (const RECT& r : cur) SubtractR(r, s, next);
    cur.swap(next);
  }
  return cur;
}

// Takes every pairwise intersection. When both inputs are non-overlapping, so is the output.
Rects Intersect(const Rects& a, const Rects& b) {
  Rects out;
  for (const RECT& x : a)
    for (const RECT& y : b) {
      RECT i;
      if (IntersectR(x, y, i)) out.push_back(i);
    }
  return out;
}

// OR keeps a and adds only the parts of b outside a, so the list stays non-overlapping. XOR joins
// both one-way differences. An unknown mode returns a unchanged.
Rects Combine(const Rects& a, const Rects& b, int mode) {
  switch (mode) {
    case RGN_AND:
      return Intersect(a, b);
    case RGN_OR: {
      Rects out = a;
      Rects extra = Subtract(b, a);
      out.insert(out.end(), extra.begin(), extra.end());
      return out;
    }
    case RGN_XOR: {
      Rects out = Subtract(a, b);
      Rects extra = Subtract(b, a);
      out.insert(out.end(), extra.begin(), extra.end());
      return out;
    }
    case RGN_DIFF:
      return Subtract(a, b);
    default:
      return a;
  }
}

// The kind is decided by count alone, so two rectangles that together form one rectangle still
// count as COMPLEXREGION.
int KindOf(const Rects& r) { return r.empty() ? NULLREGION : r.size() == 1 ? SIMPLEREGION : COMPLEXREGION; }

// Returns the bounding box of all rectangles, or an all-zero rectangle for an empty list.
RECT Box(const Rects& rs) {
  if (rs.empty()) return RECT{0, 0, 0, 0};
  RECT b = rs[0];
  for (const RECT& r : rs) {
    b.left = std::min(b.left, r.left);
    b.top = std::min(b.top, r.top);
    b.right = std::max(b.right, r.right);
    b.bottom = std::max(b.bottom, r.bottom);
  }
  return b;
}

Region* AsRgn(HRGN h) { return As<Region>(h, Kind::Region); }

// The whole surface as a one-rectangle list. It is the starting clip when the DC has none.
Rects SurfaceRects(const DC* dc) {
  if (!dc->bmp) return {};
  return Rects{RECT{0, 0, dc->bmp->width, dc->bmp->height}};
}

}  // namespace

// Corners are put in order, so (10,10,0,0) gives {0,0,10,10}. An empty rectangle still gives a
// registered region, with no rectangles.
HRGN CreateRectRgn(int x1, int y1, int x2, int y2) {
  auto* r = new Region();
  RECT rc{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
  if (rc.left < rc.right && rc.top < rc.bottom) r->rects.push_back(rc);
  Register(r);
  return reinterpret_cast<HRGN>(r);
}

HRGN CreateRectRgnIndirect(const RECT* lprect) {
  if (!lprect) return nullptr;
  return CreateRectRgn(lprect->left, lprect->top, lprect->right, lprect->bottom);
}

BOOL SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom) {
  Region* r = AsRgn(hrgn);
  if (!r) return FALSE;
  r->rects.clear();
  RECT rc{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  if (rc.left < rc.right && rc.top < rc.bottom) r->rects.push_back(rc);
  return TRUE;
}

// RGN_COPY ignores the second source; the other modes need a valid second source and a mode from
// RGN_AND to RGN_DIFF. The destination may be one of the sources because Combine builds a new list
// before it is assigned.
int CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode) {
  Region* d = AsRgn(hrgnDst);
  Region* a = AsRgn(hrgnSrc1);
  if (!d || !a) return ERROR;
  if (iMode == RGN_COPY) {
    d->rects = a->rects;
    return KindOf(d->rects);
  }
  Region* b = AsRgn(hrgnSrc2);
  if (!b || iMode < RGN_AND || iMode > RGN_DIFF) return ERROR;
  d->rects = Combine(a->rects, b->rects, iMode);
  return KindOf(d->rects);
}

int GetRgnBox(HRGN hrgn, LPRECT lprc) {
  Region* r = AsRgn(hrgn);
  if (!r || !lprc) return ERROR;
  *lprc = Box(r->rects);
  return KindOf(r->rects);
}

int OffsetRgn(HRGN hrgn, int x, int y) {
  Region* r = AsRgn(hrgn);
  if (!r) return ERROR;
  for (RECT& rc : r->rects) {
    rc.left += x;
    rc.right += x;
    rc.top += y;
    rc.bottom += y;
  }
  return KindOf(r->rects);
}

BOOL PtInRegion(HRGN hrgn, int x, int y) {
  Region* r = AsRgn(hrgn);
  if (!r) return FALSE;
  for (const RECT& rc : r->rects)
    if (x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom) return TRUE;
  return FALSE;
}

BOOL EqualRgn(HRGN hrgn1, HRGN hrgn2) {
  Region* a = AsRgn(hrgn1);
  Region* b = AsRgn(hrgn2);
  if (!a || !b) return FALSE;
  // Two regions are equal when neither leaves anything after the other is subtracted, so the same
  // pixels split into different rectangles still compare equal.
  return Subtract(a->rects, b->rects).empty() && Subtract(b->rects, a->rects).empty();
}

// Returns -1 for a bad handle, 0 when the DC has no clip, and 1 after copying the clip as stored,
// without limiting it to the surface.
int GetClipRgn(HDC hdc, HRGN hrgn) {
  DC* dc = AsDC(hdc);
  Region* r = AsRgn(hrgn);
  if (!dc || !r) return -1;
  if (!dc->hasClip) return 0;
  r->rects = dc->clip;
  return 1;
}

int ExtSelectClipRgn(HDC hdc, HRGN hrgn, int mode) {
  DC* dc = AsDC(hdc);
  if (!dc) return ERROR;
  // A null region clears the clip, but only with RGN_COPY.
  if (!hrgn) {
    if (mode != RGN_COPY) return ERROR;
    dc->hasClip = false;
    dc->clip.clear();
    return SIMPLEREGION;
  }
  Region* r = AsRgn(hrgn);
  if (!r) return ERROR;
  if (mode == RGN_COPY) {
    // Copying an empty region still sets hasClip with no rectangles, which leaves nothing visible.
    dc->clip = r->rects;
  } else {
    if (mode < RGN_AND || mode > RGN_DIFF) return ERROR;
    // Combining starts from the current clip, or from the whole surface if there is none. For
    // example, RGN_DIFF with {10,10,20,20} on a 100x100 surface leaves four pieces around the
    // hole.
    Rects cur = dc->hasClip ? dc->clip : SurfaceRects(dc);
    dc->clip = Combine(cur, r->rects, mode);
  }
  dc->hasClip = true;
  return KindOf(dc->clip);
}

BOOL P2WGetRegionRects(HRGN hrgn, std::vector<RECT>* pRects) {
  Region* r = AsRgn(hrgn);
  if (!r || !pRects) return FALSE;
  *pRects = r->rects;
  return TRUE;
}

int SelectClipRgn(HDC hdc, HRGN hrgn) { return ExtSelectClipRgn(hdc, hrgn, RGN_COPY); }

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  // The temporary region is deleted after use, because ExtSelectClipRgn copies its rectangles.
  HRGN r = CreateRectRgn(left, top, right, bottom);
  int k = ExtSelectClipRgn(hdc, r, RGN_AND);
  DeleteObject(r);
  return k;
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  HRGN r = CreateRectRgn(left, top, right, bottom);
  int k = ExtSelectClipRgn(hdc, r, RGN_DIFF);
  DeleteObject(r);
  return k;
}

int GetClipBox(HDC hdc, LPRECT lprect) {
  DC* dc = AsDC(hdc);
  if (!dc || !lprect) return ERROR;
  // Clip rectangles may reach past the surface, so they are intersected with it before the box is
  // taken.
  Rects vis = dc->hasClip ? Intersect(dc->clip, SurfaceRects(dc)) : SurfaceRects(dc);
  *lprect = Box(vis);
  return KindOf(vis);
}
