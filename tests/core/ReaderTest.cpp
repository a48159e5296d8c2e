// The delimited-text reader: records and fields for comma, CR LF and double
// quote, every cell's kind and bytes, the returned row upper bound; the
// choice of record separator and the byte-order mark on the window's path;
// multibyte texts kept byte for byte; lowered limits.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "LineEnds.h"
#include "Parts.h"
#include "Pipeline.h"
#include "RecordReader.h"
#include "TestSupport.h"

namespace zerbilo::test {
namespace {

using namespace std::string_view_literals;

// Texts and expected cells are written in the reader's notation: Q is the
// double quote, ⏎ is CR LF.
struct SplitCase {
  const char* name;
  std::string_view text;
  Grid cells;  // columns 1.., rows 1..
};

Grid InNotation(Grid grid) {
  for (auto& row : grid)
    for (auto& cell : row)
      if (cell.kind == Cell::Kind::Text) cell.text = Notation(cell.text);
  return grid;
}

const SplitCase kSplitCases[] = {
    // Plain records.
    {"TwoRecordsEndedByCrLf", "a,b,c⏎1,2,3⏎", {{"a", "b", "c"}, {"1", "2", "3"}}},
    {"LastRecordWithoutCrLf", "a,b,c⏎1,2,3", {{"a", "b", "c"}, {"1", "2", "3"}}},
    {"ShortLastRecordLeavesEmptyCell", "a,b⏎5", {{"a", "b"}, {"5", kEmpty}}},
    {"OneField", "5", {{"5"}}},
    {"OnlyCrLfIsOneEmptyField", "⏎", {{""}}},
    {"EmptyLineGivesTextOfLengthZeroThenEmpty", "a,b⏎⏎c,d⏎", {{"a", "b"}, {"", kEmpty}, {"c", "d"}}},
    {"OnlyCommaIsTwoEmptyFields", ",⏎", {{"", ""}}},
    {"NulByteIsAnOrdinaryByte", "a\0b,c"sv, {{std::string("a\0b", 3), "c"}}},
    // Quoted fields.
    {"QuotedFields", "QaQ,QbQ⏎QcQ,QdQ⏎", {{"a", "b"}, {"c", "d"}}},
    {"QuotedFieldHoldsComma", "Qa,bQ,c⏎", {{"a,b", "c"}}},
    {"DoubledQuoteInsideQuotes", "QxQQyQ,z⏎", {{"xQy", "z"}}},
    {"QuotedEmptyField", "QQ,x⏎", {{"", "x"}}},
    {"OnlyDoubledQuoteInsideQuotes", "QQQQ", {{"Q"}}},
    {"QuotedEmptyLastField", "a,QQ", {{"a", ""}}},
    {"QuoteInsideUnquotedFieldIsOrdinary", "a,bQcQ,d⏎", {{"a", "bQcQ", "d"}}},
    {"BytesAfterClosingQuoteJoinValue", "QaQbcQdQ,e⏎", {{"abcd", "e"}}},
    // Quoted fields over several lines.
    {"QuotedLineBreakThenField", "k1,k2⏎Qmulti⏎lineQ,z⏎", {{"k1", "k2"}, {"multi⏎line", "z"}}},
    {"QuotedLineBreakInLastFieldOfText", "k1,k2⏎x,Qmulti⏎lineQ", {{"k1", "k2"}, {"x", "multi⏎line"}}},
    // Ragged records: the first record fixes the column count.
    {"LongerRecordLosesExtraFields", "a,b⏎1,2,3,4⏎", {{"a", "b"}, {"1", "2"}}},
    {"ShorterRecordLeavesEmptyCells", "a,b,c⏎1⏎", {{"a", "b", "c"}, {"1", kEmpty, kEmpty}}},
    {"TrailingCommaAddsFieldOfLengthZero", "a,b,⏎1,2,⏎", {{"a", "b", ""}, {"1", "2", ""}}},
    // Malformed quoting.
    {"OneByteAfterClosingQuoteJoinsValue", "p,q⏎QaQx⏎", {{"p", "q"}, {"ax", kEmpty}}},
    {"OneByteAfterClosingQuoteAtEndOfText", "p,q⏎QaQx", {{"p", "q"}, {"ax", kEmpty}}},
    {"OneByteAfterClosingQuoteInSecondField", "p,QaQx⏎", {{"p", "ax"}}},
    {"DoubledQuoteEndingLineGoesOnInNextLine", "QaQQ⏎bQ,x⏎1,2⏎", {{"aQ⏎b", "x"}, {"1", "2"}}},
    {"DoubledQuoteEndingLastLineEndsWithText", "QaQQ⏎", {{"aQ⏎"}}},
    {"DoubledQuoteOnFinalLineEndsWithText", "1⏎QaQQ", {{"1"}, {"aQ"}}},
    {"CommaAfterClosingQuoteEndsLineAddsEmptyField", "p,q⏎QaQ,⏎", {{"p", "q"}, {"a", ""}}},
    {"BytesAfterClosingQuoteRunToLineEnd", "QaQx,b⏎", {{"ax,b⏎"}}},
    {"UnclosedQuoteTakesRestOfText", "Qabc", {{"abc"}}},
    {"UnclosedQuoteTakesFollowingLines", "k1,k2⏎Qabc⏎def,ghi", {{"k1", "k2"}, {"abc⏎def,ghi", kEmpty}}},
    {"UnclosedQuoteKeepsComma", "k1,k2⏎Qabc,", {{"k1", "k2"}, {"abc,", kEmpty}}},
    {"UnclosedQuoteKeepsFinalCrLf", "k1,k2⏎Qabc⏎", {{"k1", "k2"}, {"abc⏎", kEmpty}}},
    // Line ends other than CR LF are ordinary bytes when CR LF separates.
    {"BareLfStaysInCell", "a\nb,c⏎d,e⏎", {{"a\nb", "c"}, {"d", "e"}}},
    {"BareCrStaysInCell", "a\rb⏎", {{"a\rb"}}},
    {"CrBeforeCrLfStaysInCell", "a\r⏎b", {{"a\r"}, {"b"}}},
    {"CrAtEndOfTextStaysInCell", "a,b\r", {{"a", "b\r"}}},
    {"LfAfterCrLfStartsRecordHoldingLf", "a⏎\n", {{"a"}, {"\n"}}},
    // Multibyte texts are kept byte for byte.
    {"ShiftJisBytesKept",
     "\x93\xfa\x96\x7b,\x83\x5c\x95\x5c⏎x,y⏎",
     {{"\x93\xfa\x96\x7b", "\x83\x5c\x95\x5c"}, {"x", "y"}}},
    {"QuotedShiftJisWithComma", "Q\x93\xfa,\x96\x7bQ,z⏎", {{"\x93\xfa,\x96\x7b", "z"}}},
    {"Utf8BytesKept", "日本,表⏎", {{"日本", "表"}}},
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTable, GivesCellsAndRowUpperBound) {
  const SplitCase& c = GetParam();
  const std::string text = Notation(c.text);
  CellTable table;
  std::int32_t result = -1;
  DirtyHeap();  // cells the reader forgets to write would show as garbage
  ASSERT_EQ(SplitDelimitedText(text, table, ',', "\r\n", '"', &result), Status::Ok) << Escape(text);

  const Grid expected = InNotation(c.cells);
  std::int32_t colLo = 0, colHi = 0, rowLo = 0, rowHi = 0;
  ASSERT_TRUE(ok(table.ReadLower(1, colLo)) && ok(table.ReadUpper(1, colHi)));
  ASSERT_TRUE(ok(table.ReadLower(2, rowLo)) && ok(table.ReadUpper(2, rowHi)));
  EXPECT_EQ(colLo, 1);
  EXPECT_EQ(rowLo, 1);
  EXPECT_EQ(colHi, std::int32_t(expected.front().size()));
  EXPECT_EQ(rowHi, std::int32_t(expected.size()));
  EXPECT_EQ(result, std::int32_t(expected.size()));
  EXPECT_EQ(Render(CellsOf(table)), Render(expected)) << "text " << Escape(text);
}

INSTANTIATE_TEST_SUITE_P(Reader, SplitTable, ::testing::ValuesIn(kSplitCases), CaseName<SplitCase>);

TEST(Reader, EmptyTextHoldsNoRecord) {
  CellTable table;
  std::int32_t result = -7;
  EXPECT_EQ(SplitDelimitedText("", table, ',', "\r\n", '"', &result), Status::NoRecord);
  EXPECT_FALSE(table.IsSized());
  EXPECT_EQ(result, -7);  // no row upper bound to give
}

TEST(Reader, CellsReferToTheBytesTheyWereReadFrom) {
  // A cell is a view into the text; the unescaped value of a quoted field
  // with a doubled quote is a copy. Both must read back the same after the
  // text the caller passed is gone.
  CellTable table;
  {
    std::string text = "plain,\"x\"\"y\"\r\n";
    ASSERT_EQ(SplitDelimitedText(text, table, ',', "\r\n", '"'), Status::Ok);
    text.assign(text.size(), '#');
  }
  EXPECT_EQ(Render(CellsOf(table)), Render({{"plain", "x\"y"}}));
}

// The window's path: the record separator chosen from the text, the byte
// order mark removed and remembered.
struct WindowSplitCase {
  const char* name;
  std::string_view text;
  Grid cells;
  bool hasBom;
};

const std::string_view kBom = "\xEF\xBB\xBF";

const WindowSplitCase kWindowSplitCases[] = {
    // LF-only texts are split at LF.
    {"LfOnly", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}, false},
    {"LfOnlyWithoutFinalLf", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}, false},
    {"LfOnlyEmptyLine", "a\n\nb\n", {{"a"}, {""}, {"b"}}, false},
    {"OnlyLf", "\n", {{""}}, false},
    {"LfOnlyQuotedLineBreak", "k,l\n\"x\ny\",z\n", {{"k", "l"}, {"x\ny", "z"}}, false},
    {"LfOnlyKeepsBareCr", "a\rb\nc", {{"a\rb"}, {"c"}}, false},
    // One CR LF anywhere makes CR LF the separator; LFs then stay in cells.
    {"CrLfFileKeepsBareLf", "a,b\r\nc\nd\r\n", {{"a", "b"}, {"c\nd", kEmpty}}, false},
    // The first LF settles the line ends; with LF, a CR before an LF goes with it.
    {"LfLinesEndedByOneCrLf", "a\nb\nc\r\n", {{"a"}, {"b"}, {"c"}}, false},
    {"CrLfLinesThenLf", "a,1\r\nb\nc,2\r\n", {{"a", "1"}, {"b\nc", "2"}}, false},
    {"LfThenCrLfLines", "a,1\nb,2\r\n\"c\",3\r\n", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, false},
    {"CrLfInQuotesOfLfText", "a\n\"b\r\nc\"\r\n", {{"a"}, {"b\r\nc"}}, false},
    {"LfTextClosingQuoteThenCr", "a\n\"b\"x\r\nc\n", {{"a"}, {"bx"}, {"c"}}, false},
    {"NoLineEndAtAll", "a\rb", {{"a\rb"}}, false},
    // The byte-order mark.
    {"BomCrLf",
     "\xEF\xBB\xBF"
     "a,b\r\nc,d\r\n",
     {{"a", "b"}, {"c", "d"}},
     true},
    {"BomLfOnly",
     "\xEF\xBB\xBF"
     "a\nb",
     {{"a"}, {"b"}},
     true},
    {"BomBeforeQuotedField", "\xEF\xBB\xBF\"a,b\",c", {{"a,b", "c"}}, true},
    {"SecondBomIsData",
     "\xEF\xBB\xBF\xEF\xBB\xBF"
     "a",
     {{"\xEF\xBB\xBF"
       "a"}},
     true},
    {"BomBytesLaterAreData", "a\xEF\xBB\xBF,b", {{"a\xEF\xBB\xBF", "b"}}, false},
    {"PartialBomIsData",
     "\xEF\xBB"
     "a",
     {{"\xEF\xBB"
       "a"}},
     false},
    {"ShiftJisLfOnly", "\x93\xfa\x96\x7b\n\x95\x5c\n", {{"\x93\xfa\x96\x7b"}, {"\x95\x5c"}}, false},
};

