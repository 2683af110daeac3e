// The starting place of the file and folder choosers.
#pragma once

#include "win/wintypes.h"

// Characters of a chooser's start and result buffers, terminator included.
constexpr int kDlgPathChars = MAX_PATH;

// Copies pszStart into szStart (kDlgPathChars characters) the way both
// choosers begin: null or empty gives an empty buffer; otherwise at most 258
// characters are kept, one trailing "/" is dropped, and a copy that became
// empty that way was the root and is "/" again (the root keeps its separator,
// every other folder loses it).
void NormalizeDlgStart(LPCWSTR pszStart, WCHAR (&szStart)[kDlgPathChars]);
