/*
 * Reads each PDF page through Poppler into a PageInput: words with their boxes and font styles,
 * embedded pictures as PNG bytes, and ruling lines found in a rendering. ReadPdf runs the steps
 * for each page in a fixed order. ReadWords comes first, then ReadPictures. OcrPage runs only when
 * no text words came out. FindRules runs last, because it blanks out the words and pictures
 * already stored before it looks for lines. The unique_ptr aliases built on Deleter release the
 * Poppler and Cairo objects on every return path.
 */
#include "reflow/PdfReader.h"

#include "reflow/Layout.h"

#include <cairo.h>
#include <poppler.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

namespace reflow {

namespace {

// Adapts a C release function to unique_ptr and skips the call for a null pointer.
template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const {
    if (p) F(p);
  }
};
// Gives g_object_unref a plain void* signature so it fits Deleter; callers of DocPtr and PagePtr
// cast get() back to the Poppler type.
void UnrefObject(void* p) { g_object_unref(p); }
using DocPtr = std::unique_ptr<PopplerDocument, Deleter<void, UnrefObject>>;
using PagePtr = std::unique_ptr<PopplerPage, Deleter<void, UnrefObject>>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using CairoPtr = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;

// "ABCDEF+LiberationSerif-BoldItalic" -> family "Liberation Serif", bold, italic.
void StyleFromFontName(const std::string& raw, TextStyle* pStyle) {
  std::string name = raw;
  size_t plus = name.find('+');
  // A plus at index 6 marks a six-character subset tag, which is dropped together with the plus; a
  // plus anywhere else is kept.
  if (plus == 6) name = name.substr(7);
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  pStyle->bBold = lower.find("bold") != std::string::npos || lower.find("black") != std::string::npos ||
                  lower.find("heavy") != std::string::npos || lower.find("semibold") != std::string::npos;
  pStyle->bItalic = lower.find("italic") != std::string::npos || lower.find("oblique") != std::string::npos;
  // The family is the text before the first hyphen or comma. For example, "DejaVuSans-Bold" gives
  // "DejaVuSans", the loop spaces it to "Deja Vu Sans", and the prefix fix below turns that into
  // "DejaVu Sans".
  std::string family = name.substr(0, name.find_first_of("-,"));
  // CamelCase names of the free font families get their spaces back.
  std::string spaced;
  // A space goes only before an uppercase letter that follows a lowercase one, so runs of capitals
  // stay together.
  for (size_t i = 0; i < family.size(); ++i) {
    char c = family[i];
    if (i > 0 && std::isupper(static_cast<unsigned char>(c)) && std::islower(static_cast<unsigned char>(family[i - 1])))
      spaced += ' ';
    spaced += c;
  }
  if (spaced.rfind("Deja Vu", 0) == 0) spaced = "DejaVu" + spaced.substr(7);
  if (spaced.rfind("Wen Quan Yi", 0) == 0) spaced = "WenQuanYi" + spaced.substr(11);
  pStyle->strFamily = spaced;
}

// Cairo PNG write callback: it appends each chunk to the std::string passed as closure and never
// reports failure.
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Renders the page into a white ARGB surface at the scale.
SurfacePtr RenderPage(PopplerPage* page, double w, double h, double scale) {
  // Pixel sizes round up and are at least 1; for example, a 612 by 792 point page at scale 2 gives
  // 1224 by 1584 pixels.
  int pw = std::max(1, static_cast<int>(std::ceil(w * scale)));
  int ph = std::max(1, static_cast<int>(std::ceil(h * scale)));
  // Above 120 million pixels nothing is rendered and callers get nullptr, which they treat as
  // nothing to read.
  if (static_cast<double>(pw) * ph > 120e6) return nullptr;
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, pw, ph));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  CairoPtr cr(cairo_create(surface.get()));
  // The white fill comes before scaling, so areas the page leaves unpainted read as white rather
  // than dark.
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  cairo_scale(cr.get(), scale, scale);
  poppler_page_render_for_printing(page, cr.get());
  cairo_surface_flush(surface.get());
  return surface;
}

