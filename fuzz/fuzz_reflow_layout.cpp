// The reflow layout analysis on generated pages: the bytes become words
// (text, box, size, weight), rules and pictures on one or more pages, and the
// analysis and the writer must finish without a fault, keep every table
// rectangular and write text without control characters.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "reflow/Layout.h"
#include "reflow/OdtWriter.h"

namespace {

class CReader {
 public:
  CReader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
  bool Empty() const { return m_i >= m_n; }
  uint8_t Byte() { return m_i < m_n ? m_p[m_i++] : 0; }
  // Mostly page-sized coordinates on a coarse grid, so that words line up
  // into lines, columns and tables; now and then anything at all.
  double Coord() {
    uint8_t kind = Byte();
    if (kind == 255) {
      double d;
      uint8_t raw[sizeof d];
      for (uint8_t& b : raw) b = Byte();
      std::memcpy(&d, raw, sizeof d);
      return d;
    }
    return (kind * 256 + Byte()) % 900 * 0.75;
  }
  std::string Text() {
    static const char* kPieces[] = {"word", "-",   "•",    "1.", "(a)", "中文", "Page", "3",     " ", "exam-",
                                    "\x01", "&<>", "\xff", "。", "Ab",  "",     "\t",   "table", "é", "#"};
    std::string s;
    int n = 1 + Byte() % 3;
    for (int i = 0; i < n; ++i) s += kPieces[Byte() % (sizeof kPieces / sizeof *kPieces)];
    return s;
  }

 private:
  const uint8_t* m_p;
  size_t m_n;
  size_t m_i = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CReader in(data, size);
  std::vector<reflow::PageInput> pages(1 + in.Byte() % 3);
  size_t nItems = 0;
  while (!in.Empty() && nItems++ < 3000) {
    reflow::PageInput& page = pages[in.Byte() % pages.size()];
    uint8_t what = in.Byte() % 16;
    if (what < 12) {
      reflow::Word w;
      w.strText = in.Text();
      double x = in.Coord(), y = in.Coord();
      double size = 6 + in.Byte() % 20;
      w.box = {x, y, x + size * 0.5 * (1 + in.Byte() % 12), y + size * 1.2};
      w.style.dSize = what == 11 ? in.Coord() : size;
      w.style.bBold = in.Byte() & 1;
      page.words.push_back(w);
    } else if (what < 15) {
      double a = in.Coord(), b = in.Coord(), len = in.Coord();
      bool bH = what == 12;
      page.rules.push_back({bH ? reflow::Box{a, b, a + len, b + 0.5} : reflow::Box{a, b, a + 0.5, b + len}, bH});
    } else {
      reflow::Picture pic;
      double x = in.Coord(), y = in.Coord();
      pic.box = {x, y, x + in.Coord(), y + in.Coord()};
      pic.strPng = "\x89PNG";
      page.pictures.push_back(pic);
    }
  }
  reflow::Document doc = reflow::AnalyzeDocument(pages);
  for (const reflow::Block& b : doc.blocks) {
    if (b.kind != reflow::BlockKind::Table) continue;
    for (const auto& row : b.table.rows)
      if (row.size() != b.table.rows[0].size()) abort();
  }
  std::string xml = reflow::FodtOf(doc);
  for (unsigned char c : xml)
    if (c < 0x20 && c != '\n') abort();
  return 0;
}
