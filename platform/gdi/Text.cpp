// Fonts and text: shaping and rasterising with Pango/Cairo, fontconfig aliases
// loaded from memory before the first font map is made.
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cmath>
#include <cstring>
#include <string>

#include "GdiObjects.h"
#include "win/internal/textlayout.h"
#include "win/internal/utf.h"
#include "win/kernel.h"

namespace p2wgdi {

// desc is built at the final em size. Ascent and descent are whole pixels, and em is the pixel
// size that lfHeight resolves to.
struct FontImpl {
  PangoFontDescription* desc = nullptr;
  int ascent = 0;
  int descent = 0;
  int em = 0;
  int avgWidth = 0;
  int maxWidth = 0;
};

// impl exists only once Impl has run for this font.
Font::~Font() {
  if (impl) {
    pango_font_description_free(impl->desc);
    delete impl;
  }
}

// One mutex serialises all use of the shared Pango context and the per-font data. Impl, NewLayout
// and Render expect it to be held.
std::mutex& TextMutex() {
  static std::mutex m;
  return m;
}

}  // namespace p2wgdi

using namespace p2wgdi;

namespace {

// The faces the skins ask for, mapped onto one installed CJK face (Latin and
// CJK alike) so that metrics do not change from machine to machine.
const char kAliases[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <match target="pattern">
    <test name="family" qual="any"><string>微软雅黑</string></test>
    <edit name="family" mode="assign_replace" binding="strong"><string>WenQuanYi Micro Hei</string></edit>
  </match>
  <match target="pattern">
    <test name="family" qual="any"><string>Microsoft YaHei</string></test>
    <edit name="family" mode="assign_replace" binding="strong"><string>WenQuanYi Micro Hei</string></edit>
  </match>
  <match target="pattern">
    <test name="family" qual="any"><string>宋体</string></test>
    <edit name="family" mode="assign_replace" binding="strong"><string>WenQuanYi Micro Hei</string></edit>
  </match>
  <match target="pattern">
    <test name="family" qual="any"><string>SimSun</string></test>
    <edit name="family" mode="assign_replace" binding="strong"><string>WenQuanYi Micro Hei</string></edit>
  </match>
  <match target="pattern">
    <test name="family" qual="any"><string>Tahoma</string></test>
    <edit name="family" mode="assign_replace" binding="strong"><string>WenQuanYi Micro Hei</string></edit>
  </match>
</fontconfig>
)";

// The shared font map and context are created together and never released.
struct Engine {
  PangoFontMap* fontMap = nullptr;
  PangoContext* context = nullptr;
};

Engine& Eng() {
  // Built once, on the first call. The alias table is loaded into the current fontconfig
  // configuration before the font map is created and bound to it, so lookups see the aliases.
  // Glyphs get grey antialiasing, slight hinting and hinted metrics.
  static Engine e = [] {
    Engine en;
    FcInit();
    FcConfig* cfg = FcConfigGetCurrent();
    FcConfigParseAndLoadFromMemory(cfg, reinterpret_cast<const FcChar8*>(kAliases), FcTrue);
    en.fontMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (en.fontMap && PANGO_IS_FC_FONT_MAP(en.fontMap))
      pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(en.fontMap), cfg);
    en.context = pango_font_map_create_context(en.fontMap);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(en.context, fo);
    cairo_font_options_destroy(fo);
    pango_context_set_language(en.context, pango_language_from_string("zh-cn"));
    return en;
  }();
  return e;
}

// Pango ends text at a NUL, so embedded NULs show as U+FFFD like any other
// character that cannot be encoded.
std::string ToUtf8(const wchar_t* s, size_t n) {
  std::string out = P2WUtf8FromWide(s, n);
  // Each search resumes past the three replacement bytes just written. For example, "a\0b" becomes
  // 'a', EF BF BD, 'b'.
  for (size_t p = out.find('\0'); p != std::string::npos; p = out.find('\0', p + 3)) out.replace(p, 1, "\xEF\xBF\xBD");
  return out;
}

