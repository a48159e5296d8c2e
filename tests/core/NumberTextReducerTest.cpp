// The short text a long cell of number bytes is reduced to as it streams:
// ReadNumber must read it as it reads the whole text, the same answer and
// the same double bit for bit, on texts of every shape, every rounding edge
// and every range the whole text's reading has a rule for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "NumberText.h"
#include "TestSupport.h"

namespace zerbilo::test {
namespace {

// Long texts are built by appending (GCC 12 warns falsely about
// "literal" + string).
std::string R(char c, std::size_t n) { return std::string(n, c); }
std::string J(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (const auto piece : pieces) out.append(piece);
  return out;
}

// The decimal digits of times * base^k, exactly.
std::string Power(std::uint64_t times, unsigned base, int k) {
  std::vector<std::uint32_t> limbs;  // base 10^9, lowest first
  for (std::uint64_t t = times; t > 0; t /= 1000000000) limbs.push_back(std::uint32_t(t % 1000000000));
  for (int i = 0; i < k; ++i) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs) {
      const std::uint64_t v = std::uint64_t(limb) * base + carry;
      limb = std::uint32_t(v % 1000000000);
      carry = v / 1000000000;
    }
    if (carry > 0) limbs.push_back(std::uint32_t(carry));
  }
  std::string out = std::to_string(limbs.back());
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    const std::string part = std::to_string(limbs[i]);
    out += R('0', 9 - part.size()) + part;
  }
  return out;
}

// `digits` with its last digit one less and `nines` nines after it: a text
// just below the value `digits` stands for (whose last digit is no 0).
std::string JustBelow(std::string digits, std::size_t nines) {
  digits.back() = char(digits.back() - 1);
  return digits + R('9', nines);
}

// The short text of `text`, its bytes handed over in pieces of `piece`
// bytes (0: one at a time).
std::string Reduced(std::string_view text, char mark, std::size_t piece) {
  NumberTextReducer reducer(mark);
  for (std::size_t at = 0; at < text.size();) {
    if (piece == 0) {
      reducer.Add(text[at++]);
    } else {
      const std::size_t n = std::min(piece, text.size() - at);
      reducer.Add(text.substr(at, n));
      at += n;
    }
  }
  std::string out = "stays";
  reducer.AppendTo(out);
  EXPECT_EQ(out.substr(0, 5), "stays") << "the text is appended";
  return out.substr(5);
}

// What ReadNumber makes of a text: no number, or a double's bits.
struct Reading {
  bool number = false;
  std::uint64_t bits = 0;
  bool operator==(const Reading&) const = default;
};
Reading Read(std::string_view text, char mark) {
  double v = 0;
  Reading r;
  r.number = ReadNumber(text, v, mark);
  if (r.number) std::memcpy(&r.bits, &v, sizeof v);
  return r;
}
std::string Describe(const Reading& r) {
  if (!r.number) return "no number";
  double v;
  std::memcpy(&v, &r.bits, sizeof v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}
std::string Head(std::string_view text) {
  return Escape(text.substr(0, 50)) + (text.size() > 50 ? "... (" + std::to_string(text.size()) + " bytes)" : "");
}

// The reduced text is short, and read as the whole one is; with a text
// that is a number, the reading of the whole is `expected` when given.
void ExpectReadAlike(std::string_view text, char mark, const Reading* expected = nullptr) {
  const Reading whole = Read(text, mark);
  if (expected) {
    ASSERT_EQ(Describe(whole), Describe(*expected)) << "the whole text " << Head(text);
  }
  for (const std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(4096)}) {
    const std::string shortText = Reduced(text, mark, piece);
    EXPECT_LE(shortText.size(), NumberTextReducer::kDigitsKept + 16) << Head(text);
    const Reading reduced = Read(shortText, mark);
    ASSERT_EQ(Describe(reduced), Describe(whole))
        << "text " << Head(text) << " mark " << mark << " pieces " << piece << ": short text " << Head(shortText);
  }
}

Reading Number(double v) {
  Reading r{true, 0};
  std::memcpy(&r.bits, &v, sizeof v);
  return r;
}
const Reading kNoNumber{};

struct ReduceCase {
  const char* name;
  std::string text;
  char mark;
  Reading expected;  // the whole text's reading, as its value is known
};
void PrintTo(const ReduceCase& c, std::ostream* os) { *os << c.name; }