void PrintTo(const WindowSplitCase& c, std::ostream* os) { *os << c.name; }

class WindowSplitTable : public ::testing::TestWithParam<WindowSplitCase> {};

TEST_P(WindowSplitTable, GivesCells) {
  const WindowSplitCase& c = GetParam();
  CellTable table;
  DirtyHeap();
  ASSERT_EQ(SplitText(ByteBuffer::Copy(c.text), table), Status::Ok) << Escape(c.text);
  EXPECT_EQ(Render(CellsOf(table)), Render(c.cells)) << "text " << Escape(c.text);
  EXPECT_EQ(table.hasBom, c.hasBom);
}

INSTANTIATE_TEST_SUITE_P(Reader, WindowSplitTable, ::testing::ValuesIn(kWindowSplitCases), CaseName<WindowSplitCase>);

TEST(Reader, TextWithoutRecordLeavesTableAsItWas) {
  for (const std::string_view text : {""sv, kBom}) {
    SCOPED_TRACE(Escape(text));
    CellTable table;
    ASSERT_EQ(SplitText(ByteBuffer::Copy("old,table\r\n"), table), Status::Ok);
    EXPECT_EQ(SplitText(ByteBuffer::Copy(text), table), Status::NoRecord);
    EXPECT_EQ(Render(CellsOf(table)), Render({{"old", "table"}}));
    EXPECT_FALSE(table.hasBom);
  }
}

