/*
 * Percent-encodes every byte outside letters, digits and -_.~ as upper-case hex. EncodeKey also
 * keeps "/" so object paths keep their separators: "a b/c" gives "a%20b/c", while UrlEncode gives
 * "a%20b%2Fc".
 */
#include "oxa/codec_util.h"

namespace vapora_oxa {

namespace {

std::string Encode(const std::string& strText, bool bKeepSlash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string strOut;
  strOut.reserve(strText.size() * 3);
  for (unsigned char c : strText) {
    const bool bKeep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || (bKeepSlash && c == '/');
    if (bKeep) {
      strOut += static_cast<char>(c);
    } else {
      strOut += '%';
      strOut += kHex[c >> 4];
      strOut += kHex[c & 0x0F];
    }
  }
  return strOut;
}

}  // namespace

std::string UrlEncode(const std::string& strText) { return Encode(strText, false); }

std::string EncodeKey(const std::string& strText) { return Encode(strText, true); }

}  // namespace vapora_oxa
