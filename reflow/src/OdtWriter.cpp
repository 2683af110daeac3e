/*
 * Turns a laid-out Document into one flat OpenDocument text XML string and can write it to disk.
 * FodtOf runs a fresh CFodtBuilder. Its Build first picks the body font family and size from the
 * runs of non-heading paragraphs. It then renders the blocks into a body buffer, while StyleName
 * and TableXml add automatic styles and fonts to shared members. Only once the body exists does
 * Build write the font declarations, fixed styles, collected automatic styles, page layout,
 * running header and footer, and finally the body.
 */
#include "reflow/OdtWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "reflow/Layout.h"

namespace reflow {

namespace {

// Formats a length as a points value with two decimals, e.g. 12 gives "12.00pt"; NaN or infinity
// becomes "0.00pt" so a bad measurement never puts a non-number into an attribute.
std::string Pt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2fpt", std::isfinite(v) ? v : 0.0);
  return buf;
}

// XML text content: escaped, control characters and broken UTF-8 dropped,
// runs of spaces kept as <text:s/>.
std::string Escape(const std::string& s, bool bContent) {
  // With bContent false the result goes inside attribute values, so spaces stay literal and tabs
  // become plain spaces instead of text elements.
  std::string out;
  size_t spaces = 0;
  // In content mode the first space is kept and the rest are counted, e.g. "a   b" becomes "a
  // <text:s text:c=\"2\"/>b"; a single space stays a single space.
  auto flushSpaces = [&] {
    if (!spaces) return;
    if (!bContent) {
      out.append(spaces, ' ');
    } else {
      out += ' ';
      if (spaces > 1) out += "<text:s text:c=\"" + std::to_string(spaces - 1) + "\"/>";
    }
    spaces = 0;
  };
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ') {
      ++spaces;
      ++i;
      continue;
    }
    // Any non-space byte ends the current space run, so the run is written before that byte.
    flushSpaces();
    if (c < 0x80) {
      if (c == '&')
        out += "&amp;";
      else if (c == '<')
        out += "&lt;";
      else if (c == '>')
        out += "&gt;";
      else if (c == '"')
        out += "&quot;";
      else if (c == '\t')
        out += bContent ? "<text:tab/>" : " ";
      else if (c >= 0x20 && c != 0x7F)
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The lead byte sets the sequence length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives
    // 4, and anything else (a stray continuation byte or 0xF8 and above) gives 0.
    int n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut short by the end of the string, or with a following byte not of the form
    // 10xxxxxx, is rejected as a whole.
    bool ok = n > 0 && i + n <= s.size();
    for (int k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
    if (ok) {
      // U+FFFE/U+FFFF are not XML characters.
      bool bNonChar = n == 3 && c == 0xEF && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
                      static_cast<unsigned char>(s[i + 2]) >= 0xBE;
      if (!bNonChar) out.append(s, i, n);
      i += n;
    } else {
      // Only the bad lead byte is skipped, so decoding starts again at the next byte and a valid
      // character right after it is not lost.
      ++i;
    }
  }
  // Trailing spaces are still pending when the loop ends and would be lost without this flush.
  flushSpaces();
  return out;
}

// Only the low 24 bits are used, so 0xFF123456 gives "#123456".
std::string Color(uint32_t c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06x", c & 0xFFFFFF);
  return buf;
}

// Standard Base64 with '=' padding and no line breaks, used to embed PNG bytes inline in
// office:binary-data.
std::string Base64(const std::string& in) {
  static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4 + in.size() / 57);
  size_t i = 0;
  // Whole 3-byte groups become 4 characters; the check i + 2 < size stops before a trailing group
  // of one or two bytes.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += k[v & 63];
  }
  // One leftover byte gives two characters plus "==", two leftover bytes give three characters
  // plus "=", so the output length is always a multiple of 4.
  if (i < in.size()) {
    uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Single-use builder: the body font defaults that Build sets must be in place before any StyleName
// call, and m_auto must be complete before Build writes the automatic-styles section.
class CFodtBuilder {
 public:
  explicit CFodtBuilder(const Document& doc) : m_doc(doc) {}
  std::string Build();

 private:
  std::string StyleName(const TextStyle& s);
  void Paragraphs(const Paragraph& p, const char* pszStyle, std::ostringstream& out);
  void Spans(const Paragraph& p, std::ostringstream& out);
  void TableXml(const Table& t, std::ostringstream& out);
  std::string RunningXml(const std::string& text);

  const Document& m_doc;
  // Deduplicates text styles: runs with the same property string share one T-name.
  std::map<std::string, std::string> m_textStyles;  // properties -> name
  // A std::set, so each font is declared once and font-face entries come out in sorted order.
  std::set<std::string> m_fonts;
  // Automatic styles collected while the body is rendered, then copied into
  // office:automatic-styles.
  std::ostringstream m_auto;
  int m_nTables = 0;
  int m_nPictures = 0;
  std::string m_strBodyFamily;
  double m_dBodySize = 12;
};

// Builds the attribute string for one run's formatting, giving only what differs from the body
// defaults, and maps it to a style name, creating it on first use.
std::string CFodtBuilder::StyleName(const TextStyle& s) {
  std::ostringstream props;
  if (!s.strFamily.empty() && s.strFamily != m_strBodyFamily) {
    std::string f = Escape(s.strFamily, false);
    m_fonts.insert(f);
    props << " style:font-name=\"" << f << "\" style:font-name-asian=\"" << f << "\"";
  }
  // Sizes within 0.2pt of the body size are treated as equal, so 12.1pt text in a 12pt body gets
  // no size attribute.
  if (std::fabs(s.dSize - m_dBodySize) > 0.2)
    props << " fo:font-size=\"" << Pt(s.dSize) << "\" style:font-size-asian=\"" << Pt(s.dSize) << "\"";
  if (s.bBold) props << " fo:font-weight=\"bold\" style:font-weight-asian=\"bold\"";
  if (s.bItalic) props << " fo:font-style=\"italic\" style:font-style-asian=\"italic\"";
  // Black (zero low 24 bits) is left as the inherited colour rather than written out.
  if ((s.nColor & 0xFFFFFF) != 0) props << " fo:color=\"" << Color(s.nColor) << "\"";
  std::string key = props.str();
  // An empty result tells Spans to write the text with no span around it.
  if (key.empty()) return "";
  auto it = m_textStyles.find(key);
  if (it != m_textStyles.end()) return it->second;
  // Names run T1, T2, … in order of first use; the size is read before inserting, so the first
  // style is T1.
  std::string name = "T" + std::to_string(m_textStyles.size() + 1);
  m_textStyles[key] = name;
  m_auto << "<style:style style:name=\"" << name << "\" style:family=\"text\"><style:text-properties" << key
         << "/></style:style>\n";
  return name;
}

void CFodtBuilder::Spans(const Paragraph& p, std::ostringstream& out) {
  for (const Run& r : p.runs) {
    // Headings keep their family, size and colour too: the named style
    // carries the outline level and spacing.
    std::string name = StyleName(r.style);
    if (name.empty())
      out << Escape(r.strText, true);
    else
      out << "<text:span text:style-name=\"" << name << "\">" << Escape(r.strText, true) << "</text:span>";
  }
}

// nHeading doubles as the outline level and picks the matching Heading_20_N style, and pszStyle is
// ignored for headings; every other paragraph uses pszStyle.
void CFodtBuilder::Paragraphs(const Paragraph& p, const char* pszStyle, std::ostringstream& out) {
  if (p.nHeading) {
    out << "<text:h text:style-name=\"Heading_20_" << p.nHeading << "\" text:outline-level=\"" << p.nHeading << "\">";
    Spans(p, out);
    out << "</text:h>\n";
    return;
  }
  out << "<text:p text:style-name=\"" << pszStyle << "\">";
  Spans(p, out);
  out << "</text:p>\n";
}

// Appends the table and its column styles to m_auto and the table XML to out; the counter gives
// each table a unique name such as Table1 or Table2.
void CFodtBuilder::TableXml(const Table& t, std::ostringstream& out) {
  ++m_nTables;
  std::string name = "Table" + std::to_string(m_nTables);
  double total = 0;
  size_t nCols = t.columnWidths.size();
  // The column count is the larger of the declared widths and the longest row, so rows with extra
  // cells still get columns.
  for (const auto& row : t.rows) nCols = std::max(nCols, row.size());
  std::vector<double> widths(nCols, 60);
  for (size_t c = 0; c < t.columnWidths.size(); ++c)
    if (std::isfinite(t.columnWidths[c]) && t.columnWidths[c] > 4) widths[c] = t.columnWidths[c];
  for (double w : widths) total += w;
  m_auto << "<style:style style:name=\"" << name << "\" style:family=\"table\"><style:table-properties style:width=\""
         << Pt(total) << "\" table:align=\"left\" fo:margin-bottom=\"6pt\"/></style:style>\n";
  for (size_t c = 0; c < nCols; ++c)
    m_auto << "<style:style style:name=\"" << name << ".C" << c + 1
           << "\" style:family=\"table-column\"><style:table-column-properties style:column-width=\"" << Pt(widths[c])
           << "\"/></style:style>\n";
  out << "<table:table table:name=\"" << name << "\" table:style-name=\"" << name << "\">\n";
  for (size_t c = 0; c < nCols; ++c)
    out << "<table:table-column table:style-name=\"" << name << ".C" << c + 1 << "\"/>\n";
  const char* cellStyle = t.bRuled ? "CellRuled" : "CellPlain";
  for (const auto& row : t.rows) {
    out << "<table:table-row>\n";
    for (size_t c = 0; c < nCols; ++c) {
      out << "<table:table-cell table:style-name=\"" << cellStyle << "\" office:value-type=\"string\">";
      // Short rows are padded with empty cells, and each cell holds at least one paragraph, empty
      // if it has no content.
      if (c < row.size() && !row[c].paragraphs.empty()) {
        for (const Paragraph& p : row[c].paragraphs) {
          // The heading level is cleared on a copy, so cell text is always written as
          // Table_20_Contents paragraphs and the Document stays unchanged.
          Paragraph plain = p;
          plain.nHeading = 0;
          Paragraphs(plain, "Table_20_Contents", out);
        }
      } else {
        out << "<text:p text:style-name=\"Table_20_Contents\"/>";
      }
      out << "</table:table-cell>\n";
    }
    out << "</table:table-row>\n";
  }
  out << "</table:table>\n";
}

// Each '#' in header or footer text becomes a current page-number field whose shown value is 1;
// the text between fields is escaped, e.g. "Page #" gives "Page " followed by the field.
std::string CFodtBuilder::RunningXml(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '#') {
      out += "<text:page-number text:select-page=\"current\">1</text:page-number>";
    } else {
      size_t j = text.find('#', i);
      if (j == std::string::npos) j = text.size();
      out += Escape(text.substr(i, j - i), true);
      // Set to one before the next '#' or the end, so the loop increment lands exactly on j.
      i = j - 1;
    }
  }
  return out;
}

