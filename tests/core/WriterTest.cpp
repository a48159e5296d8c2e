// The delimited-text writer and its quote doubling: the bytes written for a
// table, the rows and columns it covers, a never-sized table, wide tables
// and the byte-order mark.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ByteSink.h"
#include "Module3.h"
#include "Pipeline.h"
#include "TestSupport.h"

namespace zerbilo::test {
namespace {

struct WriteCase {
  const char* name;
  // Lower bounds of the table. Writing starts one past each of them: with -1 and -1, the first
  // cell written is column 0, row 0.
  std::int32_t colLo, rowLo;
  Grid cells;  // from the lower bounds on
  std::string_view field, record, quote;
  std::string_view bytes;
};

// The first row and first column of a grid lie on the lower bounds and are not written, so most
// cases fill them with kEmpty, and a grid of 3 by 3 gives two records of two fields. A table with
// rows but no column after the bound still gives a record end for each row. With a quote set,
// every field is quoted, empty ones too, and a quote inside is doubled: it's becomes 'it''s'.
const WriteCase kWriteCases[] = {
    {"FourTexts",
     0,
     0,
     {{kEmpty, kEmpty, kEmpty}, {kEmpty, "a", "b"}, {kEmpty, "c", "d"}},
     ",",
     "\r\n",
     "",
     "\x61\x2C\x62\x0D\x0A\x63\x2C\x64\x0D\x0A"},
    {"ApostropheQuoteIsDoubled",
     0,
     0,
     {{kEmpty, kEmpty, kEmpty}, {kEmpty, "a", "b"}, {kEmpty, "c", "it's"}},
     ",",
     "\r\n",
     "'",
     "'a','b'\r\n'c','it''s'\r\n"},
    {"EmptyCellGivesEmptyField",
     0,
     0,
     {{kEmpty, kEmpty, kEmpty, kEmpty}, {kEmpty, "a", kEmpty, "b"}},
     ",",
     "\r\n",
     "",
     "a,,b\r\n"},
    {"EmptyCellQuoted",
     0,
     0,
     {{kEmpty, kEmpty, kEmpty, kEmpty}, {kEmpty, "a", kEmpty, "b"}},
     ",",
     "\r\n",
     "'",
     "'a','','b'\r\n"},
    {"TextOfLengthZeroGivesEmptyField", 0, 0, {{kEmpty, kEmpty, kEmpty}, {kEmpty, "", "b"}}, ",", "\r\n", "", ",b\r\n"},
    {"SeparatorsInCellWrittenUnchanged",
     0,
     0,
     {{kEmpty, kEmpty, kEmpty}, {kEmpty, "x,y", "l1\r\nl2\"q\""}},
     ",",
     "\r\n",
     "",
     "x,y,l1\r\nl2\"q\"\r\n"},
    {"NoRowAfterLowerBound", 0, 0, {{kEmpty, "a", "b"}}, ",", "\r\n", "", ""},
    {"NoColumnAfterLowerBound", 0, 0, {{"x"}, {"y"}, {"z"}}, ",", "\r\n", "", "\r\n\r\n"},
    {"LowerBoundsOneSkipFirstRowAndColumn",
     1,
     1,
     {{"r1c1", "r1c2", "r1c3"}, {"r2c1", "r2c2", "r2c3"}},
     ",",
     "\r\n",
     "",
     "r2c2,r2c3\r\n"},
    {"NegativeLowerBounds", -1, -1, {{"a", "b"}, {"c", "d"}}, ",", "\r\n", "", "d\r\n"},
    {"FloatsInTextForm",
     0,
     0,
     {{kEmpty, kEmpty, kEmpty, kEmpty}, {kEmpty, F(1.5f), F(7.0f / 3.0f), F(1e7f)}},
     ",",
     "\r\n",
     "",
     "1.5,2.333333,1E+07\r\n"},
    {"FloatsQuoted", 0, 0, {{kEmpty, kEmpty}, {kEmpty, F(-0.5f)}}, ",", "\r\n", "'", "'-0.5'\r\n"},
    {"SeparatorsOfAnyLength",
     0,
     0,
     {{kEmpty, kEmpty, kEmpty}, {kEmpty, "a", "b"}, {kEmpty, "c", "d"}},
     "::",
     "|",
     "",
     "a::b|c::d|"},
    {"EmptySeparators", 0, 0, {{kEmpty, kEmpty, kEmpty}, {kEmpty, "a", "b"}, {kEmpty, "c", "d"}}, "", "", "", "abcd"},
    {"QuoteOfTwoCharacters", 0, 0, {{kEmpty, kEmpty}, {kEmpty, "a<>b"}}, ",", "\r\n", "<>", "<>a<><>b<>\r\n"},
    {"MultibyteBytesKept",
     0,
     0,
     {{kEmpty, kEmpty, kEmpty}, {kEmpty, "\x93\xfa\x96\x7b", "日本"}},
     ",",
     "\r\n",
     "",
     "\x93\xfa\x96\x7b,日本\r\n"},
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriterTable : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriterTable, GivesBytes) {
  const WriteCase& c = GetParam();
  const CellTable table = TableOf(c.colLo, c.rowLo, c.cells);
  // Filled beforehand to show that a successful call replaces the string and does not append to
  // it.
  std::string out = "untouched";
  ASSERT_EQ(JoinDelimitedText(table, c.field, c.record, c.quote, out), Status::Ok);
  EXPECT_EQ(Escape(out), Escape(c.bytes));
}

INSTANTIATE_TEST_SUITE_P(Writer, WriterTable, ::testing::ValuesIn(kWriteCases), CaseName<WriteCase>);

TEST(Writer, NeverSizedTableFailsAndGivesNoText) {
  const CellTable table;
  std::string out = "untouched";
  // Here the same text must survive: on failure the caller's string is not cleared.
  EXPECT_EQ(JoinDelimitedText(table, ",", "\r\n", "", out), Status::OutOfRange);
  EXPECT_EQ(out, "untouched");
  std::string sunk;
  {
    // The sink ends with the block before `sunk` is looked at, so bytes it still held would show
    // up there too.
    StringSink sink(sunk);
    EXPECT_EQ(WriteTable(table, sink), Status::OutOfRange);
    EXPECT_EQ(sink.Total(), 0u);
  }
  EXPECT_EQ(sunk, "");
}

TEST(Writer, WideTablesAreWrittenWhole) {
  // No column limit: counts around 16-bit boundaries are all written.
  for (std::int32_t upper : {32766, 32767, 32768, 40000, 65536}) {
    SCOPED_TRACE(upper);
    CellTable table;
    // The bounds are first and last column, then first and last row. Column 0 and row 0 are the
    // lower bounds, so the cells to be written start at 1.
    ASSERT_EQ(table.ResizeDiscard(0, upper, 0, 2), Status::Ok);
    const CellValue x = table.MakeText("x");
    for (std::int32_t c = 1; c <= upper; ++c) {
      ASSERT_EQ(table.WriteCell(c, 1, x), Status::Ok);
      // Whole numbers up to 65536 are exact in a float and are written without an exponent, so
      // std::to_string gives the expected text below.
      ASSERT_EQ(table.WriteCell(c, 2, CellValue::Float(float(c))), Status::Ok);
    }
    std::string out;
    ASSERT_EQ(JoinDelimitedText(table, ",", "\r\n", "", out), Status::Ok);
    std::string expected;
    for (std::int32_t c = 1; c <= upper; ++c) expected += c == 1 ? "x" : ",x";
    expected += "\r\n";
    for (std::int32_t c = 1; c <= upper; ++c) {
      if (c > 1) expected += ',';
      expected += std::to_string(c);
    }
    expected += "\r\n";
    // Compared by size and then as a plain truth value: EXPECT_EQ on the texts would print
    // hundreds of thousands of characters on a failure.
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
  }
}

TEST(Writer, ByteOrderMarkLeadsANonEmptyText) {
  CellTable table = TableOf(0, 0, {{kEmpty, kEmpty}, {kEmpty, "a"}});
  table.hasBom = true;
  std::string out;
  ASSERT_EQ(JoinDelimitedText(table, ",", "\r\n", "", out), Status::Ok);
  EXPECT_EQ(Escape(out), Escape("\xEF\xBB\xBF"
                                "a\r\n"));

  CellTable noRows = TableOf(0, 0, {{kEmpty, "a"}});
  noRows.hasBom = true;
  // `out` still holds the text of the first table. The only row lies on the lower bound, so
  // nothing is written, not even the mark, and the old text is gone.
  ASSERT_EQ(JoinDelimitedText(noRows, ",", "\r\n", "", out), Status::Ok);
  EXPECT_EQ(out, "");
}

TEST(Writer, SavedFormIsCommaCrLfUnquoted) {
  // A text of length zero and an empty cell both become an empty field, yet their separators and
  // record ends are written. 4.0 loses its decimal point.
  CellTable table = TableOf(0, 0, {{kEmpty, kEmpty, kEmpty}, {kEmpty, "it's", ""}, {kEmpty, F(4.0f), kEmpty}});
  std::string out;
  {
    StringSink sink(out);
    ASSERT_EQ(WriteTable(table, sink), Status::Ok);
  }
  EXPECT_EQ(Escape(out), Escape("it's,\r\n4,\r\n"));
}

TEST(Writer, LargeOutputThroughTheSinkIsComplete) {
  // More than the string sink's buffer, so it drains several times.
  CellTable table;
  ASSERT_EQ(table.ResizeDiscard(0, 3, 0, 30000), Status::Ok);
  std::string expected;
  for (std::int32_t r = 1; r <= 30000; ++r) {
    for (std::int32_t c = 1; c <= 3; ++c) {
      // Row and column make each number unique (row 1 gives 11, 12, 13), so a piece that is lost,
      // repeated or out of order when the buffer drains changes the result.
      const std::string text = std::to_string(r * 10 + c);
      ASSERT_EQ(table.WriteCell(c, r, table.MakeText(text)), Status::Ok);
      expected += text;
      expected += c < 3 ? "," : "\r\n";
    }
  }
  std::string out;
  {
    StringSink sink(out);
    ASSERT_EQ(WriteTable(table, sink), Status::Ok);
  }
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);
}

// A sink of a small buffer that keeps what it drains.
class KeepingSink final : public ByteSink {
 public:
  // Eight bytes, so the short pieces in the test below reach each way through the buffer.
  KeepingSink() : ByteSink(8) {}
  // Complete only after an explicit Flush, as this class has no destructor that flushes. A base
  // class destructor could not do it either: by then Drain of this class can no longer be called.
  std::string drained;

