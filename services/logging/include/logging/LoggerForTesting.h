// Test-only controls of the logger. Never called from product code.
#pragma once

#include "win/wintypes.h"

// Forgets the logger (the library stays mapped); the next GetLogger() creates
// it again, looking first in pszExeDir instead of the executable's directory
// when pszExeDir is not null.
void ResetLoggerForTesting(LPCWSTR pszExeDir);
// True once a fault inside the sink has been swallowed.
BOOL IsLoggerFaultedForTesting();
// The directory the logger settled on (where LastException.dat lives).
const wchar_t* GetLoggerDirectoryForTesting();
