// The layout analysis on pages made of word boxes and rules: one row per
// layout rule, each page as small as shows it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "reflow/Layout.h"
#include "reflow/OdtWriter.h"

using namespace reflow;

namespace {

// Lays out a line of words from x at the baseline box top y: ASCII letters
// half the size wide, CJK characters the full size, a space between words.
void Line(PageInput* page, double x, double y, const std::string& text, double size = 10, bool bBold = false) {
  // Splits on single spaces. For the last word j is the text's size, so i ends one past it and the
  // loop stops. Two spaces in a row give an empty word, which is not added but still moves x on by
  // one gap.
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    std::string w = text.substr(i, j - i);
    double width = 0;
    for (size_t k = 0; k < w.size();) {
      unsigned char c = static_cast<unsigned char>(w[k]);
      // The lead byte of each UTF-8 sequence gives both its length and its width. Lead bytes from
      // 0xE0 up start three- and four-byte sequences, which count as full width: at size 10, "今天"
      // is 20 wide and "ab" is 10.
      bool bWide = c >= 0xE0;
      k += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      width += bWide ? size : size * 0.5;
    }
    Word word;
    word.strText = w;
    word.box = {x, y, x + width, y + size * 1.2};
    word.style.dSize = size;
    word.style.bBold = bBold;
    word.style.strFamily = "Serif";
    if (!w.empty()) page->words.push_back(word);
    // The next word starts after a gap of 0.3 of the size, 3 points at size 10.
    x += width + size * 0.3;
    i = j + 1;
  }
}

