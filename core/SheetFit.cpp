// The result's row count only falls as the interval grows, so the smallest
// interval that fits is found by halving the range of intervals.
#include "SheetFit.h"

#include "NumberText.h"

namespace zerbilo {

std::optional<std::int32_t> SmallestFittingInterval(std::int64_t dataRows, std::int64_t keptLines, int rowsPerBlock,
                                                    std::int64_t limit) noexcept {
  const auto fits = [&](std::int64_t n) {
    // Every complete block of n rows; a trailing block of fewer is dropped.
    return ResultRows(dataRows, keptLines, rowsPerBlock, n) <= limit;
  };
  if (!fits(kMaxInterval)) return std::nullopt;
  std::int64_t lo = kMinInterval, hi = kMaxInterval;  // hi fits
  while (lo < hi) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (fits(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return std::int32_t(hi);
}

}  // namespace zerbilo