PangoFontDescription* DescFor(const LOGFONTW& lf, int emPx) {
  PangoFontDescription* d = pango_font_description_new();
  // wcsnlen stops at LF_FACESIZE, so a name with no terminator still stays inside the array. An
  // empty name uses the shipped face.
  std::string face = ToUtf8(lf.lfFaceName, wcsnlen(lf.lfFaceName, LF_FACESIZE));
  pango_font_description_set_family(d, face.empty() ? "WenQuanYi Micro Hei" : face.c_str());
  // The size is absolute pixels in Pango units, not points.
  pango_font_description_set_absolute_size(d, static_cast<double>(emPx) * PANGO_SCALE);
  // A weight of 0 means the default, 400.
  int w = lf.lfWeight == 0 ? 400 : static_cast<int>(lf.lfWeight);
  // The shipped face has a regular and a bold cut only, and fontconfig picks the
  // regular one for semibold; the skins' "bold" is 600, so 600 and up is bold.
  if (w >= FW_SEMIBOLD && w < FW_BOLD) w = FW_BOLD;
  pango_font_description_set_weight(d, static_cast<PangoWeight>(w));
  pango_font_description_set_style(d, lf.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

void Measure(FontImpl* f) {
  PangoFontMetrics* m = pango_context_get_metrics(Eng().context, f->desc, nullptr);
  // Metrics arrive in Pango units. Ascent and descent are rounded up so the cell never cuts
  // glyphs, and the average width is rounded to the nearest pixel.
  f->ascent = static_cast<int>(std::ceil(pango_font_metrics_get_ascent(m) / double(PANGO_SCALE)));
  f->descent = static_cast<int>(std::ceil(pango_font_metrics_get_descent(m) / double(PANGO_SCALE)));
  f->avgWidth = static_cast<int>(std::lround(pango_font_metrics_get_approximate_char_width(m) / double(PANGO_SCALE)));
  pango_font_metrics_unref(m);
}

// Caller holds TextMutex.
FontImpl* Impl(Font* font) {
  if (font->impl) return font->impl;
  Eng();
  auto* f = new FontImpl();
  const LOGFONTW& lf = font->lf;
  int em;
  // A negative height is the em size itself.
  if (lf.lfHeight < 0) {
    em = -lf.lfHeight;
  } else if (lf.lfHeight > 0) {
    // A positive height is the cell height: find the em size that gives it.
    f->desc = DescFor(lf, lf.lfHeight);
    Measure(f);
    int cell = f->ascent + f->descent;
    // Assumes the cell scales with em. For example, lfHeight 20 measuring a cell of 25 at em 20
    // gives em = round(400/25) = 16; a zero cell keeps 20.
    em = cell > 0 ? std::max(1, static_cast<int>(std::lround(lf.lfHeight * double(lf.lfHeight) / cell))) : lf.lfHeight;
    pango_font_description_free(f->desc);
  } else {
    // A zero height uses 12 pixels, the same as the stock font.
    em = 12;
  }
  f->em = em;
  f->desc = DescFor(lf, em);
  Measure(f);
  // No true maximum glyph width is measured; the larger of the average width and em stands in for
  // it.
  f->maxWidth = std::max(f->avgWidth, em);
  font->impl = f;
  return f;
}

// Releases the layout on every return path of the text functions.
struct LayoutHolder {
  PangoLayout* layout = nullptr;
  ~LayoutHolder() {
    if (layout) g_object_unref(layout);
  }
};

// Underline and strike-out are not part of a font description, so they are added as layout
// attributes. The list is unreferenced because the layout keeps its own reference.
PangoLayout* NewLayout(Font* font) {
  FontImpl* f = Impl(font);
  PangoLayout* l = pango_layout_new(Eng().context);
  pango_layout_set_font_description(l, f->desc);
  if (font->lf.lfUnderline || font->lf.lfStrikeOut) {
    PangoAttrList* attrs = pango_attr_list_new();
    if (font->lf.lfUnderline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (font->lf.lfStrikeOut) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(l, attrs);
    pango_attr_list_unref(attrs);
  }
  return l;
}

void SetText(PangoLayout* l, const std::wstring& s) {
  std::string u = ToUtf8(s.data(), s.size());
  pango_layout_set_text(l, u.data(), static_cast<int>(u.size()));
}

// Uses the logical extent, which includes line spacing, for both measuring and placing text.
SIZE LogicalSize(PangoLayout* l) {
  PangoRectangle log;
  pango_layout_get_pixel_extents(l, nullptr, &log);
  return SIZE{log.width, log.height};
}

// Rasterises the layout at (x, y) in the given colour into the DC, clipped to
// `clip` (when given) and the DC's clip.
void Render(DC* dc, PangoLayout* l, int x, int y, COLORREF color, const RECT* clip) {
  PangoRectangle ink, log;
  pango_layout_get_pixel_extents(l, &ink, &log);
  // The work box covers both the ink and logical extents plus 1 pixel on each side, so overhanging
  // glyphs are not cut.
  RECT box{x + std::min(ink.x, log.x) - 1, y + std::min(ink.y, log.y) - 1,
           x + std::max(ink.x + ink.width, log.x + log.width) + 1,
           y + std::max(ink.y + ink.height, log.y + log.height) + 1};
  if (clip && !IntersectR(box, *clip, box)) return;
  std::vector<RECT> parts;
  VisibleParts(dc, box, parts);
  if (parts.empty()) return;
  int w = box.right - box.left, h = box.bottom - box.top;
  // Glyphs are drawn as 8-bit coverage, then blended into the DC with PaintCoverage. If the
  // surface cannot be created, nothing is drawn.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return;
  }
  cairo_t* cr = cairo_create(s);
  // Moves the layout origin (x, y) into the box-local surface, whose top-left corner is box.left,
  // box.top.
  cairo_translate(cr, x - box.left, y - box.top);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  pango_cairo_show_layout(cr, l);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  uint32_t rgb = Bgr(color);
  for (const RECT& p : parts)
    for (int yy = p.top; yy < p.bottom; ++yy) {
      // The mask row for destination row yy, offset by the box's top edge.
      const unsigned char* m = data + static_cast<ptrdiff_t>(yy - box.top) * stride;
      uint32_t* d = dc->bmp->Px(0, yy);
      for (int xx = p.left; xx < p.right; ++xx) {
        unsigned cov = m[xx - box.left];
        if (cov) PaintCoverage(&d[xx], rgb, cov);
      }
    }
  cairo_surface_destroy(s);
}

// The background uses the DC's background colour, limited to clip when one is given.
void FillBackground(DC* dc, const RECT& r, const RECT* clip) {
  RECT a = r;
  if (clip && !IntersectR(a, *clip, a)) return;
  FillSolid(dc, a, dc->bkColor);
}

// Single '&' marks are removed and "&&" becomes '&'. For example, "&File && Edit" becomes "File &
// Edit", and a trailing '&' is dropped.
std::wstring StripPrefix(const std::wstring& s) {
  std::wstring out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'&') {
      if (i + 1 < s.size() && s[i + 1] == L'&') {
        out += L'&';
        ++i;
      }
      continue;
    }
    out += s[i];
  }
  return out;
}

