// The reflow engine's data: what a PDF page offers (words, rules, pictures)
// and the flowing document made of it (paragraphs, tables, pictures).
//
// Coordinates are PDF points with the origin at the page's top-left corner,
// y growing downwards. Text is UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reflow {

struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double Width() const { return x1 - x0; }
  double Height() const { return y1 - y0; }
  double CenterX() const { return (x0 + x1) / 2; }
  double CenterY() const { return (y0 + y1) / 2; }
};

// Character formatting shared by the words of a run.
struct TextStyle {
  std::string strFamily;  // "Liberation Serif"; empty: the document default
  double dSize = 12;      // points
  bool bBold = false;
  bool bItalic = false;
  uint32_t nColor = 0;  // 0xRRGGBB
  bool operator==(const TextStyle&) const = default;
};

// A run of characters without spaces, as placed on the page.
struct Word {
  std::string strText;
  Box box;
  TextStyle style;
};

// A straight ruling line drawn on the page (table borders).
struct Rule {
  Box box;  // thin in one direction
  bool bHorizontal = true;
};

struct Picture {
  Box box;
  std::string strPng;  // encoded PNG bytes
  int nPixelWidth = 0, nPixelHeight = 0;
};

// Everything the analysis needs from one page.
struct PageInput {
  double dWidth = 595.3, dHeight = 841.9;
  std::vector<Word> words;
  std::vector<Rule> rules;
  std::vector<Picture> pictures;
  bool bFromOcr = false;
};

// ---- the flowing document ---------------------------------------------------

struct Run {
  std::string strText;
  TextStyle style;
};

enum class ListKind { None, Bullet, Number };

struct Paragraph {
  std::vector<Run> runs;
  int nHeading = 0;  // 1.. heading level; 0 body text
  ListKind list = ListKind::None;
  int nAlign = 0;  // 0 start, 1 centre, 2 end, 3 justified
  std::string Text() const;
};

struct Cell {
  std::vector<Paragraph> paragraphs;
};

struct Table {
  std::vector<double> columnWidths;  // points
  std::vector<std::vector<Cell>> rows;
  bool bRuled = false;
};

enum class BlockKind { Paragraph, Table, Picture };

struct Block {
  BlockKind kind = BlockKind::Paragraph;
  Paragraph paragraph;
  Table table;
  Picture picture;
};

struct Section {
  double dPageWidth = 595.3, dPageHeight = 841.9;
  double dMarginLeft = 56.7, dMarginRight = 56.7, dMarginTop = 56.7, dMarginBottom = 56.7;
};

struct Document {
  Section page;
  std::vector<Block> blocks;
  std::string strHeader;  // running header text, when there is one
  std::string strFooter;  // running footer text, "#" standing for the page number
  int nOcrPages = 0;
};

}  // namespace reflow
