/*
 * Turns the words, ruling lines and pictures of each page into one list of document blocks. Each
 * page is first cleaned: unusable boxes and blank words are dropped, and words inside ruling-line
 * grids become table cells. The remaining words are grouped into line segments. Repeated lines
 * near the top and bottom of pages are then removed across all pages, and the first page's size
 * and the content box give the margins. Per page, aligned segment rows become unruled tables, and
 * segments, tables and pictures are put in reading order by recursive cuts. Runs of segments
 * become paragraphs. Finally headings are ranked by size, and paragraphs and tables cut by a page
 * break are joined before blocks are emitted.
 */
#include "reflow/Layout.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>
#include <set>

namespace reflow {

// ---- text helpers -----------------------------------------------------------

namespace {

// Decodes one UTF-8 sequence at s[i]; malformed bytes read as U+FFFD.
char32_t DecodeAt(const std::string& s, size_t i, size_t* pLen) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4. A
  // continuation byte or any other lead gives 0 and decodes as U+FFFD. Example: 0xE4 >> 4 is 14,
  // so it is a 3-byte sequence.
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // A sequence cut off by the string's end also yields U+FFFD. Only one byte is consumed, so a
  // caller stepping by *pLen always moves forward.
  if (n == 0 || i + n > s.size()) {
    *pLen = 1;
    return 0xFFFD;
  }
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    // Every following byte must match 10xxxxxx, and each one adds 6 payload bits.
    if ((cc >> 6) != 2) {
      *pLen = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  *pLen = n;
  return cp;
}

bool IsSentenceEnd(char32_t c) {
  // The colon counts as an end too, so a bold line ending in ':' is not taken for a heading, and a
  // paragraph ending in one is not joined across a page break.
  return c == '.' || c == '!' || c == '?' || c == ':' || c == 0x3002 || c == 0xFF01 || c == 0xFF1F || c == 0xFF1A;
}

bool IsLowerLatin(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 0xDF && c <= 0xFF); }
bool IsLatinLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0x24F); }

// Usable coordinates: finite and within any real page's reach (PDF pages are
// at most 14400 points on a side), so that arithmetic on them stays exact
// enough and conversions to integers are defined.
bool Finite(const Box& b) {
  // The 1e5 bound also rejects huge finite values, not only NaN and infinity.
  auto ok = [](double v) { return std::isfinite(v) && std::fabs(v) < 1e5; };
  return ok(b.x0) && ok(b.y0) && ok(b.x1) && ok(b.y1);
}

Box Normalized(Box b) {
  // Later width, overlap and union math assumes x0 <= x1 and y0 <= y1, so inverted input boxes are
  // flipped here.
  if (b.x1 < b.x0) std::swap(b.x0, b.x1);
  if (b.y1 < b.y0) std::swap(b.y0, b.y1);
  return b;
}

Box Union(const Box& a, const Box& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// A negative result is the gap between the boxes; callers compare it against size-scaled
// thresholds.
double OverlapX(const Box& a, const Box& b) { return std::min(a.x1, b.x1) - std::max(a.x0, b.x0); }
double OverlapY(const Box& a, const Box& b) { return std::min(a.y1, b.y1) - std::max(a.y0, b.y0); }

}  // namespace

bool IsCjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FFFF);
}

char32_t FirstChar(const std::string& s) {
  // Empty text gives 0, which IsCjk, IsLatinLetter and IsSentenceEnd all reject.
  if (s.empty()) return 0;
  size_t n;
  return DecodeAt(s, 0, &n);
}

char32_t LastChar(const std::string& s) {
  if (s.empty()) return 0;
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) >> 6) == 2) --i;
  size_t n;
  return DecodeAt(s, i, &n);
}

std::string ListMarkerOf(const std::string& w, ListKind* pKind) {
  static const char* kBullets[] = {"•", "●", "◦", "○", "▪", "■", "□", "◆", "◇", "►",
                                   "▶", "‣", "⁃", "–", "-", "*", "·", "✓", "➢"};
  *pKind = ListKind::None;
  for (const char* b : kBullets) {
    // The whole word must equal a bullet; a word like "•Item" is no marker.
    if (*b && w == b) {
      *pKind = ListKind::Bullet;
      return w;
    }
  }
  // "1." "12)" "(3)" "a." "(b)" "iv." -- short, with its punctuation.
  if (w.size() < 2 || w.size() > 6) return "";
  std::string core = w;
  bool bParen = false;
  // "(3)" loses both parentheses, while "3." and "3)" lose only the trailing mark. A word such as
  // "(3" or "3" is no marker.
  if (core.front() == '(' && core.back() == ')') {
    core = core.substr(1, core.size() - 2);
    bParen = true;
  } else if (core.back() == '.' || core.back() == ')') {
    core.pop_back();
  } else {
    return "";
  }
  if (core.empty()) return "";
  bool bDigits = std::all_of(core.begin(), core.end(), [](char c) { return c >= '0' && c <= '9'; });
  bool bLetter = core.size() == 1 && ((core[0] >= 'a' && core[0] <= 'z') || (core[0] >= 'A' && core[0] <= 'Z'));
  bool bRoman = std::all_of(core.begin(), core.end(),
                            [](char c) { return std::string("ivxlIVXL").find(c) != std::string::npos; });
  // Examples: "12." is digits, "b)" is a single letter, and "iv." is roman letters of at most 4.
  // The marker text itself is returned, not its core.
  if (bDigits || bLetter || (bRoman && (bParen || core.size() <= 4))) {
    *pKind = ListKind::Number;
    return w;
  }
  return "";
}

std::string Paragraph::Text() const {
  std::string s;
  for (const Run& r : runs) s += r.strText;
  return s;
}