// A text of many megabytes, big enough for the reader to split it in shares
// side by side, whose every cell is known: quoted values with separators and
// line breaks fall on any byte, so a share boundary may land anywhere.
struct KnownText {
  std::string text;
  std::vector<std::vector<std::optional<std::string>>> rows;  // nullopt: empty cell
};

KnownText LargeKnownText(std::string_view eol, bool bom, std::size_t minBytes, std::size_t quoteFreeBytes = 0) {
  KnownText k;
  if (bom) k.text = kBom;
  std::mt19937 random(11);
  auto pick = [&](unsigned n) { return random() % n; };
  constexpr std::size_t kColumns = 5;
  for (std::size_t r = 0; k.text.size() < minBytes; ++r) {
    auto& row = k.rows.emplace_back(kColumns);
    const std::size_t fields = r == 0 ? kColumns : 1 + pick(7);
    for (std::size_t f = 0; f < fields; ++f) {
      if (f > 0) k.text += ',';
      std::string value = std::to_string(r);
      value += '.';
      value += std::to_string(f);
      auto kind = pick(8);
      if (k.text.size() < quoteFreeBytes && kind >= 1 && kind <= 3) kind = 7;
      switch (kind) {
        case 0:  // a field of length 0
          value.clear();
          k.text += value;
          break;
        case 1:  // a comma inside quotes
          value += ",x";
          k.text += '"', k.text += value, k.text += '"';
          break;
        case 2:  // a doubled quote
          k.text += "\"", k.text += value, k.text += "\"\"q\"";
          value += "\"q";
          break;
        case 3:  // a line break inside quotes
          k.text += '"', k.text += value, k.text += eol, k.text += "more\"";
          value += eol;
          value += "more";
          break;
        case 4:  // Shift_JIS bytes
          value += "\x93\xfa\x96\x7b";
          k.text += value;
          break;
        default: k.text += value; break;
      }
      if (f < kColumns) row[f] = value;
    }
    k.text += eol;
  }
  return k;
}

