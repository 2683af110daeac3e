// The command line of pdf2word:  pdf2word [--] [FILE.pdf]
#pragma once

#include <string>

// The file named on the command line as an absolute, lexically normal path,
// resolved against the working directory at the time of the call; call it
// before the program changes its working directory. Empty when no file is
// named. Arguments starting with "-" before a "--" are options, of which
// there are none yet: they are skipped. Of several files the first counts
// (a file manager's "Open with" passes one).
std::wstring GetCommandLineFile(int argc, char** argv);