// A negative count means the string is NUL-terminated.
size_t TextLength(LPCWSTR s, int c) { return c < 0 ? std::wcslen(s) : static_cast<size_t>(c); }

}  // namespace

// Lets callers build the engine before the first text call, holding the mutex like every other
// engine user.
void P2WInitFonts() {
  std::lock_guard<std::mutex> lock(TextMutex());
  Eng();
}

HFONT CreateFontIndirectW(const LOGFONTW* lplf) {
  if (!lplf) return nullptr;
  auto* f = new Font();
  f->lf = *lplf;
  // The face name is forced to end inside the array. Metrics are not computed until the font is
  // first used.
  f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
  Register(f);
  return reinterpret_cast<HFONT>(f);
}

HFONT CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR pszFaceName) {
  LOGFONTW lf{};
  lf.lfHeight = cHeight;
  lf.lfWidth = cWidth;
  lf.lfEscapement = cEscapement;
  lf.lfOrientation = cOrientation;
  lf.lfWeight = cWeight;
  lf.lfItalic = static_cast<BYTE>(bItalic);
  lf.lfUnderline = static_cast<BYTE>(bUnderline);
  lf.lfStrikeOut = static_cast<BYTE>(bStrikeOut);
  lf.lfCharSet = static_cast<BYTE>(iCharSet);
  lf.lfOutPrecision = static_cast<BYTE>(iOutPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(iClipPrecision);
  lf.lfQuality = static_cast<BYTE>(iQuality);
  lf.lfPitchAndFamily = static_cast<BYTE>(iPitchAndFamily);
  // At most LF_FACESIZE-1 characters are copied, and the zeroed lf supplies the terminator.
  if (pszFaceName) wcsncpy(lf.lfFaceName, pszFaceName, LF_FACESIZE - 1);
  return CreateFontIndirectW(&lf);
}

BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm) {
  DC* dc = AsDC(hdc);
  if (!dc || !lptm) return FALSE;
  std::lock_guard<std::mutex> lock(TextMutex());
  FontImpl* f = Impl(dc->font);
  TEXTMETRICW tm{};
  tm.tmAscent = f->ascent;
  tm.tmDescent = f->descent;
  // The height is the full cell. Internal leading is how far the cell exceeds em, so em 16 with a
  // cell of 21 gives 5.
  tm.tmHeight = f->ascent + f->descent;
  tm.tmInternalLeading = std::max(0, tm.tmHeight - f->em);
  tm.tmAveCharWidth = f->avgWidth;
  tm.tmMaxCharWidth = f->maxWidth;
  tm.tmWeight = dc->font->lf.lfWeight == 0 ? FW_NORMAL : dc->font->lf.lfWeight;
  tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFFFF;
  tm.tmDefaultChar = 0x1F;
  tm.tmBreakChar = 0x20;
  tm.tmItalic = dc->font->lf.lfItalic;
  tm.tmUnderlined = dc->font->lf.lfUnderline;
  tm.tmStruckOut = dc->font->lf.lfStrikeOut;
  tm.tmCharSet = dc->font->lf.lfCharSet;
  tm.tmPitchAndFamily = 0x06;  // variable pitch, TrueType
  *lptm = tm;
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl) {
  DC* dc = AsDC(hdc);
  // A null string is accepted only with a count of zero, which measures empty text.
  if (!dc || !psizl || (!lpString && c != 0) || c < 0) return FALSE;
  std::lock_guard<std::mutex> lock(TextMutex());
  LayoutHolder h{NewLayout(dc->font)};
  SetText(h.layout, std::wstring(lpString ? lpString : L"", static_cast<size_t>(c)));
  FontImpl* f = Impl(dc->font);
  SIZE s = LogicalSize(h.layout);
  // The height is always the font cell, so it matches tmHeight whatever the string.
  s.cy = f->ascent + f->descent;
  *psizl = s;
  return TRUE;
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c) {
  DC* dc = AsDC(hdc);
  if (!dc || !lpString || c < 0) return FALSE;
  std::lock_guard<std::mutex> lock(TextMutex());
  LayoutHolder h{NewLayout(dc->font)};
  SetText(h.layout, std::wstring(lpString, static_cast<size_t>(c)));
  SIZE s = LogicalSize(h.layout);
  // An opaque background covers the logical extent before the glyphs are blended over it.
  if (dc->bkMode == OPAQUE) FillBackground(dc, RECT{x, y, x + s.cx, y + s.cy}, nullptr);
  Render(dc, h.layout, x, y, dc->textColor, nullptr);
  return TRUE;
}