 protected:
  int Drain(const char* data, std::size_t n) override {
    drained.append(data, n);
    return 0;
  }
};

TEST(Writer, SinkDrainsEveryPieceInOrder) {
  // Pieces that fit the buffer, fill it, are as large as half of it or
  // larger than all of it (handed on past the buffer), after bytes buffered
  // or not, behind a prefix or a first cell quoted for its mark.
  const struct {
    // Against the buffer of 8: "abc" and "defgh" fill it exactly, "cdef" is half of it and comes
    // after two buffered bytes, and the 11 bytes from "b" to "l" must not overtake the "a" still
    // waiting.
    const char* name;
    std::vector<std::string_view> pieces;
    std::string_view prefix;
    bool quoteBom;
    std::string_view expected;
  } cases[] = {
      {"Fits", {"abc", "de"}, "", false, "abcde"},
      {"FillsTheBuffer", {"abc", "defgh", "i"}, "", false, "abcdefghi"},
      {"HalfTheBufferAfterBuffered", {"ab", "cdef", "g"}, "", false, "abcdefg"},
      {"LargerThanTheBuffer", {"a", "bcdefghijkl", "m", "nopqrstuvwxyz"}, "", false, "abcdefghijklmnopqrstuvwxyz"},
      {"LargeFirstPieceAfterPrefix", {"abcdefghij", "k"}, "PRE", false, "PREabcdefghijk"},
      {"LargeFirstCellWithMark",
       {"\xEF\xBB\xBF"
        "abcdefgh,i\r\n",
        "j"},
       "",
       true,
       "\"\xEF\xBB\xBF"
       "abcdefgh\",i\r\nj"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeepingSink sink;
    // Both settings concern the very start of the output, so they are made before the first
    // Append.
    if (!c.prefix.empty()) sink.StartWith(c.prefix);
    if (c.quoteBom) sink.QuoteLeadingBomCell();
    for (const std::string_view piece : c.pieces) sink.Append(piece);
    sink.Flush();
    EXPECT_EQ(Escape(sink.drained), Escape(std::string(c.expected)));
    // Total counts what goes out, not what was appended: "PRE" and 11 appended bytes make 14, and
    // the two quotes around the marked cell count as well.
    EXPECT_EQ(sink.Total(), c.expected.size());
  }
}

struct ReplaceCase {
  const char* name;
  std::string_view text, find, replacement, expected;
};

// The search goes on after the text it has just replaced: in "aaa" the first two letters become
// "b" and the one left over stays, giving "ba". Inserted text is not looked at again, so replacing
// a quote by two of them ends. An empty `find` matches nothing and returns the text as it is.
const ReplaceCase kReplaceCases[] = {
    {"EmptyFindChangesNothing", "it's", "", "x", "it's"},
    {"DoublesApostrophe", "it's", "'", "''", "it''s"},
    {"DoublesAlreadyDoubled", "it''s", "'", "''", "it''''s"},
    {"EmptyReplacementDeletes", "a'b'c'", "'", "", "abc"},
    {"NoOccurrence", "abc", "'", "''", "abc"},
    {"EmptyText", "", "'", "''", ""},
    {"LeftToRightWithoutOverlap", "aaa", "aa", "b", "ba"},
    {"InsertedTextNotSearchedAgain", "aXa", "a", "aa", "aaXaa"},
    {"ReplacementHoldingFindTwice", "a", "a", "aaa", "aaa"},
    {"WholeText", "abab", "ab", "", ""},
    {"CaseSensitive", "Aa", "a", "b", "Ab"},
    {"LongerFindThanText", "ab", "abc", "x", "ab"},
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class ReplaceTable : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTable, ReplacesEveryOccurrence) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(ReplaceOccurrences(c.text, c.find, c.replacement), c.expected);
}

INSTANTIATE_TEST_SUITE_P(ReplaceOccurrences, ReplaceTable, ::testing::ValuesIn(kReplaceCases), CaseName<ReplaceCase>);

}  // namespace
}  // namespace zerbilo::test
