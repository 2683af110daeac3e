// Loads arbitrary bytes as a registry root file, walks the tree through the
// API, then saves it and checks that the saved file loads to the same tree.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "win/registry.h"

namespace {

std::string g_dir;

void RemoveDir() { std::filesystem::remove_all(g_dir); }

void Dump(HKEY key, const std::wstring& path, std::vector<std::wstring>& out, int depth) {
  if (depth > 64) return;
  for (DWORD i = 0;; ++i) {
    std::vector<wchar_t> nameBuf(P2W_REG_MAX_VALUE_NAME + 1);
    wchar_t* name = nameBuf.data();
    DWORD cch = P2W_REG_MAX_VALUE_NAME + 1, type = 0, cb = 0;
    if (RegEnumValueW(key, i, name, &cch, nullptr, &type, nullptr, &cb) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(cb);
    DWORD cb2 = cb;
    cch = P2W_REG_MAX_VALUE_NAME + 1;
    if (RegEnumValueW(key, i, name, &cch, nullptr, &type, data.data(), &cb2) != ERROR_SUCCESS) abort();
    std::wstring line = path + L"|" + name + L"|" + std::to_wstring(type) + L"|";
    for (BYTE b : data) line += static_cast<wchar_t>(b);
    out.push_back(line);
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[P2W_REG_MAX_KEY_NAME + 1];
    DWORD cch = P2W_REG_MAX_KEY_NAME + 1;
    if (RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.push_back(path + L"\\" + name);
    HKEY child = nullptr;
    // Names read from a file may be longer than the API accepts; skip those.
    if (RegOpenKeyExW(key, name, 0, KEY_ALL_ACCESS, &child) != ERROR_SUCCESS) continue;
    Dump(child, path + L"\\" + name, out, depth + 1);
    RegCloseKey(child);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_dir.empty()) {
    // Memory-backed when possible: every save fsyncs.
    char shm[] = "/dev/shm/p2w-fuzz-registry-XXXXXX";
    char tmp[] = "/tmp/p2w-fuzz-registry-XXXXXX";
    char* tmpl = mkdtemp(shm);
    if (!tmpl) tmpl = mkdtemp(tmp);
    if (!tmpl) abort();
    g_dir = tmpl;
    atexit(RemoveDir);
    setenv("P2W_REGISTRY_DIR", g_dir.c_str(), 1);
  }
  const std::string file = g_dir + "/HKEY_USERS.reg";
  std::remove((file + ".corrupt").c_str());
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  P2WRegistryResetForTesting();
  std::vector<std::wstring> before;
  Dump(HKEY_USERS, L"", before, 0);

  // Saving rewrites the whole root; reading it back must give the same tree
  // plus the marker value.
  DWORD marker = 1;
  if (RegSetValueExW(HKEY_USERS, L"p2w-fuzz-marker", 0, REG_DWORD, reinterpret_cast<BYTE*>(&marker), 4) !=
      ERROR_SUCCESS)
    return 0;
  if (RegDeleteValueW(HKEY_USERS, L"p2w-fuzz-marker") != ERROR_SUCCESS) abort();
  P2WRegistryResetForTesting();
  std::vector<std::wstring> after;
  Dump(HKEY_USERS, L"", after, 0);
  if (before != after) abort();
  return 0;
}