namespace {

// ---- line segments ----------------------------------------------------------

struct Segment {
  std::vector<Word> words;
  Box box;
  double dSize = 12;  // dominant font size
  bool bAllBold = false;
  int nPage = 0;
  std::string Text() const {
    std::string s;
    for (size_t i = 0; i < words.size(); ++i) {
      // Words are joined with a space except between two CJK characters.
      if (i > 0 && !(IsCjk(LastChar(words[i - 1].strText)) && IsCjk(FirstChar(words[i].strText)))) s += ' ';
      s += words[i].strText;
    }
    return s;
  }
};

void FinishSegment(Segment* s) {
  // Requires at least one word; every caller passes non-empty segments only.
  s->box = s->words.front().box;
  std::map<double, size_t> sizes;
  bool bBold = true;
  for (const Word& w : s->words) {
    s->box = Union(s->box, w.box);
    // Sizes are rounded to half points and weighted by byte length. Example: 10 bytes at 11.8
    // (rounded to 12.0) against 4 bytes at 9 gives 12. On a tie the smaller size wins, because
    // max_element keeps the first maximum in ascending key order.
    sizes[std::round(w.style.dSize * 2) / 2] += w.strText.size();
    bBold = bBold && w.style.bBold;
  }
  s->dSize = std::max_element(sizes.begin(), sizes.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  s->bAllBold = bBold;
}

// Words into line segments: a word joins the segment on its line whose end is
// nearest before it, unless the gap is wider than a word space can be.
std::vector<Segment> BuildSegments(std::vector<Word> words, int nPage) {
  // Words are sorted left to right so each word only looks for segments whose last word lies to
  // its left.
  std::sort(words.begin(), words.end(), [](const Word& a, const Word& b) {
    if (a.box.x0 != b.box.x0) return a.box.x0 < b.box.x0;
    return a.box.y0 < b.box.y0;
  });
  std::vector<Segment> segs;
  for (Word& w : words) {
    double h = std::max(w.box.Height(), 0.1);
    // The floors of 0.1 and 1 keep zero-sized boxes or sizes from making every threshold zero.
    double size = std::max(w.style.dSize, 1.0);
    int best = -1;
    double bestGap = 0;
    for (size_t i = 0; i < segs.size(); ++i) {
      const Segment& s = segs[i];
      const Word& last = s.words.back();
      double lh = std::max(last.box.Height(), 0.1);
      double ov = OverlapY(last.box, w.box);
      // Words share a line only when they overlap vertically by at least half the smaller height.
      if (ov < 0.5 * std::min(h, lh)) continue;
      double gap = w.box.x0 - last.box.x1;
      double maxGap = 1.25 * std::max(size, last.style.dSize);
      // Example at 10 pt: gaps from -5 up to 12.5 join. A wider gap starts a new segment, which is
      // what separates columns and table cells.
      if (gap < -0.5 * size || gap > maxGap) continue;
      // When several segments qualify, the nearest end wins.
      if (best < 0 || gap < bestGap) {
        best = static_cast<int>(i);
        bestGap = gap;
      }
    }
    if (best < 0) {
      segs.emplace_back();
      segs.back().nPage = nPage;
      segs.back().words.push_back(std::move(w));
    } else {
      segs[best].words.push_back(std::move(w));
    }
  }
  for (Segment& s : segs) FinishSegment(&s);
  // A lone list marker is followed by the item's text after a tab-wide gap:
  // one segment.
  std::sort(segs.begin(), segs.end(), [](const Segment& a, const Segment& b) { return a.box.x0 < b.box.x0; });
  for (size_t i = 0; i < segs.size(); ++i) {
    ListKind kind;
    if (segs[i].words.size() != 1 || segs[i].words.empty() || ListMarkerOf(segs[i].words[0].strText, &kind).empty())
      continue;
    int best = -1;
    for (size_t j = 0; j < segs.size(); ++j) {
      if (j == i || segs[j].words.empty()) continue;
      double gap = segs[j].box.x0 - segs[i].box.x1;
      // The item text must start to the right of the marker, at most 4 of its own font sizes away.
      if (gap < 0 || gap > 4 * segs[j].dSize) continue;
      if (OverlapY(segs[i].box, segs[j].box) < 0.4 * std::min(segs[i].box.Height(), segs[j].box.Height())) continue;
      // Among the qualifying segments, the leftmost one wins.
      if (best < 0 || segs[j].box.x0 < segs[best].box.x0) best = static_cast<int>(j);
    }
    if (best < 0) continue;
    Segment& target = segs[best];
    target.words.insert(target.words.begin(), segs[i].words[0]);
    FinishSegment(&target);
    // The emptied marker segment is skipped by later searches (see the empty check above) and
    // removed below.
    segs[i].words.clear();
  }
  segs.erase(std::remove_if(segs.begin(), segs.end(), [](const Segment& s) { return s.words.empty(); }), segs.end());
  return segs;
}

// ---- running headers and footers --------------------------------------------

std::string RunningKey(const std::string& s) {
  std::string k;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      // Each run of digits collapses to one '#' and spaces are dropped, so "Page 12" and "Page 3"
      // share the key "Page#".
      if (k.empty() || k.back() != '#') k += '#';
    } else if (c != ' ') {
      k += c;
    }
  }
  return k;
}

std::string HashDigits(const std::string& s) {
  std::string k;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      // Unlike RunningKey, spaces are kept: "Page 12" becomes "Page #".
      if (k.empty() || k.back() != '#') k += '#';
    } else {
      k += c;
    }
  }
  return k;
}

bool IsPageNumberText(const std::string& s) {
  std::string k = RunningKey(s);
  static const char* kForms[] = {"#", "-#-", "–#–", "Page#", "page#", "#/#", "Page#of#", "第#页", "第#页共#页", "#of#"};
  for (const char* f : kForms)
    if (k == f) return true;
  return false;
}

struct PageSegments {
  std::vector<Segment> segs;
  double w = 0, h = 0;
};

