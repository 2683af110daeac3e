// One conversion of pdf2word-cli, run in a process of its own (the front end
// starts one per file, see CliBatch.h), so that the job stays what it is in
// the desktop program: task thread 0 is this process's main thread, the job
// runs on task thread 2, a hidden window takes the progress messages.
//
// Everything the front end shows goes out as report lines on one file
// descriptor, each written with a single write() so lines of the job and of
// the storage client's log never mix:
//   "T <status text>"   a status text of the job
//   "P <percent>"       a progress value
//   "V <line>"          a line of the storage client's own log (only with -v)
//   "D <word path>"     the Word file was written
//   "F"                 the job failed (its last status text says why)
#pragma once

#include <string>

// Runs the job for strPdfPath (absolute) into strFolder (absolute, existing)
// and reports on nReportFd. The storage client's lines on standard output go
// to the application log, and with bVerbose also to the report. Returns the
// process exit status: 0 when the Word file was written.
int RunCliWorker(const std::string& strPdfPath, const std::string& strFolder, int nReportFd, bool bVerbose);
