// Numbers as text and text as numbers: the text forms of a 32-bit float and
// of a double, the numeric reading used by the average, and the interval
// check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>

#include "Module2.h"
#include "NumberText.h"
#include "Records.h"
#include "TestSupport.h"

namespace zerbilo::test {
namespace {

std::string Format(float f) {
  char buf[kFloatTextMax];
  return std::string(buf, FormatFloat(f, buf));
}

std::string PrintfForm(float f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.7G", double(f));
  return buf;
}

TEST(NumberText, KnownFloats) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {2.5f, "2.5"},
      {7.0f / 3.0f, "2.333333"},
      {1.0f / 3.0f, "0.3333333"},
      {-0.5f, "-0.5"},
      {4.0f, "4"},
      {0.0f, "0"},
      {1e7f, "1E+07"},
      {1.5e-5f, "1.5E-05"},
      {123456789.0f, "1.234568E+08"},
      {9999999.0f, "9999999"},
      {0.0001f, "0.0001"},
      {100.0f, "100"},
      {-1234.5f, "-1234.5"},
      {FLT_MAX, "3.402823E+38"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.value), c.text) << "value " << double(c.value);
}

TEST(NumberText, AgreesWithPrintfOverManyFloats) {
  // Random bit patterns cover every exponent; the edges around the switch to
  // the exponent form and around rounding to 7 digits are added by hand.
  std::vector<float> values = {0.0f,  -0.0f, FLT_MIN, -FLT_MIN,   FLT_TRUE_MIN, FLT_MAX,     -FLT_MAX,    1e-5f,
                               1e-4f, 1e6f,  1e7f,    9999999.5f, 999999.94f,   0.99999994f, 1.0f - 1e-8f};
  // Every power of ten a float reaches and its neighbours: where the leading
  // digit's exponent changes, the scaling's edges and the exponent form's.
  std::vector<float> edges;
  for (int k = -45; k <= 38; ++k) edges.push_back(std::strtof(("1e" + std::to_string(k)).c_str(), nullptr));
  for (float edge : edges) {
    float below = edge, above = edge;
    values.push_back(edge);
    for (int i = 0; i < 4; ++i) {
      below = std::nextafter(below, 0.0f);
      above = std::nextafter(above, FLT_MAX);
      values.push_back(below);
      values.push_back(above);
    }
  }
  // Exact ties at the seventh digit, which round to even, and their
  // neighbours: eight-digit integers ending in 5 (all floats up to 2^24),
  // halves of seven-digit integers, and smaller ones scaled by two.
  for (float tie : {10000005.0f, 10000015.0f, 16777215.0f, 12345675.0f, 1234567.5f, 1234568.5f, 9999998.5f, 2.5f,
                    0.125f, 0.0009765625f, 3.0517578125e-05f}) {
    values.push_back(tie);
    values.push_back(std::nextafter(tie, 0.0f));
    values.push_back(std::nextafter(tie, FLT_MAX));
  }
  const std::size_t positives = values.size();
  for (std::size_t i = 0; i < positives; ++i) values.push_back(-values[i]);
  std::mt19937 bits(20240601u);
  while (values.size() < 300000) {
    const auto pattern = std::uint32_t(bits());
    float f;
    std::memcpy(&f, &pattern, sizeof f);
    if (std::isfinite(f)) values.push_back(f);
  }
  int mismatches = 0;
  for (float f : values) {
    const std::string got = Format(f), want = PrintfForm(f);
    if (got != want && ++mismatches <= 10) ADD_FAILURE() << "value " << double(f) << ": " << got << " vs " << want;
  }
  EXPECT_EQ(mismatches, 0);
}

// As glibc's printf writes them, on every system (MinGW's drops the sign
// of a NaN).
TEST(NumberText, InfinitiesAndNotANumberAsPrintfWritesThem) {
  EXPECT_EQ(Format(INFINITY), "INF");
  EXPECT_EQ(Format(-INFINITY), "-INF");
  EXPECT_EQ(Format(NAN), "NAN");
  EXPECT_EQ(Format(-NAN), "-NAN");
}

