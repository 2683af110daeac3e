// Decoding through gdk-pixbuf, drawing through Cairo over our pixel memory.
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../gdi/GdiObjects.h"
#include "win/gdiplus.h"
#include "win/kernel.h"

namespace gdip {
namespace {

// Makes two conversion passes: the first returns the byte count including the terminator (because
// the length is -1), and the second fills the buffer. The resize then drops the trailing NUL. A
// failed conversion gives an empty string.
std::string PathToUtf8(LPCWSTR path) {
  int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path, -1, s.data(), n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n - 1));
  return s;
}

// Scales a color channel by alpha, rounded to nearest. For example, c=200 and a=128 give
// (25600+127)/255 = 100.
inline BYTE Mul(unsigned c, unsigned a) { return static_cast<BYTE>((c * a + 127) / 255); }

}  // namespace

// The calloc zero-fills the w*h*4 bytes, so every pixel starts as transparent black. If allocation
// fails, Bits() is null, which the callers check.
Picture::Picture(int w, int h)
    : m_nWidth(w), m_nHeight(h), m_pBits(static_cast<BYTE*>(std::calloc(static_cast<size_t>(w) * h, 4))) {}

Picture::~Picture() { std::free(m_pBits); }

std::unique_ptr<Picture> NewPicture(int w, int h) { return std::unique_ptr<Picture>(new Picture(w, h)); }

// Copies an 8-bit pixbuf with at least three channels into premultiplied BGRA. Empty sizes or
// other sample depths give null. The pixbuf stays owned by the caller.
static std::unique_ptr<Picture> FromPixbuf(GdkPixbuf* pb) {
  if (!pb) return nullptr;
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  int nch = gdk_pixbuf_get_n_channels(pb), rs = gdk_pixbuf_get_rowstride(pb);
  bool alpha = gdk_pixbuf_get_has_alpha(pb);
  if (w <= 0 || h <= 0 || gdk_pixbuf_get_bits_per_sample(pb) != 8 || nch < 3) return nullptr;
  auto pic = NewPicture(w, h);
  if (!pic->Bits()) return nullptr;
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  BYTE* out = const_cast<BYTE*>(pic->Bits());
  for (int y = 0; y < h; ++y) {
    // Source rows advance by the pixbuf's rowstride, which may include padding. Destination rows
    // are packed at w*4 bytes.
    const guchar* s = px + static_cast<ptrdiff_t>(y) * rs;
    BYTE* d = out + static_cast<ptrdiff_t>(y) * w * 4;
    for (int x = 0; x < w; ++x, s += nch, d += 4) {
      // Without an alpha channel each pixel is opaque. The R,G,B source order is written out as
      // B,G,R.
      unsigned a = alpha ? s[3] : 255;
      d[0] = Mul(s[2], a);
      d[1] = Mul(s[1], a);
      d[2] = Mul(s[0], a);
      d[3] = static_cast<BYTE>(a);
    }
  }
  return pic;
}

// Decode errors are discarded, so any unreadable file just yields null. The pixbuf reference is
// dropped after its pixels are copied.
std::unique_ptr<Picture> Picture::FromFile(LPCWSTR path) {
  if (!path || !*path) return nullptr;
  std::string p = PathToUtf8(path);
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(p.c_str(), &err);
  if (err) g_error_free(err);
  auto pic = FromPixbuf(pb);
  if (pb) g_object_unref(pb);
  return pic;
}

// The picture is built only if both write and close succeed. The write error is freed and reset so
// close can report its own error into the same variable.
std::unique_ptr<Picture> Picture::FromMemory(const void* data, size_t size) {
  if (!data || size == 0) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* err = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, static_cast<const guchar*>(data), size, &err);
  if (err) {
    g_error_free(err);
    err = nullptr;
  }
  bool closed = gdk_pixbuf_loader_close(loader, &err);
  if (err) g_error_free(err);
  std::unique_ptr<Picture> pic;
  // The pixbuf belongs to the loader, so only the loader is unreferenced below.
  if (ok && closed) pic = FromPixbuf(gdk_pixbuf_loader_get_pixbuf(loader));
  g_object_unref(loader);
  return pic;
}

