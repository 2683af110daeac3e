// Internal object model of the drawing layer. Handles are pointers to these
// objects; every handle coming in is checked against the live set.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "win/gdi.h"

namespace p2wgdi {

enum class Kind { Bitmap = 1, Brush, Pen, Font, Region, DC, Icon };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;
  std::atomic<int> selectedCount{0};  // DCs this object is selected into; it cannot be deleted meanwhile
};

struct Bitmap : Object {
  Bitmap() : Object(Kind::Bitmap) {}
  ~Bitmap() override;
  int width = 0;
  int height = 0;
  bool topDown = true;
  bool dibSection = false;
  int bitCount = 32;     // as created; storage is always 32-bit
  BYTE* bits = nullptr;  // width * height * 4, rows in memory order
  bool ownsBits = true;
  int stride = 0;
  BYTE* Row(int y) const { return bits + static_cast<ptrdiff_t>(topDown ? y : height - 1 - y) * stride; }
  uint32_t* Px(int x, int y) const { return reinterpret_cast<uint32_t*>(Row(y)) + x; }
};

struct Brush : Object {
  Brush() : Object(Kind::Brush) {}
  bool null = false;
  bool dcBrush = false;
  COLORREF color = 0;
};

struct Pen : Object {
  Pen() : Object(Kind::Pen) {}
  int style = PS_SOLID;
  int width = 1;
  bool dcPen = false;
  COLORREF color = 0;
};

struct FontImpl;  // text engine data (Text.cpp)
struct Font : Object {
  Font() : Object(Kind::Font) {}
  ~Font() override;
  LOGFONTW lf{};
  FontImpl* impl = nullptr;  // created on first use
};

struct Region : Object {
  Region() : Object(Kind::Region) {}
  std::vector<RECT> rects;  // non-overlapping, non-empty
};

struct DC : Object {
  DC() : Object(Kind::DC) {}
  Bitmap* bmp = nullptr;
  Brush* brush = nullptr;
  Pen* pen = nullptr;
  Font* font = nullptr;
  COLORREF textColor = 0;
  COLORREF bkColor = 0xFFFFFF;
  COLORREF dcBrushColor = 0xFFFFFF;
  COLORREF dcPenColor = 0;
  int bkMode = OPAQUE;
  bool hasClip = false;
  std::vector<RECT> clip;
  bool screen = false;
  Bitmap* ownedSurface = nullptr;  // P2WCreateDCForBits / screen DC
  POINT cur{0, 0};
};

struct Icon : Object {
  Icon() : Object(Kind::Icon) {}
  ~Icon() override;
  BOOL fIcon = TRUE;
  DWORD xHot = 0, yHot = 0;
  Bitmap* mask = nullptr;
  Bitmap* color = nullptr;
};

// Live-handle registry.
void Register(Object* o);
void Unregister(Object* o);
Object* Lookup(const void* h, Kind k);
template <class T>
T* As(const void* h, Kind k) {
  return static_cast<T*>(Lookup(h, k));
}
inline DC* AsDC(HDC h) { return As<DC>(h, Kind::DC); }
inline Bitmap* AsBitmap(HBITMAP h) { return As<Bitmap>(h, Kind::Bitmap); }

Bitmap* NewBitmap(int w, int h, bool topDown);
Bitmap* StockBitmap();
Font* StockFont();

// Visible rectangles of `r` on the DC: clipped to the surface and the clip region.
void VisibleParts(const DC* dc, const RECT& r, std::vector<RECT>& out);
bool PointVisible(const DC* dc, int x, int y);

bool IntersectR(const RECT& a, const RECT& b, RECT& out);
void SubtractR(const RECT& a, const RECT& b, std::vector<RECT>& out);

inline uint32_t Bgr(COLORREF c) {  // COLORREF (0x00BBGGRR) to a B G R x pixel with alpha 0
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// Writes colour with coverage (0..255) into a pixel, clearing its alpha byte.
inline void PaintCoverage(uint32_t* p, uint32_t rgb, unsigned cov) {
  if (cov >= 255) {
    *p = rgb;
    return;
  }
  uint32_t d = *p;
  unsigned inv = 255 - cov;
  unsigned b = ((rgb & 0xFF) * cov + (d & 0xFF) * inv + 127) / 255;
  unsigned g = (((rgb >> 8) & 0xFF) * cov + ((d >> 8) & 0xFF) * inv + 127) / 255;
  unsigned r = (((rgb >> 16) & 0xFF) * cov + ((d >> 16) & 0xFF) * inv + 127) / 255;
  *p = b | (g << 8) | (r << 16);
}

void FillSolid(DC* dc, const RECT& r, COLORREF c);

std::mutex& TextMutex();

}  // namespace p2wgdi
