// Percent-encoders of the storage client.
#pragma once

#include <string>

namespace vapora_oxa {

// Keeps ASCII letters, digits and "-_.~"; every other byte becomes %XX with
// uppercase hex digits ("/" included).
std::string UrlEncode(const std::string& strText);

// As UrlEncode, but "/" is kept.
std::string EncodeKey(const std::string& strText);

}  // namespace vapora_oxa