// The stride must cover a full row; for example, width 10 needs a stride of at least 40.
// Premultiplied rows are copied as-is; otherwise each color is scaled by that pixel's alpha.
std::unique_ptr<Picture> Picture::FromBits(int width, int height, int stride, const BYTE* bgra, bool premultiplied) {
  if (!bgra || width <= 0 || height <= 0 || stride < width * 4) return nullptr;
  auto pic = NewPicture(width, height);
  if (!pic->Bits()) return nullptr;
  BYTE* out = const_cast<BYTE*>(pic->Bits());
  for (int y = 0; y < height; ++y) {
    const BYTE* s = bgra + static_cast<ptrdiff_t>(y) * stride;
    BYTE* d = out + static_cast<ptrdiff_t>(y) * width * 4;
    if (premultiplied) {
      std::memcpy(d, s, static_cast<size_t>(width) * 4);
      continue;
    }
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      d[0] = Mul(s[0], s[3]);
      d[1] = Mul(s[1], s[3]);
      d[2] = Mul(s[2], s[3]);
      d[3] = s[3];
    }
  }
  return pic;
}

// Builds an opaque copy of the icon's color bitmap. Pixels whose mask byte is nonzero keep the
// zero-filled transparent value. The mask is used only when its width matches and its height is at
// least the color height. Both bitmaps from GetIconInfo are deleted on every path, and an
// unreadable color bitmap gives null.
std::unique_ptr<Picture> Picture::FromIcon(HICON hIcon) {
  ICONINFO ii{};
  if (!GetIconInfo(hIcon, &ii)) return nullptr;
  std::unique_ptr<Picture> pic;
  BYTE *cTop = nullptr, *mTop = nullptr;
  int cStep = 0, mStep = 0, w = 0, h = 0, mw = 0, mh = 0;
  if (P2WGetBitmapPixels(ii.hbmColor, &cTop, &cStep, &w, &h)) {
    bool mask = P2WGetBitmapPixels(ii.hbmMask, &mTop, &mStep, &mw, &mh) && mw == w && mh >= h;
    pic = NewPicture(w, h);
    BYTE* out = const_cast<BYTE*>(pic->Bits());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const BYTE* s = cTop + static_cast<ptrdiff_t>(y) * cStep + x * 4;
        // Only the first byte of each 4-byte mask pixel is tested.
        bool hidden = mask && (mTop[static_cast<ptrdiff_t>(y) * mStep + x * 4] != 0);
        BYTE* d = out + (static_cast<ptrdiff_t>(y) * w + x) * 4;
        if (!hidden) {
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
          d[3] = 255;
        }
      }
  }
  if (ii.hbmColor) DeleteObject(ii.hbmColor);
  if (ii.hbmMask) DeleteObject(ii.hbmMask);
  return pic;
}

// The token is always 1 and Shutdown does nothing, so no state is kept between them.
BOOL Startup(ULONG_PTR* pToken) {
  if (!pToken) return FALSE;
  *pToken = 1;
  return TRUE;
}

void Shutdown(ULONG_PTR) {}

Painter::Painter(HDC hdc) : m_hDC(hdc) {}

