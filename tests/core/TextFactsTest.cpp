// What reading a text tells besides its cells: its encoding and line ends,
// the records kept above the data, the records whose extra fields the
// table drops, and a quote that never closes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Pipeline.h"
#include "StreamThin.h"
#include "TestSupport.h"
#include "TextFacts.h"

namespace zerbilo::test {
namespace {

struct FactsCase {
  const char* name;
  std::string text;
  std::uint32_t keepLines;
  bool utf8, bom, crlf;
  std::uint64_t kept, records, longRecords, firstLong;
};

const FactsCase kFactsCases[] = {
    {"Plain", "a,b\r\n1,2\r\n", 0, true, false, true, 0, 2, 0, 0},
    {"LongRecords", "a,b\r\n1,2,3\r\n4\r\n5,6,7,8\r\n", 0, true, false, true, 0, 4, 2, 2},
    {"LongRecordInAQuotedField", "a\r\n\"x,y\"\r\n\"p\",q\r\n", 0, true, false, true, 0, 3, 1, 3},
    {"BomAndLf",
     "\xEF\xBB\xBF"
     "a\nb\n",
     0, true, true, false, 0, 2, 0, 0},
    {"ShiftJis", "\x93\xfa\x95\x74,1\r\n", 0, false, false, true, 0, 1, 0, 0},
    {"KeptLinesAreNotCounted", "title,of,three\r\na,b\r\n1,2,3\r\n", 1, true, false, true, 1, 2, 1, 2},
    {"OnlyKeptLines", "x\r\ny\r\n", 5, true, false, true, 2, 0, 0, 0},
};

void PrintTo(const FactsCase& c, std::ostream* os) { *os << c.name; }

class Facts : public ::testing::TestWithParam<FactsCase> {};

TEST_P(Facts, TellWhatTheReadingFound) {
  const FactsCase& c = GetParam();
  TextFacts facts;
  LoadOptions options;
  options.keepLines = c.keepLines;
  options.facts = &facts;
  CellTable table;
  ASSERT_EQ(SplitText(ByteBuffer::Copy(c.text), table, options), Status::Ok);
  EXPECT_EQ(facts.utf8, c.utf8);
  EXPECT_EQ(facts.bom, c.bom);
  EXPECT_EQ(facts.crlf, c.crlf);
  EXPECT_EQ(facts.kept, c.kept);
  EXPECT_EQ(facts.records, c.records);
  EXPECT_EQ(facts.longRecords, c.longRecords);
  EXPECT_EQ(facts.firstLong, c.firstLong);
}

INSTANTIATE_TEST_SUITE_P(Texts, Facts, ::testing::ValuesIn(kFactsCases), CaseName<FactsCase>);

TEST(Facts, Utf8IsCheckedUpToEveryRecordsLastByte) {
  // Records of every length up to past a few steps of the ASCII check, with
  // one byte that is no ASCII at every place (first, amid, in the last
  // bytes): a lone continuation byte is never valid, a two-byte character
  // always; all ASCII is valid at every length.
  for (std::size_t n = 0; n <= 80; ++n) {
    const std::string ascii(n, 'a');
    EXPECT_TRUE(IsValidUtf8(ascii)) << "length " << n;
    for (std::size_t at = 0; at < n; ++at) {
      std::string bad = ascii;
      bad[at] = '\x80';
      EXPECT_FALSE(IsValidUtf8(bad)) << "length " << n << ", 0x80 at " << at;
      if (at + 1 < n) {
        std::string good = ascii;
        good[at] = '\xC3';
        good[at + 1] = '\xA9';  // é
        EXPECT_TRUE(IsValidUtf8(good)) << "length " << n << ", C3 A9 at " << at;
      }
    }
  }
}

TEST(Facts, LongRecordsFoundOnEveryThreadAreAllCounted) {
  // Big enough to be split on several threads: every 1000th record is long.
  std::string text = "a,b\r\n";
  for (int i = 2; i <= 2000000; ++i) text += i % 1000 == 0 ? "1,2,3\r\n" : "1,2\r\n";
  TextFacts facts;
  LoadOptions options;
  options.limits.threads = 4;
  options.facts = &facts;
  CellTable table;
  ASSERT_EQ(SplitText(ByteBuffer::Copy(text), table, options), Status::Ok);
  EXPECT_EQ(facts.records, 2000000u);
  EXPECT_EQ(facts.longRecords, 2000u);
  EXPECT_EQ(facts.firstLong, 1000u);
}

// A quote that opens and never closes takes the rest of the text into one
// field: the window's reading and every batch path tell the record it
// opened in (counted from the text's start) and the lines it took.
TEST(Facts, QuoteLeftOpenIsToldByEveryPath) {
  std::string longText;
  for (int i = 0; i < 2000; ++i) longText += "1,2\r\n";
  longText += "3,\"x\r\n";
  for (int i = 0; i < 500; ++i) longText += "y,z\r\n";
  const struct {
    const char* name;
    std::string text;
    std::uint32_t keepLines;
    std::uint64_t record, lines;
  } cases[] = {
      {"every quote closes", "a,b\r\n\"x\r\ny\",\"\"\r\n1,2\r\n", 0, 0, 0},
      {"open on the last line", "a,b\r\n1,\"x", 0, 2, 1},
      {"open over three lines", "a,b\r\n1,\"x\r\n2,3\r\n4,5\r\n", 0, 2, 3},
      {"open, no final line end", "a,b\r\n1,\"x\r\n2,3\r\n4,5", 0, 2, 3},
      {"open in the first record", "\"a\r\nb,c\r\n", 0, 1, 2},
      {"after a closed multi-line field", "a,\"p\r\nq\",\"r\r\ns\r\n", 0, 1, 2},
      {"after a kept line", "title\r\na,b\r\n1,\"x\r\n2", 1, 3, 2},
      {"LF line ends", "a,b\n1,\"x\n2\n", 0, 2, 2},
      {"far into a long text", longText, 0, 2001, 501},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextFacts facts;
    LoadOptions load;
    load.keepLines = c.keepLines;
    load.facts = &facts;
    CellTable table;
    ASSERT_EQ(SplitText(ByteBuffer::Copy(c.text), table, load), Status::Ok);
    EXPECT_EQ(facts.openQuoteRecord, c.record) << "window";
    EXPECT_EQ(facts.openQuoteLines, c.lines) << "window";

    TempDir dir;
    const std::string path = dir.File("in.csv");
    WriteFileBytes(path, c.text);
    for (const ThinMode mode : {ThinMode::Simple, ThinMode::Average}) {
      for (int way = 0; way < 3; ++way) {  // one thread; reading ahead; on threads in small segments
        for (const bool every : {false, true}) {
          StreamOptions options;
          options.thinning.interval = 2;
          options.thinning.mode = mode;
          options.thinning.keepLines = c.keepLines;
          options.factsOfEveryRecord = every;
          options.threads = way == 0 ? 1 : 4;
          options.chunkBytes = 64;
          options.skimMinBytes = way == 2 ? 0 : UINT64_MAX;
          options.skimSegmentBytes = 64;
          const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
          ASSERT_GE(fd, 0);
          std::string out;
          StreamOutcome outcome;
          {
            StringSink sink(out);
            outcome = StreamThin(fd, sink, options);
          }
          ::close(fd);
          ASSERT_TRUE(outcome.ok());
          const std::string where = std::string(mode == ThinMode::Simple ? "simple" : "average") + ", way " +
                                    std::to_string(way) + (every ? ", every record looked at" : "");
          EXPECT_EQ(outcome.facts.openQuoteRecord, c.record) << where;
          EXPECT_EQ(outcome.facts.openQuoteLines, c.lines) << where;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zerbilo::test