// Marks (removes) running headers, footers and page numbers; returns the
// header and footer texts kept for the document's page style.
void RemoveRunning(std::vector<PageSegments>* pPages, std::string* pHeader, std::string* pFooter) {
  auto& pages = *pPages;
  auto zone = [](const Segment& s, const PageSegments& p) {
    // Example with h 841.9: a segment is header if its bottom is above 101.0, footer if its top is
    // below 740.9.
    if (s.box.y1 < 0.12 * p.h) return 1;
    if (s.box.y0 > 0.88 * p.h) return 2;
    return 0;
  };
  std::map<std::string, std::set<size_t>> keyPages;
  std::map<std::string, std::set<std::string>> keyTexts;
  for (size_t i = 0; i < pages.size(); ++i)
    for (const Segment& s : pages[i].segs)
      if (int z = zone(s, pages[i])) {
        // The key combines the zone, the top edge in 6-point bands, and the digit-free text. Tops
        // of 50 and 53 share band 8, while 47 and 49 fall in bands 7 and 8 and do not match.
        std::string key =
            std::to_string(z) + "|" + std::to_string(static_cast<int>(s.box.y0 / 6)) + "|" + RunningKey(s.Text());
        keyPages[key].insert(i);
        keyTexts[key].insert(s.Text());
      }
  for (size_t i = 0; i < pages.size(); ++i) {
    auto& segs = pages[i].segs;
    for (auto it = segs.begin(); it != segs.end();) {
      int z = zone(*it, pages[i]);
      bool bRunning = false;
      if (z) {
        std::string text = it->Text();
        std::string key =
            std::to_string(z) + "|" + std::to_string(static_cast<int>(it->box.y0 / 6)) + "|" + RunningKey(text);
        // Pages are held in a set, so a line repeated on a single page counts once.
        const auto& on = keyPages[key];
        // The same words at the same height on two pages or more: running
        // text (a book's headers name the chapter, so they change along the
        // document; only repetition tells them from the body).
        bRunning = IsPageNumberText(text) || on.size() >= 2;
        if (bRunning) {
          // Kept for the page style: as printed, or with '#' for the page
          // number when the digits change from page to page.
          std::string& keep = z == 1 ? *pHeader : *pFooter;
          // Only the first running line found in a zone is kept for the page style; later ones are
          // removed without replacing it. Digits become '#' when the text is a page number or its
          // wording varied between pages under one key.
          if (keep.empty()) keep = IsPageNumberText(text) || keyTexts[key].size() >= 2 ? HashDigits(text) : text;
        }
      }
      it = bRunning ? segs.erase(it) : it + 1;
    }
  }
}

// ---- paragraphs from ordered segments ---------------------------------------

struct ParaBuilder {
  Paragraph para;
  Box box;
  double dTextX0 = 0;  // where the text starts after a list marker
  double dLastX1 = 0;
  bool bOpen = false;
  std::string strLastWord;
};

void AppendWord(Paragraph* p, const Word& w, bool bSpace) {
  std::string text = (bSpace ? " " : "") + w.strText;
  // Same style: the text, with its space, extends the last run.
  if (!p->runs.empty() && p->runs.back().style == w.style) {
    p->runs.back().strText += text;
  } else if (!p->runs.empty() && bSpace && text == " ") {
    p->runs.back().strText += text;
  } else {
    if (bSpace && !p->runs.empty()) {
      // The space goes to the end of the previous run, so the new run starts with the word itself
      // in its own style.
      p->runs.back().strText += " ";
      text = w.strText;
    }
    p->runs.push_back({text, w.style});
  }
}

// Appends a line's words to a paragraph, undoing a hyphen at the previous
// line's end and leaving no space between CJK characters.
void AppendLine(Paragraph* p, const Segment& s, size_t nFirstWord) {
  for (size_t i = nFirstWord; i < s.words.size(); ++i) {
    const Word& w = s.words[i];
    if (p->runs.empty()) {
      AppendWord(p, w, false);
      continue;
    }
    std::string& tail = p->runs.back().strText;
    char32_t prev = LastChar(tail);
    char32_t next = FirstChar(w.strText);
    // Inside a line, a space goes between words unless both sides are CJK. At the line join, the
    // next check drops it if either side is CJK.
    bool bSpace = !(IsCjk(prev) || IsCjk(next)) || (i > nFirstWord && !(IsCjk(prev) && IsCjk(next)));
    if (i == nFirstWord && (IsCjk(prev) || IsCjk(next))) bSpace = false;
    // The break hyphen must follow a Latin letter.
    if (i == nFirstWord && prev == '-' && tail.size() >= 2 &&
        IsLatinLetter(LastChar(tail.substr(0, tail.size() - 1)))) {
      // A hyphen at a line's end joins the word halves; it was a break
      // hyphen when the word goes on in lower case, else it stays.
      if (IsLowerLatin(next)) tail.pop_back();
      bSpace = false;
    }
    AppendWord(p, w, bSpace);
  }
}

// The right edge of the column a line is set in: the furthest end among the
// lines around it in reading order that start where it starts, without
// crossing into another column (reading order going back up).
double ColumnRight(size_t idx, const std::vector<const Segment*>& ordered, bool* pKnown = nullptr) {
  const Segment& s = *ordered[idx];
  double right = s.box.x1;
  if (pKnown) *pKnown = false;
  auto consider = [&](const Segment& o) {
    // Lines count as the same column when their left edges differ by at most max(2, 2.5 × size).
    if (std::fabs(o.box.x0 - s.box.x0) <= std::max(2.0, s.dSize * 2.5)) {
      right = std::max(right, o.box.x1);
      if (pKnown) *pKnown = true;
    }
  };
  // Scans up to 8 following lines and stops where reading order goes back up or jumps sideways
  // without horizontal overlap.
  for (size_t j = idx + 1; j < ordered.size() && j <= idx + 8; ++j) {
    if (ordered[j]->box.y0 <= ordered[j - 1]->box.y0 || OverlapX(ordered[j]->box, ordered[j - 1]->box) <= 0) break;
    consider(*ordered[j]);
  }
  // Does the same for up to 8 preceding lines, walking back from idx. pKnown is set only when some
  // other line confirms the edge.
  for (size_t j = idx; j > 0 && j + 8 > idx; --j) {
    if (ordered[j]->box.y0 <= ordered[j - 1]->box.y0 || OverlapX(ordered[j]->box, ordered[j - 1]->box) <= 0) break;
    consider(*ordered[j - 1]);
  }
  return right;
}

// ---- tables -----------------------------------------------------------------

struct TableFound {
  Table table;
  Box box;
};

std::vector<double> Cluster(std::vector<double> v, double tol) {
  std::sort(v.begin(), v.end());
  std::vector<double> out;
  std::vector<double> group;
  for (double x : v) {
    // Values chain into one group while each is within tol of the previous one. Example: 0, 2, 4,
    // 6 with tol 2.5 become one value, 3.
    if (!group.empty() && x - group.back() > tol) {
      out.push_back(std::accumulate(group.begin(), group.end(), 0.0) / group.size());
      group.clear();
    }
    group.push_back(x);
  }
  if (!group.empty()) out.push_back(std::accumulate(group.begin(), group.end(), 0.0) / group.size());
  return out;
}

std::vector<Paragraph> ParagraphsOf(std::vector<Word> words);