// Ruling lines: long thin runs of dark pixels in a rendering from which the
// words and pictures were blanked out.
void FindRules(PopplerPage* page, PageInput* pPage) {
  const double scale = 2.0;
  SurfacePtr surface = RenderPage(page, pPage->dWidth, pPage->dHeight, scale);
  if (!surface) return;
  int w = cairo_image_surface_get_width(surface.get());
  int h = cairo_image_surface_get_height(surface.get());
  int stride = cairo_image_surface_get_stride(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  std::vector<unsigned char> dark(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      uint32_t px = row[x];
      // Luminance weights red, green and blue by 3, 6 and 1 tenths, with red in bits 16 to 23 of
      // each 32-bit pixel; below 170 counts as dark.
      int lum = (((px >> 16) & 255) * 3 + ((px >> 8) & 255) * 6 + (px & 255)) / 10;
      dark[static_cast<size_t>(y) * w + x] = lum < 170;
    }
  }
  // Clears the dark mask inside a box given in points; a positive pad shrinks the box on each side
  // and a negative one grows it.
  auto blank = [&](const Box& b, double pad) {
    int x0 = std::clamp(static_cast<int>((b.x0 + pad) * scale), 0, w),
        x1 = std::clamp(static_cast<int>((b.x1 - pad) * scale), 0, w);
    int y0 = std::clamp(static_cast<int>((b.y0 + pad) * scale), 0, h),
        y1 = std::clamp(static_cast<int>((b.y1 - pad) * scale), 0, h);
    for (int y = y0; y < y1; ++y)
      std::fill(dark.begin() + static_cast<size_t>(y) * w + x0, dark.begin() + static_cast<size_t>(y) * w + x1, 0);
  };
  // Word boxes shrink by 0.6 points, so a line touching a word's edge survives; picture boxes grow
  // by 1 point, so their borders go too.
  for (const Word& word : pPage->words) blank(word.box, 0.6);
  for (const Picture& pic : pPage->pictures) blank(pic.box, -1);
  // In pixels at scale 2, runs need at least 36 pixels (18 points), and a merged span thicker than
  // 8 pixels (4 points) is not a rule.
  const int minLen = static_cast<int>(18 * scale);
  const int maxThick = static_cast<int>(4 * scale);
  // Horizontal runs, then merged with the run of the row below.
  struct Span {
    // For horizontal spans, a and b are the x range and y0 and y1 the rows covered; vertical spans
    // reuse the fields, with a and b the y range and y0 and y1 the columns.
    int a, b, y0, y1;
  };
  std::vector<Span> hs;
  for (int y = 0; y < h; ++y) {
    int x = 0;
    while (x < w) {
      if (!dark[static_cast<size_t>(y) * w + x]) {
        ++x;
        continue;
      }
      int s = x;
      while (x < w && dark[static_cast<size_t>(y) * w + x]) ++x;
      if (x - s >= minLen) {
        bool merged = false;
        // A run joins a span that ends on the row just above when both ends lie within 2 pixels,
        // so a line several pixels thick becomes one span.
        for (Span& sp : hs)
          if (sp.y1 == y && std::abs(sp.a - s) <= 2 && std::abs(sp.b - x) <= 2) {
            sp.y1 = y + 1;
            merged = true;
            break;
          }
        if (!merged) hs.push_back({s, x, y, y + 1});
      }
    }
  }
  std::vector<Span> vs;
  for (int x = 0; x < w; ++x) {
    int y = 0;
    while (y < h) {
      if (!dark[static_cast<size_t>(y) * w + x]) {
        ++y;
        continue;
      }
      int s = y;
      while (y < h && dark[static_cast<size_t>(y) * w + x]) ++y;
      if (y - s >= minLen) {
        bool merged = false;
        for (Span& sp : vs)
          if (sp.y1 == x && std::abs(sp.a - s) <= 2 && std::abs(sp.b - y) <= 2) {
            sp.y1 = x + 1;
            merged = true;
            break;
          }
        if (!merged) vs.push_back({s, y, x, x + 1});
      }
    }
  }
  // The flag is true for horizontal spans and false for vertical ones. The page keeps at most 4000
  // rules in total, horizontal ones first, with pixels divided back into points.
  for (const Span& s : hs)
    if (s.y1 - s.y0 <= maxThick && pPage->rules.size() < 4000)
      pPage->rules.push_back({{s.a / scale, s.y0 / scale, s.b / scale, s.y1 / scale}, true});
  for (const Span& s : vs)
    if (s.y1 - s.y0 <= maxThick && pPage->rules.size() < 4000)
      pPage->rules.push_back({{s.y0 / scale, s.a / scale, s.y1 / scale, s.b / scale}, false});
}

