// Resource packs: the directory parser and the bounded look-ups over any bytes.
#include <cstddef>
#include <cstdint>

#include "zevirure/ResPackFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  zevirure::CResPackFile pack;
  if (!pack.OpenFromMemory(data, static_cast<DWORD>(size))) return 0;
  for (const wchar_t* name : {L"p2wbg.png", L"Close.png", L"a", L""}) {
    DWORD n = 0;
    const BYTE* p = pack.GetFileData(name, &n);
    // Everything handed out must lie inside the input.
    if (p && (p < data || p + n > data + size)) __builtin_trap();
    pack.IsFileExist(name);
  }
  return 0;
}