// The exact decimals of the edges: half the least subnormal (2^-1075, a tie
// that goes to 0) and three halves of it (a tie that goes to the even two),
// and the tie between the greatest double and 2^1024 (which goes up, past
// the range).
const std::string kHalfLeast = Power(1, 5, 1075);         // times 10^-1075
const std::string kThreeHalvesLeast = Power(3, 5, 1075);  // times 10^-1075
const std::string kPastGreatest = Power((std::uint64_t(1) << 54) - 1, 2, 970);
const std::string kTie53 = "9007199254740993";  // 2^53 + 1, between 2^53 and 2^53 + 2

const ReduceCase kCases[] = {
    // Long mantissas, rounded as the whole text rounds.
    {"LongFraction", J({"0.", R('3', 5000)}), '.', Number(1.0 / 3)},
    {"LongIntegerPastTheRange", R('1', 5000), '.', Number(HUGE_VAL)},
    {"LongIntegerThenExponent", J({R('7', 3000), "e-2990"}), '.', Number(7777777777.777778)},
    {"TieToEven", J({kTie53, ".", R('0', 3000)}), '.', Number(9007199254740992.0)},
    {"PastTheTieFarAway", J({kTie53, R('0', 3000), "1e-3001"}), '.', Number(9007199254740994.0)},
    {"BelowTheTieFarAway", J({JustBelow(kTie53, 3000), "e-3000"}), '.', Number(9007199254740992.0)},
    {"LongestTieGoesToEven", J({kThreeHalvesLeast, "e-1075"}), '.', Number(2 * 4.9406564584124654e-324)},
    {"PastTheLongestTie", J({kThreeHalvesLeast, R('0', 2000), "1e-3076"}), '.', Number(2 * 4.9406564584124654e-324)},
    {"BelowTheLongestTie", J({JustBelow(kThreeHalvesLeast, 2000), "e-3075"}), '.', Number(4.9406564584124654e-324)},
    {"HalfTheLeastIsZero", J({kHalfLeast, "e-1075"}), '.', Number(0.0)},
    {"PastHalfTheLeast", J({"0.", R('0', 323), kHalfLeast, R('0', 900), "1"}), '.', Number(4.9406564584124654e-324)},
    {"TieAtTheTopGoesPastTheRange", J({kPastGreatest, ".", R('0', 1000)}), '.', Number(HUGE_VAL)},
    {"BelowTheTopTie", J({JustBelow(kPastGreatest, 1000), "e-1000"}), '.', Number(1.7976931348623157e308)},
    // Leading zeros and the fraction's zeros.
    {"LeadingZeros", J({R('0', 10000), "12.5"}), '.', Number(12.5)},
    {"FractionZerosThenExponent", J({"0.", R('0', 10000), "5e10000"}), '.', Number(0.5)},
    {"FractionZerosBelowTheRange", J({"0.", R('0', 401), "1"}), '.', Number(0.0)},
    {"TrailingFractionZeros", J({"1.", R('0', 10000)}), '.', Number(1.0)},
    {"NegativeZero", J({"-0.", R('0', 10000)}), '.', Number(-0.0)},
    {"OnlyZeros", R('0', 10000), '.', Number(0.0)},
    {"ZeroWithHugeExponent", J({"-", R('0', 1000), "e", R('9', 1000)}), '.', Number(-0.0)},
    // Exponents with many digits: ReadNumber keeps 100000 and past it goes
    // by the exponent's sign alone.
    {"ExponentLeadingZeros", J({"1e", R('0', 10000), "5"}), '.', Number(1e5)},
    {"NegativeExponentLeadingZeros", J({"-1", R('0', 1000), "e-", R('0', 1000), "1300"}), '.', Number(-1e-300)},
    {"HugeExponent", J({"1e", R('9', 10000)}), '.', Number(HUGE_VAL)},
    {"HugeNegativeExponent", J({"-1e-", R('9', 10000)}), '.', Number(-0.0)},
    {"HugeExponentMetByZeros", J({"0.", R('0', 1000000), "1e1000001"}), '.', Number(1.0)},
    {"HugeNegativeExponentMetByDigits", J({"1", R('0', 1500000), "e-1500300"}), '.', Number(1e-300)},
    {"PastTheTopWithHugeNegativeExponent", J({"1", R('0', 1500310), "e-1500000"}), '.', Number(0.0)},
    {"BelowTheRangeWithHugeExponent", J({"0.", R('0', 1500400), "1e1500000"}), '.', Number(HUGE_VAL)},
    {"ExponentBelowTheKeptLimit", J({"1", R('0', 99000), "e-99300"}), '.', Number(1e-300)},
    {"SixDigitExponentIsKept", J({"2", R('0', 100300), "e-100000"}), '.', Number(2e300)},
    {"PastTheTopWithSixDigitExponent", J({"2", R('0', 100310), "e-100000"}), '.', Number(HUGE_VAL)},
    {"ExponentPastACountOf64Bits", J({"-3e", R('9', 30)}), '.', Number(-HUGE_VAL)},
    // Blanks only at the ends.
    {"BlanksAround", J({" \t ", R(' ', 3000), "1", R('0', 5000), "e-5000", R('\t', 3000)}), '.', Number(1.0)},
    {"BlankInside", J({"1", R('0', 5000), " 1"}), '.', kNoNumber},
    {"BlankInsideTheExponent", J({"1", R('0', 5000), "e 1"}), '.', kNoNumber},
    {"OnlyBlanks", R(' ', 5000), '.', kNoNumber},
    {"BlankAfterTheSign", J({"- ", R('5', 5000)}), '.', kNoNumber},
    // Signs.
    {"Minus", J({"-", R('0', 5000), "2.5"}), '.', Number(-2.5)},
    {"Plus", J({"+", R('0', 5000), "2.5"}), '.', Number(2.5)},
    {"TwoSigns", J({"+-", R('5', 5000)}), '.', kNoNumber},
    {"SignAlone", J({R(' ', 5000), "-"}), '.', kNoNumber},
    {"SignInside", J({R('5', 5000), "-5"}), '.', kNoNumber},
    // Marks.
    {"TwoMarks", J({"1.", R('0', 5000), ".5"}), '.', kNoNumber},
    {"CommaMark", J({"2,", R('5', 5000)}), ',', Number(2.5555555555555554)},
    {"FullStopUnderACommaMark", J({"2.", R('5', 5000)}), ',', Number(2.5555555555555554)},
    {"CommaAndFullStop", J({"1,", R('5', 5000), ".5"}), ',', kNoNumber},
    {"CommaUnderAFullStopMark", J({"1,", R('5', 5000)}), '.', kNoNumber},
    {"MarkFirst", J({".", R('5', 5000)}), '.', Number(0.5555555555555556)},
    {"MarkLast", J({R('0', 5000), "5."}), '.', Number(5.0)},
    {"OnlyAMark", J({R(' ', 5000), "."}), '.', kNoNumber},
    // Other shapes that read as no number.
    {"ExponentWithoutDigits", J({R('5', 5000), "e"}), '.', kNoNumber},
    {"ExponentSignWithoutDigits", J({R('5', 5000), "E+"}), '.', kNoNumber},
    {"ExponentWithoutMantissa", J({"e", R('5', 5000)}), '.', kNoNumber},
    {"MarkThenExponent", J({R(' ', 5000), ".e5"}), '.', kNoNumber},
    {"TwoExponents", J({"1e", R('5', 5000), "e5"}), '.', kNoNumber},
    {"TwoExponentSigns", J({"1e+-", R('5', 5000)}), '.', kNoNumber},
    {"MarkInTheExponent", J({"1e", R('1', 5000), ".5"}), '.', kNoNumber},
    {"OtherByte", J({R('5', 5000), "x"}), '.', kNoNumber},
    {"LineEnd", J({R('5', 5000), "\n"}), '.', kNoNumber},
    {"Empty", "", '.', kNoNumber},
};

