// Stand-in SVG rasteriser, loaded at run time as bin/GF.so.
//
// "CreateBitmapFromSvg" renders SVG bytes at a scale into a 32-bit DIB section
// with premultiplied alpha. The bitmap belongs to the process's drawing layer
// (the shared platform library this module links), so the program can select
// it and delete it like any bitmap of its own.
//
// librsvg is opened on the first rendering, not with the module: the skin
// manager loads this module at every start, while pictures come from SVG only
// when a resource pack carries them, and librsvg with what it pulls in (XML,
// Unicode tables) is a few MiB resident and milliseconds of loading that a
// start would otherwise pay for nothing. Without librsvg every call answers
// null, as for bytes that are not SVG.
#include <dlfcn.h>
#include <librsvg/rsvg.h>

#include <cmath>

#include "win/gdi.h"

namespace {

struct CRsvg {
  decltype(&rsvg_handle_new_from_data) newFromData = nullptr;
  decltype(&rsvg_handle_get_intrinsic_size_in_pixels) intrinsicSize = nullptr;
  decltype(&rsvg_handle_get_geometry_for_layer) geometryForLayer = nullptr;
  decltype(&rsvg_handle_render_document) renderDocument = nullptr;
  bool ok = false;
};

// Opened once, by whichever thread renders first; never closed (the library
// keeps GObject types registered).
const CRsvg& Rsvg() {
  static const CRsvg s_rsvg = [] {
    CRsvg r;
    void* lib = dlopen("librsvg-2.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return r;
    r.newFromData = reinterpret_cast<decltype(r.newFromData)>(dlsym(lib, "rsvg_handle_new_from_data"));
    r.intrinsicSize =
        reinterpret_cast<decltype(r.intrinsicSize)>(dlsym(lib, "rsvg_handle_get_intrinsic_size_in_pixels"));
    r.geometryForLayer =
        reinterpret_cast<decltype(r.geometryForLayer)>(dlsym(lib, "rsvg_handle_get_geometry_for_layer"));
    r.renderDocument = reinterpret_cast<decltype(r.renderDocument)>(dlsym(lib, "rsvg_handle_render_document"));
    r.ok = r.newFromData && r.intrinsicSize && r.geometryForLayer && r.renderDocument;
    return r;
  }();
  return s_rsvg;
}

}  // namespace

// nFrames > 1 rounds the width up so that every frame has the same whole width.
extern "C" __attribute__((visibility("default"))) HBITMAP CreateBitmapFromSvg(const BYTE* pData, DWORD dwSize,
                                                                              double dScale, int nFrames) {
  if (!pData || dwSize == 0 || !(dScale > 0.0) || dScale > 64.0) return nullptr;
  const CRsvg& rsvg = Rsvg();
  if (!rsvg.ok) return nullptr;
  GError* err = nullptr;
  RsvgHandle* h = rsvg.newFromData(pData, dwSize, &err);
  if (err) g_error_free(err);
  if (!h) return nullptr;
  double w = 0, hgt = 0;
  if (!rsvg.intrinsicSize(h, &w, &hgt)) {
    RsvgRectangle ink{}, logical{};
    if (rsvg.geometryForLayer(h, nullptr, nullptr, &ink, &logical, nullptr)) {
      w = logical.width;
      hgt = logical.height;
    }
  }
  int pw = static_cast<int>(std::ceil(w * dScale - 1e-6));
  int ph = static_cast<int>(std::ceil(hgt * dScale - 1e-6));
  if (nFrames > 1 && pw % nFrames) pw += nFrames - pw % nFrames;
  if (pw <= 0 || ph <= 0 || pw > 16384 || ph > 16384) {
    g_object_unref(h);
    return nullptr;
  }
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = pw;
  bmi.bmiHeader.biHeight = -ph;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP hbm = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!hbm || !bits) {
    g_object_unref(h);
    return nullptr;
  }
  // Cairo's ARGB32 is premultiplied B G R A in memory on this platform.
  cairo_surface_t* s =
      cairo_image_surface_create_for_data(static_cast<unsigned char*>(bits), CAIRO_FORMAT_ARGB32, pw, ph, pw * 4);
  cairo_t* cr = cairo_create(s);
  RsvgRectangle viewport{0, 0, static_cast<double>(pw), static_cast<double>(ph)};
  gboolean ok = rsvg.renderDocument(h, cr, &viewport, &err);
  if (err) g_error_free(err);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
  g_object_unref(h);
  if (!ok) {
    DeleteObject(hbm);
    return nullptr;
  }
  return hbm;
}
