// What reading a text tells besides its cells: its encoding and line ends,
// the records kept above the data, and the records whose extra fields the
// table drops.
#include <gtest/gtest.h>

#include <string>

#include "Pipeline.h"
#include "TestSupport.h"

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

}  // namespace
}  // namespace zerbilo::test