namespace {

// Measures and, when draw is set, renders text in rc. dx and dy shift only the glyphs, for the
// shadow pass. The return value is a height, described at the final return.
int DrawTextImpl(DC* dc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format, COLORREF color, int dx, int dy,
                 bool draw) {
  size_t n = TextLength(lpchText, cchText);
  std::wstring text(lpchText, n);
  // Prefixes are stripped before measuring, so widths match the drawn text.
  if (!(format & DT_NOPREFIX)) text = StripPrefix(text);
  std::lock_guard<std::mutex> lock(TextMutex());
  LayoutHolder h{NewLayout(dc->font)};
  PangoLayout* l = h.layout;
  FontImpl* f = Impl(dc->font);
  const RECT rc = *lprc;
  int rw = rc.right - rc.left;
  bool single = (format & DT_SINGLELINE) != 0;
  if (single) {
    // Line breaks become spaces on one line.
    for (wchar_t& ch : text)
      if (ch == L'\r' || ch == L'\n') ch = L' ';
  } else if (format & DT_WORDBREAK) {
    // The wrap width is at least 1 pixel, so a zero-width or inverted rectangle still wraps, one
    // piece per line.
    pango_layout_set_width(l, std::max(1, rw) * PANGO_SCALE);
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
  }
  if (!single) {
    PangoAlignment al = (format & DT_CENTER)  ? PANGO_ALIGN_CENTER
                        : (format & DT_RIGHT) ? PANGO_ALIGN_RIGHT
                                              : PANGO_ALIGN_LEFT;
    pango_layout_set_alignment(l, al);
  }
  SetText(l, text);
  SIZE sz = LogicalSize(l);
  std::wstring shown = text;
  // Ellipsis applies only to single lines wider than the rectangle.
  if (single && (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) && sz.cx > rw) {
    // Longest prefix that fits together with the ellipsis.
    size_t lo = 0, hi = text.size();
    while (lo < hi) {
      // Binary search for the longest prefix that fits with "..." appended. Rounding mid up makes
      // lo advance when hi = lo+1, so the loop ends.
      size_t mid = (lo + hi + 1) / 2;
      SetText(l, text.substr(0, mid) + L"...");
      if (LogicalSize(l).cx <= rw)
        lo = mid;
      else
        hi = mid - 1;
    }
    size_t keep = lo;
    // A word ellipsis moves the cut back to the last space or tab and trims trailing spaces. For
    // example, "hello world foo" with keep 9 cuts at 5, giving "hello...".
    if ((format & DT_WORD_ELLIPSIS) && keep < text.size() && keep > 0) {
      size_t sp = text.find_last_of(L" \t", keep);
      if (sp != std::wstring::npos && sp > 0) keep = sp;
      while (keep > 0 && text[keep - 1] == L' ') --keep;
    }
    shown = text.substr(0, keep) + L"...";
    SetText(l, shown);
    sz = LogicalSize(l);
    // The shown text is written back into the caller's buffer, truncated to the original length n
    // and terminated when shorter.
    if ((format & DT_MODIFYSTRING) && !(format & DT_CALCRECT)) {
      auto* buf = const_cast<wchar_t*>(lpchText);
      size_t m = std::min(shown.size(), n);
      std::wmemcpy(buf, shown.data(), m);
      if (m < n) buf[m] = 0;
    }
  }
  int lineH = f->ascent + f->descent;
  // The height is at least one font cell.
  int textH = single ? std::max(lineH, static_cast<int>(sz.cy)) : std::max(static_cast<int>(sz.cy), lineH);
  if (format & DT_CALCRECT) {
    // Wrapped text reports at most the rectangle width, or the layout width when an unbreakable
    // line is wider. The rectangle is updated and nothing is drawn.
    lprc->right = lprc->left + ((!single && (format & DT_WORDBREAK)) ? std::min(rw, static_cast<int>(sz.cx)) : sz.cx);
    if (!single && (format & DT_WORDBREAK) && sz.cx > rw) lprc->right = lprc->left + sz.cx;
    lprc->bottom = lprc->top + textH;
    return textH;
  }
  int x = rc.left, y = rc.top;
  if (single) {
    if (format & DT_CENTER)
      x = rc.left + (rw - sz.cx) / 2;
    else if (format & DT_RIGHT)
      x = rc.right - sz.cx;
    if (format & DT_VCENTER)
      y = rc.top + (rc.bottom - rc.top - textH) / 2;
    else if (format & DT_BOTTOM)
      y = rc.bottom - textH;
  } else if (!(format & DT_WORDBREAK)) {
    if (format & DT_CENTER)
      x = rc.left + (rw - sz.cx) / 2;
    else if (format & DT_RIGHT)
      x = rc.right - sz.cx;
  }
  if (draw) {
    const RECT* clip = (format & DT_NOCLIP) ? nullptr : &rc;
    // Only the unshifted pass fills the background, so a shadow pass does not paint over text.
    if (dc->bkMode == OPAQUE && dx == 0 && dy == 0) FillBackground(dc, RECT{x, y, x + sz.cx, y + textH}, clip);
    Render(dc, l, x + dx, y + dy, color, clip);
  }
  // With vertical centring or bottom alignment, returns the distance from rc.top to the text's
  // bottom; otherwise returns the text height.
  return (single && (format & (DT_VCENTER | DT_BOTTOM))) ? (y + textH - rc.top) : textH;
}

}  // namespace