// Flattens the analysed document into one string per block so a case can compare the whole result
// at once. Table cells have their paragraphs run together, and any block kind other than paragraph
// or table prints as <picture>.
std::vector<std::string> Texts(const Document& doc) {
  std::vector<std::string> out;
  for (const Block& b : doc.blocks) {
    if (b.kind == BlockKind::Paragraph) {
      // A nonzero heading level takes precedence over the list kind.
      std::string prefix = b.paragraph.nHeading                   ? "H" + std::to_string(b.paragraph.nHeading) + " "
                           : b.paragraph.list == ListKind::Bullet ? "* "
                           : b.paragraph.list == ListKind::Number ? "# "
                                                                  : "";
      out.push_back(prefix + b.paragraph.Text());
    } else if (b.kind == BlockKind::Table) {
      std::string t = "[";
      for (auto& row : b.table.rows) {
        t += "(";
        for (size_t c = 0; c < row.size(); ++c) {
          t += c ? "|" : "";
          for (auto& p : row[c].paragraphs) t += p.Text();
        }
        t += ")";
      }
      out.push_back(t + "]");
    } else {
      out.push_back("<picture>");
    }
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<PageInput> pages;
  std::vector<std::string> want;
};

// Every case uses a 600 by 800 page, so running texts at y 30 and 770 sit near its top and bottom
// edges.
PageInput Page() {
  PageInput p;
  p.dWidth = 600;
  p.dHeight = 800;
  return p;
}

std::vector<Case> MakeCases() {
  std::vector<Case> cases;
  {
    PageInput p = Page();
    // The first line ends in a word broken by a hyphen, and the next line starts in lower case.
    // The expectation joins exam- and ple into example, with no hyphen and no space.
    Line(&p, 50, 100, "The quick brown fox jumps over the lazy dog and runs far exam-");
    Line(&p, 50, 114, "ple text ends here.");
    Line(&p, 50, 140, "A second paragraph after a gap.");
    cases.push_back({"wrapped lines joined, hyphen undone",
                     {p},
                     {"The quick brown fox jumps over the lazy dog and runs far example text ends here.",
                      "A second paragraph after a gap."}});
  }
  {
    PageInput p = Page();
    Line(&p, 50, 100, "Keep the well-known compound as it is at the line's end: well-");
    // Starting with a capital, this line is joined to the previous one with the hyphen kept and no
    // space added.
    Line(&p, 50, 114, "Known words stay.");
    cases.push_back({"hyphen before a capital is kept",
                     {p},
                     {"Keep the well-known compound as it is at the line's end: well-Known words stay."}});
  }
  {
    PageInput p = Page();
    // Every character of the first line is CJK, so the join adds no space at the break. The
    // space-separated PDF on the second line keeps its spaces.
    Line(&p, 50, 100, "今天的会议讨论了明年的工作计划和预算安排大家一致认为");
    Line(&p, 50, 114, "应当优先改善 PDF 设施。");
    cases.push_back({"CJK lines joined without a space, mixed words keep theirs",
                     {p},
                     {"今天的会议讨论了明年的工作计划和预算安排大家一致认为应当优先改善 PDF 设施。"}});
  }
  {
    PageInput p = Page();
    // Each left line is 27 letters and six gaps, 153 wide, so it ends at x 203, well short of the
    // right column at 330. The bold size-16 title is expected as H1.
    Line(&p, 50, 60, "Two Columns", 16, true);
    const char* left[] = {"left one aaaa bbbb cccc dddd eeee", "left two aaaa bbbb cccc dddd eeee", "left three end."};
    const char* right[] = {"right one aaa bbbb cccc dddd eeee", "right two aaa bbbb cccc dddd eeee",
                           "right three end."};
    for (int i = 0; i < 3; ++i) {
      Line(&p, 50, 100 + 14 * i, left[i]);
      Line(&p, 330, 100 + 14 * i, right[i]);
    }
    // This line crosses both columns, and the expectation puts it after both of them.
    Line(&p, 50, 160, "A full width line below both columns closes the page here, and it runs on further.");
    cases.push_back(
        {"two columns read one after the other",
         {p},
         {"H1 Two Columns", "left one aaaa bbbb cccc dddd eeee left two aaaa bbbb cccc dddd eeee left three end.",
          "right one aaa bbbb cccc dddd eeee right two aaa bbbb cccc dddd eeee right three end.",
          "A full width line below both columns closes the page here, and it runs on further."}});
  }
  {
    std::vector<PageInput> pages;
    for (int i = 1; i <= 3; ++i) {
      PageInput p = Page();
      // The same header text at the same place on each page, and a lone number near the bottom
      // that changes from page to page. The expected body holds neither.
      Line(&p, 50, 30, "Annual Report 2024");
      Line(&p, 50, 100, "Body text of page " + std::string(1, static_cast<char>('0' + i)) + ".");
      Line(&p, 290, 770, std::to_string(i));
      pages.push_back(p);
    }
    cases.push_back({"running header and page numbers kept out of the body",
                     pages,
                     {"Body text of page 1.", "Body text of page 2.", "Body text of page 3."}});
  }
  {
    PageInput p = Page();
    // Sizes 20 and 14 against a body size of 10 give heading levels 1 and 2. The two body lines,
    // 14 apart, join into one paragraph.
    Line(&p, 50, 100, "Heading", 20, true);
    Line(&p, 50, 140, "Sub heading", 14, true);
    Line(&p, 50, 170, "Body text in the body size, long enough to count as running text.");
    Line(&p, 50, 184, "More body text in the body size follows here to weigh the body.");
    cases.push_back(
        {"heading levels from size",
         {p},
         {"H1 Heading", "H2 Sub heading",
          "Body text in the body size, long enough to count as running text. More body text in the body size "
          "follows here to weigh the body."}});
  }
  {
    PageInput p = Page();
    // The bullet is a three-byte character, so Line gives it a full-width box from 60 to 70, and
    // the item starts at 80. The "1." at 60 marks a numbered item.
    Line(&p, 60, 100, "•");
    Line(&p, 80, 100, "first item");
    Line(&p, 60, 114, "•");
    Line(&p, 80, 114, "second item");
    Line(&p, 60, 140, "1.");
    Line(&p, 80, 140, "numbered item");
    cases.push_back({"bulleted and numbered items", {p}, {"* first item", "* second item", "# numbered item"}});
  }
  {
    PageInput p = Page();
    // Three rows of three words start at the same x of 50, 200 and 350 with no rules, and the
    // expectation reads them as a 3 by 3 table.
    Line(&p, 50, 100, "Day");
    Line(&p, 200, 100, "Open");
    Line(&p, 350, 100, "Hall");
    Line(&p, 50, 114, "Monday");
    Line(&p, 200, 114, "closed");
    Line(&p, 350, 114, "9-17");
    Line(&p, 50, 128, "Tuesday");
    Line(&p, 200, 128, "10-18");
    Line(&p, 350, 128, "9-21");
    cases.push_back(
        {"unruled table from aligned columns", {p}, {"[(Day|Open|Hall)(Monday|closed|9-17)(Tuesday|10-18|9-21)]"}});
  }
  {
    PageInput p = Page();
    // Three flat rules at y 100, 120 and 140 and three tall ones at x 50, 200 and 350 make a grid
    // of two rows and two columns. The flag is true for the flat rules and false for the tall
    // ones, and each word sits 5 points to the right of its cell's left rule and 4 points below
    // its top rule.
    for (double y : {100.0, 120.0, 140.0}) p.rules.push_back({{50, y, 350, y + 0.5}, true});
    for (double x : {50.0, 200.0, 350.0}) p.rules.push_back({{x, 100, x + 0.5, 140.5}, false});
    Line(&p, 55, 104, "Item");
    Line(&p, 205, 104, "Cost");
    Line(&p, 55, 124, "Heating");
    Line(&p, 205, 124, "12,400");
    // At y 160 this line is below the grid's last rule, which ends at 140.5, so it stays a
    // paragraph after the table.
    Line(&p, 50, 160, "Text after the table.");
    cases.push_back({"ruled table from rules", {p}, {"[(Item|Cost)(Heating|12,400)]", "Text after the table."}});
  }
  {
    // Garbage: non-finite and inverted boxes, empty words, nonsense sizes.
    PageInput p = Page();
    // Only "inverted" is expected. The NaN-edged word, the empty word, the NaN rule and the NaN
    // picture yield no block, while the box {10,10,5,5} with size -3 still yields its text.
    double nan = std::numeric_limits<double>::quiet_NaN();
    Word w;
    w.strText = "bad";
    w.box = {nan, 0, 1, 1};
    p.words.push_back(w);
    w.box = {10, 10, 5, 5};
    w.style.dSize = -3;
    w.strText = "inverted";
    p.words.push_back(w);
    w.strText = "";
    p.words.push_back(w);
    p.rules.push_back({{nan, 1, 2, 3}, true});
    // An infinite page width must not stop the analysis.
    p.dWidth = std::numeric_limits<double>::infinity();
    Picture pic;
    pic.box = {0, 0, nan, 5};
    p.pictures.push_back(pic);
    cases.push_back({"garbage boxes are dropped or repaired", {p}, {"inverted"}});
  }
  return cases;
}

// Besides each case's texts, the FODT output must hold no draw:text-box element, so nothing is
// placed in a frame.
TEST(ReflowLayout, EachLayoutRule) {
  for (const Case& c : MakeCases()) {
    SCOPED_TRACE(c.name);
    Document doc = AnalyzeDocument(c.pages);
    EXPECT_EQ(c.want, Texts(doc));
    std::string xml = FodtOf(doc);
    EXPECT_EQ(std::string::npos, xml.find("draw:text-box"));
  }
}

TEST(ReflowLayout, RunningTextsAreKeptForThePageStyle) {
  std::vector<PageInput> pages;
  for (int i = 1; i <= 2; ++i) {
    PageInput p = Page();
    Line(&p, 50, 30, "Annual Report 2024");
    Line(&p, 50, 100, "Body.");
    Line(&p, 270, 770, "Page " + std::to_string(i));
    pages.push_back(p);
  }
  Document doc = AnalyzeDocument(pages);
  EXPECT_EQ("Annual Report 2024", doc.strHeader);
  // The footer text differs between pages only in its number, which becomes "#". The FODT footer
  // turns that into a text:page-number field after "Page ".
  EXPECT_EQ("Page #", doc.strFooter);
  std::string xml = FodtOf(doc);
  EXPECT_NE(std::string::npos, xml.find("<style:footer><text:p text:style-name=\"Standard\">Page <text:page-number"));
}

TEST(ReflowLayout, WriterEscapesTextAndDropsWhatXmlCannotHold) {
  Document doc;
  Block b;
  // The run mixes XML's special characters, control bytes, two spaces and other bytes. The
  // expectation shows the special characters as entities and the second space as a text:s element
  // with count 1. Every other byte is dropped, so c is followed by a space and d and e meet.
  b.paragraph.runs.push_back({std::string("a<b>&\"c\x01\x7f  d\xff\xfe") + "\xEF\xBF\xBF" + "e", TextStyle()});
  doc.blocks.push_back(b);
  std::string xml = FodtOf(doc);
  EXPECT_NE(std::string::npos, xml.find("a&lt;b&gt;&amp;&quot;c <text:s text:c=\"1\"/>de</text:p>")) << xml;
}

}  // namespace
