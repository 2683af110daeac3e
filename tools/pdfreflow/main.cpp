// pdfreflow IN.pdf OUT: converts a PDF into a flowing word-processor file,
// .fodt, .odt, .doc or .docx by OUT's ending. Exit 0 when OUT was written;
// otherwise 1 with the reason on stderr (2 for a bad command line).
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "reflow/Reflow.h"

namespace {

const char kUsage[] =
    "usage: pdfreflow [options] IN.pdf OUT.{fodt,odt,doc,docx}\n"
    "  --no-ocr             leave pages without a text layer empty\n"
    "  --soffice PATH       the LibreOffice program (default soffice)\n"
    "  --profile DIR        LibreOffice profile folder (default: a temporary one)\n"
    "  --max-memory-mb N    address-space limit of the analysis (default none)\n"
    "  --time-limit S       time limit of the LibreOffice step in seconds (default 120)\n";

}  // namespace

int main(int argc, char** argv) {
  reflow::ConvertOptions options;
  int nMemoryMb = 0;
  std::string in, out;
  bool bOptions = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* pValue) {
      if (i + 1 >= argc) return false;
      *pValue = argv[++i];
      return true;
    };
    std::string v;
    if (bOptions && a == "--") {
      bOptions = false;
    } else if (bOptions && (a == "-h" || a == "--help")) {
      std::cout << kUsage;
      return 0;
    } else if (bOptions && a == "--no-ocr") {
      options.read.bOcr = false;
    } else if (bOptions && a == "--soffice" && value(&v)) {
      options.strSoffice = v;
    } else if (bOptions && a == "--profile" && value(&v)) {
      options.strProfileDir = v;
    } else if (bOptions && a == "--max-memory-mb" && value(&v)) {
      nMemoryMb = std::atoi(v.c_str());
    } else if (bOptions && a == "--time-limit" && value(&v)) {
      options.nSofficeSeconds = std::max(1, std::atoi(v.c_str()));
    } else if (bOptions && a.size() > 1 && a[0] == '-') {
      std::cerr << "pdfreflow: unknown option " << a << "\n" << kUsage;
      return 2;
    } else if (in.empty()) {
      in = a;
    } else if (out.empty()) {
      out = a;
    } else {
      std::cerr << "pdfreflow: too many arguments\n" << kUsage;
      return 2;
    }
  }
  if (in.empty() || out.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  std::string strError;
  // The analysis of outside input runs under the memory limit; LibreOffice,
  // started afterwards for the last step, does not inherit it.
  reflow::LimitMemory(nMemoryMb);
  bool ok = reflow::ConvertPdf(in, out, options, &strError);
  if (!ok) {
    std::cerr << "pdfreflow: " << strError << "\n";
    return 1;
  }
  return 0;
}