// Grids of ruling lines: connected horizontal and vertical rules; words inside
// a grid become its cells' text and leave the page's flow.
std::vector<TableFound> RuledTables(const std::vector<Rule>& rules, std::vector<Word>* pWords) {
  std::vector<TableFound> out;
  size_t n = rules.size();
  std::vector<int> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  std::function<int(int)> find = [&](int x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  const double tol = 2.5;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      const Box& a = rules[i].box;
      const Box& b = rules[j].box;
      // Rules join when their boxes touch within tol; this pairwise loop is bounded by
      // kMaxRulesPerPage.
      if (a.x0 - tol <= b.x1 && b.x0 - tol <= a.x1 && a.y0 - tol <= b.y1 && b.y0 - tol <= a.y1)
        parent[find(static_cast<int>(i))] = find(static_cast<int>(j));
    }
  std::map<int, std::vector<size_t>> groups;
  for (size_t i = 0; i < n; ++i) groups[find(static_cast<int>(i))].push_back(i);
  for (auto& [root, members] : groups) {
    std::vector<double> xs, ys;
    Box box = rules[members[0]].box;
    for (size_t i : members) {
      box = Union(box, rules[i].box);
      if (rules[i].bHorizontal)
        ys.push_back(rules[i].box.CenterY());
      else
        xs.push_back(rules[i].box.CenterX());
    }
    xs = Cluster(xs, tol);
    ys = Cluster(ys, tol);
    // A grid needs at least two distinct x and two distinct y lines to form one cell.
    if (xs.size() < 2 || ys.size() < 2 || xs.size() > 200 || ys.size() > 2000) continue;
    // Smaller groups, such as underlines, are left alone and their words stay in the flow.
    if (box.Width() < 20 || box.Height() < 8) continue;
    TableFound t;
    t.box = box;
    t.table.bRuled = true;
    size_t nRows = ys.size() - 1, nCols = xs.size() - 1;
    for (size_t c = 0; c < nCols; ++c) t.table.columnWidths.push_back(xs[c + 1] - xs[c]);
    std::vector<std::vector<std::vector<Word>>> cellWords(nRows, std::vector<std::vector<Word>>(nCols));
    std::vector<Word> rest;
    for (Word& w : *pWords) {
      double cx = w.box.CenterX(), cy = w.box.CenterY();
      if (cx < xs.front() || cx > xs.back() || cy < ys.front() || cy > ys.back()) {
        rest.push_back(std::move(w));
        continue;
      }
      // upper_bound finds the first line right of the center; minus one is the cell. Example: xs
      // {10,60,120} and cx 70 give column 1. The clamp covers a center lying exactly on the last
      // line.
      size_t c = std::upper_bound(xs.begin(), xs.end(), cx) - xs.begin();
      size_t r = std::upper_bound(ys.begin(), ys.end(), cy) - ys.begin();
      c = std::clamp<size_t>(c, 1, nCols) - 1;
      r = std::clamp<size_t>(r, 1, nRows) - 1;
      cellWords[r][c].push_back(std::move(w));
    }
    *pWords = std::move(rest);
    for (size_t r = 0; r < nRows; ++r) {
      // Rows with no text at all are gaps between rules (double borders).
      bool bAny = false;
      for (auto& cw : cellWords[r]) bAny = bAny || !cw.empty();
      // An empty row under 4 points tall is skipped, while an empty taller row is kept.
      if (!bAny && ys[r + 1] - ys[r] < 4) continue;
      std::vector<Cell> row(nCols);
      for (size_t c = 0; c < nCols; ++c) row[c].paragraphs = ParagraphsOf(std::move(cellWords[r][c]));
      t.table.rows.push_back(std::move(row));
    }
    if (!t.table.rows.empty()) out.push_back(std::move(t));
  }
  return out;
}

// Rows of two or more segments whose columns line up, one after the other,
// make a table without rules -- unless every column is filled with full
// lines, which is running text set in columns.
std::vector<TableFound> UnruledTables(std::vector<Segment>* pSegs, double pageWidth) {
  std::vector<TableFound> out;
  auto& segs = *pSegs;
  // Rows: segments sharing a line.
  std::vector<size_t> order(segs.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return segs[a].box.CenterY() < segs[b].box.CenterY(); });
  std::vector<std::vector<size_t>> rows;
  for (size_t i : order) {
    if (!rows.empty()) {
      const Segment& ref = segs[rows.back().front()];
      // A segment is compared only with the first segment of the current row.
      if (OverlapY(ref.box, segs[i].box) > 0.5 * std::min(ref.box.Height(), segs[i].box.Height())) {
        rows.back().push_back(i);
        continue;
      }
    }
    rows.push_back({i});
  }
  for (auto& r : rows)
    std::sort(r.begin(), r.end(), [&](size_t a, size_t b) { return segs[a].box.x0 < segs[b].box.x0; });

  std::vector<bool> used(segs.size(), false);
  size_t i = 0;
  while (i < rows.size()) {
    // A row with a single segment cannot start a table.
    if (rows[i].size() < 2) {
      ++i;
      continue;
    }
    std::vector<Box> cols;
    for (size_t k : rows[i]) cols.push_back(segs[k].box);
    size_t j = i + 1;
    double lastY = segs[rows[i].front()].box.y1;
    // Example at 10 pt: each next row's top must lie within 26 points of the previous row's
    // bottom.
    double pitchLimit = 2.6 * segs[rows[i].front()].dSize;
    while (j < rows.size() && rows[j].size() == cols.size()) {
      double y = segs[rows[j].front()].box.y0;
      if (y - lastY > pitchLimit) break;
      bool bFits = true;
      for (size_t c = 0; c < cols.size() && bFits; ++c) {
        const Box& b = segs[rows[j][c]].box;
        // Each cell must overlap its column and stay clear of the neighbouring columns. Columns
        // widen as rows are accepted.
        if (OverlapX(b, cols[c]) <= 0) bFits = false;
        if (c + 1 < cols.size() && b.x1 > cols[c + 1].x0) bFits = false;
        if (c > 0 && b.x0 < cols[c - 1].x1) bFits = false;
      }
      if (!bFits) break;
      for (size_t c = 0; c < cols.size(); ++c) cols[c] = Union(cols[c], segs[rows[j][c]].box);
      lastY = segs[rows[j].front()].box.y1;
      ++j;
    }
    size_t nRows = j - i;
    bool bColumnsOfText = false;
    if (nRows >= 2) {
      // Running text in columns: most lines of each column fill its width.
      size_t full = 0, total = 0;
      for (size_t r = i; r < j; ++r)
        for (size_t c = 0; c < cols.size(); ++c) {
          ++total;
          if (segs[rows[r][c]].box.Width() >= 0.85 * cols[c].Width() && cols[c].Width() > 0.2 * pageWidth) ++full;
        }
      // Example: 2 columns × 5 rows make 10 cells; if 6 fill at least 85% of a column wider than
      // 20% of the page, it is text.
      bColumnsOfText = full * 10 >= total * 6;
    }
    if (nRows < 2 || bColumnsOfText) {
      // Rejected rows are skipped as a whole, so none of them is retried as a table's start.
      i = j > i + 1 ? j : i + 1;
      continue;
    }
    TableFound t;
    t.box = cols.front();
    for (const Box& b : cols) t.box = Union(t.box, b);
    for (size_t c = 0; c < cols.size(); ++c) {
      // Column edges fall midway between neighbouring columns, with 4 points added outside.
      // Example: columns [50,150] and [200,300] give widths 129 and 129.
      double right = c + 1 < cols.size() ? (cols[c].x1 + cols[c + 1].x0) / 2 : cols[c].x1 + 4;
      double left = c > 0 ? (cols[c - 1].x1 + cols[c].x0) / 2 : cols[c].x0 - 4;
      t.table.columnWidths.push_back(right - left);
    }
    for (size_t r = i; r < j; ++r) {
      std::vector<Cell> row(cols.size());
      for (size_t c = 0; c < cols.size(); ++c) {
        size_t k = rows[r][c];
        used[k] = true;
        row[c].paragraphs = ParagraphsOf(segs[k].words);
      }
      t.table.rows.push_back(std::move(row));
    }
    out.push_back(std::move(t));
    i = j;
  }
  std::vector<Segment> rest;
  for (size_t k = 0; k < segs.size(); ++k)
    if (!used[k]) rest.push_back(std::move(segs[k]));
  // This reindexes segs, so it must happen before units refer to segments by index.
  segs = std::move(rest);
  return out;
}