int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format) {
  DC* dc = AsDC(hdc);
  if (!dc || !lprc || !lpchText) return 0;
  return DrawTextImpl(dc, lpchText, cchText, lprc, format, dc->textColor, 0, 0, true);
}

int DrawShadowText(HDC hdc, LPCWSTR pszText, UINT cch, RECT* prc, DWORD dwFlags, COLORREF crText, COLORREF crShadow,
                   int ixOffset, int iyOffset) {
  DC* dc = AsDC(hdc);
  if (!dc || !prc || !pszText) return 0;
  // A count of (UINT)-1 maps to -1, meaning a NUL-terminated string.
  int c = cch == static_cast<UINT>(-1) ? -1 : static_cast<int>(cch);
  UINT fmt = dwFlags & ~DT_CALCRECT;
  int saved = dc->bkMode;
  // Both passes are forced transparent, so neither fills a background, and the saved mode is
  // restored afterwards.
  dc->bkMode = TRANSPARENT;
  if (ixOffset || iyOffset)
    DrawTextImpl(dc, pszText, c, prc, fmt & ~DT_MODIFYSTRING, crShadow, ixOffset, iyOffset, true);
  int r = DrawTextImpl(dc, pszText, c, prc, fmt, crText, 0, 0, true);
  dc->bkMode = saved;
  return r;
}

