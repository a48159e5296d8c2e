// Finding the records above the data ("-k auto", "自動"): the data starts at
// the first record, among the first thousand, that begins a run of twenty
// (or of all the rest) of one width with a number in each.
#include <gtest/gtest.h>

#include <string>

#include "KeptLines.h"
#include "TestSupport.h"

namespace zerbilo::test {
namespace {

struct FindCase {
  const char* name;
  std::string text;
  std::uint32_t expected;
  char mark = '.';
};

const FindCase kFindCases[] = {
    {"Empty", "", 0},
    {"OnlyNumbers", "1,2\r\n3,4\r\n", 0},
    {"OneHeaderLine", "a,b\r\n" + Times("1,2\r\n", 30), 1},
    {"MetadataOfOtherWidths",
     "\"COMMENT\",\"x\"\r\n\"RATE\",\"100\"\r\n\"Time\",\"CH1\",\"CH2\"\r\n" + Times("0.1,2,3\r\n", 25), 3},
    {"FewerThanTwentyRowsAfterTheHeader", "h\r\n1\r\n2\r\n", 1},
    {"NoDataAtAll", "a,b\r\nc,d\r\n", 0},
    {"ANumberAmongTheMetadata", "a\r\n5\r\nb\r\n" + Times("1,2\r\n", 20), 3},
    {"ARowOfAnotherWidthInTheRun", "h\r\n" + Times("1,2\r\n", 10) + "3\r\n" + Times("1,2\r\n", 20), 12},
    {"MultiLineMetadataRecord", "\"NOTE\",\"a\r\nb\"\r\n" + Times("1,2\r\n", 20), 1},
    {"LfFile", "title\nt,v\n" + Times("1,2\n", 20), 2},
    {"DataAtTheLatestStart", Times("text\r\n", 999) + Times("1\r\n", 20), 999},
    {"DataTooLate", Times("text\r\n", 1000) + Times("1\r\n", 20), 0},
    {"CommaDecimalMark", "t,v\r\n" + Times("\"1,5\",x\r\n", 20), 1, ','},
    {"FullStopOnlyUnderCommaMark", "\"a\",\"b\"\r\n" + Times("\"1.5\",x\r\n", 20), 1, ','},
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class FindKept : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindKept, CountsTheRecordsAboveTheData) {
  const FindCase& c = GetParam();
  const std::string_view sep = c.text.find("\r\n") == std::string::npos && !c.text.empty() ? "\n" : "\r\n";
  EXPECT_EQ(FindKeptLines(c.text, Syntax{',', '"', sep}, c.mark), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, FindKept, ::testing::ValuesIn(kFindCases), CaseName<FindCase>);

}  // namespace
}  // namespace zerbilo::test
