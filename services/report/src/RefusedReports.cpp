#include "report/RefusedReports.h"

#include <algorithm>
#include <array>

namespace ZVReportMgr {

namespace {

// The retired numbers: the whole first block of the suite's early reports,
// 5006 to 5450, and the last number of the old range, 6207.
constexpr std::array<WORD, kRefusedReportCount> MakeRefused() {
  std::array<WORD, kRefusedReportCount> a{};
  for (size_t i = 0; i + 1 < kRefusedReportCount; ++i) a[i] = static_cast<WORD>(5006 + i);
  a[kRefusedReportCount - 1] = 6207;
  return a;
}

constexpr std::array<WORD, kRefusedReportCount> kRefused = MakeRefused();
static_assert(kRefused.front() == 5006 && kRefused[kRefusedReportCount - 2] == 5450 && kRefused.back() == 6207);

}  // namespace

const WORD* GetRefusedReportNumbers() { return kRefused.data(); }

bool IsRefusedReportNumber(int nReportNumber) {
  if (nReportNumber < 0 || nReportNumber > 0xFFFF) return false;
  return std::binary_search(kRefused.begin(), kRefused.end(), static_cast<WORD>(nReportNumber));
}

}  // namespace ZVReportMgr
