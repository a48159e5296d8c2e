// Row thinning in both modes: which rows a result keeps, how a block's mean
// is summed and divided in 32 bits, what the document state holds after a
// call, and what a refused interval leaves alone.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "BlockRule.h"
#include "Module2.h"
#include "Pipeline.h"
#include "SavedLine.h"
#include "TestSupport.h"

namespace zerbilo::test {
namespace {

// Rows "i,10i" for i = 1 .. rows.
std::string Numbered(int rows) {
  std::string text;
  for (int i = 1; i <= rows; ++i) text += std::to_string(i) + "," + std::to_string(10 * i) + "\r\n";
  return text;
}

void Open(DocumentState& doc, std::string_view text) {
  ASSERT_EQ(SplitText(ByteBuffer::Copy(text), doc.SourceTable), Status::Ok) << Escape(text);
}

struct ThinCase {
  const char* name;
  std::string text;
  const char* interval;
  ThinMode mode;
  Grid data;  // columns 1..C of rows 1..floor(R/N)
};

const ThinCase kThinCases[] = {
    // Which rows survive.
    {"TenRowsByThreeSimple", Numbered(10), "3", ThinMode::Simple, {{"1", "10"}, {"4", "40"}, {"7", "70"}}},
    {"TenRowsByThreeAverage", Numbered(10), "3", ThinMode::Average, {{F(2), F(20)}, {F(5), F(50)}, {F(8), F(80)}}},
    {"NineRowsByThreeSimple", Numbered(9), "3", ThinMode::Simple, {{"1", "10"}, {"4", "40"}, {"7", "70"}}},
    {"NineRowsByThreeAverage", Numbered(9), "3", ThinMode::Average, {{F(2), F(20)}, {F(5), F(50)}, {F(8), F(80)}}},
    {"FewerRowsThanIntervalSimple", Numbered(2), "3", ThinMode::Simple, {}},
    {"FewerRowsThanIntervalAverage", Numbered(2), "3", ThinMode::Average, {}},
    {"IntervalWithBlanks", Numbered(6), " 3 ", ThinMode::Simple, {{"1", "10"}, {"4", "40"}}},
    {"IntervalWithFraction", Numbered(6), "3.0", ThinMode::Simple, {{"1", "10"}, {"4", "40"}}},
    {"IntervalWithExponent", Numbered(21), "1e1", ThinMode::Simple, {{"1", "10"}, {"11", "110"}}},
    // Simple mode copies cells as they are: empty, text of length 0,
    // unescaped and multi-line values.
    {"SimpleCopiesEmptyAndZeroLength", "a,\r\nx,y\r\nc\r\nz,w\r\n", "2", ThinMode::Simple, {{"a", ""}, {"c", kEmpty}}},
    {"SimpleCopiesUnescapedValues", "\"x\"\"y\",\"m\r\nl\"\r\nb,2\r\n", "2", ThinMode::Simple, {{"x\"y", "m\r\nl"}}},
    // What each cell adds to a block's sum; every cell counts in N.
    {"TwoEmptyLettersFourByFour", "x,2\r\ny\r\nz,abc\r\nw,4\r\n", "4", ThinMode::Average, {{F(0), F(1.5f)}}},
    {"OneTwoFourIsSevenThirds", "1\r\n2\r\n4\r\n", "3", ThinMode::Average, {{F(7.0f / 3.0f)}}},
    {"NoNumericTextGivesZero", "a,\r\nb,\r\n", "2", ThinMode::Average, {{F(0), F(0)}}},
    {"BlanksAndExponentsAreNumbers", " 5 ,\t3\r\n1e1,x\r\n", "2", ThinMode::Average, {{F(7.5f), F(1.5f)}}},
    {"CommaIsNoDecimalMarkByDefault", "\"3,5\"\r\n1\r\n", "2", ThinMode::Average, {{F(0.5f)}}},
    {"LineBreakInCellIsNoNumber", "\"1\r\n\"\r\n2\r\n", "2", ThinMode::Average, {{F(1)}}},
    {"TrailingPartialBlockIgnored", "1\r\n3\r\n1000\r\n", "2", ThinMode::Average, {{F(2)}}},
    // The running sum is a float: rounded after every addition, an addition
    // that leaves the float range is skipped.
    {"SumRoundedAfterEveryAddition", "16777216\r\n1\r\n1\r\n", "3", ThinMode::Average, {{F(16777216.0f / 3.0f)}}},
    {"OverflowingAdditionSkipped", "3e38\r\n3e38\r\n1\r\n", "3", ThinMode::Average, {{F(3e38f / 3.0f)}}},
    // 2^127 twice leaves the float range; the sum stays 2^127 until -2^127.
    {"SumGoesOnAfterSkippedAddition",
     "170141183460469231731687303715884105728\r\n170141183460469231731687303715884105728\r\n"
     "-170141183460469231731687303715884105728\r\n",
     "3",
     ThinMode::Average,
     {{F(0)}}},
    {"NegativeOverflowSkipped", "-3e38\r\n-3e38\r\n", "2", ThinMode::Average, {{F(-3e38f / 2.0f)}}},
    {"ValueBeyondFloatRangeSkipped", "1e39\r\n2\r\n", "2", ThinMode::Average, {{F(1)}}},
    {"ValueBeyondDoubleRangeSkipped", "1e400\r\n2\r\n", "2", ThinMode::Average, {{F(1)}}},
    {"LargestFloatKept", "3.4028234e38\r\n0\r\n", "2", ThinMode::Average, {{F(3.4028234e38f / 2.0f)}}},
};

void PrintTo(const ThinCase& c, std::ostream* os) { *os << c.name; }

class ThinTable : public ::testing::TestWithParam<ThinCase> {};

TEST_P(ThinTable, GivesResult) {
  const ThinCase& c = GetParam();
  DocumentState doc;
  Open(doc, c.text);
  DirtyHeap();  // result cells the thinning forgets to write would show as garbage
  const std::int32_t columns = doc.SourceTable.ColumnUpper();
  ASSERT_EQ(ThinRows(doc, c.interval, {c.mode}), Status::Ok);

  const CellTable& result = doc.ResultTable;
  ASSERT_TRUE(result.IsSized());
  EXPECT_EQ(result.ColumnLower(), 0);
  EXPECT_EQ(result.RowLower(), 0);
  EXPECT_EQ(result.ColumnUpper(), columns);
  EXPECT_EQ(result.RowUpper(), std::int32_t(c.data.size()));
  EXPECT_EQ(Render(DataCellsOf(result)), Render(c.data));
  // Column 0 and row 0 stay empty.
  const Grid all = CellsOf(result);
  for (std::size_t r = 0; r < all.size(); ++r) {
    for (std::size_t col = 0; col < all[r].size(); ++col) {
      if (r == 0 || col == 0) {
        EXPECT_EQ(all[r][col].kind, Cell::Kind::Empty) << "cell (" << col << ", " << r << ")";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ThinRows, ThinTable, ::testing::ValuesIn(kThinCases), CaseName<ThinCase>);

TEST(ThinRows, SourceBoundsDescribeTheSourceAndIntervalIsKept) {
  for (const ModeName& m : kModes) {
    SCOPED_TRACE(m.word);
    const ThinMode mode = m.mode;
    DocumentState doc;
    Open(doc, Numbered(10));
    ASSERT_EQ(ThinRows(doc, "3", {mode}), Status::Ok);
    EXPECT_EQ(doc.SourceColumnUpper, 2);
    EXPECT_EQ(doc.SourceRowUpper, 10);
    EXPECT_EQ(doc.Interval, 3);
    // The source is left as it was.
    EXPECT_EQ(doc.SourceTable.RowUpper(), 10);
    const Grid source = CellsOf(doc.SourceTable);
    ASSERT_EQ(source.size(), 10u);
    EXPECT_EQ(Render({source.front(), source.back()}), Render({{"1", "10"}, {"10", "100"}}));
  }
}

TEST(ThinRows, ThinningAgainWithLargerIntervalLeavesNothingOfTheEarlierResult) {
  DocumentState doc;
  Open(doc, Numbered(10));
  ASSERT_EQ(ThinRows(doc, "2", {ThinMode::Average}), Status::Ok);
  ASSERT_EQ(doc.ResultTable.RowUpper(), 5);
  ASSERT_EQ(ThinRows(doc, "4", {ThinMode::Simple}), Status::Ok);
  EXPECT_EQ(doc.ResultTable.RowUpper(), 2);
  EXPECT_EQ(Render(CellsOf(doc.ResultTable)),
            Render({{kEmpty, kEmpty, kEmpty}, {kEmpty, "1", "10"}, {kEmpty, "5", "50"}}));
  EXPECT_EQ(doc.Interval, 4);
}

TEST(ThinRows, BeforeAnyOpenGivesTheSingleEmptyCell) {
  for (const ModeName& m : kModes) {
    SCOPED_TRACE(m.word);
    const ThinMode mode = m.mode;
    DocumentState doc;
    ASSERT_EQ(ThinRows(doc, "2", {mode}), Status::Ok);
    EXPECT_EQ(Render(CellsOf(doc.ResultTable)), Render({{kEmpty}}));
    EXPECT_FALSE(doc.SourceColumnUpper.has_value());
    EXPECT_FALSE(doc.SourceRowUpper.has_value());
    EXPECT_EQ(doc.Interval, 2);
  }
}

TEST(ThinRows, BusyPointerIsOnBeforeTheResultIsReplaced) {
  DocumentState doc;
  Open(doc, Numbered(4));
  ASSERT_EQ(ThinRows(doc, "2", {ThinMode::Simple}), Status::Ok);
  int calls = 0;
  std::int32_t rowsSeen = -1;
  ThinHooks hooks;
  hooks.busy = [&] {
    ++calls;
    rowsSeen = doc.ResultTable.RowUpper();
    // The fields of the first step are set by then.
    EXPECT_EQ(doc.SourceRowUpper, 4);
  };
  ASSERT_EQ(ThinRows(doc, "4", {ThinMode::Average}, hooks), Status::Ok);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(rowsSeen, 2);  // still the earlier result
  EXPECT_EQ(doc.ResultTable.RowUpper(), 1);
}

TEST(ThinRows, RefusedIntervalChangesNothing) {
  for (const char* interval : {"1", "0", "-4", "2.5", "32768", "abc", "", " "}) {
    SCOPED_TRACE(Escape(interval));
    DocumentState doc;
    Open(doc, Numbered(6));
    ASSERT_EQ(ThinRows(doc, "3", {ThinMode::Simple}), Status::Ok);
    // A later Open that the thinning has not seen yet.
    Open(doc, Numbered(8));
    bool busy = false;
    ThinHooks hooks;
    hooks.busy = [&] { busy = true; };
    EXPECT_EQ(ThinRows(doc, interval, {ThinMode::Average}, hooks), Status::OutOfRange);
    EXPECT_FALSE(busy);
    EXPECT_EQ(doc.Interval, 3);
    EXPECT_EQ(doc.SourceRowUpper, 6);
    EXPECT_EQ(Render(DataCellsOf(doc.ResultTable)), Render({{"1", "10"}, {"4", "40"}}));
  }
}

TEST(ThinRows, DecimalMarkOfTheLocaleCountsBesideTheFullStop) {
  DocumentState doc;
  Open(doc, "\"3,5\"\r\n1.5\r\n");
  ASSERT_EQ(ThinRows(doc, "2", {.mode = ThinMode::Average, .decimalMark = ','}), Status::Ok);
  EXPECT_EQ(Render(DataCellsOf(doc.ResultTable)), Render({{F(2.5f)}}));
}

TEST(ThinRows, LargestIntervalOnFewRows) {
  DocumentState doc;
  Open(doc, Numbered(3));
  ASSERT_EQ(ThinRows(doc, "32767", {ThinMode::Average}), Status::Ok);
  EXPECT_EQ(doc.Interval, 32767);
  EXPECT_EQ(doc.ResultTable.RowUpper(), 0);
  EXPECT_EQ(doc.ResultTable.ColumnUpper(), 2);
}

// A thread's rule is used again for its next block. When a block goes on
// past a round, the rule copies the cells it keeps, and only those of the
// block under way: the views left from the block before point into bytes
// that may be gone (AddressSanitizer sees such a read) or being read over.
template <class Rule>
std::string ReusedRuleAfterABlockWhoseBytesAreGone(const RuleSetup& setup, const char* before, const char* first,
                                                   const char* second) {
  Rule rule(setup);
  std::string out;
  LineOut line(out);
  const auto plain = [](const char* text) { return PlainLine{text, text + std::strlen(text)}; };
  {
    const auto gone = std::make_unique<char[]>(std::strlen(before) + 1);
    std::strcpy(gone.get(), before);
    rule.Start();
    rule.Add(plain(gone.get()));
    rule.Add(plain(gone.get()));
    rule.Finish(line);
  }
  out.clear();
  std::string kept = first;
  rule.Start();
  rule.Add(plain(kept.c_str()));
  rule.Detach();  // the block goes on into the next round
  kept.assign(kept.size(), '#');
  rule.Add(plain(second));
  rule.Finish(line);
  return out;
}

TEST(BlockRules, ARuleUsedAgainCopiesOnlyTheCellsOfItsBlock) {
  const RuleSetup setup{{.keepText = true}, 2};
  // Column 2 had a number in the block before, none in this one.
  EXPECT_EQ(ReusedRuleAfterABlockWhoseBytesAreGone<MinMaxRule>(setup, "1,20000000000000000", "5,x", "6,y"),
            "5,x\r\n6,x\r\n");
  // Column 1 began the block before with a text, this one with a number.
  EXPECT_EQ(
      ReusedRuleAfterABlockWhoseBytesAreGone<AverageRule>(setup, "a long text of the first column,1", "5,x", "6,y"),
      "5.5,x\r\n");
}

// Which text columns an average turns into 0: a column with no number among
// its first rows, in average mode without keepText only.
TEST(ColumnsMadeZero, TextColumnsOfAnAverage) {
  // A time stamp; a header text above numbers; empty cells; numbers with
  // the comma as the decimal mark; a name.
  const CellTable table = TableOf(1, 1,
                                  {{"2024/01/01 00:00:00", "Ch1", kEmpty, "1,5", "north"},
                                   {"2024/01/01 00:00:01", "10.5", kEmpty, "2,5", "north"},
                                   {"2024/01/01 00:00:02", "11", kEmpty, "3,5", "south"}});
  EXPECT_EQ(ColumnsMadeZero(table, ThinMode::Average, false, ','), (std::vector<std::int32_t>{1, 5}));
  EXPECT_EQ(ColumnsMadeZero(table, ThinMode::Average, false, '.'), (std::vector<std::int32_t>{1, 4, 5}));
  EXPECT_TRUE(ColumnsMadeZero(table, ThinMode::Average, true, '.').empty());
  EXPECT_TRUE(ColumnsMadeZero(table, ThinMode::Simple, false, '.').empty());
  EXPECT_TRUE(ColumnsMadeZero(table, ThinMode::MinMax, false, '.').empty());
  EXPECT_TRUE(ColumnsMadeZero(CellTable(), ThinMode::Average, false, '.').empty());
}

}  // namespace
}  // namespace zerbilo::test

namespace zerbilo::test {
namespace {

// An average's columns on threads: a column keeps one number when every row
// has it (a text column made 0, a constant), and every row's own where any
// differs: in the middle of one thread's share, from one share to the next
// (each share the same within itself), or in the last block alone. The
// cells read and save as those of a result thinned on one thread, which has
// one share, and as the means summed here.
TEST(ThinRows, AverageColumnsOnThreadsKeepEveryNumber) {
  constexpr int kRecords = 120000;
  std::string text;
  for (int i = 0; i < kRecords; ++i) {
    text.append("t").append(std::to_string(i % 7)).append(",5,");
    text.append(i == 77777 ? "9" : "1");                             // one record differs
    text.append(",").append(std::to_string(i / 20000)).append(",");  // the same in long runs
    text.append(i >= kRecords - 2 ? "4" : "0");                      // the last block differs
    text.append(",").append(std::to_string(i % 13)).append("\r\n");  // every row its own
  }
  std::string saved[2];
  for (const unsigned threads : {1u, 8u}) {
    for (const Precision precision : {Precision::Single, Precision::Double}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << int(precision));
      DocumentState doc;
      Open(doc, text);
      ThinHooks hooks;
      hooks.threads = threads;
      ASSERT_EQ(ThinRows(doc, "2", {.mode = ThinMode::Average, .precision = precision}, hooks), Status::Ok);
      const CellTable& result = doc.ResultTable;
      ASSERT_TRUE(result.HoldsFloats());
      ASSERT_EQ(result.RowUpper(), kRecords / 2);
      for (std::int32_t row = 1; row <= result.RowUpper(); ++row) {
        const int i = 2 * (row - 1);
        const double want[] = {0,
                               5,
                               i == 77776 ? 5.0 : 1.0,
                               double(i / 20000),
                               i == kRecords - 2 ? 4.0 : 0.0,
                               ((i % 13) + ((i + 1) % 13)) / 2.0};
        for (std::int32_t col = 1; col <= 6; ++col) {
          CellValue cell;
          ASSERT_EQ(result.ReadCell(col, row, cell), Status::Ok);
          ASSERT_TRUE(cell.IsNumber());
          ASSERT_EQ(cell.Number(), want[col - 1]) << "row " << row << ", column " << col;
        }
      }
      std::string out;
      {
        StringSink sink(out);
        ASSERT_EQ(WriteTable(result, sink), Status::Ok);
      }
      std::string& first = saved[precision == Precision::Double];
      if (first.empty()) {
        first = out;
      } else {
        EXPECT_EQ(out, first);
      }
    }
  }
}

}  // namespace
}  // namespace zerbilo::test