TEST(Reader, LargeTextGivesEveryCell) {
  // On threads, the text is cut into stretches at any byte: inside quoted
  // line breaks, between a CR and its LF, inside a doubled quote.
  const struct {
    const char* name;
    std::string_view eol;
    bool bom;
    std::size_t quoteFreeBytes;
    unsigned threads;
  } variants[] = {{"CrLf", "\r\n", false, 0, 1},
                  {"Lf", "\n", false, 0, 1},
                  {"BomCrLf", "\r\n", true, 0, 1},
                  {"CrLf on threads", "\r\n", false, 0, 4},
                  {"Lf on threads", "\n", false, 0, 3},
                  {"quotes from the middle on, on threads", "\r\n", false, std::size_t(5) << 20, 4}};
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    const KnownText k = LargeKnownText(v.eol, v.bom, std::size_t(12) << 20, v.quoteFreeBytes);
    CellTable table;
    DirtyHeap();
    LoadOptions options;
    options.limits.threads = v.threads;
    ASSERT_EQ(SplitText(ByteBuffer::Copy(k.text), table, options), Status::Ok);
    ASSERT_EQ(table.ColumnUpper(), 5);
    ASSERT_EQ(table.RowUpper(), std::int32_t(k.rows.size()));
    EXPECT_EQ(table.hasBom, v.bom);
    int mismatches = 0;
    for (std::size_t r = 0; r < k.rows.size() && mismatches < 5; ++r) {
      for (std::size_t c = 0; c < k.rows[r].size(); ++c) {
        CellValue cell;
        ASSERT_EQ(table.ReadCell(std::int32_t(c + 1), std::int32_t(r + 1), cell), Status::Ok);
        const auto& want = k.rows[r][c];
        const bool same = want ? cell.IsText() && table.TextOf(cell) == *want : cell.IsEmpty();
        if (!same && ++mismatches <= 5) {
          ADD_FAILURE() << "cell (" << c + 1 << ", " << r + 1 << "): "
                        << (cell.IsText() ? Escape(table.TextOf(cell)) : std::string(cell.IsEmpty() ? "(empty)" : "?"))
                        << " instead of " << (want ? Escape(*want) : std::string("(empty)"));
        }
      }
    }
  }
}

