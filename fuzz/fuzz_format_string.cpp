// The composite formatter with a format and arguments taken from the input:
//   byte 0: argument count (mod 9); per argument one kind byte (1..8, mod 8 + 1)
//   and 16 value bytes (numbers; a SYSTEMTIME; for strings the text is the
//   next NUL-terminated piece of the tail); the rest is the format.
// Every call must return -1 or the length of what it produced, in narrow and
// wide forms, with and without an allocator.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "strings/FormatString.h"
#include "strings/StringUtils.h"

using namespace ZVStringUtils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t pos = 0;
  int nArgs = data[pos++] % 9;
  struct Raw {
    int kind;
    uint8_t bytes[16];
  };
  std::vector<Raw> raws;
  for (int i = 0; i < nArgs; ++i) {
    if (size - pos < 17) return 0;
    Raw r;
    r.kind = data[pos] % 8 + 1;
    memcpy(r.bytes, data + pos + 1, 16);
    raws.push_back(r);
    pos += 17;
  }
  std::string tail(reinterpret_cast<const char*>(data + pos), size - pos);
  // Strings for string arguments come from the front of the tail.
  std::vector<std::string> narrow;
  std::vector<std::wstring> wide;
  std::vector<SYSTEMTIME> times(raws.size());
  std::vector<CFormatArg> args;
  size_t cut = 0;
  for (size_t i = 0; i < raws.size(); ++i) {
    const Raw& r = raws[i];
    CFormatArg a;
    a.nKind = r.kind;
    switch (r.kind) {
      case FORMAT_ARG_STRINGA:
      case FORMAT_ARG_STRINGW: {
        size_t end = tail.find('\0', cut);
        if (end == std::string::npos) end = tail.size();
        narrow.push_back(tail.substr(cut, end - cut));
        cut = end < tail.size() ? end + 1 : end;
        break;
      }
      case FORMAT_ARG_SYSTEMTIME:
        memcpy(&times[i], r.bytes, sizeof(SYSTEMTIME));
        break;
      default:
        memcpy(&a.u64, r.bytes, sizeof a.u64);
        break;
    }
    args.push_back(a);
  }
  for (const std::string& s : narrow) wide.push_back(Utf8ToWide(s));
  size_t si = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].nKind == FORMAT_ARG_STRINGA) {
      args[i].pszA = narrow[si++].c_str();
    } else if (args[i].nKind == FORMAT_ARG_STRINGW) {
      args[i].pszW = wide[si++].c_str();
    } else if (args[i].nKind == FORMAT_ARG_SYSTEMTIME) {
      args[i].pTime = &times[i];
    }
  }
  std::string format = tail.substr(cut);
  format = format.substr(0, format.find('\0'));

  std::string out;
  int n = CFormatStringOutA::Format(out, format.c_str(), args.data(), static_cast<int>(args.size()));
  if (n != -1 && static_cast<size_t>(n) != out.size()) __builtin_trap();
  char small[17];
  int m = CFormatStringOutA::Format(small, sizeof small, nullptr, format.c_str(), args.data(),
                                    static_cast<int>(args.size()));
  // The output may hold a zero character ("c" of 0), so only the terminator is checked.
  if (m >= static_cast<int>(sizeof small) || (m >= 0 && small[m] != 0)) __builtin_trap();
  std::wstring wformat = Utf8ToWide(format);
  std::wstring wout;
  int w = CFormatStringOutW::Format(wout, wformat.c_str(), args.data(), static_cast<int>(args.size()));
  if (w != -1 && static_cast<size_t>(w) != wout.size()) __builtin_trap();
  return 0;
}
