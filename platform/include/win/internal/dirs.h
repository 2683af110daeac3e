// Folder creation shared by parts of the platform layer and its stand-in
// libraries. Internal: product code uses CreateDirectoryW.
#pragma once

#include <string>

// Creates `dir` and its missing parents with mode 0700. False when one of them
// cannot be made; folders that already exist are fine.
bool P2WMakeDirs(const std::string& dir);