std::string CFodtBuilder::Build() {
  // The body's family and size are the defaults; runs name only what differs.
  std::map<std::string, size_t> families;
  std::map<double, size_t> sizes;
  auto count = [&](const Paragraph& p) {
    for (const Run& r : p.runs) {
      families[r.style.strFamily] += r.strText.size();
      sizes[r.style.dSize] += r.strText.size();
    }
  };
  for (const Block& b : m_doc.blocks) {
    if (b.kind == BlockKind::Paragraph && !b.paragraph.nHeading) count(b.paragraph);
  }
  size_t best = 0;
  // The strict > means that in a tie the entry first in map order wins.
  for (auto& [f, n] : families)
    if (n > best) best = n, m_strBodyFamily = f;
  best = 0;
  for (auto& [s, n] : sizes)
    if (n > best) best = n, m_dBodySize = s;
  // Falls back to 12pt when no text was counted or the winning size is unusable.
  if (!std::isfinite(m_dBodySize) || m_dBodySize <= 0) m_dBodySize = 12;
  // An empty winning family (or no runs at all) uses Liberation Serif; StyleName still compares
  // against the empty name, so runs with no family get no font attribute.
  std::string bodyFamily = m_strBodyFamily.empty() ? "Liberation Serif" : Escape(m_strBodyFamily, false);
  m_fonts.insert(bodyFamily);

  std::ostringstream body;
  ListKind openList = ListKind::None;
  // Lets any block that is not a list item end the open list; otherwise the list would swallow the
  // paragraph or table that follows it.
  auto closeList = [&] {
    if (openList != ListKind::None) body << "</text:list>\n";
    openList = ListKind::None;
  };
  for (const Block& b : m_doc.blocks) {
    // A heading is never put in a list even if its list kind is set; it closes any open list and
    // is written as a plain heading.
    if (b.kind == BlockKind::Paragraph && b.paragraph.list != ListKind::None && !b.paragraph.nHeading) {
      // Back-to-back items of one kind share a single text:list; switching between bullet and
      // number closes one list and opens the other.
      if (openList != b.paragraph.list) {
        closeList();
        openList = b.paragraph.list;
        body << "<text:list text:style-name=\"" << (openList == ListKind::Bullet ? "L_Bullet" : "L_Number") << "\">\n";
      }
      body << "<text:list-item>";
      Paragraphs(b.paragraph, "List_20_Paragraph", body);
      body << "</text:list-item>\n";
      continue;
    }
    closeList();
    if (b.kind == BlockKind::Paragraph) {
      Paragraphs(b.paragraph, "Text_20_body", body);
    } else if (b.kind == BlockKind::Table) {
      TableXml(b.table, body);
    } else if (!b.picture.strPng.empty()) {
      ++m_nPictures;
      // Frame size is kept between 1pt and the page size, so a picture larger than the page is
      // shrunk to fit it.
      double w = std::clamp(b.picture.box.Width(), 1.0, m_doc.page.dPageWidth);
      double h = std::clamp(b.picture.box.Height(), 1.0, m_doc.page.dPageHeight);
      body << "<text:p text:style-name=\"Picture\"><draw:frame draw:name=\"Picture" << m_nPictures
           << "\" text:anchor-type=\"as-char\" svg:width=\"" << Pt(w) << "\" svg:height=\"" << Pt(h)
           << "\"><draw:image><office:binary-data>" << Base64(b.picture.strPng)
           << "</office:binary-data></draw:image></draw:frame></text:p>\n";
    }
  }
  // Closes a list that runs to the end of the document.
  closeList();

  const Section& pg = m_doc.page;
  std::ostringstream x;
  x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
       "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
       "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
       "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
       "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
       "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
       "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
       "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
       "office:version=\"1.3\" office:mimetype=\"application/vnd.oasis.opendocument.text\">\n";
  x << "<office:font-face-decls>\n";
  for (const std::string& f : m_fonts)
    x << "<style:font-face style:name=\"" << f << "\" svg:font-family=\"'" << f << "'\"/>\n";
  x << "</office:font-face-decls>\n";
  x << "<office:styles>\n"
       "<style:default-style style:family=\"paragraph\"><style:paragraph-properties fo:orphans=\"2\" "
       "fo:widows=\"2\"/><style:text-properties style:font-name=\""
    << bodyFamily << "\" style:font-name-asian=\"" << bodyFamily << "\" fo:font-size=\"" << Pt(m_dBodySize)
    << "\" style:font-size-asian=\"" << Pt(m_dBodySize)
    << "\" fo:language=\"en\" fo:country=\"US\" style:language-asian=\"zh\" style:country-asian=\"CN\"/>"
       "</style:default-style>\n"
       "<style:style style:name=\"Standard\" style:family=\"paragraph\" style:class=\"text\"/>\n"
       "<style:style style:name=\"Text_20_body\" style:display-name=\"Text body\" style:family=\"paragraph\" "
       "style:parent-style-name=\"Standard\" style:class=\"text\"><style:paragraph-properties fo:margin-top=\"0pt\" "
       "fo:margin-bottom=\"6pt\" fo:line-height=\"115%\"/></style:style>\n"
       "<style:style style:name=\"List_20_Paragraph\" style:display-name=\"List Paragraph\" "
       "style:family=\"paragraph\" style:parent-style-name=\"Text_20_body\" style:class=\"list\"/>\n"
       "<style:style style:name=\"Table_20_Contents\" style:display-name=\"Table Contents\" "
       "style:family=\"paragraph\" style:parent-style-name=\"Standard\" style:class=\"extra\"/>\n"
       "<style:style style:name=\"Picture\" style:family=\"paragraph\" style:parent-style-name=\"Standard\">"
       "<style:paragraph-properties fo:margin-bottom=\"6pt\"/></style:style>\n";
  // Multiplies the body size per heading level, e.g. a 12pt body gives level 1 at 19.2pt and level
  // 3 at 14.4pt.
  static const double kHeadingScale[] = {1.6, 1.35, 1.2, 1.1, 1.0, 1.0};
  for (int level = 1; level <= 6; ++level) {
    x << "<style:style style:name=\"Heading_20_" << level << "\" style:display-name=\"Heading " << level
      << "\" style:family=\"paragraph\" style:parent-style-name=\"Standard\" style:next-style-name=\"Text_20_body\" "
         "style:default-outline-level=\""
      << level
      << "\" style:class=\"text\"><style:paragraph-properties fo:margin-top=\"10pt\" fo:margin-bottom=\"6pt\" "
         "fo:keep-with-next=\"always\"/><style:text-properties fo:font-size=\""
      << Pt(m_dBodySize * kHeadingScale[level - 1]) << "\" style:font-size-asian=\""
      << Pt(m_dBodySize * kHeadingScale[level - 1])
      << "\" fo:font-weight=\"bold\" style:font-weight-asian=\"bold\"/></style:style>\n";
  }
  x << "<text:list-style style:name=\"L_Bullet\"><text:list-level-style-bullet text:level=\"1\" "
       "text:bullet-char=\"•\"><style:list-level-properties "
       "text:list-level-position-and-space-mode=\"label-alignment\"><style:list-level-label-alignment "
       "text:label-followed-by=\"listtab\" text:list-tab-stop-position=\"18pt\" fo:text-indent=\"-18pt\" "
       "fo:margin-left=\"18pt\"/></style:list-level-properties></text:list-level-style-bullet></text:list-style>\n"
       "<text:list-style style:name=\"L_Number\"><text:list-level-style-number text:level=\"1\" "
       "style:num-suffix=\".\" style:num-format=\"1\"><style:list-level-properties "
       "text:list-level-position-and-space-mode=\"label-alignment\"><style:list-level-label-alignment "
       "text:label-followed-by=\"listtab\" text:list-tab-stop-position=\"18pt\" fo:text-indent=\"-18pt\" "
       "fo:margin-left=\"18pt\"/></style:list-level-properties></text:list-level-style-number></text:list-style>\n"
       "</office:styles>\n";
  x << "<office:automatic-styles>\n"
       "<style:style style:name=\"CellRuled\" style:family=\"table-cell\"><style:table-cell-properties "
       "fo:padding=\"2pt\" fo:border=\"0.5pt solid #000000\"/></style:style>\n"
       "<style:style style:name=\"CellPlain\" style:family=\"table-cell\"><style:table-cell-properties "
       "fo:padding=\"2pt\" fo:border=\"none\"/></style:style>\n"
    << m_auto.str() << "<style:page-layout style:name=\"PageLayout\"><style:page-layout-properties fo:page-width=\""
    << Pt(pg.dPageWidth) << "\" fo:page-height=\"" << Pt(pg.dPageHeight) << "\" fo:margin-left=\"" << Pt(pg.dMarginLeft)
    << "\" fo:margin-right=\"" << Pt(pg.dMarginRight) << "\" fo:margin-top=\""
    << Pt(m_doc.strHeader.empty() ? pg.dMarginTop : std::max(14.0, pg.dMarginTop - 24)) << "\" fo:margin-bottom=\""
    << Pt(m_doc.strFooter.empty() ? pg.dMarginBottom : std::max(14.0, pg.dMarginBottom - 24))
    << "\" style:print-orientation=\"" << (pg.dPageWidth > pg.dPageHeight ? "landscape" : "portrait")
    << "\"/><style:header-style><style:header-footer-properties fo:min-height=\"0pt\" fo:margin-bottom=\"10pt\"/>"
       "</style:header-style><style:footer-style><style:header-footer-properties fo:min-height=\"0pt\" "
       "fo:margin-top=\"10pt\"/></style:footer-style></style:page-layout>\n"
       "</office:automatic-styles>\n";
  x << "<office:master-styles><style:master-page style:name=\"Standard\" style:page-layout-name=\"PageLayout\">";
  if (!m_doc.strHeader.empty())
    x << "<style:header><text:p>" << RunningXml(m_doc.strHeader) << "</text:p></style:header>";
  if (!m_doc.strFooter.empty())
    x << "<style:footer><text:p text:style-name=\"Standard\">" << RunningXml(m_doc.strFooter)
      << "</text:p></style:footer>";
  x << "</style:master-page></office:master-styles>\n";
  x << "<office:body><office:text>\n" << body.str();
  // Adds one empty paragraph so a document with no blocks still has a paragraph in its body.
  if (m_doc.blocks.empty()) x << "<text:p text:style-name=\"Standard\"/>\n";
  x << "</office:text></office:body></office:document>\n";
  return x.str();
}

}  // namespace

// A new builder per call, so style and table numbering starts again at T1 and Table1 for every
// document.
std::string FodtOf(const Document& doc) { return CFodtBuilder(doc).Build(); }

bool WriteFodt(const Document& doc, const std::string& strPath, std::string* pError) {
  std::string xml = FodtOf(doc);
  // Any existing file is truncated; binary mode writes the UTF-8 bytes unchanged.
  std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
  out << xml;
  out.close();
  // Checked after close so that errors while flushing the buffer are caught too; pError is
  // dereferenced here, so callers must pass a valid pointer.
  if (!out) {
    *pError = "cannot write " + strPath;
    return false;
  }
  return true;
}

}  // namespace reflow
