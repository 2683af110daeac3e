// Handle registry, stock objects, DCs, bitmaps, brushes, pens and selection.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unordered_set>

#include "GdiObjects.h"
#include "win/kernel.h"

namespace p2wgdi {
namespace {

// The mutex and the live set are function-local statics, built on first use, so Register works
// even when called during static initialisation. The set is allocated and never freed, so it
// outlives static destruction.
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
std::unordered_set<const void*>& Live() {
  static auto* s = new std::unordered_set<const void*>();
  return *s;
}

// Zero means not set, and DisplayDpi then falls back to 96.
int g_displayDpi = 0;
// Screen DCs report this size through GetDeviceCaps until P2WSetScreenSize replaces it.
int g_screenW = 1280;
int g_screenH = 800;

}  // namespace

Bitmap::~Bitmap() {
  if (ownsBits) std::free(bits);
}

void Register(Object* o) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Live().insert(o);
}

void Unregister(Object* o) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Live().erase(o);
}

// A handle is cast back to an object only if Register recorded its address and Unregister has not
// removed it. Any other value yields null before it is read.
static Object* LookupAny(const void* h) {
  if (!h) return nullptr;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  if (!Live().count(h)) return nullptr;
  return static_cast<Object*>(const_cast<void*>(h));
}

Object* Lookup(const void* h, Kind k) {
  Object* o = LookupAny(h);
  return o && o->kind == k ? o : nullptr;
}

// Each side is limited to 32768, which keeps the stride (w*4, at most 131072) within int. calloc
// zeroes the pixels, so a new bitmap is black with alpha 0. The bitmap is registered before it is
// returned.
Bitmap* NewBitmap(int w, int h, bool topDown) {
  if (w <= 0 || h <= 0 || w > 32768 || h > 32768) return nullptr;
  size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  BYTE* bits = static_cast<BYTE*>(std::calloc(bytes, 1));
  if (!bits) return nullptr;
  auto* b = new Bitmap();
  b->width = w;
  b->height = h;
  b->topDown = topDown;
  b->bits = bits;
  b->stride = w * 4;
  Register(b);
  return b;
}

// A shared 1x1 placeholder that each new DC selects, so dc->bmp is set from creation. It is marked
// stock so DeleteObject leaves it alone, and bitCount 1 makes GetObjectW report it as monochrome.
Bitmap* StockBitmap() {
  static Bitmap* b = [] {
    Bitmap* s = NewBitmap(1, 1, true);
    s->stock = true;
    s->bitCount = 1;
    return s;
  }();
  return b;
}

static Brush* MakeStockBrush(COLORREF c, bool null, bool dc = false) {
  auto* b = new Brush();
  b->stock = true;
  b->color = c;
  b->null = null;
  b->dcBrush = dc;
  Register(b);
  return b;
}

static Pen* MakeStockPen(COLORREF c, int style, bool dc = false) {
  auto* p = new Pen();
  p->stock = true;
  p->color = c;
  p->style = style;
  p->dcPen = dc;
  Register(p);
  return p;
}

// A negative lfHeight of -12 is taken by Impl as an em size of 12 pixels.
Font* StockFont() {
  static Font* f = [] {
    auto* s = new Font();
    s->stock = true;
    s->lf.lfHeight = -12;
    s->lf.lfWeight = FW_NORMAL;
    s->lf.lfCharSet = DEFAULT_CHARSET;
    std::wcscpy(s->lf.lfFaceName, L"微软雅黑");
    Register(s);
    return s;
  }();
  return f;
}

// Rectangles are half-open. The result is false when the overlap is empty, and out may then hold
// an inverted rectangle, so callers use it only on true.
bool IntersectR(const RECT& a, const RECT& b, RECT& out) {
  out.left = a.left > b.left ? a.left : b.left;
  out.top = a.top > b.top ? a.top : b.top;
  out.right = a.right < b.right ? a.right : b.right;
  out.bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
  return out.left < out.right && out.top < out.bottom;
}

