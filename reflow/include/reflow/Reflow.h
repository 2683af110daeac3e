// The whole conversion, PDF to a word-processor file, and the child-process
// runner that keeps outside input away from a long-lived service.
//
//   ConvertPdf     reads, analyses and writes by the output's ending: .fodt
//                  directly; .odt, .doc ("MS Word 97") and .docx through
//                  LibreOffice from the flat OpenDocument text.
//   RunChild       starts a program in its own process group, with its output
//                  in a log file, and ends the whole group at a deadline.
//   ConvertIsolated  runs the pdfreflow tool through RunChild with a time and
//                  a memory limit: what poppler does with a hostile file
//                  happens in that child only.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "reflow/Model.h"
#include "reflow/PdfReader.h"

namespace reflow {

struct ConvertOptions {
  ReadOptions read;
  std::string strSoffice = "soffice";
  std::string strProfileDir;  // LibreOffice profile; empty: a temporary one
  int nSofficeSeconds = 120;
};

// False with a reason (unknown ending, unreadable PDF, LibreOffice failed).
[[nodiscard]] bool ConvertPdf(const std::string& strIn, const std::string& strOut, const ConvertOptions& options,
                              std::string* pError);

// Reads and analyses only: the flowing document of a PDF.
[[nodiscard]] bool AnalyzePdf(const std::string& strIn, const ReadOptions& options, Document* pDoc,
                              std::string* pError);

struct ChildResult {
  bool bStarted = false;
  bool bTimedOut = false;
  bool bCancelled = false;
  int nExitCode = -1;  // when it exited
  int nSignal = 0;     // when a signal ended it
  bool Ok() const { return bStarted && !bTimedOut && !bCancelled && nExitCode == 0; }
};

// Runs argv[0] (looked up in PATH) with stdin from /dev/null and stdout and
// stderr into strLog (discarded when empty), in a new process group with the
// default signal dispositions. At the deadline, or when *pCancel becomes
// true, the group is killed. onStarted(pid) runs once the child exists (the
// caller may kill(-pid) it from another thread). Blocks until the child and
// its group are gone.
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& strLog, int nSeconds,
                     const std::atomic<bool>* pCancel = nullptr, const std::function<void(int)>& onStarted = nullptr);

struct IsolationLimits {
  int nSeconds = 120;
  int nMemoryMb = 2048;  // address space of the analysis (not of LibreOffice)
};

// pdfreflow strTool ... strIn strOut under the limits. The reason of a
// failure (the tool's last line of output, or the limit it hit) in *pError.
[[nodiscard]] bool ConvertIsolated(const std::string& strTool, const std::string& strIn, const std::string& strOut,
                                   const ConvertOptions& options, const IsolationLimits& limits,
                                   const std::string& strLog, std::string* pError,
                                   const std::atomic<bool>* pCancel = nullptr,
                                   const std::function<void(int)>& onStarted = nullptr);

// Sets this process's soft address-space limit (a no-op in builds with the
// address sanitizer, whose shadow memory needs far more), and lifts it again
// with 0. Used by pdfreflow around the analysis.
void LimitMemory(int nMemoryMb);

}  // namespace reflow
