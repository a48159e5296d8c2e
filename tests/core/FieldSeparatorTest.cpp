// Finding a text's field separator and decimal mark from its first records
// ("-d auto", 区切り文字 自動, "--decimal-comma=auto"), and settling them when
// they are given.
#include <gtest/gtest.h>

#include <string>

#include "FieldSeparator.h"
#include "TestSupport.h"

namespace zerbilo::test {
namespace {

struct FormCase {
  const char* name;
  std::string text;
  TextForm expected;
  Thinning given = {.fieldAuto = true};
};

constexpr TextForm kComma{',', false};
constexpr TextForm kSemicolons{';', false};
constexpr TextForm kSemicolonsDecimalComma{';', true};
constexpr TextForm kTabs{'\t', false};
constexpr TextForm kTabsDecimalComma{'\t', true};

// Shift_JIS "ポ" is 83 7C: its trail byte is the vertical bar.
const std::string kSjisBar = "\x83\x7C";

const FormCase kFormCases[] = {
    // Separator found.
    {"PlainCommas", "a,b\r\n1,2\r\n", kComma},
    {"SemicolonsWithDecimalCommas", "Zeit;Temp\r\n1;20,5\r\n", kSemicolonsDecimalComma},
    {"SemicolonsWithExponents", "t;v\n1;-1,25E+03\n2;3,5\n", kSemicolonsDecimalComma},
    {"SemicolonsOfWholeNumbers", "1;2\r\n3;4\r\n", kSemicolons},
    {"TabsWithFullStops", "t\tv\r\n1\t2.5\r\n", kTabs},
    {"TabsWithDecimalCommas", "t\tv\r\n1\t2,5\r\n3\t4,75\r\n", kTabsDecimalComma},
    {"CommaFileUnderAMetadataBlock", "Gerät: X; Serie 5\r\nDatum: 1.2.2024\r\n\r\nt,v\r\n" + Times("1,2.5\r\n", 20),
     kComma},
    {"ShiftJisWithTheBarIsNotSplitAtIt", Times(kSjisBar + "|a|1\r\n", 5), kComma},
    {"ShiftJisTrailBarInCommaFields", Times(kSjisBar + ",1\r\n", 5), kComma},
    {"OneColumnIsComma", "1\r\n2\r\n", kComma},
    {"EmptyTextIsComma", "", kComma},
    {"QuotedSemicolonsInACommaFile", "\"a;b\",c\r\n\"d;e\",f\r\n", kComma},
    {"QuotedCommasInASemicolonFile", "\"a,b\";c\r\n\"d,e\";f\r\n\"g\";h\r\n", kSemicolons},
    // Ties: fewest bad fields, then the most records of the common width,
    // then comma, tab, semicolon.
    {"TieGoesToTheComma", "a,b;c\r\n", kComma},
    {"TieGoesToTheTabBeforeTheSemicolon", "a\tb;c\r\n", kTabs},
    {"MoreRecordsOfTheCommonWidthWin", "a,b;c\r\nd,e\r\nf;g\r\nh;i\r\n", kSemicolons},
    {"HalfTheRecordsAreEnough", "a;b\r\nc\r\n", kSemicolons},
    {"LessThanHalfIsNot", "a;b\r\nc;d\r\ne;f;g\r\nh;i;j;k\r\nl;m;n;o;p\r\n", kComma},
    // The records looked at: after the kept lines, or from the start when
    // their count is to be found.
    {"AfterTheKeptLines", "a,b\r\nc,d\r\ne,f\r\n1;2\r\n3;4\r\n", kSemicolons, {.keepLines = 3, .fieldAuto = true}},
    {"FromTheStartWithKeptLinesToFind",
     "a,b\r\nc,d\r\ne,f\r\n1;2\r\n3;4\r\n",
     kComma,
     {.keepLines = 3, .keepLinesAuto = true, .fieldAuto = true}},
    {"OnlyTheFirstHundredRecords", Times("1,2\r\n", 100) + Times("1;2;3\r\n", 300), kComma},
    // The decimal mark, the separator given.
    {"SemicolonGivenDecimalCommaFound", "1;2,5\r\n", kSemicolonsDecimalComma, {.field = ';'}},
    {"SemicolonGivenMoreFullStops", "1;2.5\r\n3;4,5\r\n5;6.5\r\n", kSemicolons, {.field = ';'}},
    {"DecimalCommaRefused", "1;2,5\r\n", kSemicolons, {.field = ';', .decimalComma = DecimalComma::Never}},
    {"DecimalCommaGiven", "1\t2.5\r\n", kTabsDecimalComma, {.field = '\t', .decimalComma = DecimalComma::Always}},
    {"NoDecimalCommaWithTheComma", "1,2\r\n", kComma, {.decimalComma = DecimalComma::Always}},
    {"CommaFoundNoDecimalComma", "\"1,5\",2\r\n", kComma, {.fieldAuto = true, .decimalComma = DecimalComma::Always}},
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class SettleForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(SettleForm, FindsTheSeparatorAndTheDecimalMark) {
  const FormCase& c = GetParam();
  const std::string_view sep = c.text.find("\r\n") == std::string::npos && !c.text.empty() ? "\n" : "\r\n";
  // The locale's mark (the one given) matters only with the comma.
  for (const char locale : {'.', ','}) {
    SCOPED_TRACE(testing::Message() << "locale mark " << locale);
    Thinning t = c.given;
    t.decimalMark = locale;
    SettleTextForm(t, c.text, true, sep);
    EXPECT_EQ(t.field, c.expected.field);
    EXPECT_FALSE(t.fieldAuto);
    EXPECT_EQ(FormOf(t).decimalComma, c.expected.decimalComma);
    EXPECT_EQ(t.decimalMark, c.expected.field == ',' ? locale : c.expected.decimalComma ? ',' : '.');
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, SettleForm, ::testing::ValuesIn(kFormCases), CaseName<FormCase>);

// A stream settles from its first kSampleBytes: a record cut there is not
// looked at, and a text that ends sooner is looked at whole.
TEST(SettleForm, LooksOnlyAtTheFirstBytes) {
  const std::string lines = Times("1;2\r\n", 10);
  std::string text = lines + std::string(kSampleBytes, 'x') + "\r\n";
  Thinning t{.fieldAuto = true};
  SettleTextForm(t, text, true, "\r\n");
  EXPECT_EQ(t.field, ';');
  Thinning cut{.fieldAuto = true};
  SettleTextForm(cut, std::string_view(text).substr(0, kSampleBytes), false, "\r\n");
  EXPECT_EQ(cut.field, ';');
  // The tally of the whole text and of its first bytes is the same.
  const FieldTally whole = TallySeparator(text, true, "\r\n", ';', 0);
  const FieldTally first = TallySeparator(std::string_view(text).substr(0, kSampleBytes), false, "\r\n", ';', 0);
  EXPECT_EQ(whole.records, 10u);
  EXPECT_EQ(first.records, 10u);
}

}  // namespace
}  // namespace zerbilo::test
