/*
 * Finds the first argument that is not an option, makes it absolute against the current working
 * directory, normalises it lexically and returns it as a wide string. A failing conversion to an
 * absolute path gives an empty result.
 */
#include "app/CommandLine.h"

#include <filesystem>
#include <system_error>

#include "windows.h"

namespace {

// Converts in two passes, measuring first and then filling; a failed measure gives an empty
// string.
std::wstring FromUtf8(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace

std::wstring GetCommandLineFile(int argc, char** argv) {
  bool bOptions = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i] ? argv[i] : "";
    if (bOptions && arg == "--") {
      bOptions = false;
      continue;
    }
    // Empty arguments are always skipped, and "-x" counts as a file only after "--" has been seen.
    if (arg.empty() || (bOptions && arg[0] == '-')) continue;
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(arg, ec);
    if (ec) return std::wstring();
    return FromUtf8(abs.lexically_normal().string());
  }
  return std::wstring();
}
