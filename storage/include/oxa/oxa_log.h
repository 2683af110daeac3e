// The storage client's own log lines, separate from the application's logger.
//
// A line at level n (1 error, 2 warning, 3 info, 4 debug) is printed to
// standard output when the process-wide log level is at least n and the log
// output type is 1. If a log callback is installed it receives every line,
// whatever the level and output type, as "<local time> <tag><source>:<func>(<line>) <text>",
// cut at 1024 bytes. Safe to call from any thread; lines may interleave.
#pragma once

namespace vapora_oxa {

enum OxaLogLevel { OXA_LOG_ERR = 1, OXA_LOG_WARN = 2, OXA_LOG_INFO = 3, OXA_LOG_DBG = 4 };

// Tag printed for a level: "[ERR] ", "[WARN] ", "[INFO] ", "[DBG] ", else "[CRIT]".
const char* OxaLogTag(int nLevel);

// pszSource is the client's source name ("object_op", "http_sender",
// "oxa_result"), pszFunc the function name and nLine the line shown. The
// printed format is "%s:%s(%d) " followed by pszFormat.
void OxaLogWrite(int nLevel, const char* pszSource, const char* pszFunc, int nLine, const char* pszFormat, ...)
    __attribute__((format(printf, 5, 6)));

}  // namespace vapora_oxa

#define OXA_LOG(level, source, func, line, ...) \
  ::vapora_oxa::OxaLogWrite((level), (source), (func), (line), __VA_ARGS__)