// Splits a minus b into up to four non-overlapping pieces: full-width bands above and below the
// overlap, then side pieces limited to the overlap's rows. For example, a={0,0,10,10} minus
// b={3,3,6,6} gives {0,0,10,3}, {0,6,10,10}, {0,3,3,6} and {6,3,10,6}.
void SubtractR(const RECT& a, const RECT& b, std::vector<RECT>& out) {
  RECT i;
  if (!IntersectR(a, b, i)) {
    out.push_back(a);
    return;
  }
  if (a.top < i.top) out.push_back(RECT{a.left, a.top, a.right, i.top});
  if (i.bottom < a.bottom) out.push_back(RECT{a.left, i.bottom, a.right, a.bottom});
  if (a.left < i.left) out.push_back(RECT{a.left, i.top, i.left, i.bottom});
  if (i.right < a.right) out.push_back(RECT{i.right, i.top, a.right, i.bottom});
}

// Output is in surface coordinates. Because clip rectangles do not overlap, the pieces do not
// overlap either, so painting every piece touches each pixel once. Without a bitmap the result is
// empty.
void VisibleParts(const DC* dc, const RECT& r, std::vector<RECT>& out) {
  out.clear();
  if (!dc->bmp) return;
  RECT surf{0, 0, dc->bmp->width, dc->bmp->height};
  RECT base;
  if (!IntersectR(r, surf, base)) return;
  if (!dc->hasClip) {
    out.push_back(base);
    return;
  }
  for (const RECT& c : dc->clip) {
    RECT p;
    if (IntersectR(base, c, p)) out.push_back(p);
  }
}

// Applies the same rule as VisibleParts to a single pixel: inside the surface and, if a clip is
// set, inside one of its rectangles.
bool PointVisible(const DC* dc, int x, int y) {
  if (!dc->bmp || x < 0 || y < 0 || x >= dc->bmp->width || y >= dc->bmp->height) return false;
  if (!dc->hasClip) return true;
  for (const RECT& c : dc->clip)
    if (x >= c.left && x < c.right && y >= c.top && y < c.bottom) return true;
  return false;
}

// Each visible piece is filled row by row with the colour converted by Bgr, so written pixels get
// alpha 0.
void FillSolid(DC* dc, const RECT& r, COLORREF c) {
  std::vector<RECT> parts;
  VisibleParts(dc, r, parts);
  uint32_t px = Bgr(c);
  for (const RECT& p : parts)
    for (int y = p.top; y < p.bottom; ++y) {
      uint32_t* row = dc->bmp->Px(p.left, y);
      for (int x = 0; x < p.right - p.left; ++x) row[x] = px;
    }
}

// The table is built on the first call. GetStockObject passes the Win32 brush constants
// WHITE_BRUSH (0) through NULL_BRUSH (5) straight through as indices, so the order here must match
// them; index 6 is the DC brush.
static Brush* StockBrushes(int i) {
  static Brush* tab[] = {MakeStockBrush(0xFFFFFF, false),      MakeStockBrush(0xC0C0C0, false),
                         MakeStockBrush(0x808080, false),      MakeStockBrush(0x404040, false),
                         MakeStockBrush(0x000000, false),      MakeStockBrush(0, true),
                         MakeStockBrush(0xFFFFFF, false, true)};
  return tab[i];
}

// Index order is white pen, black pen, null pen, then DC pen, matching the fixed indices used by
// GetStockObject and NewDC.
static Pen* StockPens(int i) {
  static Pen* tab[] = {MakeStockPen(0xFFFFFF, PS_SOLID), MakeStockPen(0, PS_SOLID), MakeStockPen(0, PS_NULL),
                       MakeStockPen(0, PS_SOLID, true)};
  return tab[i];
}