TEST(NumberText, FitsTheBuffer) {
  for (float f : {-FLT_TRUE_MIN, -FLT_MAX, -1.234567e-38f, -1.0f / 3.0f}) EXPECT_LE(Format(f).size(), kFloatTextMax);
}

std::string FormatWide(double d, char mark = '.') {
  char buf[kDoubleTextMax];
  return std::string(buf, FormatDouble(d, buf, mark));
}

TEST(NumberText, KnownDoubles) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1766394000.5, "1766394000.5"},
      {7.0 / 3.0, "2.3333333333333335"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {2.5, "2.5"},
      {-0.5, "-0.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {100.0, "100"},
      {1e6, "1e+06"},  // shorter than 1000000
      {16777217.5, "16777217.5"},
      {1e20, "1e+20"},
      {1e-5, "1e-05"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {-DBL_TRUE_MIN, "-5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatWide(c.value), c.text) << "value " << c.value;
  EXPECT_EQ(FormatWide(-1234.5, ','), "-1234,5");
  EXPECT_EQ(FormatWide(1.5e-300, ','), "1,5e-300");
}

// Every double's text reads back, by the program's own reading, as that
// double, within the room the paths leave a number; with a decimal comma
// too.
TEST(NumberText, DoublesReadBackAsThemselves) {
  std::vector<double> values = {
      DBL_MIN, -DBL_MIN, DBL_TRUE_MIN, DBL_MAX, -DBL_MAX, -2.2250738585072014e-308, 1.0 / 3.0, 123456789012345680000.0};
  std::mt19937_64 bits(20261226u);
  while (values.size() < 200000) {
    const std::uint64_t pattern = bits();
    double d;
    std::memcpy(&d, &pattern, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
  }
  int mismatches = 0;
  for (double d : values) {
    for (char mark : {'.', ','}) {
      const std::string text = FormatWide(d, mark);
      double back = 0;
      const bool read = ReadNumber(text, back, mark);
      if ((!read || back != d || text.size() > kDoubleTextMax) && ++mismatches <= 10) {
        ADD_FAILURE() << "value " << d << " mark " << mark << ": " << text;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The numeric reading: which texts count as numbers and which value they have.
struct NumberCase {
  const char* name;
  std::string_view text;
  char decimalMark;
  bool accepted;
  double value;  // when accepted
};

const NumberCase kNumberCases[] = {
    // Accepted forms.
    {"PlainInteger", "5", '.', true, 5},
    {"BlanksAround", " 5 ", '.', true, 5},
    {"TabThenSignAndExponent", "\t-3.5e2", '.', true, -350},
    {"TrailingTab", "7\t", '.', true, 7},
    {"PlusAndNoIntegerDigits", "+.5", '.', true, 0.5},
    {"NoFractionDigits", "5.", '.', true, 5},
    {"CapitalExponent", "1E5", '.', true, 1e5},
    {"NegativeExponent", "1e-3", '.', true, 1e-3},
    {"PlusExponent", "2e+2", '.', true, 200},
    {"FractionAndExponent", ".5e1", '.', true, 5},
    {"LeadingZeros", "007", '.', true, 7},
    {"NegativeZero", "-0", '.', true, -0.0},
    {"CommaMarkOfLocale", "3,5", ',', true, 3.5},
    {"FullStopInCommaLocale", "3.5", ',', true, 3.5},
    {"CommaMarkWithExponent", "-2,5e1", ',', true, -25},
    // Rejected forms.
    {"CommaInFullStopLocale", "3,5", '.', false, 0},
    {"Empty", "", '.', false, 0},
    {"OnlyBlank", " ", '.', false, 0},
    {"OnlyMark", ".", '.', false, 0},
    {"OnlySign", "-", '.', false, 0},
    {"ExponentWithoutMantissa", "e5", '.', false, 0},
    {"MarkThenExponent", ".e5", '.', false, 0},
    {"ExponentWithoutDigits", "1e", '.', false, 0},
    {"ExponentSignWithoutDigits", "1e+", '.', false, 0},
    {"TwoMarks", "1.2.3", '.', false, 0},
    {"TwoMarksMixed", "1,2.3", ',', false, 0},
    {"TwoSigns", "+-1", '.', false, 0},
    {"FractionalExponent", "1e5.0", '.', false, 0},
    {"Hexadecimal", "0x10", '.', false, 0},
    {"Infinity", "inf", '.', false, 0},
    {"InfinityWord", "Infinity", '.', false, 0},
    {"NotANumber", "nan", '.', false, 0},
    {"BlankInside", "1 2", '.', false, 0},
    {"FullWidthDigit", "\xEF\xBC\x91", '.', false, 0},
    {"NoBreakSpace",
     "\xC2\xA0"
     "5",
     '.', false, 0},
    {"TrailingLf", "5\n", '.', false, 0},
    {"TrailingCr", "5\r", '.', false, 0},
    {"LeadingLf", "\n5", '.', false, 0},
    {"DigitGroups", "1_000", '.', false, 0},
    {"OtherExponentLetter", "1d5", '.', false, 0},
    {"TwoExponents", "1e5e5", '.', false, 0},
    {"Letters", "abc", '.', false, 0},
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class NumberTable : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTable, ReadsOrRejects) {
  const NumberCase& c = GetParam();
  double value = -12345.0;
  const bool accepted = ReadNumber(c.text, value, c.decimalMark);
  ASSERT_EQ(accepted, c.accepted) << "text " << Escape(c.text);
  if (c.accepted) {
    EXPECT_EQ(value, c.value) << "text " << Escape(c.text);
    EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << "text " << Escape(c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(NumericReading, NumberTable, ::testing::ValuesIn(kNumberCases), CaseName<NumberCase>);

// Long texts are built by appending (GCC 12 warns falsely about
// "literal" + string).
std::string Repeated(char c, std::size_t n) { return std::string(n, c); }
std::string Joined(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (const auto piece : pieces) out.append(piece);
  return out;
}

TEST(NumericReading, ValueIsTheNearestDouble) {
  std::vector<std::string> texts = {
      "0.1",
      "123456789012345678901234567890",
      "1e-400",
      "1e400",
      "-1e400",
      "9007199254740993",  // 2^53 + 1: halfway between two doubles
      "9007199254740993.000000000000000001",
      "2.2250738585072011e-308",
      "2.2250738585072012e-308",
      "4.9e-324",
      "2.4703282292062327e-324",
      "2.4703282292062328e-324",
      "1e-310",
      "1.7976931348623157e308",
      "1.7976931348623158e308",
      "1.7976931348623159e308",
      "0.30000000000000001665",
      "3.14159265358979323846264338327950288419716939937510",
      "1e23",
      "8.98846567431158e307",
      "123456789e-30",
      "0.000000000000000000000000000001234",
      "1e99999999999",
      "1e-99999999999",
      "0e99999999",
      Joined({"0.", Repeated('0', 500), "1e400"}),
      Joined({"1", Repeated('0', 500)}),
      Joined({"1", Repeated('0', 500), "e-300"}),
      Joined({Repeated('9', 400), ".", Repeated('9', 400), "e-600"}),
  };
  std::mt19937_64 bits(7);
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t pattern = bits();
    double d;
    std::memcpy(&d, &pattern, sizeof d);
    if (!std::isfinite(d)) continue;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", 15 + i % 3, d);
    texts.push_back(buf);
  }
  for (const auto& text : texts) {
    double value = -1;
    ASSERT_TRUE(ReadNumber(text, value)) << "text " << text.substr(0, 60);
    const double expected = std::strtod(text.c_str(), nullptr);
    EXPECT_EQ(value, expected) << "text " << text.substr(0, 60) << (text.size() > 60 ? "..." : "");
  }
}

TEST(NumericReading, DigitRunsOfEveryLengthEndWhereTheDigitsEnd) {
  // The short decimals' reader: runs of digits of every length up to past
  // its 15 digits, in the whole part and the fraction, each ended by a byte
  // that is no digit yet lies next to one (in value, or in its low seven
  // bits: 0xB0 is '0' with the top bit), with digits after it and without,
  // and the same number ending where its text ends. Where the digits end is
  // where the number ends; its value is strtod's.
  const std::string stops[] = {"/",    ":",   ",", ";", "\x80", "\xB0", "\xB9", "\xFF", " ", "x", std::string(1, '\0'),
                               "\x7F", "\x10"};
  std::mt19937 rng(8);
  std::uniform_int_distribution<int> digit(0, 9);
  const auto digits = [&](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += char('0' + digit(rng));
    return t;
  };
  int failures = 0;
  for (int whole = 0; whole <= 17; ++whole) {
    for (int fraction = -1; fraction <= 17; ++fraction) {
      for (const std::string& stop : stops) {
        for (const std::string_view after : {"", "9", "98765432109"}) {
          std::string number = digits(whole);
          if (fraction >= 0) number.append(1, '.').append(digits(fraction));
          const std::string text = number + stop + std::string(after);
          const int count = whole + std::max(fraction, 0);
          const bool isNumber = count > 0 && count <= 15;
          double value = -1;
          const char* end = ParsePlainNumber(text.data(), text.data() + text.size(), value, '.');
          const bool ok = isNumber ? end == text.data() + number.size() && value == std::strtod(number.c_str(), nullptr)
                                   : end == nullptr;
          if (!ok && ++failures <= 10) {
            ADD_FAILURE() << "text " << Escape(text) << ": ends at "
                          << (end ? std::to_string(end - text.data()) : std::string("none")) << ", value " << value;
          }
          end = ParsePlainNumber(number.data(), number.data() + number.size(), value, '.');
          if (isNumber && (end != number.data() + number.size() || value != std::strtod(number.c_str(), nullptr)) &&
              ++failures <= 10) {
            ADD_FAILURE() << "text " << number << " alone: value " << value;
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(NumericReading, LongTextBelowTheDoubleRangeReadsAsZero) {
  // 1e-402 written out in full: no double is nearer than 0.
  const std::string text = Joined({"0.", Repeated('0', 401), "1"});
  double value = -1;
  ASSERT_TRUE(ReadNumber(text, value));
  EXPECT_EQ(value, 0.0) << "text 0.(401 zeros)1";
  // The same for a short text and for a long one with a negative exponent.
  ASSERT_TRUE(ReadNumber("1e-402", value));
  EXPECT_EQ(value, 0.0);
  ASSERT_TRUE(ReadNumber(Joined({"1", Repeated('0', 450), "e-900"}), value));
  EXPECT_EQ(value, 0.0) << "text 1(450 zeros)e-900";
}

// A reading of the grammar on its own: blanks, an optional sign, digits
// with at most one mark (the full stop or `mark`) and at least one digit,
// an optional exponent; the value from strtod with the mark made a full stop.
bool ReferenceReading(std::string_view text, char mark, double& value) {
  static const std::regex shape("[ \t]*[+-]?([0-9]+([.,][0-9]*)?|[.,][0-9]+)([eE][+-]?[0-9]+)?[ \t]*");
  if (!std::regex_match(text.begin(), text.end(), shape)) return false;
  std::string t(text);
  const std::size_t marks = std::count(t.begin(), t.end(), '.') + std::count(t.begin(), t.end(), ',');
  if (marks > 1 || (mark != ',' && t.find(',') != std::string::npos)) return false;
  std::replace(t.begin(), t.end(), ',', '.');
  value = std::strtod(t.c_str(), nullptr);
  return true;
}

// Texts made of the bytes numbers are made of, and a few others, in the
// lengths of cells: most read as numbers, many only just do not.
std::string RandomNumberText(std::mt19937& rng) {
  static constexpr std::string_view kBytes = "0123456789012345678901234567890123456789..,eE+-  \tx";
  std::uniform_int_distribution<int> shape(0, 3), length(0, 24), byte(0, int(kBytes.size()) - 1), digit(0, 9);
  std::string t;
  switch (shape(rng)) {
    case 0: {  // any bytes of the alphabet
      const int n = length(rng);
      for (int i = 0; i < n; ++i) t += kBytes[std::size_t(byte(rng))];
      break;
    }
    default: {  // a number's shape with parts left out or doubled now and then
      std::uniform_int_distribution<int> part(0, 9), digits(0, 21), exponent(0, 350);
      if (part(rng) < 3) t += "-+"[part(rng) % 2];
      for (int i = digits(rng); i > 0; --i) t += char('0' + digit(rng));
      if (part(rng) < 7) t += ".,"[part(rng) % 2];
      for (int i = digits(rng); i > 0; --i) t += char('0' + digit(rng));
      if (part(rng) < 3) {
        t += "eE"[part(rng) % 2];
        if (part(rng) < 5) t += "-+"[part(rng) % 2];
        t += std::to_string(exponent(rng) / (part(rng) < 8 ? 10 : 1));
      }
      if (part(rng) == 0) t.insert(std::size_t(part(rng)) % (t.size() + 1), 1, kBytes[std::size_t(byte(rng))]);
      if (part(rng) == 0) t = " " + t + "\t";
    }
  }
  return t;
}

TEST(NumericReading, EveryReaderAgreesWithTheGrammarAndStrtod) {
  // The reading of a whole text, its fast form, and the average's reading
  // of a line (each number read where it lies, up to the field separator),
  // on the same texts: the same texts are numbers, with the same values,
  // as the reference says.
  std::mt19937 rng(20261226u);
  for (const char mark : {'.', ','}) {
    const char field = ';';  // never in a text
    const std::size_t columns = 8;
    const NumberCells numbers(columns, field, mark);
    int failures = 0;
    for (int round = 0; round < 25000 && failures < 10; ++round) {
      std::vector<std::string> cells(columns);
      std::string line;
      for (std::size_t c = 0; c < cells.size(); ++c) {
        cells[c] = RandomNumberText(rng);
        if (c > 0) line += field;
        line += cells[c];
      }
      std::vector<std::optional<double>> inLine(cells.size());
      numbers(PlainLine{line.data(), line.data() + line.size(), field},
              [&](std::size_t i, const char*, std::size_t, const double* v) {
                if (v) inLine[i] = *v;
              });
      for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::string& text = cells[c];
        double want = 0, whole = 0, fast = 0;
        const bool isNumber = ReferenceReading(text, mark, want);
        const bool readWhole = ReadNumber(text, whole, mark);
        const bool readFast = ReadNumberFast(text, fast, mark);
        const auto same = [&](bool read, double got) {
          return read == isNumber && (!read || std::memcmp(&got, &want, sizeof got) == 0);
        };
        if (!same(readWhole, whole) || !same(readFast, fast) || !same(inLine[c].has_value(), inLine[c].value_or(0))) {
          ++failures;
          ADD_FAILURE() << "text " << Escape(text) << " mark " << mark << ": reference " << isNumber << " " << want
                        << ", whole " << readWhole << " " << whole << ", fast " << readFast << " " << fast
                        << ", in line " << inLine[c].has_value() << " " << inLine[c].value_or(0);
        }
      }
    }
  }
}

struct IntervalCase {
  const char* name;
  std::string_view text;
  bool accepted;
  std::int16_t value;
};

const IntervalCase kIntervalCases[] = {
    {"Two", "2", true, 2},
    {"WholeWithFraction", "3.0", true, 3},
    {"Blanks", " 5 ", true, 5},
    {"Largest", "32767", true, 32767},
    {"Exponent", "1e1", true, 10},
    {"Plus", "+2", true, 2},
    {"One", "1", false, 0},
    {"Zero", "0", false, 0},
    {"Negative", "-4", false, 0},
    {"Fraction", "2.5", false, 0},
    {"JustBelowTwo", "1.9999999", false, 0},
    {"TooLarge", "32768", false, 0},
    {"FarTooLarge", "1e5", false, 0},
    {"Wrapping", "65538", false, 0},
    {"Letters", "abc", false, 0},
    {"Empty", "", false, 0},
};

void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }

class IntervalTable : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(IntervalTable, AcceptsWholeNumbersFromTwoTo32767) {
  const IntervalCase& c = GetParam();
  std::int16_t n = -1;
  ASSERT_EQ(ReadInterval(c.text, n), c.accepted) << "text " << Escape(c.text);
  if (c.accepted) {
    EXPECT_EQ(n, c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(Interval, IntervalTable, ::testing::ValuesIn(kIntervalCases), CaseName<IntervalCase>);

}  // namespace
}  // namespace zerbilo::test