// ---- reading order ----------------------------------------------------------

struct Unit {
  Box box;
  int kind = 0;  // 0 segment, 1 table, 2 picture
  size_t index = 0;
  double width = 0;
};

// A vertical gutter no unit crosses, with real content on both sides.
bool FindVerticalCut(const std::vector<Unit>& units, double* pX) {
  std::vector<std::pair<double, double>> spans;
  for (const Unit& u : units) spans.push_back({u.box.x0, u.box.x1});
  std::sort(spans.begin(), spans.end());
  // Requires at least one unit. reach is the furthest right edge so far, and a gap opens only
  // where the next span starts more than 0.5 past it.
  double reach = spans.front().second;
  double bestGap = 0;
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first > reach + 0.5) {
      double x = (reach + spans[i].first) / 2;
      // Each side holds something wider than a marker or a number.
      double wl = 0, wr = 0;
      size_t nl = 0, nr = 0;
      for (const Unit& u : units) {
        if (u.box.x1 <= x) {
          wl = std::max(wl, u.box.Width());
          ++nl;
        } else {
          wr = std::max(wr, u.box.Width());
          ++nr;
        }
      }
      double gap = spans[i].first - reach;
      // Each side's widest unit must exceed 40 points, so a column of markers or numbers is not
      // split off. The widest such gap wins.
      if (wl > 40 && wr > 40 && gap > bestGap) {
        bestGap = gap;
        *pX = x;
      }
    }
    reach = std::max(reach, spans[i].second);
  }
  return bestGap > 0;
}

void OrderUnits(std::vector<Unit> units, std::vector<Unit>* pOut) {
  while (!units.empty()) {
    if (units.size() == 1) {
      pOut->push_back(units[0]);
      return;
    }
    double cutX;
    if (FindVerticalCut(units, &cutX)) {
      std::vector<Unit> left, right;
      // The left side is fully ordered first by recursion; the right side continues in this loop.
      for (Unit& u : units) (u.box.x1 <= cutX ? left : right).push_back(u);
      OrderUnits(std::move(left), pOut);
      units = std::move(right);
      continue;
    }
    // Bands: groups of units that horizontal gaps separate.
    std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) {
      if (a.box.y0 != b.box.y0) return a.box.y0 < b.box.y0;
      return a.box.x0 < b.box.x0;
    });
    std::vector<size_t> bandEnds;
    double reach = units[0].box.y1;
    for (size_t i = 1; i < units.size(); ++i) {
      // Lines that share most of their height belong to one band.
      double lim = reach - 0.3 * std::min(units[i].box.Height(), units[i - 1].box.Height());
      if (units[i].box.y0 >= lim) bandEnds.push_back(i);
      reach = std::max(reach, units[i].box.y1);
    }
    bandEnds.push_back(units.size());
    if (bandEnds.size() == 1) {
      // A single band is one line of units, read left to right.
      std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.box.x0 < b.box.x0; });
      pOut->insert(pOut->end(), units.begin(), units.end());
      return;
    }
    // The bands from the top that share a column gutter are read column by
    // column, before whatever spans the gutter below them.
    size_t nBands = 1;
    double x;
    // Grows the run of top bands while one gutter still cuts through all of them. nBands ends as
    // the largest count that had a cut.
    while (nBands < bandEnds.size() &&
           FindVerticalCut(std::vector<Unit>(units.begin(), units.begin() + bandEnds[nBands]), &x))
      ++nBands;
    size_t cut = bandEnds[nBands - 1];
    std::vector<Unit> group(units.begin(), units.begin() + cut);
    if (nBands > 1) {
      // The group has a cut, so the recursive call starts by splitting its columns.
      OrderUnits(std::move(group), pOut);
    } else {
      std::sort(group.begin(), group.end(), [](const Unit& a, const Unit& b) { return a.box.x0 < b.box.x0; });
      pOut->insert(pOut->end(), group.begin(), group.end());
    }
    units.erase(units.begin(), units.begin() + cut);
  }
}

// ---- whole-document assembly ------------------------------------------------

struct FlowItem {
  int kind = 0;  // 0 paragraph, 1 table, 2 picture
  Paragraph para;
  Box box;
  Table table;
  Picture picture;
  int nPage = 0;
  double dSize = 12;
  bool bBold = false;
  size_t nLines = 0;
  double dLeft = 0;
  // True when the last line stopped more than 3.5 font sizes short of its column edge; it blocks a
  // join across the page break.
  bool bEndsShort = false;
  double dEndGap = 0;         // between the last line's end and its column's right edge
  bool bColumnKnown = false;  // other lines showed where that edge is
  bool bIndented = false;
};