// The P2W_DPI environment variable overrides the DPI when it parses to 72..480. For example, "144"
// yields 144, while "600" or a non-number is ignored and the set value, or 96, is used.
int DisplayDpi() {
  if (const char* e = std::getenv("P2W_DPI")) {
    int v = std::atoi(e);
    if (v >= 72 && v <= 480) return v;
  }
  return g_displayDpi > 0 ? g_displayDpi : 96;
}

// Stores a colour (without its high byte) in one of the DC's colour fields and
// returns the previous one; CLR_INVALID for a bad DC.
static COLORREF SwapColor(HDC hdc, COLORREF DC::*field, COLORREF color) {
  DC* dc = AsDC(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->*field;
  dc->*field = color & 0xFFFFFF;
  return old;
}

static COLORREF ColorOf(HDC hdc, COLORREF DC::*field) {
  DC* dc = AsDC(hdc);
  return dc ? dc->*field : CLR_INVALID;
}

// A new DC starts with the placeholder bitmap, the white brush, the black pen and the stock font.
// Each selection count is raised so that the decrements in SelectObject and DeleteDC stay
// balanced.
static DC* NewDC() {
  P2WRegisterGdiExports();
  auto* dc = new DC();
  dc->bmp = StockBitmap();
  dc->bmp->selectedCount++;
  dc->brush = StockBrushes(0);
  dc->pen = StockPens(1);
  dc->font = StockFont();
  dc->brush->selectedCount++;
  dc->pen->selectedCount++;
  dc->font->selectedCount++;
  Register(dc);
  return dc;
}

}  // namespace p2wgdi

using namespace p2wgdi;

// A value of zero or below makes DisplayDpi fall back to 96.
void P2WSetDisplayDpi(int dpi) { g_displayDpi = dpi; }
void P2WSetScreenSize(int width, int height) {
  if (width > 0 && height > 0) {
    g_screenW = width;
    g_screenH = height;
  }
}

HDC CreateCompatibleDC(HDC) { return reinterpret_cast<HDC>(NewDC()); }

// A null driver or "DISPLAY", in any case, gives a screen DC. Being a screen DC changes only what
// HORZRES and VERTRES report; its surface is still the 1x1 placeholder.
HDC CreateDCW(LPCWSTR pwszDriver, LPCWSTR, LPCWSTR, const void*) {
  if (pwszDriver && wcscasecmp(pwszDriver, L"DISPLAY") != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DC* dc = NewDC();
  dc->screen = true;
  return reinterpret_cast<HDC>(dc);
}

// Wraps caller memory as a top-down surface without copying it. The stride must cover width*4
// bytes, and the memory is not freed here because ownsBits is false. A selection count of 1 makes
// DeleteObject refuse the surface while the DC holds it, and the placeholder's count is dropped
// because this surface replaces it.
HDC P2WCreateDCForBits(void* bits, int width, int height, int stride) {
  if (!bits || width <= 0 || height <= 0 || stride < width * 4) return nullptr;
  DC* dc = NewDC();
  auto* b = new Bitmap();
  b->width = width;
  b->height = height;
  b->bits = static_cast<BYTE*>(bits);
  b->ownsBits = false;
  b->stride = stride;
  b->selectedCount = 1;
  Register(b);
  dc->bmp->selectedCount--;
  dc->bmp = b;
  dc->ownedSurface = b;
  return reinterpret_cast<HDC>(dc);
}

// Releases the counts of all four current selections. Only the surface created by
// P2WCreateDCForBits is destroyed, not its caller-supplied memory, and other selected objects stay
// alive.
BOOL DeleteDC(HDC hdc) {
  DC* dc = AsDC(hdc);
  if (!dc) return FALSE;
  for (Object* o : std::initializer_list<Object*>{dc->bmp, dc->brush, dc->pen, dc->font})
    if (o) o->selectedCount--;
  if (dc->ownedSurface) {
    Unregister(dc->ownedSurface);
    delete dc->ownedSurface;
  }
  Unregister(dc);
  delete dc;
  return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
  DC* dc = AsDC(hdc);
  if (!dc) return 0;
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
      return DisplayDpi();
    case BITSPIXEL:
      return 32;
    case PLANES:
      return 1;
    case HORZRES:
      // A screen DC reports the configured screen size; any other DC reports the size of its
      // selected bitmap.
      return dc->screen ? g_screenW : (dc->bmp ? dc->bmp->width : 0);
    case VERTRES:
      return dc->screen ? g_screenH : (dc->bmp ? dc->bmp->height : 0);
    default:
      return 0;
  }
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  DC* dc = AsDC(hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_BITMAP:
      return dc->bmp;
    case OBJ_BRUSH:
      return dc->brush;
    case OBJ_PEN:
      return dc->pen;
    case OBJ_FONT:
      return dc->font;
    default:
      return nullptr;
  }
}

