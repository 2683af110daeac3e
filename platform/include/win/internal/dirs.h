// Folder creation shared by parts of the platform layer and its stand-in
// libraries. Internal: product code uses CreateDirectoryW.
#pragma once

#include <string>

// Creates `dir` and its missing parents with mode 0700. False when one of them
// cannot be made; folders that already exist are fine.
bool P2WMakeDirs(const std::string& dir);

// Makes sure `dir` is a folder of this user's alone: creates it with mode 0700
// when missing, and refuses (false) a symbolic link, a non-folder, a folder
// owned by another user or one that others may read or write. The parent must
// exist.
bool P2WPrivateDir(const std::string& dir);

// "/tmp/pdf2word-<uid>", checked by P2WPrivateDir, for the layer's files when
// the user has no home or runtime folder. Empty when the folder is not safe.
std::string P2WPrivateTempDir();

// The user's home folder: $HOME, else the account's entry; empty when neither.
std::string P2WHomeDir();
