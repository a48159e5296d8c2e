// Hostile shapes through both paths, the window's (SplitText, ThinRows,
// WriteTable) and the batch tool's (StreamThin): a field of 100 MB, a first
// record of a million fields, ten million empty lines, a quote that never
// closes, bytes that are no valid text, and counts beyond the index range
// (with lowered limits). Each gives the result its shape calls for, the same
// bytes on both paths, and a clear status where it cannot be read.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FaultSupport.h"
#include "FileIO.h"
#include "Pipeline.h"

namespace zerbilo::faults {
namespace {

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

struct Shape {
  const char* name;
  std::string (*text)();
  std::string (*simple)();   // the saved bytes for N = 2, simple
  std::string (*average)();  // the saved bytes for N = 2, average
};
void PrintTo(const Shape& c, std::ostream* os) { *os << c.name; }

// One unquoted field of 100 MB, then a short record.
const std::size_t kHundredMB = std::size_t(100) << 20;
std::string BigField() { return std::string(kHundredMB, 'x'); }
std::string UnquotedBigText() { return BigField() + ",1\r\n2,3\r\n"; }
std::string UnquotedBigSimple() { return BigField() + ",1\r\n"; }
std::string BigAverage() { return "1,2\r\n"; }

// The same size quoted: a doubled quote in every 4 KB and a CR LF in every
// megabyte, so the value is unescaped piece by piece into the side store.
// (A doubled quote right before a line end would end the field: the one
// byte after a closing quote at the end of a line joins the value as the
// record's last.)
std::string QuotedBigValue() {
  const std::string piece = std::string(4094, 'q') + "\"";
  const std::string broken = std::string(2046, 'q') + "\r\n" + std::string(2046, 'q') + "\"";
  std::string v;
  v.reserve(kHundredMB + 8192);
  for (std::size_t i = 0; v.size() < kHundredMB; ++i) v += i % 256 == 255 ? broken : piece;
  return v;
}
std::string Doubled(const std::string& v) {
  std::string s;
  s.reserve(v.size() + v.size() / 4000);
  for (char c : v) {
    s += c;
    if (c == '"') s += '"';
  }
  return s;
}
std::string QuotedBigText() { return std::string("\"") + Doubled(QuotedBigValue()) + "\",1\r\n2,3\r\n"; }
// Saved between quotes again: it holds quotes and line ends.
std::string QuotedBigSimple() { return std::string("\"") + Doubled(QuotedBigValue()) + "\",1\r\n"; }

// A first record of a million fields; the second has one.
const std::size_t kMillion = 1000000;
std::string WideText() { return std::string("3") + Repeat(",1", kMillion - 1) + "\r\n5\r\n"; }
std::string WideSimple() { return std::string("3") + Repeat(",1", kMillion - 1) + "\r\n"; }
std::string WideAverage() { return std::string("4") + Repeat(",0.5", kMillion - 1) + "\r\n"; }

// Ten million empty lines, with CR LF and with LF alone.
const std::size_t kTenMillion = 10000000;
std::string EmptyCrLf() { return Repeat("\r\n", kTenMillion); }
std::string EmptyLf() { return std::string(kTenMillion, '\n'); }
std::string EmptySimple() { return Repeat("\r\n", kTenMillion / 2); }
std::string EmptyAverage() { return Repeat("0\r\n", kTenMillion / 2); }

// A quote that opens on the second line and never closes: the rest of the
// text (20 MB of short lines) is one cell.
std::string UnclosedText() { return std::string("a,b\r\n1,2\r\n\"") + Repeat("x,y\r\n", 4 * kMillion); }
std::string UnclosedSimple() { return "a,b\r\n"; }
std::string UnclosedAverage() { return "0.5,1\r\n"; }

const Shape kShapes[] = {
    {"UnquotedFieldOf100MB", UnquotedBigText, UnquotedBigSimple, BigAverage},
    {"QuotedFieldOf100MB", QuotedBigText, QuotedBigSimple, BigAverage},
    {"FirstRecordOfAMillionFields", WideText, WideSimple, WideAverage},
    {"TenMillionEmptyCrLfLines", EmptyCrLf, EmptySimple, EmptyAverage},
    {"TenMillionEmptyLfLines", EmptyLf, EmptySimple, EmptyAverage},
    {"QuoteThatNeverCloses", UnclosedText, UnclosedSimple, UnclosedAverage},
};

class HostileShape : public ::testing::TestWithParam<Shape> {};

// Compares without printing megabytes when they differ.
void ExpectSameBytes(const std::string& got, const std::string& want, const char* what) {
  if (got == want) return;
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  ADD_FAILURE() << what << ": " << got.size() << " bytes instead of " << want.size() << ", first difference at byte "
                << at << ": " << testing::PrintToString(got.substr(at, 40)) << " instead of "
                << testing::PrintToString(want.substr(at, 40));
}

TEST_P(HostileShape, BothPathsGiveTheExpectedBytes) {
  const Shape& shape = GetParam();
  const std::string text = shape.text();
  const std::string simple = shape.simple();
  ExpectSameBytes(WindowThin(text, 2, ThinMode::Simple), simple, "window, simple");
  ExpectSameBytes(BatchThin(text, 2, ThinMode::Simple), simple, "batch, simple");
  ExpectSameBytes(BatchThin(text, 2, ThinMode::Simple, std::size_t(4) << 20, 4093), simple,
                  "batch, simple, on threads");
  const std::string average = shape.average();
  ExpectSameBytes(WindowThin(text, 2, ThinMode::Average), average, "window, average");
  ExpectSameBytes(BatchThin(text, 2, ThinMode::Average), average, "batch, average");
  ExpectSameBytes(BatchThin(text, 2, ThinMode::Average, std::size_t(4) << 20, 4093), average,
                  "batch, average, on threads");
}

INSTANTIATE_TEST_SUITE_P(Shapes, HostileShape, ::testing::ValuesIn(kShapes),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(HostileShape, QuoteThatNeverClosesTakesTheRestOfTheText) {
  const std::string text = UnclosedText();
  CellTable table;
  ASSERT_TRUE(ok(SplitText(ByteBuffer::Copy(text), table)));
  ASSERT_EQ(table.RowUpper(), 3);
  ASSERT_EQ(table.ColumnUpper(), 2);
  CellValue v;
  ASSERT_TRUE(ok(table.ReadCell(1, 3, v)));
  ExpectSameBytes(std::string(table.TextOf(v)), Repeat("x,y\r\n", 4 * kMillion), "the open cell");
  ASSERT_TRUE(ok(table.ReadCell(2, 3, v)));
  EXPECT_TRUE(v.IsEmpty());
}

// ---------------------------------------------------------------------------
// Bytes that are no valid text are kept as they are: read, thinned (simple,
// N = 2 keeps records 1, 3, 5) and saved byte for byte unchanged.

struct Bytes {
  const char* name;
  std::vector<std::string> records;  // each with its CR LF, the last maybe without
};
void PrintTo(const Bytes& c, std::ostream* os) { *os << c.name; }

const Bytes kBytes[] = {
    {"NulBytes",
     {std::string("\0,a\0b\r\n", 7), std::string("x,y\r\n"), std::string("\0\0,\0\r\n", 6), std::string(",\r\n"),
      std::string("z\0,\0\0", 5)}},
    // FF FE after a first byte: at the very start it is the UTF-16 mark.
    {"InvalidUtf8",
     {"a\xff\xfe,\xc3\r\n", "ok,ok\r\n", "\xc0\xaf,\xed\xa0\x80\r\n", "\xe3\x81,\x80\r\n",
      "\xf4\x90\x80\x80,\xe3\r\n"}},
    {"TruncatedShiftJis",
     {"\x82,\x83\r\n", "\x93\xfa,\x96\x7b\r\n", "\x94\x5c\x82,\x81\r\n", "\xe0,\xfc\r\n", "\x82\xa0,\x83"}},
};

class InvalidText : public ::testing::TestWithParam<Bytes> {};

TEST_P(InvalidText, SavedByteForByteUnchanged) {
  const Bytes& b = GetParam();
  std::string text, expected;
  for (std::size_t i = 0; i < b.records.size(); ++i) {
    text += b.records[i];
    if (i % 2 == 0 && i + 1 < b.records.size()) expected += b.records[i];
  }
  TempDir dir;
  const fs::path input = dir / "input.csv";
  Spit(input, text);

  // The window: Open, Thin, Save As.
  DocumentState doc;
  const zerbilo::Outcome loaded = LoadTable(input.string(), doc.SourceTable);
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  ASSERT_TRUE(ok(ThinRows(doc, "2", {ThinMode::Simple})));
  ASSERT_TRUE(SaveTable((dir / "window.csv").string(), doc.ResultTable).ok());
  ExpectSameBytes(Slurp(dir / "window.csv"), expected, "window");

  // The batch tool.
  const std::vector<std::string> args{"-n", "2", "-o", (dir / "batch.csv").string(), input.string()};
  const Outcome r = Thin(args);
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  ExpectSameBytes(Slurp(dir / "batch.csv"), expected, "batch tool");
}

INSTANTIATE_TEST_SUITE_P(Texts, InvalidText, ::testing::ValuesIn(kBytes),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// Counts beyond the index range, shown with lowered limits: TooLarge, and the
// table the window held stays; one short of the limit reads whole.

struct Limit {
  const char* name;
  std::string (*text)();
  ReaderLimits limits;
  Status expected;
};
void PrintTo(const Limit& c, std::ostream* os) { *os << c.name; }

std::string ThousandRows() { return Repeat("1,2\r\n", 1000); }
std::string HundredAndOneColumns() { return std::string("0") + Repeat(",0", 100) + "\r\n1\r\n"; }
// Over 8 MB, so that the reader splits it on several threads.
std::string ThreeMillionRows() { return Repeat("1\r\n", 3 * kMillion); }

const Limit kLimits[] = {
    {"RowsAtTheLimit", ThousandRows, {1000, 100, UINT64_MAX}, Status::Ok},
    {"RowsBeyondTheLimit", ThousandRows, {999, 100, UINT64_MAX}, Status::TooLarge},
    {"ColumnsAtTheLimit", HundredAndOneColumns, {10, 101, UINT64_MAX}, Status::Ok},
    {"ColumnsBeyondTheLimit", HundredAndOneColumns, {10, 100, UINT64_MAX}, Status::TooLarge},
    {"CellsBeyondTheBudget", ThousandRows, {INT32_MAX, INT32_MAX, 1999}, Status::TooLarge},
    {"CellsWithinTheBudget", ThousandRows, {INT32_MAX, INT32_MAX, 2000}, Status::Ok},
    {"ManyRowsBeyondTheLimit", ThreeMillionRows, {3 * kMillion - 1, 10, UINT64_MAX}, Status::TooLarge},
    {"ManyRowsAtTheLimit", ThreeMillionRows, {3 * kMillion, 10, UINT64_MAX}, Status::Ok},
};

class CountLimit : public ::testing::TestWithParam<Limit> {};

TEST_P(CountLimit, TooLargeKeepsThePreviousTable) {
  const Limit& l = GetParam();
  const std::string text = l.text();
  TempDir dir;
  Spit(dir / "input.csv", text);
  LoadOptions options;
  options.limits = l.limits;
  options.limits.threads = kThreads;

  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "LoadTable" : "SplitText");
    CellTable table;
    ASSERT_TRUE(ok(SplitText(ByteBuffer::Copy("earlier\r\ntable\r\n"), table)));
    Status s;
    if (fromFile) {
      const zerbilo::Outcome loaded = LoadTable((dir / "input.csv").string(), table, options);
      ASSERT_EQ(loaded.error, 0);
      s = loaded.status;
    } else {
      s = SplitText(ByteBuffer::Copy(text), table, options);
    }
    EXPECT_EQ(s, l.expected) << zerbilo::Describe(s);
    if (ok(s)) {
      // Every record is a row: count them in the text.
      std::int64_t records = 0;
      for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++records;
      EXPECT_EQ(table.RowUpper(), records);
    } else {
      ASSERT_EQ(table.RowUpper(), 2);
      ASSERT_EQ(table.ColumnUpper(), 1);
      CellValue cell;
      ASSERT_EQ(table.ReadCell(1, 2, cell), Status::Ok);
      EXPECT_EQ(table.TextOf(cell), "table");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, CountLimit, ::testing::ValuesIn(kLimits),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// A big text of mixed records, read on several threads: every row holds what
// its record says, whichever thread read it, and both paths agree.

struct Mixed {
  std::string record;              // the bytes, CR LF included
  std::vector<std::string> cells;  // what the reader makes of them (3 columns)
};

const Mixed kMixed[] = {
    {"plain,2,3\r\n", {"plain", "2", "3"}},
    {"\"q,\"\"uoted\"\"\",4.5,\"x\"\r\n", {"q,\"uoted\"", "4.5", "x"}},
    {"\"multi\r\nline\",-1,\r\n", {"multi\r\nline", "-1", ""}},
    {"short\r\n", {"short"}},
    {"a,b,c,d,e\r\n", {"a", "b", "c"}},
    {"\r\n", {""}},
    {"\"a\"x\r\n", {"ax"}},
};

TEST(ManyThreads, EveryRowOfABigMixedTextIsRead) {
  std::string text;
  std::size_t n = 0;
  while (text.size() < (std::size_t(24) << 20)) text += kMixed[n++ % std::size(kMixed)].record;

  CellTable table;
  LoadOptions options;
  options.limits.threads = kThreads;
  ASSERT_TRUE(ok(SplitText(ByteBuffer::Copy(text), table, options)));
  ASSERT_EQ(table.RowUpper(), std::int32_t(n));
  ASSERT_EQ(table.ColumnUpper(), 3);
  std::size_t wrong = 0;
  std::vector<CellValue> made;
  for (std::size_t r = 0; r < n && wrong < 5; ++r) {
    const Mixed& m = kMixed[r % std::size(kMixed)];
    const CellValue* cells = table.Row(std::int32_t(r + 1), made);
    for (std::size_t c = 0; c < 3; ++c) {
      const bool good =
          c < m.cells.size() ? cells[c].IsText() && table.TextOf(cells[c]) == m.cells[c] : cells[c].IsEmpty();
      if (!good) {
        ADD_FAILURE() << "row " << r + 1 << ", column " << c + 1 << ": "
                      << testing::PrintToString(table.TextOf(cells[c]));
        ++wrong;
      }
    }
  }
  for (const ModeName& m : kModes) {
    const ThinMode mode = m.mode;
    for (const int interval : {2, 7}) {
      SCOPED_TRACE(testing::Message() << "N = " << interval << ", " << m.word);
      const std::string window = WindowThin(text, interval, mode);
      ExpectSameBytes(BatchThin(text, interval, mode), window, "batch");
      ExpectSameBytes(BatchThin(text, interval, mode, 4093), window, "batch, small reads");
      ExpectSameBytes(BatchThin(text, interval, mode, std::size_t(4) << 20, 4093), window, "batch, on threads");
    }
  }
}

}  // namespace
}  // namespace zerbilo::faults
