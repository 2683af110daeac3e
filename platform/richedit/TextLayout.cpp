// The shown line as a Pango layout: caret positions, hit tests, clusters,
// words and selection ranges, in mixed scripts and right-to-left runs alike.
#include <algorithm>

#include "TextServices.h"
#include "win/internal/textlayout.h"

namespace p2wre {

namespace {

// UTF-8 of one character; anything that is not a scalar value (and NUL, which
// ends Pango's text) becomes U+FFFD so that every character keeps its place.
void AppendUtf8(std::string& out, wchar_t wc) {
  // The wide character is widened to an unsigned code point before the range checks, so each input
  // unit yields exactly one UTF-8 sequence of one to four bytes.
  auto c = static_cast<uint32_t>(wc);
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Two-byte form for U+0080..U+07FF; for example 0xE9 gives 0xC0|0x03 = 0xC3 and 0x80|0x29 =
    // 0xA9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Three-byte form; for example 0x4E2D gives 0xE4, then 0x80|0x38 = 0xB8, then 0x80|0x2D =
    // 0xAD.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Reached only for values above U+FFFF, which needs a wchar_t wider than 16 bits.
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// PANGO_PIXELS rounds Pango units (PANGO_SCALE per pixel) to the nearest whole pixel.
int Px(int pangoUnits) { return PANGO_PIXELS(pangoUnits); }

}  // namespace

TextLayout::~TextLayout() {
  if (m_layout) {
    // The unref takes the same shared text mutex that guards every other use of the layout.
    std::lock_guard<std::mutex> lock(P2WTextMutex());
    g_object_unref(m_layout);
  }
}

void TextLayout::SetFont(HFONT hFont) {
  m_hFont = hFont;
  m_dirty = true;
}

void TextLayout::SetText(const std::wstring& shown) {
  m_utf8.clear();
  // m_byteOf[k] is the byte offset where character k starts, so it holds one entry more than the
  // character count and ends with the UTF-8 length; for example "aé" gives {0, 1, 3}.
  m_byteOf.assign(1, 0);
  m_byteOf.reserve(shown.size() + 1);
  for (wchar_t c : shown) {
    AppendUtf8(m_utf8, c);
    m_byteOf.push_back(static_cast<int>(m_utf8.size()));
  }
  // Nothing is shaped here; Ensure rebuilds the Pango layout on the next query.
  m_dirty = true;
}

// Caller holds the text mutex.
void TextLayout::Ensure() {
  // The layout is rebuilt only when font or text changed, or when an earlier creation gave no
  // layout.
  if (!m_dirty && m_layout) return;
  if (m_layout) g_object_unref(m_layout);
  m_layout = P2WCreateTextLayout(m_hFont ? m_hFont : static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
  if (m_layout) {
    pango_layout_set_single_paragraph_mode(m_layout, TRUE);
    pango_layout_set_text(m_layout, m_utf8.data(), static_cast<int>(m_utf8.size()));
  }
  m_dirty = false;
}

// A binary search works because m_byteOf only grows; with {0, 1, 3}, byte 3 maps to character 2,
// and a byte past the end maps to the last position.
size_t TextLayout::CharOf(int byte) const {
  auto it = std::lower_bound(m_byteOf.begin(), m_byteOf.end(), byte);
  if (it == m_byteOf.end()) return m_byteOf.size() - 1;
  return static_cast<size_t>(it - m_byteOf.begin());
}

int TextLayout::CaretX(size_t i) {
  std::lock_guard<std::mutex> lock(P2WTextMutex());
  Ensure();
  if (!m_layout) return 0;
  PangoRectangle strong;
  // Only the strong caret is asked for; the weak one is passed as null.
  pango_layout_get_cursor_pos(m_layout, ByteOf(i), &strong, nullptr);
  return Px(strong.x);
}

size_t TextLayout::HitTest(int x) {
  std::lock_guard<std::mutex> lock(P2WTextMutex());
  Ensure();
  if (!m_layout || m_utf8.empty()) return 0;
  PangoLayoutLine* line = pango_layout_get_line_readonly(m_layout, 0);
  int index = 0, trailing = 0;
  // The pixel x is scaled to Pango units; index comes back as the byte where the hit cluster
  // starts.
  pango_layout_line_x_to_index(line, x * PANGO_SCALE, &index, &trailing);
  size_t i = CharOf(index);
  // trailing counts the characters of the cluster to skip when the point lies
  // on the trailing half of it.
  return std::min(i + static_cast<size_t>(trailing), m_byteOf.size() - 1);
}

int TextLayout::Width() {
  std::lock_guard<std::mutex> lock(P2WTextMutex());
  Ensure();
  if (!m_layout) return 0;
  PangoRectangle log;
  pango_layout_get_extents(m_layout, nullptr, &log);
  return Px(log.x + log.width);
}

size_t TextLayout::MoveVisually(size_t i, int dir) {
  std::lock_guard<std::mutex> lock(P2WTextMutex());
  Ensure();
  if (!m_layout) return i;
  int index = ByteOf(i), newIndex = 0, trailing = 0;
  // Pango reports -1 when moving off the start and G_MAXINT when moving off the end, which the
  // next two lines map to the line ends.
  pango_layout_move_cursor_visually(m_layout, TRUE, index, 0, dir, &newIndex, &trailing);
  if (newIndex < 0) return 0;  // moved off the start of the line
  if (newIndex == G_MAXINT) return m_byteOf.size() - 1;
  size_t c = CharOf(newIndex);
  // A trailing position lies after that many clusters.
  int n = 0;
  const PangoLogAttr* a = Attrs(&n);
  size_t end = m_byteOf.size() - 1;
  // Each trailing count moves past one whole cluster: one step, then on until a cursor position; a
  // base letter at 3 with a combining mark at 4 and trailing 1 gives 5.
  while (trailing-- > 0 && c < end) {
    ++c;
    while (c < end && a && static_cast<int>(c) < n && !a[c].is_cursor_position) ++c;
  }
  return c;
}

// Callers must hold the text mutex; the array belongs to the layout and has one entry per
// position, including the end.
const PangoLogAttr* TextLayout::Attrs(int* n) {
  Ensure();
  if (!m_layout) {
    *n = 0;
    return nullptr;
  }
  return pango_layout_get_log_attrs_readonly(m_layout, n);
}

size_t TextLayout::PrevCluster(size_t i) {
  std::lock_guard<std::mutex> lock(P2WTextMutex());
  int n = 0;
  const PangoLogAttr* a = Attrs(&n);
  if (i == 0) return 0;
  size_t j = i - 1;
  while (j > 0 && a && static_cast<int>(j) < n && !a[j].is_cursor_position) --j;
  return j;
}

size_t TextLayout::NextCluster(size_t i) {
  std::lock_guard<std::mutex> lock(P2WTextMutex());
  int n = 0;
  const PangoLogAttr* a = Attrs(&n);
  size_t end = m_byteOf.size() - 1;
  if (i >= end) return end;
  size_t j = i + 1;
  while (j < end && a && static_cast<int>(j) < n && !a[j].is_cursor_position) ++j;
  return j;
}

size_t TextLayout::WordStart(size_t i) {
  std::lock_guard<std::mutex> lock(P2WTextMutex());
  int n = 0;
  const PangoLogAttr* a = Attrs(&n);
  if (!a) return i;
  // The start is clamped to the last attribute index before walking back to a word start, or to 0.
  size_t j = std::min(i, static_cast<size_t>(n > 0 ? n - 1 : 0));
  while (j > 0 && !a[j].is_word_start) --j;
  return j;
}

size_t TextLayout::WordEnd(size_t i) {
  std::lock_guard<std::mutex> lock(P2WTextMutex());
  int n = 0;
  const PangoLogAttr* a = Attrs(&n);
  size_t end = m_byteOf.size() - 1;
  if (!a) return i;
  size_t j = std::min(i, end);
  while (j < end && static_cast<int>(j) < n && !a[j].is_word_end) ++j;
  return j;
}

size_t TextLayout::NextWordStart(size_t i) {
  std::lock_guard<std::mutex> lock(P2WTextMutex());
  int n = 0;
  const PangoLogAttr* a = Attrs(&n);
  size_t end = m_byteOf.size() - 1;
  if (!a || i >= end) return end;
  // The walk starts one past i, so a caret already on a word start reaches the next word.
  size_t j = i + 1;
  while (j < end && static_cast<int>(j) < n && !a[j].is_word_start) ++j;
  return j;
}

std::vector<std::pair<int, int>> TextLayout::Ranges(size_t from, size_t to) {
  std::vector<std::pair<int, int>> out;
  if (from >= to) return out;
  std::lock_guard<std::mutex> lock(P2WTextMutex());
  Ensure();
  if (!m_layout) return out;
  PangoLayoutLine* line = pango_layout_get_line_readonly(m_layout, 0);
  int* ranges = nullptr;
  int n = 0;
  // A selection crossing direction runs can yield several x ranges; each is a start/end pair in
  // Pango units, and the array is freed with g_free.
  pango_layout_line_get_x_ranges(line, ByteOf(from), ByteOf(to), &ranges, &n);
  for (int k = 0; k < n; ++k) out.emplace_back(Px(ranges[2 * k]), Px(ranges[2 * k + 1]));
  g_free(ranges);
  return out;
}

void TextLayout::Draw(HDC hdc, int x, int y, COLORREF color, const RECT& clip) {
  std::lock_guard<std::mutex> lock(P2WTextMutex());
  Ensure();
  if (m_layout) P2WDrawTextLayout(hdc, m_layout, x, y, color, &clip);
}

}  // namespace p2wre