namespace {

// Any mode other than Nearest or Bilinear maps to CAIRO_FILTER_GOOD.
cairo_filter_t FilterOf(Interpolation m) {
  switch (m) {
    case Interpolation::Nearest:
      return CAIRO_FILTER_NEAREST;
    case Interpolation::Bilinear:
      return CAIRO_FILTER_BILINEAR;
    default:
      return CAIRO_FILTER_GOOD;
  }
}

// Renders with `paint` into a scratch surface covering `box` (destination
// coordinates), then composites it source-over into the DC's visible parts.
template <class Fn>
BOOL PaintVia(HDC hdc, RECT box, Fn paint) {
  using namespace p2wgdi;
  DC* dc = AsDC(hdc);
  // Painting needs a DC backed by a bitmap. A box with no visible parts succeeds without drawing
  // anything.
  if (!dc || !dc->bmp) return FALSE;
  std::vector<RECT> parts;
  VisibleParts(dc, box, parts);
  if (parts.empty()) return TRUE;
  // The scratch surface spans the union of the visible parts. For example, parts (0,0,10,5) and
  // (20,0,30,5) give a 30x5 surface. The translate below maps destination coordinates onto it.
  RECT vb = parts[0];
  for (const RECT& p : parts) {
    vb.left = std::min(vb.left, p.left);
    vb.top = std::min(vb.top, p.top);
    vb.right = std::max(vb.right, p.right);
    vb.bottom = std::max(vb.bottom, p.bottom);
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, vb.right - vb.left, vb.bottom - vb.top);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return FALSE;
  }
  cairo_t* cr = cairo_create(s);
  cairo_translate(cr, -vb.left, -vb.top);
  paint(cr);
  cairo_destroy(cr);
  // The surface is flushed so that Cairo's drawing is complete before its raw pixels are read.
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (const RECT& p : parts)
    for (int y = p.top; y < p.bottom; ++y) {
      const uint32_t* src = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y - vb.top) * stride);
      // Px(0, y) is the start of the destination row, which is then indexed by absolute x.
      uint32_t* d = dc->bmp->Px(0, y);
      for (int x = p.left; x < p.right; ++x) {
        uint32_t sp = src[x - vb.left];
        unsigned sa = sp >> 24;
        // Opaque source pixels replace the destination, and all-zero pixels are skipped. Otherwise
        // each of the four bytes is the premultiplied source plus dest*(255-sa)/255, clamped to
        // 255. For example, sa=128 with a source channel of 100 over 200 gives 100+100=200.
        if (sa == 255) {
          d[x] = sp;
        } else if (sp) {
          uint32_t dp = d[x];
          unsigned inv = 255 - sa;
          uint32_t out = 0;
          for (int sh = 0; sh < 32; sh += 8) {
            unsigned v = ((sp >> sh) & 0xFF) + (((dp >> sh) & 0xFF) * inv + 127) / 255;
            out |= std::min(v, 255u) << sh;
          }
          d[x] = out;
        }
      }
    }
  cairo_surface_destroy(s);
  return TRUE;
}

// The surface wraps the picture's memory without copying it, so it must be destroyed before the
// picture is freed.
cairo_surface_t* SurfaceOf(const Picture& pic) {
  return cairo_image_surface_create_for_data(const_cast<unsigned char*>(pic.Bits()), CAIRO_FORMAT_ARGB32, pic.Width(),
                                             pic.Height(), pic.Stride());
}

}  // namespace

BOOL Painter::DrawImage(const Picture& pic, double x, double y, double w, double h) {
  return DrawImage(pic, x, y, w, h, 0, 0, pic.Width(), pic.Height());
}

BOOL Painter::DrawImage(const Picture& pic, double x, double y, double w, double h, int srcX, int srcY, int srcW,
                        int srcH) {
  // Empty sizes are rejected, as is any source rectangle that reaches outside the picture.
  if (w <= 0 || h <= 0 || srcW <= 0 || srcH <= 0) return FALSE;
  if (srcX < 0 || srcY < 0 || srcX + srcW > pic.Width() || srcY + srcH > pic.Height()) return FALSE;
  // The box is rounded outward to whole pixels; for example, x=1.5 and w=2 cover columns 1 to 4.
  RECT box{static_cast<LONG>(std::floor(x)), static_cast<LONG>(std::floor(y)), static_cast<LONG>(std::ceil(x + w)),
           static_cast<LONG>(std::ceil(y + h))};
  cairo_filter_t filter = FilterOf(m_interpolation);
  return PaintVia(m_hDC, box, [&](cairo_t* cr) {
    cairo_surface_t* whole = SurfaceOf(pic);
    // A subsurface limits sampling to the source rectangle. With the clip to the destination
    // rectangle and a scale of w/srcW (50 source pixels onto w=100 gives 2), the rectangle is
    // stretched exactly over the target.
    cairo_surface_t* sub = cairo_surface_create_for_rectangle(whole, srcX, srcY, srcW, srcH);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, w / srcW, h / srcH);
    cairo_set_source_surface(cr, sub, 0, 0);
    cairo_pattern_t* pat = cairo_get_source(cr);
    // Padding repeats the edge pixels, so filtering near the border does not blend with
    // transparency outside the rectangle.
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pat, filter);
    // m_alpha, from 0 to 255, becomes an overall opacity from 0.0 to 1.0.
    cairo_paint_with_alpha(cr, m_alpha / 255.0);
    cairo_surface_destroy(sub);
    cairo_surface_destroy(whole);
  });
}