HBITMAP P2WGetDCBitmap(HDC hdc) {
  DC* dc = AsDC(hdc);
  return dc ? reinterpret_cast<HBITMAP>(dc->bmp) : nullptr;
}

// ppTopRow is the visual top row, and pRowStep is negative for a bottom-up bitmap. For a 4-row
// bottom-up bitmap with stride 40, the top row starts at byte 120 and the step is -40, so row k is
// at 120-40k.
BOOL P2WGetBitmapPixels(HBITMAP hbm, BYTE** ppTopRow, int* pRowStep, int* pWidth, int* pHeight) {
  Bitmap* b = AsBitmap(hbm);
  if (!b) return FALSE;
  if (ppTopRow) *ppTopRow = b->Row(0);
  if (pRowStep) *pRowStep = b->topDown ? b->stride : -b->stride;
  if (pWidth) *pWidth = b->width;
  if (pHeight) *pHeight = b->height;
  return TRUE;
}

// *ppvBits is cleared first so every failure leaves it null. Only 32-bit BI_RGB is accepted, a
// negative biHeight means top-down as in Win32, and the returned bits point straight into the
// bitmap's storage.
HBITMAP CreateDIBSection(HDC, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE, DWORD) {
  if (ppvBits) *ppvBits = nullptr;
  if (!pbmi || usage != DIB_RGB_COLORS) return nullptr;
  const BITMAPINFOHEADER& h = pbmi->bmiHeader;
  if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  Bitmap* b = NewBitmap(h.biWidth, height, h.biHeight < 0);
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->dibSection = true;
  if (ppvBits) *ppvBits = b->bits;
  return reinterpret_cast<HBITMAP>(b);
}

HBITMAP CreateCompatibleBitmap(HDC, int cx, int cy) { return reinterpret_cast<HBITMAP>(NewBitmap(cx, cy, true)); }

HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) {
  if (nPlanes != 1 || (nBitCount != 1 && nBitCount != 32)) return nullptr;
  Bitmap* b = NewBitmap(nWidth, nHeight, true);
  if (!b) return nullptr;
  b->bitCount = static_cast<int>(nBitCount);
  if (lpBits) {
    if (nBitCount == 32) {
      // Source rows are assumed to be packed width*4 bytes apart and are copied into the top-down
      // storage unchanged.
      std::memcpy(b->bits, lpBits, static_cast<size_t>(nWidth) * nHeight * 4);
    } else {
      const BYTE* src = static_cast<const BYTE*>(lpBits);
      // 1-bit rows are padded to 16-bit boundaries, so a width of 20 gives ((20+15)/16)*2 = 4
      // bytes per row. Bit 7 of each byte is the leftmost pixel, set bits become white and clear
      // bits become black, all with alpha 0.
      int rowBytes = ((nWidth + 15) / 16) * 2;
      for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x) {
          bool on = src[y * rowBytes + x / 8] & (0x80 >> (x % 8));
          *b->Px(x, y) = on ? 0x00FFFFFFu : 0u;
        }
    }
  }
  return reinterpret_cast<HBITMAP>(b);
}