TEST(LineEnds, TheFirstLfSettlesTheSeparator) {
  const struct {
    std::string_view text, separator;
  } cases[] = {
      {"", kCrLf},         {"abc", kCrLf}, {"\r", kCrLf},         {"a\r\n", kCrLf},    {"a\nb\r\n", kLf},
      {"a\r\nb\n", kCrLf}, {"\n", kLf},    {"a\nb", kLf},         {"a\r\rb\n", kLf},   {"a\n\rb", kLf},
      {"\r\r\n", kCrLf},   {"\n\r", kLf},  {"\"a\r\nb\n", kCrLf}, {"a\rb\n\r\n", kLf},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Escape(ChooseRecordSeparator(c.text)), Escape(c.separator)) << "text " << Escape(c.text);
  }
}

TEST(LineEnds, SeparatorScanInPiecesAgreesWithWholeText) {
  // Every cut of every text into two pieces, and into single bytes, must give
  // the whole text's answer; a CR LF may straddle the cut.
  const std::string_view texts[] = {"a\r\nb", "a\nb", "\r\n",    "a\r",         "a\rb\n", "\r\r\n",
                                    "ab\r\r", "\n\r", "x\ry\nz", "a\nb\nc\r\n", "\r"};
  for (const std::string_view text : texts) {
    const std::string_view whole = ChooseRecordSeparator(text);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      SeparatorScan scan;
      scan.Feed(text.substr(0, cut));
      scan.Feed(text.substr(cut));
      EXPECT_EQ(Escape(scan.Separator()), Escape(whole)) << "text " << Escape(text) << " cut at " << cut;
    }
    SeparatorScan bytes;
    for (const char& ch : text) {
      bytes.Feed({&ch, 1});
      bytes.Feed({});
    }
    EXPECT_EQ(Escape(bytes.Separator()), Escape(whole)) << "text " << Escape(text) << " byte by byte";
  }
}

// A record too long to hold is read byte by byte: it must end where the
// tokenizer ends it, with the same fields, however its bytes are cut. Every
// text of up to seven bytes of the format's own bytes, both separators.
struct CollectFields {
  std::vector<std::string>* fields;
  std::size_t openLines = 0;
  bool Field(std::size_t, const char* data, std::size_t size, bool) {
    fields->emplace_back(data, size);
    return true;
  }
  void QuoteLeftOpen(std::size_t lines) { openLines = lines; }
};
struct CollectValues {
  std::vector<std::string>* fields;
  std::string value;
  void Byte(char c) { value += c; }
  void FieldEnd() { fields->push_back(std::exchange(value, {})); }
};

TEST(RecordEndScan, EndsEveryRecordWhereTheTokenizerDoes) {
  constexpr char kBytes[] = {'a', ',', '"', '\r', '\n'};
  std::string text, scratch;
  for (const std::string_view sep : {kCrLf, kLf}) {
    Syntax syn;
    syn.record = sep;
    for (std::size_t length = 1; length <= 7; ++length) {
      std::size_t combinations = 1;
      for (std::size_t i = 0; i < length; ++i) combinations *= std::size(kBytes);
      for (std::size_t k = 0; k < combinations; ++k) {
        text.clear();
        for (std::size_t i = 0, rest = k; i < length; ++i, rest /= std::size(kBytes)) {
          text += kBytes[rest % std::size(kBytes)];
        }
        std::size_t end = 0, count = 0;
        std::vector<std::string> want, got;
        CollectFields collect{&want};
        ASSERT_EQ(ReadRecord(text.data(), text.size(), end, syn, true, scratch, collect, count), ScanResult::Done);
        for (const std::size_t piece : {text.size(), std::size_t(1), std::size_t(2)}) {
          got.clear();
          BasicRecordEndScan<CollectValues> scan(syn, CollectValues{&got, {}});
          std::size_t used = 0;
          for (std::size_t at = 0; at < text.size() && !scan.Done(); at += piece) {
            used += scan.Feed(text.data() + at, std::min(piece, text.size() - at));
          }
          scan.End();
          const std::string what = Escape(text) + " in pieces of " + std::to_string(piece) + ", " + Escape(sep);
          ASSERT_EQ(used, end) << what;
          ASSERT_EQ(scan.Fields(), count) << what;
          ASSERT_EQ(got, want) << what;
          ASSERT_EQ(scan.OpenLines(), collect.openLines) << what;
        }
      }
    }
  }
}