void ReadPictures(PopplerPage* page, PageInput* pPage) {
  GList* mapping = poppler_page_get_image_mapping(page);
  for (GList* l = mapping; l; l = l->next) {
    auto* m = static_cast<PopplerImageMapping*>(l->data);
    Picture pic;
    pic.box = {m->area.x1, m->area.y1, m->area.x2, m->area.y2};
    // Corners are ordered so that x0 <= x1 and y0 <= y1.
    if (pic.box.x1 < pic.box.x0) std::swap(pic.box.x0, pic.box.x1);
    if (pic.box.y1 < pic.box.y0) std::swap(pic.box.y0, pic.box.y1);
    if (pic.box.Width() < 2 || pic.box.Height() < 2) continue;
    SurfacePtr img(poppler_page_get_image(page, m->image_id));
    if (!img) continue;
    pic.nPixelWidth = cairo_image_surface_get_width(img.get());
    pic.nPixelHeight = cairo_image_surface_get_height(img.get());
    // The pixel size is the image's own size, not its size on the page; a picture whose PNG
    // encoding fails is dropped.
    if (cairo_surface_write_to_png_stream(img.get(), AppendToString, &pic.strPng) != CAIRO_STATUS_SUCCESS) continue;
    pPage->pictures.push_back(std::move(pic));
  }
  poppler_page_free_image_mapping(mapping);
}

void ReadWords(PopplerPage* page, PageInput* pPage) {
  // The n-th UTF-8 character of text has the n-th layout rectangle, so idx counts characters, not
  // bytes.
  char* text = poppler_page_get_text(page);
  if (!text) return;
  PopplerRectangle* rects = nullptr;
  guint nRects = 0;
  if (!poppler_page_get_text_layout(page, &rects, &nRects)) {
    g_free(text);
    return;
  }
  GList* attrs = poppler_page_get_text_attributes(page);
  // rangeIdx only moves forward, so the walk relies on the attribute ranges coming in index order.
  std::vector<PopplerTextAttributes*> ranges;
  for (GList* l = attrs; l; l = l->next) ranges.push_back(static_cast<PopplerTextAttributes*>(l->data));
  size_t rangeIdx = 0;

  Word cur;
  bool bOpen = false;
  auto flush = [&] {
    if (bOpen && !cur.strText.empty()) pPage->words.push_back(cur);
    cur = Word();
    bOpen = false;
  };
  const char* p = text;
  guint idx = 0;
  // The walk stops at the end of the text or when the rectangles run out, whichever comes first.
  while (*p && idx < nRects) {
    const char* next = g_utf8_next_char(p);
    gunichar c = g_utf8_get_char_validated(p, next - p);
    const PopplerRectangle& r = rects[idx];
    // Invalid UTF-8 (results -1 and -2), any Unicode space and U+00A0 each end the current word
    // and add nothing to it.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || g_unichar_isspace(c) || c == 0xA0) {
      flush();
    } else {
      while (rangeIdx < ranges.size() && ranges[rangeIdx]->end_index < static_cast<gint>(idx)) ++rangeIdx;
      TextStyle style;
      // A character outside every range keeps a default TextStyle.
      if (rangeIdx < ranges.size() && ranges[rangeIdx]->start_index <= static_cast<gint>(idx)) {
        const PopplerTextAttributes* a = ranges[rangeIdx];
        if (a->font_name) StyleFromFontName(a->font_name, &style);
        style.dSize = a->font_size;
        // Poppler's 16-bit channels are cut to their high bytes and packed as 0xRRGGBB.
        style.nColor = (static_cast<uint32_t>(a->color.red >> 8) << 16) |
                       (static_cast<uint32_t>(a->color.green >> 8) << 8) | (a->color.blue >> 8);
      }
      Box b{r.x1, r.y1, r.x2, r.y2};
      // A change of style inside a run of characters starts a new word only
      // for CJK text, where runs have no spaces to split at.
      if (bOpen && !(cur.style == style)) {
        if (IsCjk(c)) flush();
      }
      // A gap wider than 0.8 of the font size, and never less than 0.8 points, starts a new word;
      // at 10 pt, a character starting more than 8 points past the word's right edge splits it.
      if (bOpen && b.x0 > cur.box.x1 + 0.8 * std::max(1.0, style.dSize)) flush();
      if (!bOpen) {
        cur.box = b;
        cur.style = style;
        bOpen = true;
      } else {
        cur.box.x0 = std::min(cur.box.x0, b.x0);
        cur.box.y0 = std::min(cur.box.y0, b.y0);
        cur.box.x1 = std::max(cur.box.x1, b.x1);
        cur.box.y1 = std::max(cur.box.y1, b.y1);
      }
      cur.strText.append(p, next - p);
    }
    p = next;
    ++idx;
  }
  flush();
  poppler_page_free_text_attributes(attrs);
  g_free(rects);
  g_free(text);
}