class ReducedNumberText : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(ReducedNumberText, ReadsAsTheWholeText) {
  const ReduceCase& c = GetParam();
  ExpectReadAlike(c.text, c.mark, &c.expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ReducedNumberText, ::testing::ValuesIn(kCases), CaseName<ReduceCase>);

TEST(ReducedNumberText, OneReducerReadsTextAfterText) {
  // Cleared between cells, it keeps nothing of the one before.
  NumberTextReducer reducer;
  for (const std::string& text : {J({"-", R('9', 900), "e-950"}), J({"1e", R('9', 10)}), R('x', 3), J({"7.5"})}) {
    reducer.Add(text);
    std::string out;
    reducer.AppendTo(out);
    reducer.Clear();
    EXPECT_EQ(Describe(Read(out, '.')), Describe(Read(text, '.'))) << Head(text);
  }
}

// A random long text of the number's shape: digits (those of a double's
// exact decimal, of a midpoint between two doubles, just past or below
// one, or random ones) with the mark anywhere among them, leading and
// fraction zeros, an exponent written with leading zeros that puts the
// value where it was; now and then a blank, sign or mark out of place.
class LongNumberTexts {
 public:
  explicit LongNumberTexts(std::uint32_t seed) : rng_(seed) {}

  std::string Next(char mark) {
    std::string digits;
    std::int64_t power = 0;  // the value is 0.digits * 10^power
    Digits(digits, power);
    std::string text = Pick(4) == 0 ? R(' ', Pick(3)) : "";
    if (Pick(3) == 0) text += Pick(2) == 0 ? '-' : '+';
    // The mark after `whole` of the digits, or before them after zeros.
    const std::size_t whole = Pick(3) == 0 ? 0 : Pick(digits.size() + 1);
    std::int64_t exponent = power - std::int64_t(whole);
    text += R('0', Pick(3) == 0 ? Pick(2000) : 0);
    text += digits.substr(0, whole);
    const char markByte = mark != '.' && Pick(2) == 0 ? mark : '.';
    if (whole < digits.size() || Pick(2) == 0) {
      text += markByte;
      if (whole == 0) {
        const std::size_t zeros = Pick(3) == 0 ? Pick(3000) : 0;
        text += R('0', zeros);
        exponent += std::int64_t(zeros);
      }
      text += digits.substr(whole);
      text += R('0', Pick(3) == 0 ? Pick(1000) : 0);
    }
    if (exponent != 0 || Pick(2) == 0) {
      text += Pick(2) == 0 ? 'e' : 'E';
      text += exponent < 0 ? "-" : Pick(2) == 0 ? "+" : "";
      text += R('0', Pick(4) == 0 ? Pick(500) : 0);
      text += std::to_string(exponent < 0 ? -exponent : exponent);
    }
    if (Pick(4) == 0) text += R('\t', Pick(3));
    if (Pick(12) == 0) {  // a byte out of place
      static constexpr std::string_view kBytes = " \t+-.,eE5";
      text.insert(Pick(text.size() + 1), 1, kBytes[Pick(kBytes.size())]);
    }
    return text;
  }

