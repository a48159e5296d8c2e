// The interval that makes a result fit a spreadsheet: spreadsheets stop at
// 1,048,576 rows, so the smallest interval whose result, the kept lines above
// the data included, has no more rows than that.
#pragma once

#include <cstdint>
#include <optional>

namespace zerbilo {

inline constexpr std::int64_t kSpreadsheetRows = 1048576;

// The smallest interval from 2 to 32767 for which `keptLines` plus
// `rowsPerBlock` rows for every complete block of the `dataRows` rows come to
// at most `limit` rows; nullopt when even 32767 gives more.
std::optional<std::int32_t> SmallestFittingInterval(std::int64_t dataRows, std::int64_t keptLines, int rowsPerBlock,
                                                    std::int64_t limit = kSpreadsheetRows) noexcept;

// The rows of a result by `interval`: the kept lines, then `rowsPerBlock`
// rows for every complete block of the `dataRows` rows.
constexpr std::int64_t ResultRows(std::int64_t dataRows, std::int64_t keptLines, int rowsPerBlock,
                                  std::int64_t interval) noexcept {
  return keptLines + std::int64_t(rowsPerBlock) * (dataRows / interval);
}

// Whether the rows fit a spreadsheet as they are, without any thinning.
constexpr bool FitsUnthinned(std::int64_t dataRows, std::int64_t keptLines,
                             std::int64_t limit = kSpreadsheetRows) noexcept {
  return keptLines + dataRows <= limit;
}

}  // namespace zerbilo
