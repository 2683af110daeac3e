// The suite's install directory as the registry records it: value
// "InstallDir" of HKEY_LOCAL_MACHINE "SOFTWARE\Korvane\Lumadex". Both the
// logger and the common-library loader fall back to it when a library is not
// beside the program. Empty when the key, the value or a string type is missing.
#pragma once

#include <string>

std::wstring ZVRegistryInstallDir();
