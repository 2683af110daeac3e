// Rectangle arithmetic of the framework (half-open rectangles: right and
// bottom are outside).
#pragma once

#include <algorithm>

#include "win/wintypes.h"

namespace zevirure {

inline bool RcIsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
inline bool RcContains(const RECT& r, POINT pt) {
  return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom;
}
// The intersection; an empty result is (0, 0, 0, 0).
inline RECT RcIntersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (RcIsEmpty(r)) r = RECT{0, 0, 0, 0};
  return r;
}
// The bounding rectangle; an empty side is ignored.
inline RECT RcUnion(const RECT& a, const RECT& b) {
  if (RcIsEmpty(a)) return RcIsEmpty(b) ? RECT{0, 0, 0, 0} : b;
  if (RcIsEmpty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}
inline void RcOffset(RECT* r, int dx, int dy) {
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
}
inline bool RcEqual(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace zevirure