TEST(LineEnds, StripBomRemovesOnlyALeadingMark) {
  const struct {
    std::string_view text, rest;
    bool hadBom;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "a",
       "a", true},
      {"\xEF\xBB\xBF", "", true},
      {"\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF", true},
      {"", "", false},
      {"\xEF\xBB", "\xEF\xBB", false},
      {"a\xEF\xBB\xBF", "a\xEF\xBB\xBF", false},
      {"\xBB\xBF", "\xBB\xBF", false},
  };
  for (const auto& c : cases) {
    bool hadBom = !c.hadBom;
    EXPECT_EQ(Escape(StripBom(c.text, hadBom)), Escape(c.rest)) << "text " << Escape(c.text);
    EXPECT_EQ(hadBom, c.hadBom) << "text " << Escape(c.text);
  }
}

TEST(ReaderLimits, MoreRecordsThanAllowedIsTooLarge) {
  ReaderLimits limits;
  limits.maxRows = 2;
  CellTable table;
  std::int32_t result = -1;
  EXPECT_EQ(SplitDelimitedText("a\r\nb\r\nc\r\n", table, ',', "\r\n", '"', &result, limits), Status::TooLarge);
  EXPECT_EQ(result, -1);
  // Whatever was read before the limit struck stays, but no row index beyond
  // the limit (nor one wrapped below the lower bound) was ever made.
  if (table.IsSized()) {
    EXPECT_EQ(table.RowLower(), 1);
    EXPECT_GE(table.RowUpper(), 1);
    EXPECT_LE(table.RowUpper(), 2);
  }
}

TEST(ReaderLimits, ExactlyAsManyRecordsAsAllowedIsRead) {
  ReaderLimits limits;
  limits.maxRows = 3;
  CellTable table;
  std::int32_t result = -1;
  EXPECT_EQ(SplitDelimitedText("a\r\nb\r\nc\r\n", table, ',', "\r\n", '"', &result, limits), Status::Ok);
  EXPECT_EQ(result, 3);
}

TEST(ReaderLimits, ColumnLimitAppliesToTheFirstRecord) {
  ReaderLimits limits;
  limits.maxColumns = 2;
  CellTable wide;
  EXPECT_EQ(SplitDelimitedText("a,b,c\r\n", wide, ',', "\r\n", '"', nullptr, limits), Status::TooLarge);
  EXPECT_FALSE(wide.IsSized());
  // Later records' extra fields are dropped, not counted.
  CellTable narrow;
  EXPECT_EQ(SplitDelimitedText("a,b\r\n1,2,3,4\r\n", narrow, ',', "\r\n", '"', nullptr, limits), Status::Ok);
  EXPECT_EQ(Render(CellsOf(narrow)), Render({{"a", "b"}, {"1", "2"}}));
}

TEST(ReaderLimits, CellBudgetCountsColumnsTimesRows) {
  ReaderLimits limits;
  limits.maxCells = 4;
  CellTable over;
  EXPECT_EQ(SplitDelimitedText("a,b\r\nc,d\r\ne,f\r\n", over, ',', "\r\n", '"', nullptr, limits), Status::TooLarge);
  limits.maxCells = 6;
  CellTable within;
  EXPECT_EQ(SplitDelimitedText("a,b\r\nc,d\r\ne,f\r\n", within, ',', "\r\n", '"', nullptr, limits), Status::Ok);
}

TEST(ReaderLimits, WindowPathKeepsItsTableOnTooLarge) {
  LoadOptions options;
  options.limits.maxRows = 2;
  CellTable table;
  ASSERT_EQ(SplitText(ByteBuffer::Copy("old\r\n"), table), Status::Ok);
  EXPECT_EQ(SplitText(ByteBuffer::Copy("a\r\nb\r\nc\r\n"), table, options), Status::TooLarge);
  EXPECT_EQ(Render(CellsOf(table)), Render({{"old"}}));
}

}  // namespace
}  // namespace zerbilo::test
