// The interval that makes a result fit a spreadsheet's 1,048,576 rows: the
// smallest one that fits, kept lines and two-row blocks counted, and the
// inputs for which no interval does.
#include <gtest/gtest.h>

#include <optional>

#include "SheetFit.h"
#include "TestSupport.h"

namespace zerbilo::test {
namespace {

constexpr std::int64_t kSheet = 1048576;

struct FitCase {
  const char* name;
  std::int64_t dataRows, keptLines;
  int rowsPerBlock;
  std::optional<std::int32_t> want;
};

const FitCase kFitCases[] = {
    // A result always has fewer rows than its source, so small files get 2.
    {"NoRows", 0, 0, 1, 2},
    {"SmallFile", 1000, 0, 1, 2},
    {"ExactlyTwoSheetsAtTwo", 2 * kSheet, 0, 1, 2},
    {"OneRowMoreNeedsThree", 2 * kSheet + 2, 0, 1, 3},
    {"JustFitsAtTen", 10 * kSheet + 9, 0, 1, 10},
    {"OneBlockTooManyAtTen", 10 * kSheet + 10, 0, 1, 11},
    {"ThirteenMillionRows", 13'000'000, 0, 1, 13},
    // Kept lines take rows of their own.
    {"KeptLinesPushToTheNextInterval", 10 * kSheet, 1, 1, 11},
    {"KeptLinesFillTheSheet", 1000, kSheet, 1, 1001},
    {"KeptLinesBeyondTheSheet", 1000, kSheet + 1, 1, std::nullopt},
    // Two rows a block (a minimum and a maximum row).
    {"TwoRowsPerBlockAtTwo", kSheet, 0, 2, 2},
    {"TwoRowsPerBlockNeedFour", 2 * kSheet, 0, 2, 4},
    {"TwoRowsPerBlockAndKeptLines", 2 * kSheet, 3, 2, 5},
    // The largest interval is the last chance.
    {"FitsOnlyAtTheLargestInterval", 32767 * kSheet + 32766, 0, 1, 32767},
    {"TooManyRowsForAnyInterval", 32767 * (kSheet + 1), 0, 1, std::nullopt},
    {"IndexRangeAtTwoRowsPerBlock", 2147483647, 0, 2, 4096},
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FitTable : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTable, GivesTheSmallestIntervalThatFits) {
  const FitCase& c = GetParam();
  EXPECT_EQ(SmallestFittingInterval(c.dataRows, c.keptLines, c.rowsPerBlock), c.want);
  if (c.want && *c.want > 2) {  // and the one below does not fit
    const std::int64_t below = c.keptLines + c.rowsPerBlock * (c.dataRows / (*c.want - 1));
    EXPECT_GT(below, kSheet);
  }
}

INSTANTIATE_TEST_SUITE_P(SheetFit, FitTable, ::testing::ValuesIn(kFitCases), CaseName<FitCase>);

}  // namespace
}  // namespace zerbilo::test