// With pv null, returns the size the caller needs. A DIBSECTION is filled only for DIB sections
// whose buffer is large enough; otherwise a BITMAP is filled, and bmBits is set only for DIB
// sections.
int GetObjectW(HGDIOBJ h, int c, LPVOID pv) {
  Object* o = LookupAny(h);
  if (!o) return 0;
  if (o->kind == Kind::Bitmap) {
    auto* b = static_cast<Bitmap*>(o);
    if (!pv) return b->dibSection ? sizeof(DIBSECTION) : sizeof(BITMAP);
    if (c < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP bm{};
    bm.bmWidth = b->width;
    bm.bmHeight = b->height;
    bm.bmWidthBytes = b->stride;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = static_cast<WORD>(b->bitCount == 1 ? 1 : 32);
    bm.bmBits = b->dibSection ? b->bits : nullptr;
    if (b->dibSection && c >= static_cast<int>(sizeof(DIBSECTION))) {
      DIBSECTION ds{};
      ds.dsBm = bm;
      ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
      ds.dsBmih.biWidth = b->width;
      ds.dsBmih.biHeight = b->topDown ? -b->height : b->height;
      ds.dsBmih.biPlanes = 1;
      ds.dsBmih.biBitCount = 32;
      ds.dsBmih.biSizeImage = static_cast<DWORD>(b->stride * b->height);
      std::memcpy(pv, &ds, sizeof ds);
      return sizeof(DIBSECTION);
    }
    std::memcpy(pv, &bm, sizeof bm);
    return sizeof(BITMAP);
  }
  if (o->kind == Kind::Font) {
    if (!pv) return sizeof(LOGFONTW);
    if (c < static_cast<int>(sizeof(LOGFONTW))) return 0;
    std::memcpy(pv, &static_cast<Font*>(o)->lf, sizeof(LOGFONTW));
    return sizeof(LOGFONTW);
  }
  return 0;
}

int GetDIBits(HDC, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, BITMAPINFO* pbmi, UINT) {
  Bitmap* b = AsBitmap(hbm);
  if (!b || !pbmi) return 0;
  BITMAPINFOHEADER& h = pbmi->bmiHeader;
  // Without a buffer, only the header is filled with size and orientation, and the call returns 1.
  if (!lpvBits) {
    h.biWidth = b->width;
    h.biHeight = b->topDown ? -b->height : b->height;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(b->width * b->height * 4);
    return 1;
  }
  // The buffer must use this bitmap's width and 32 bits per pixel; there is no format conversion.
  if (h.biBitCount != 32 || h.biWidth != b->width) return 0;
  bool wantTopDown = h.biHeight < 0;
  int lines = 0;
  for (UINT i = 0; i < cLines; ++i) {
    // Scan line numbers count from the bottom as in Win32.
    int scan = static_cast<int>(start + i);
    if (scan >= b->height) break;
    // Scan 0 is the bottom row, at y = height-1.
    int y = b->height - 1 - scan;
    int destIndex = static_cast<int>(i);
    // For a top-down request the rows are placed in reverse. With cLines 3, the first scan read
    // (the lowest row) lands in buffer row 2.
    BYTE* dst =
        static_cast<BYTE*>(lpvBits) +
        static_cast<size_t>(wantTopDown ? (static_cast<int>(cLines) - 1 - destIndex) : destIndex) * b->width * 4;
    std::memcpy(dst, b->Row(y), static_cast<size_t>(b->width) * 4);
    ++lines;
  }
  return lines;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  DC* dc = AsDC(hdc);
  Object* o = LookupAny(h);
  if (!dc || !o) return nullptr;
  switch (o->kind) {
    case Kind::Bitmap: {
      // A DC built over caller memory keeps that surface, so selecting another bitmap into it
      // fails.
      if (dc->ownedSurface) return nullptr;
      auto* b = static_cast<Bitmap*>(o);
      Bitmap* old = dc->bmp;
      // The old selection's count is lowered and the new one's raised, so DeleteObject can check
      // selectedCount > 0.
      old->selectedCount--;
      b->selectedCount++;
      dc->bmp = b;
      return old;
    }
    case Kind::Brush: {
      Brush* old = dc->brush;
      old->selectedCount--;
      dc->brush = static_cast<Brush*>(o);
      dc->brush->selectedCount++;
      return old;
    }
    case Kind::Pen: {
      Pen* old = dc->pen;
      old->selectedCount--;
      dc->pen = static_cast<Pen*>(o);
      dc->pen->selectedCount++;
      return old;
    }
    case Kind::Font: {
      Font* old = dc->font;
      old->selectedCount--;
      dc->font = static_cast<Font*>(o);
      dc->font->selectedCount++;
      return old;
    }
    case Kind::Region: {
      // A region is not held by the DC. Its rectangles are copied into the clip, and the region
      // kind is returned as a pointer-sized value.
      int r = SelectClipRgn(hdc, static_cast<HRGN>(h));
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(r));
    }
    default:
      return nullptr;
  }
}