void OcrPage(PopplerPage* page, const ReadOptions& options, PageInput* pPage) {
  // At 300 dpi the scale is 300/72, about 4.17 pixels per point.
  double scale = options.dOcrDpi / 72.0;
  SurfacePtr surface = RenderPage(page, pPage->dWidth, pPage->dHeight, scale);
  if (!surface) return;
  int w = cairo_image_surface_get_width(surface.get());
  int h = cairo_image_surface_get_height(surface.get());
  int stride = cairo_image_surface_get_stride(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  // Uses the same luminance weights as FindRules; SetImage is told 1 byte per pixel and w bytes
  // per row.
  std::vector<unsigned char> gray(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      uint32_t px = row[x];
      gray[static_cast<size_t>(y) * w + x] =
          static_cast<unsigned char>((((px >> 16) & 255) * 3 + ((px >> 8) & 255) * 6 + (px & 255)) / 10);
    }
  }
  tesseract::TessBaseAPI api;
  // If this returns early, bFromOcr stays false, so ReadPdf keeps the page's pictures.
  if (api.Init(nullptr, options.strOcrLanguages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) return;
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetVariable("debug_file", "/dev/null");
  api.SetImage(gray.data(), w, h, 1, w);
  api.SetSourceResolution(static_cast<int>(options.dOcrDpi));
  if (api.Recognize(nullptr) != 0) return;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return;
  // Word sizes vary with their letters, line heights with ascenders and
  // descenders: every line of a block gets the block's median line height.
  std::vector<double> lineHeights;
  size_t nBlockStart = 0;
  // Applies to the words added since nBlockStart, which are the words of the block just finished,
  // and then starts the next block at the current end of the word list.
  auto closeBlock = [&] {
    if (lineHeights.empty()) return;
    std::vector<double> sorted = lineHeights;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    // The upper median, in points, is kept at 4 or more and rounded to half a point; 50 pixels at
    // scale 300/72 gives 12.0.
    double size = std::round(std::max(4.0, sorted[sorted.size() / 2] / scale) * 2) / 2;
    // Boxes from the baseline, so that lines without ascenders or
    // descenders keep the same pitch as the others.
    for (size_t i = nBlockStart; i < pPage->words.size(); ++i) {
      Word& w = pPage->words[i];
      double baseline = w.box.y1;
      w.style.dSize = size;
      // The word's y1 still holds its baseline. At size 12 the box reaches 9.6 points above it and
      // 2.4 below.
      w.box.y0 = baseline - 0.8 * size;
      w.box.y1 = baseline + 0.2 * size;
    }
    lineHeights.clear();
    nBlockStart = pPage->words.size();
  };
  do {
    if (it->IsAtBeginningOf(tesseract::RIL_BLOCK)) closeBlock();
    // continue jumps to the do-while condition, so an empty line still advances the iterator.
    if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
    int lx0, ly0, lx1, ly1;
    it->BoundingBox(tesseract::RIL_TEXTLINE, &lx0, &ly0, &lx1, &ly1);
    lineHeights.push_back(ly1 - ly0);
    int bx0, by0, bx1, by1;
    // The baseline is the mean y of its two end points; without a baseline, the line's bottom is
    // used.
    double baseline = it->Baseline(tesseract::RIL_TEXTLINE, &bx0, &by0, &bx1, &by1) ? (by0 + by1) / 2.0 : ly1;
    do {
      std::unique_ptr<char[]> t(it->GetUTF8Text(tesseract::RIL_WORD));
      int x0, y0, x1, y1;
      // Words with no text, no box or confidence of 40 or less are skipped, and the walk goes on.
      if (t && it->BoundingBox(tesseract::RIL_WORD, &x0, &y0, &x1, &y1) && it->Confidence(tesseract::RIL_WORD) > 40) {
        Word word;
        word.strText = t.get();
        while (!word.strText.empty() && std::isspace(static_cast<unsigned char>(word.strText.back())))
          word.strText.pop_back();
        word.box = {x0 / scale, ly0 / scale, x1 / scale, baseline / scale};
        if (!word.strText.empty()) pPage->words.push_back(std::move(word));
      }
      // Breaking at the line's last word leaves the outer Next to step into the next line, so each
      // pass of the inner loop covers one line.
      if (it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD)) break;
    } while (it->Next(tesseract::RIL_WORD));
  } while (it->Next(tesseract::RIL_WORD));
  closeBlock();
  // This is set whenever recognition ran, even if no word passed the filters.
  pPage->bFromOcr = true;
}

}  // namespace

