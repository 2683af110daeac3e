// The flowing document as a flat OpenDocument text (.fodt): named paragraph
// styles for body text and headings, list styles, tables with their column
// widths (ruled ones with borders), pictures as-character in their own
// paragraph, character formatting as automatic text styles, the page size and
// margins, and the running header and footer (page number as a field).
// No text frames: everything flows.
#pragma once

#include <string>

#include "reflow/Model.h"

namespace reflow {

std::string FodtOf(const Document& doc);

// Writes FodtOf(doc) to the path. False with a reason.
[[nodiscard]] bool WriteFodt(const Document& doc, const std::string& strPath, std::string* pError);

}  // namespace reflow
