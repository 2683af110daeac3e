// Layout analysis: words, rules and pictures of each page into a flowing
// document. Pure computation over the page model, safe for any input
// (non-finite or inverted boxes, empty words, huge counts are tolerated), so
// the fuzz target drives it directly.
//
// What it finds: words into line segments (split at wide gaps), segments into
// paragraphs (wrapped lines joined, Latin hyphenation at line ends undone, no
// space between CJK characters), reading order by recursive cuts that prefer
// column gutters, running headers/footers and page numbers (kept out of the
// body), headings from size and weight, bulleted and numbered list items,
// tables from ruling lines and from aligned columns (a table that goes on at
// the top of the next page is joined), pictures in place, and the page size
// and margins of the first page.
#pragma once

#include <string>
#include <vector>

#include "reflow/Model.h"

namespace reflow {

// Limits that keep the analysis bounded on hostile input; what is over them
// is dropped.
constexpr size_t kMaxWordsPerPage = 20000;
constexpr size_t kMaxRulesPerPage = 4000;
constexpr size_t kMaxPages = 2000;

Document AnalyzeDocument(const std::vector<PageInput>& pages);

// Text helpers the writer and the tests share.
bool IsCjk(char32_t c);
char32_t FirstChar(const std::string& s);
char32_t LastChar(const std::string& s);
// The marker a list item starts with ("•", "1.", "(a)", ...), or empty.
std::string ListMarkerOf(const std::string& strFirstWord, ListKind* pKind);

}  // namespace reflow
