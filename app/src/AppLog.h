// Log sites of the application shell: level 4 (INFO) records, written only
// when the level is enabled. kLogFile names the source file in the record.
#pragma once

#include "logging/Logger.h"

#define APP_LOG(function, format, ...)                                                               \
  do {                                                                                               \
    if (GetLogger()->IsEnabled(LOG_LEVEL_INFO))                                                      \
      GetLogger()->Write(0, LOG_LEVEL_INFO, 0, kLogFile, __LINE__, function, format, ##__VA_ARGS__); \
  } while (0)
