// Log call sites of the framework: ask the logger first, then write.
#pragma once

#include "logging/Logger.h"

#define ZV_LOG(level, file, line, func, ...)                                                                    \
  do {                                                                                                          \
    Logger* zvLogger_ = GetLogger();                                                                            \
    if (zvLogger_ && zvLogger_->IsEnabled(level)) zvLogger_->Write(0, level, 0, file, line, func, __VA_ARGS__); \
  } while (0)
