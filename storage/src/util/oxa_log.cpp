/*
 * Formats log records and sends them to stdout, to a configured callback, or both. A record is
 * printed only when the configured level is at least its own and the output type is 1; a
 * configured callback receives every record whatever its level, prefixed with local time and tag.
 */
#include "oxa/oxa_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "oxa/oxa_config.h"

namespace vapora_oxa {

namespace {

constexpr size_t kCallbackBufferSize = 1024;

}  // namespace

const char* OxaLogTag(int nLevel) {
  switch (nLevel) {
    case OXA_LOG_ERR:
      return "[ERR] ";
    case OXA_LOG_WARN:
      return "[WARN] ";
    case OXA_LOG_INFO:
      return "[INFO] ";
    case OXA_LOG_DBG:
      return "[DBG] ";
    default:
      return "[CRIT]";
  }
}

void OxaLogWrite(int nLevel, const char* pszSource, const char* pszFunc, int nLine, const char* pszFormat, ...) {
  const bool bPrint = OxaSysConfig::GetLogLevel() >= nLevel && OxaSysConfig::GetLogOutType() == 1;
  const OxaLogCallback pCallback = OxaSysConfig::GetLogCallback();
  if (!bPrint && pCallback == nullptr) {
    return;
  }

  va_list args;
  va_start(args, pszFormat);
  if (bPrint) {
    va_list argsCopy;
    // The arguments are consumed twice, so printing works on a copy and the callback still gets an
    // unread list.
    va_copy(argsCopy, args);
    std::printf("%s:%s(%d) ", OxaLogTag(nLevel), pszFunc, nLine);
    std::vprintf(pszFormat, argsCopy);
    va_end(argsCopy);
  }
  if (pCallback != nullptr) {
    char szBuffer[kCallbackBufferSize];
    // The callback line, head included, is capped at 1024 bytes; vsnprintf truncates longer text.
    int nHead = std::snprintf(szBuffer, sizeof(szBuffer), "%s:%s(%d) ", pszSource, pszFunc, nLine);
    if (nHead < 0) {
      nHead = 0;
    }
    // A head that fills the buffer leaves no room, so the message is skipped and the line holds
    // only the truncated head.
    if (static_cast<size_t>(nHead) < sizeof(szBuffer)) {
      std::vsnprintf(szBuffer + nHead, sizeof(szBuffer) - static_cast<size_t>(nHead), pszFormat, args);
    }
    char szTime[32] = {0};
    std::time_t now = std::time(nullptr);
    std::tm tmLocal{};
    localtime_r(&now, &tmLocal);
    std::strftime(szTime, sizeof(szTime), "%Y-%m-%d %H:%M:%S", &tmLocal);
    std::string strLine = std::string(szTime) + " " + OxaLogTag(nLevel) + szBuffer;
    pCallback(strLine);
  }
  va_end(args);
}

}  // namespace vapora_oxa