 private:
  std::size_t Pick(std::size_t n) { return n == 0 ? 0 : std::size_t(rng_() % n); }

  void Digits(std::string& digits, std::int64_t& power) {
    const std::size_t kind = Pick(5);
    if (kind == 4) {  // random digits, anywhere in and past the range
      digits = std::to_string(1 + Pick(9));
      for (std::size_t n = Pick(3000); n > 0; --n) digits += char('0' + Pick(10));
      power = std::int64_t(Pick(900)) - 450;
      return;
    }
    // A double of any exponent, or the midpoint to the next one, its exact
    // decimal (long double holds the midpoint; printf writes exact digits).
    std::uint64_t bits = (std::uint64_t(rng_()) << 32) | rng_();
    bits &= ~(std::uint64_t(1) << 63);
    if (Pick(4) == 0) bits &= 0x000FFFFFFFFFFFFF;  // a subnormal
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d) || d == 0) d = 1.5;
    long double x = d;
    if (kind >= 1) x = (x + (long double)std::nextafter(d, HUGE_VAL)) / 2;
    char buf[1200];
    std::snprintf(buf, sizeof buf, "%.1000Le", x);
    // d.ddd...e±X
    const std::string text = buf;
    const std::size_t e = text.find('e');
    digits = text.substr(0, 1) + text.substr(2, e - 2);
    power = std::stoll(text.substr(e + 1)) + 1;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    if (kind == 2) {  // just past
      digits += R('0', Pick(1500)) + "1";
    } else if (kind == 3 && digits.back() != '0') {  // just below
      digits = JustBelow(digits, 1 + Pick(1500));
    }
  }

  std::mt19937 rng_;
};

TEST(ReducedNumberText, LongRandomTextsReadAsTheWholeText) {
  LongNumberTexts texts(20261226u);
  int numbers = 0;
  for (int i = 0; i < 3000 && !testing::Test::HasFatalFailure(); ++i) {
    const char mark = i % 3 == 0 ? ',' : '.';
    const std::string text = texts.Next(mark);
    numbers += Read(text, mark).number ? 1 : 0;
    ExpectReadAlike(text, mark);
  }
  EXPECT_GT(numbers, 2000) << "most texts are numbers";
}

}  // namespace
}  // namespace zerbilo::test