BOOL P2WGetFontFamilyForTesting(HFONT hFont, char* out, int n) {
  Font* f = As<Font>(hFont, Kind::Font);
  if (!f || !out || n <= 0) return FALSE;
  std::lock_guard<std::mutex> lock(TextMutex());
  // Reports the family the font map actually resolves, after alias substitution. The result is cut
  // to n-1 characters by snprintf.
  PangoFont* pf = pango_font_map_load_font(Eng().fontMap, Eng().context, Impl(f)->desc);
  if (!pf) return FALSE;
  PangoFontDescription* d = pango_font_describe(pf);
  const char* fam = pango_font_description_get_family(d);
  snprintf(out, static_cast<size_t>(n), "%s", fam ? fam : "");
  pango_font_description_free(d);
  g_object_unref(pf);
  return TRUE;
}

// Lets code outside this file serialise its own use of text layouts with this module.
std::mutex& P2WTextMutex() { return TextMutex(); }

PangoLayout* P2WCreateTextLayout(HFONT hFont) {
  Font* f = As<Font>(hFont, Kind::Font);
  // NewLayout may build the font's data, so callers must hold P2WTextMutex.
  return f ? NewLayout(f) : nullptr;
}

BOOL P2WDrawTextLayout(HDC hdc, PangoLayout* layout, int x, int y, COLORREF color, const RECT* clip) {
  DC* dc = AsDC(hdc);
  if (!dc || !layout) return FALSE;
  // Takes no lock itself and drops the colour's high byte. Layouts from P2WCreateTextLayout share
  // the engine context, so callers use P2WTextMutex as the other text entry points do.
  Render(dc, layout, x, y, color & 0xFFFFFF, clip);
  return TRUE;
}
