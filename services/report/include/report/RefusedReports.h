// Report numbers that are always refused, whatever the switches say: numbers
// retired by the suite. 446 numbers between 5006 and 6207, sorted.
#pragma once

#include <cstddef>

#include "win/wintypes.h"

namespace ZVReportMgr {

constexpr size_t kRefusedReportCount = 446;
const WORD* GetRefusedReportNumbers();  // kRefusedReportCount entries, ascending
bool IsRefusedReportNumber(int nReportNumber);

}  // namespace ZVReportMgr