bool ReadPdf(const std::string& strPath, const ReadOptions& options, std::vector<PageInput>* pPages,
             std::string* pError) {
  GError* err = nullptr;
  std::error_code ec;
  // g_filename_to_uri needs an absolute path; if absolute fails, abs is empty and the URI error
  // path reports it.
  std::string abs = std::filesystem::absolute(strPath, ec).string();
  gchar* uri = g_filename_to_uri(abs.c_str(), nullptr, &err);
  if (!uri) {
    *pError = err ? err->message : "bad path";
    if (err) g_error_free(err);
    return false;
  }
  DocPtr doc(poppler_document_new_from_file(uri, nullptr, &err));
  g_free(uri);
  if (!doc) {
    *pError = std::string("cannot open the PDF: ") + (err ? err->message : "unknown error");
    if (err) g_error_free(err);
    return false;
  }
  PopplerDocument* d = static_cast<PopplerDocument*>(doc.get());
  int n = poppler_document_get_n_pages(d);
  if (n <= 0) {
    *pError = "the PDF has no pages";
    return false;
  }
  // Every page index appends one PageInput, an empty one if Poppler gives no page, so page numbers
  // stay aligned; pPages is not cleared first.
  for (int i = 0; i < n; ++i) {
    PagePtr pagePtr(poppler_document_get_page(d, i));
    PopplerPage* page = static_cast<PopplerPage*>(pagePtr.get());
    PageInput in;
    if (page) {
      poppler_page_get_size(page, &in.dWidth, &in.dHeight);
      ReadWords(page, &in);
      if (options.bPictures) ReadPictures(page, &in);
      if (in.words.empty() && options.bOcr) {
        OcrPage(page, options, &in);
        // The scan itself is replaced by its text.
        if (in.bFromOcr)
          in.pictures.erase(std::remove_if(in.pictures.begin(), in.pictures.end(),
                                           [&](const Picture& p) {
                                             // After a successful OCR pass, pictures covering more
                                             // than 30% of the page area are removed.
                                             return p.box.Width() * p.box.Height() > 0.3 * in.dWidth * in.dHeight;
                                           }),
                            in.pictures.end());
      }
      FindRules(page, &in);
    }
    pPages->push_back(std::move(in));
  }
  return true;
}

}  // namespace reflow
