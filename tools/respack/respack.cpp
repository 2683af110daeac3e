// respack OUT.pack FILES...
// Packs files into a resource pack readable by zevirure::CResPackFile. Each
// entry is named after its file's base name; the layout is described in
// docs/respack.md.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Appends v low byte first, the pack's little-endian order: 0x11223344 becomes the bytes 44 33 22
// 11.
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

// UTF-8 to UTF-16 code units; false for malformed input.
bool ToUtf16(const std::string& s, std::vector<uint16_t>& out) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t n;
    // The lead byte sets the sequence length: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
    // 11110xxx four; anything else, such as a lone continuation byte, fails.
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC gives (0x2<<6|0x02)<<6|0x2C = 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    i += n;
    // Code points above 0xFFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
    // gives 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 | (cp >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(cp));
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Only the output path is required; with no input files, a pack holding just the header is
  // written.
  if (argc < 2) {
    std::cerr << "usage: respack OUT.pack FILES...\n";
    return 2;
  }
  // The 24 bytes are the 8-byte magic plus four 32-bit fields, so the directory starts right after
  // them.
  const uint32_t kHeaderSize = 24;
  std::string dir, data;
  uint32_t count = 0;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::cerr << "respack: cannot read " << argv[i] << "\n";
      return 1;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string path = argv[i];
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::vector<uint16_t> units;
    // The name length is stored in 16 bits, so a name over 0xFFFF code units is refused, as is an
    // empty one.
    if (!ToUtf16(name, units) || units.empty() || units.size() > 0xFFFF) {
      std::cerr << "respack: bad entry name " << name << "\n";
      return 1;
    }
    // Checked before appending, so the 32-bit offset and size casts below cannot truncate.
    if (data.size() + bytes.size() > 0x7FFFFFFFu) {
      std::cerr << "respack: pack too large\n";
      return 1;
    }
    Put32(dir, static_cast<uint32_t>(data.size()));
    Put32(dir, static_cast<uint32_t>(bytes.size()));
    Put16(dir, static_cast<uint16_t>(units.size()));
    for (uint16_t u : units) Put16(dir, u);
    data += bytes;
    ++count;
  }
  std::string out = "P2WPACK1";
  Put32(out, kHeaderSize);
  Put32(out, static_cast<uint32_t>(dir.size()));
  Put32(out, count);
  Put32(out, 0);
  out += dir;
  out += data;
  // Writing to OUT.tmp and then renaming it means a failed write never replaces the output with a
  // partial pack.
  std::string tmp = std::string(argv[1]) + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f.write(out.data(), static_cast<std::streamsize>(out.size())) || !f.flush()) {
      std::cerr << "respack: cannot write " << tmp << "\n";
      std::remove(tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[1]) != 0) {
    std::cerr << "respack: cannot write " << argv[1] << "\n";
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