BOOL Painter::DrawImageRotated(const Picture& pic, double x, double y, double w, double h, double angle, double cx,
                               double cy) {
  if (w <= 0 || h <= 0) return FALSE;
  // The angle is in degrees, and the rotation is about (cx, cy).
  double rad = angle * M_PI / 180.0;
  // Bounding box of the rotated rectangle.
  double xs[4] = {x, x + w, x, x + w}, ys[4] = {y, y, y + h, y + h};
  double minx = 1e18, miny = 1e18, maxx = -1e18, maxy = -1e18;
  for (int i = 0; i < 4; ++i) {
    double dx = xs[i] - cx, dy = ys[i] - cy;
    double rx = cx + dx * std::cos(rad) - dy * std::sin(rad);
    double ry = cy + dx * std::sin(rad) + dy * std::cos(rad);
    minx = std::min(minx, rx);
    maxx = std::max(maxx, rx);
    miny = std::min(miny, ry);
    maxy = std::max(maxy, ry);
  }
  // The box spans the four rotated corners and is widened by one pixel on each side to catch
  // filtered edge pixels.
  RECT box{static_cast<LONG>(std::floor(minx)) - 1, static_cast<LONG>(std::floor(miny)) - 1,
           static_cast<LONG>(std::ceil(maxx)) + 1, static_cast<LONG>(std::ceil(maxy)) + 1};
  cairo_filter_t filter = FilterOf(m_interpolation);
  return PaintVia(m_hDC, box, [&](cairo_t* cr) {
    cairo_surface_t* whole = SurfaceOf(pic);
    // Rotation about the center is applied first; then the whole picture is placed at (x, y) and
    // scaled to w by h.
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, rad);
    cairo_translate(cr, -cx, -cy);
    cairo_translate(cr, x, y);
    cairo_scale(cr, w / pic.Width(), h / pic.Height());
    cairo_set_source_surface(cr, whole, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), filter);
    cairo_paint_with_alpha(cr, m_alpha / 255.0);
    cairo_surface_destroy(whole);
  });
}

// Converts premultiplied BGRA rows into straight-alpha RGBA for the PNG encoder. Each channel
// becomes (c*255+a/2)/a, clamped to 255; for example, c=100 and a=128 give 199. Pixels with zero
// alpha keep their channel values unchanged.
BOOL SavePng(const BYTE* pTopRow, int rowStep, int width, int height, const char* path) {
  if (!pTopRow || width <= 0 || height <= 0 || !path) return FALSE;
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  if (!pb) return FALSE;
  guchar* px = gdk_pixbuf_get_pixels(pb);
  int rs = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < height; ++y) {
    const BYTE* s = pTopRow + static_cast<ptrdiff_t>(y) * rowStep;
    guchar* d = px + static_cast<ptrdiff_t>(y) * rs;
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      unsigned a = s[3];
      auto un = [a](unsigned c) -> guchar {
        return static_cast<guchar>(a ? std::min(255u, (c * 255 + a / 2) / a) : c);
      };
      d[0] = un(s[2]);
      d[1] = un(s[1]);
      d[2] = un(s[0]);
      d[3] = static_cast<guchar>(a);
    }
  }
  GError* err = nullptr;
  gboolean ok = gdk_pixbuf_save(pb, path, "png", &err, nullptr);
  if (err) g_error_free(err);
  g_object_unref(pb);
  return ok ? TRUE : FALSE;
}

// Encodes the bitmap's pixels exactly as P2WGetBitmapPixels reports them, using its top row, row
// step and size.
BOOL SaveBitmapPng(HBITMAP hbm, const char* path) {
  BYTE* top = nullptr;
  int step = 0, w = 0, h = 0;
  if (!P2WGetBitmapPixels(hbm, &top, &step, &w, &h)) return FALSE;
  return SavePng(top, step, w, h, path);
}

}  // namespace gdip