BOOL DeleteObject(HGDIOBJ ho) {
  Object* o = LookupAny(ho);
  // DCs and icons are removed only through DeleteDC and DestroyIcon. Stock objects report success
  // but persist.
  if (!o || o->kind == Kind::DC || o->kind == Kind::Icon) return FALSE;
  if (o->stock) return TRUE;
  // As on the original platform, an object still selected into a DC is not
  // deleted: the call fails and the object stays valid.
  if (o->selectedCount > 0) return FALSE;
  Unregister(o);
  delete o;
  return TRUE;
}

HGDIOBJ GetStockObject(int i) {
  switch (i) {
    case WHITE_BRUSH:
    case LTGRAY_BRUSH:
    case GRAY_BRUSH:
    case DKGRAY_BRUSH:
    case BLACK_BRUSH:
    case NULL_BRUSH:
      return StockBrushes(i);
    case DC_BRUSH:
      return StockBrushes(6);
    case WHITE_PEN:
      return StockPens(0);
    case BLACK_PEN:
      return StockPens(1);
    case NULL_PEN:
      return StockPens(2);
    case DC_PEN:
      return StockPens(3);
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT:
      return StockFont();
    default:
      return nullptr;
  }
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto* b = new Brush();
  // The high byte is dropped, so only the RGB part is stored.
  b->color = color & 0xFFFFFF;
  Register(b);
  return reinterpret_cast<HBRUSH>(b);
}

HPEN CreatePen(int iStyle, int cWidth, COLORREF color) {
  auto* p = new Pen();
  p->style = iStyle;
  // Widths below 1 are stored as 1. The style is stored as given.
  p->width = cWidth < 1 ? 1 : cWidth;
  p->color = color & 0xFFFFFF;
  Register(p);
  return reinterpret_cast<HPEN>(p);
}

int SetBkMode(HDC hdc, int mode) {
  DC* dc = AsDC(hdc);
  // Only TRANSPARENT and OPAQUE are accepted. The result is 0 on failure, otherwise the previous
  // mode.
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int old = dc->bkMode;
  dc->bkMode = mode;
  return old;
}
int GetBkMode(HDC hdc) {
  DC* dc = AsDC(hdc);
  return dc ? dc->bkMode : 0;
}
COLORREF SetBkColor(HDC hdc, COLORREF color) { return SwapColor(hdc, &DC::bkColor, color); }
COLORREF GetBkColor(HDC hdc) { return ColorOf(hdc, &DC::bkColor); }
COLORREF SetTextColor(HDC hdc, COLORREF color) { return SwapColor(hdc, &DC::textColor, color); }
COLORREF GetTextColor(HDC hdc) { return ColorOf(hdc, &DC::textColor); }
COLORREF SetDCBrushColor(HDC hdc, COLORREF color) { return SwapColor(hdc, &DC::dcBrushColor, color); }
COLORREF SetDCPenColor(HDC hdc, COLORREF color) { return SwapColor(hdc, &DC::dcPenColor, color); }
