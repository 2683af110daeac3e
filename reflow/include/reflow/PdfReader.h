// Reading a PDF into the page model: words with their boxes and character
// formatting, the page's ruling lines, its pictures; pages without a text
// layer are read by OCR (simplified Chinese and English).
//
// Runs poppler on outside input: call it in a process that may die (the
// pdfreflow tool, under the limits of RunIsolated). Not thread-safe across
// calls that share nothing either: the OCR engine is created per call.
#pragma once

#include <string>
#include <vector>

#include "reflow/Model.h"

namespace reflow {

struct ReadOptions {
  bool bOcr = true;  // read pages without text by OCR
  std::string strOcrLanguages = "chi_sim+eng";
  double dOcrDpi = 300;
  bool bPictures = true;
};

// False with a reason when the file cannot be opened as a PDF.
[[nodiscard]] bool ReadPdf(const std::string& strPath, const ReadOptions& options, std::vector<PageInput>* pPages,
                           std::string* pError);

}  // namespace reflow