// Segments in reading order into paragraphs.
void SegmentsToParagraphs(const std::vector<const Segment*>& segs, int nPage, std::vector<FlowItem>* pOut) {
  ParaBuilder b;
  FlowItem item;
  const Segment* prev = nullptr;
  double prevRight = 0;
  bool bPrevKnown = false;
  auto flush = [&](bool bShortEnd) {
    if (!b.bOpen) return;
    item.para = std::move(b.para);
    item.box = b.box;
    item.bEndsShort = bShortEnd;
    // dEndGap and bColumnKnown describe the paragraph's last line, for the page-break join.
    item.dEndGap = prev ? prevRight - prev->box.x1 : 0;
    item.bColumnKnown = bPrevKnown;
    pOut->push_back(std::move(item));
    b = ParaBuilder();
    item = FlowItem();
  };
  for (size_t idx = 0; idx < segs.size(); ++idx) {
    const Segment* s = segs[idx];
    ListKind kind = ListKind::None;
    std::string marker = ListMarkerOf(s->words.front().strText, &kind);
    // A marker with nothing after it on the line is plain text.
    if (!marker.empty() && s->words.size() < 2) marker.clear(), kind = ListKind::None;
    bool bBreak = !b.bOpen;
    bool bJump = false;
    double colRight = prev ? prevRight : 0;
    if (b.bOpen && prev) {
      double size = std::max(prev->dSize, 1.0);
      double pitch = s->box.y0 - prev->box.y0;
      double gap = s->box.y0 - prev->box.y1;
      // Same column means overlapping the previous line or starting within 2 sizes of the
      // paragraph's text start.
      bool bSameColumn = OverlapX(s->box, prev->box) > 0 || std::fabs(s->box.x0 - b.dTextX0) < 2 * size;
      // A paragraph goes on at the top of the next column when the last
      // line filled its column.
      bool bNextColumn = s->box.x0 > prev->box.x1 && s->box.y0 < prev->box.y0 && b.para.list == ListKind::None &&
                         prev->box.x1 >= colRight - 1.5 * size && std::fabs(s->dSize - prev->dSize) < 0.5 &&
                         s->bAllBold == prev->bAllBold && kind == ListKind::None;
      // A line elsewhere, or one not below the previous line, breaks unless it is a column
      // continuation.
      if ((!bSameColumn || pitch <= 0) && !bNextColumn) bBreak = true;
      if (bNextColumn) pitch = 0, gap = 0, bJump = true;
      // Example at 10 pt: previous top 100 and bottom 110, this top 116. The pitch of 16 exceeds
      // 14.5 and the gap of 6 exceeds 3.5, so it breaks.
      if (pitch > 1.45 * size && gap > 0.35 * size) bBreak = true;
      // A size change of more than 12% breaks.
      if (std::fabs(s->dSize - prev->dSize) > 0.12 * size) bBreak = true;
      if (s->bAllBold != prev->bAllBold && (s->bAllBold || prev->bAllBold)) bBreak = true;
      if (kind != ListKind::None) bBreak = true;
      // The previous line ended early although this line's first word
      // would have fitted there.
      const Word& firstWord = s->words.front();
      double need = IsCjk(FirstChar(firstWord.strText)) ? 1.5 * size : firstWord.box.Width() + 0.8 * size;
      // Example: column edge 500, previous end 420, size 10, first word 30 wide. Need is 38, and
      // the 80 points of room exceed it, so it breaks.
      if (colRight - prev->box.x1 > std::max(need, 1.5 * size)) bBreak = true;
      // A line starting right of the text start, as a first-line indent does, opens a paragraph.
      if (s->box.x0 > b.dTextX0 + 0.8 * size && b.para.list == ListKind::None && !bNextColumn) bBreak = true;
      if (s->box.x0 < b.dTextX0 - 0.8 * size && b.para.list != ListKind::None) bBreak = true;
      // This clears every break reason set above, not only the indent test.
      if (s->box.x0 < b.dTextX0 - 0.8 * size && b.para.list == ListKind::None && item.nLines == 1 &&
          b.box.x0 > s->box.x0 + 0.8 * size) {
        // A first line indented more than the rest: still one paragraph.
        bBreak = false;
      }
    }
    if (bBreak) {
      bool bShort = prev && prev->box.x1 < prevRight - 3.5 * std::max(prev->dSize, 1.0);
      flush(bShort);
      b.bOpen = true;
      b.box = s->box;
      b.para.list = kind;
      // In list items the marker word is skipped, so only the kind records it.
      size_t first = kind != ListKind::None ? 1 : 0;
      b.dTextX0 = first < s->words.size() ? s->words[first].box.x0 : s->box.x0;
      item.kind = 0;
      item.nPage = nPage;
      item.dSize = s->dSize;
      item.bBold = s->bAllBold;
      item.dLeft = s->box.x0;
      AppendLine(&b.para, *s, first);
    } else {
      b.box = Union(b.box, s->box);
      AppendLine(&b.para, *s, 0);
      // The second line starting left of the first marks an indented first line, which refuses a
      // join across a page break.
      if (item.nLines == 1 && s->box.x0 < item.dLeft - 0.8 * s->dSize) item.bIndented = true;
      // After a column jump, the text start moves to the new column; otherwise it keeps the
      // leftmost start.
      b.dTextX0 = bJump ? s->box.x0 : std::min(b.dTextX0, s->box.x0);
    }
    item.nLines++;
    prev = s;
    // Computed for the line just added; both the next line's checks and the final flush use it.
    prevRight = ColumnRight(idx, segs, &bPrevKnown);
  }
  bool bShort = prev && prev->box.x1 < prevRight - 3.5 * std::max(prev->dSize, 1.0);
  flush(bShort);
}

std::vector<Paragraph> ParagraphsOf(std::vector<Word> words) {
  std::vector<Paragraph> out;
  if (words.empty()) return out;
  std::vector<Segment> segs = BuildSegments(std::move(words), 0);
  std::sort(segs.begin(), segs.end(), [](const Segment& a, const Segment& b) {
    // Segments are on the same line when their centers lie within half the smaller height; those
    // read left to right.
    if (std::fabs(a.box.CenterY() - b.box.CenterY()) > 0.5 * std::min(a.box.Height(), b.box.Height()))
      return a.box.y0 < b.box.y0;
    return a.box.x0 < b.box.x0;
  });
  // Inside a cell every line belongs to the cell's one paragraph unless a
  // marker or a blank line starts a new one.
  Paragraph p;
  const Segment* prev = nullptr;
  for (const Segment& s : segs) {
    // A vertical gap over 0.9 × size starts a new paragraph in the cell.
    if (prev && (s.box.y0 - prev->box.y1) > 0.9 * s.dSize) {
      out.push_back(std::move(p));
      p = Paragraph();
    }
    AppendLine(&p, s, 0);
    prev = &s;
  }
  // Non-empty input always gives at least one paragraph.
  out.push_back(std::move(p));
  return out;
}

bool SameTableShape(const Table& a, const Table& b) {
  if (a.columnWidths.size() != b.columnWidths.size()) return false;
  for (size_t c = 0; c < a.columnWidths.size(); ++c)
    if (std::fabs(a.columnWidths[c] - b.columnWidths[c]) > 6) return false;
  return true;
}

std::string CellText(const Cell& c) {
  std::string s;
  for (const Paragraph& p : c.paragraphs) s += p.Text();
  return s;
}

}  // namespace

Document AnalyzeDocument(const std::vector<PageInput>& inputPages) {
  Document doc;
  size_t nPages = std::min(inputPages.size(), kMaxPages);
  std::vector<PageSegments> pages(nPages);
  std::vector<std::vector<TableFound>> tables(nPages);
  std::vector<std::vector<Picture>> pictures(nPages);

  for (size_t p = 0; p < nPages; ++p) {
    const PageInput& in = inputPages[p];
    // Unusable sizes fall back to PageInput's defaults; huge ones are capped at 20000.
    double w = std::isfinite(in.dWidth) && in.dWidth > 1 ? std::min(in.dWidth, 20000.0) : 595.3;
    double h = std::isfinite(in.dHeight) && in.dHeight > 1 ? std::min(in.dHeight, 20000.0) : 841.9;
    pages[p].w = w;
    pages[p].h = h;
    if (in.bFromOcr) doc.nOcrPages++;
    std::vector<Word> words;
    for (const Word& src : in.words) {
      if (words.size() >= kMaxWordsPerPage) break;
      if (src.strText.empty() || !Finite(src.box)) continue;
      // Whitespace-only words are dropped along with empty ones.
      if (src.strText.find_first_not_of(" \t\r\n\f\v") == std::string::npos) continue;
      Word word = src;
      word.box = Normalized(word.box);
      if (!std::isfinite(word.style.dSize) || word.style.dSize <= 0 || word.style.dSize > 1000)
        word.style.dSize = std::clamp(word.box.Height(), 1.0, 1000.0);
      words.push_back(std::move(word));
    }
    std::vector<Rule> rules;
    for (const Rule& r : in.rules) {
      if (rules.size() >= kMaxRulesPerPage) break;
      if (!Finite(r.box)) continue;
      rules.push_back({Normalized(r.box), r.bHorizontal});
    }
    // Ruled tables run before segmenting, so their cell words never enter the flow.
    tables[p] = RuledTables(rules, &words);
    for (const Picture& pic : in.pictures)
      if (Finite(pic.box)) pictures[p].push_back({Normalized(pic.box), pic.strPng, pic.nPixelWidth, pic.nPixelHeight});
    pages[p].segs = BuildSegments(std::move(words), static_cast<int>(p));
  }

  // Running text is removed before the content box is measured, so headers do not widen it.
  RemoveRunning(&pages, &doc.strHeader, &doc.strFooter);

  // Page size and margins from the first page's content.
  if (nPages > 0) {
    doc.page.dPageWidth = pages[0].w;
    doc.page.dPageHeight = pages[0].h;
    // The box starts inverted, so the first Union call sets it. It gathers content from all pages
    // but is measured against page 0's size.
    Box content{pages[0].w, pages[0].h, 0, 0};
    bool bAny = false;
    for (size_t p = 0; p < nPages; ++p) {
      for (const Segment& s : pages[p].segs) {
        content = Union(content, s.box);
        bAny = true;
      }
      for (const TableFound& t : tables[p]) {
        content = Union(content, t.box);
        bAny = true;
      }
    }
    if (bAny) {
      // Margins are clamped between 14 points and 30% of the page. Example: text starting at x 72
      // gives a left margin of 70.
      auto clampMargin = [](double m, double extent) { return std::clamp(m, 14.0, extent * 0.3); };
      doc.page.dMarginLeft = clampMargin(content.x0 - 2, pages[0].w);
      doc.page.dMarginRight = clampMargin(pages[0].w - content.x1 - 2, pages[0].w);
      doc.page.dMarginTop = clampMargin(content.y0 - 4, pages[0].h);
      doc.page.dMarginBottom = clampMargin(pages[0].h - content.y1 - 4, pages[0].h);
    }
  }

  std::vector<FlowItem> flow;
  for (size_t p = 0; p < nPages; ++p) {
    auto unruled = UnruledTables(&pages[p].segs, pages[p].w);
    for (auto& t : unruled) tables[p].push_back(std::move(t));
    std::vector<Unit> units;
    // Units hold indices and run holds pointers into segs, so segs must not change after this
    // point.
    for (size_t i = 0; i < pages[p].segs.size(); ++i) units.push_back({pages[p].segs[i].box, 0, i});
    for (size_t i = 0; i < tables[p].size(); ++i) units.push_back({tables[p][i].box, 1, i});
    for (size_t i = 0; i < pictures[p].size(); ++i) units.push_back({pictures[p][i].box, 2, i});
    std::vector<Unit> ordered;
    OrderUnits(std::move(units), &ordered);
    std::vector<const Segment*> run;
    auto flushRun = [&] {
      if (!run.empty()) SegmentsToParagraphs(run, static_cast<int>(p), &flow);
      run.clear();
    };
    for (const Unit& u : ordered) {
      if (u.kind == 0) {
        run.push_back(&pages[p].segs[u.index]);
        continue;
      }
      // A table or picture ends the segment run, so no paragraph spans across it.
      flushRun();
      FlowItem item;
      item.kind = u.kind;
      item.box = u.box;
      item.nPage = static_cast<int>(p);
      if (u.kind == 1)
        item.table = std::move(tables[p][u.index].table);
      else
        item.picture = std::move(pictures[p][u.index]);
      flow.push_back(std::move(item));
    }
    flushRun();
  }

  // Body size: the size most characters are set in.
  std::map<double, size_t> sizeChars;
  for (const FlowItem& f : flow)
    if (f.kind == 0) sizeChars[std::round(f.dSize * 2) / 2] += f.para.Text().size();
  double bodySize = 12;
  if (!sizeChars.empty())
    bodySize = std::max_element(sizeChars.begin(), sizeChars.end(), [](auto& a, auto& b) {
                 return a.second < b.second;
               })->first;

  // Headings: larger than the body, or bold at body size, and short.
  std::set<double, std::greater<double>> headingSizes;
  auto isHeading = [&](const FlowItem& f) {
    // List items, paragraphs of more than 3 lines, and texts over 300 bytes are never headings.
    if (f.kind != 0 || f.para.list != ListKind::None || f.nLines > 3) return false;
    std::string t = f.para.Text();
    if (t.size() > 300 || t.empty()) return false;
    if (f.dSize >= bodySize * 1.12) return true;
    return f.bBold && f.nLines <= 2 && !IsSentenceEnd(LastChar(t));
  };
  for (const FlowItem& f : flow)
    if (isHeading(f)) headingSizes.insert(f.bBold && f.dSize < bodySize * 1.12 ? 0.0 : std::round(f.dSize * 2) / 2);

  std::vector<double> levels(headingSizes.begin(), headingSizes.end());
  for (FlowItem& f : flow) {
    if (!isHeading(f)) continue;
    double key = f.bBold && f.dSize < bodySize * 1.12 ? 0.0 : std::round(f.dSize * 2) / 2;
    size_t idx = std::find(levels.begin(), levels.end(), key) - levels.begin();
    f.para.nHeading = static_cast<int>(std::min<size_t>(idx + 1, 6));
  }

  // Across page breaks: a paragraph cut by the break is joined, and a table
  // that goes on at the top of the next page becomes one table.
  std::vector<FlowItem> joined;
  for (FlowItem& f : flow) {
    if (!joined.empty()) {
      FlowItem& last = joined.back();
      if (f.nPage == last.nPage + 1 && last.kind == 1 && f.kind == 1 && SameTableShape(last.table, f.table)) {
        bool bRepeatedHeader = !f.table.rows.empty() && !last.table.rows.empty();
        if (bRepeatedHeader) {
          for (size_t c = 0; c < f.table.rows[0].size(); ++c)
            bRepeatedHeader = bRepeatedHeader && CellText(f.table.rows[0][c]) == CellText(last.table.rows[0][c]);
        }
        auto first = f.table.rows.begin() + (bRepeatedHeader ? 1 : 0);
        // A row the page break split: its rest has empty cells where the
        // row's first part had text.
        if (first != f.table.rows.end() && !last.table.rows.empty()) {
          auto& head = *first;
          auto& tail = last.table.rows.back();
          bool bSplitRow = head.size() == tail.size();
          size_t nEmpty = 0;
          for (size_t c = 0; c < head.size() && bSplitRow; ++c) {
            bool bHeadEmpty = CellText(head[c]).empty();
            nEmpty += bHeadEmpty;
            if (!bHeadEmpty && CellText(tail[c]).empty()) bSplitRow = false;
          }
          // Example: tail ["Item","desc part"] and head ["","rest"] give 1 empty cell of 2, so the
          // tail becomes ["Item","desc part rest"].
          if (bSplitRow && nEmpty > 0 && nEmpty < head.size()) {
            for (size_t c = 0; c < head.size(); ++c) {
              if (head[c].paragraphs.empty() || CellText(head[c]).empty()) continue;
              if (tail[c].paragraphs.empty()) tail[c].paragraphs.emplace_back();
              Paragraph& p = tail[c].paragraphs.back();
              const Paragraph& more = head[c].paragraphs.front();
              // The halves get a space between them unless either side is CJK.
              bool bSpace = !IsCjk(LastChar(p.Text())) && !IsCjk(FirstChar(more.Text()));
              for (size_t k = 0; k < more.runs.size(); ++k)
                p.runs.push_back({(k == 0 && bSpace ? " " : "") + more.runs[k].strText, more.runs[k].style});
              for (size_t k = 1; k < head[c].paragraphs.size(); ++k)
                tail[c].paragraphs.push_back(head[c].paragraphs[k]);
            }
            ++first;
          }
        }
        last.table.rows.insert(last.table.rows.end(), std::make_move_iterator(first),
                               std::make_move_iterator(f.table.rows.end()));
        // Moving nPage forward lets a table spanning three pages keep joining.
        last.nPage = f.nPage;
        continue;
      }
      if (f.nPage == last.nPage + 1 && last.kind == 0 && f.kind == 0 && last.para.nHeading == 0 &&
          f.para.nHeading == 0 && f.para.list == ListKind::None && !last.bEndsShort &&
          std::fabs(last.dSize - f.dSize) < 0.5 &&
          (!IsSentenceEnd(LastChar(last.para.Text())) || (last.bColumnKnown && last.dEndGap < 1.5 * last.dSize)) &&
          !f.bIndented) {
        Segment fake;
        for (const Run& r : f.para.runs) {
          Word w;
          w.strText = r.strText;
          w.style = r.style;
          fake.words.push_back(w);
        }
        // Joined run by run: the first run decides the space or the hyphen.
        if (!fake.words.empty()) {
          Paragraph& p = last.para;
          Segment first;
          first.words.push_back(fake.words[0]);
          // Only the first run passes through AppendLine, which undoes a hyphen and handles CJK
          // spacing; the later runs are added unchanged.
          AppendLine(&p, first, 0);
          for (size_t i = 1; i < fake.words.size(); ++i) p.runs.push_back({fake.words[i].strText, fake.words[i].style});
        }
        last.nPage = f.nPage;
        // The joined paragraph now ends where the later one ends, so a further join tests that
        // end.
        last.bEndsShort = f.bEndsShort;
        continue;
      }
    }
    joined.push_back(std::move(f));
  }

  for (FlowItem& f : joined) {
    Block b;
    if (f.kind == 0) {
      b.kind = BlockKind::Paragraph;
      b.paragraph = std::move(f.para);
      // Paragraphs without runs produce no block.
      if (b.paragraph.runs.empty()) continue;
    } else if (f.kind == 1) {
      b.kind = BlockKind::Table;
      b.table = std::move(f.table);
    } else {
      b.kind = BlockKind::Picture;
      b.picture = std::move(f.picture);
      b.picture.box = f.box;
    }
    doc.blocks.push_back(std::move(b));
  }
  return doc;
}

}  // namespace reflow
