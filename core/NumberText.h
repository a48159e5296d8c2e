// Numbers and their texts, both ways: when a text reads as a number and
// which value it has (the average, the interval check and the peaks use it),
// and the text form of a 32-bit float: the shape of C's "%.7G" (at most seven
// significant digits, no trailing zeros, exponent form "1E+07" for very large
// and very small magnitudes), always with a full stop as decimal mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Thinning.h"

namespace zerbilo {

// When a text counts as a number, and its value (the nearest double): after
// leading and trailing spaces and tabs, an optional sign, decimal digits with
// at most one decimal mark (the full stop, or `decimalMark`), at least one
// digit, and an optional exponent: E or e, an optional sign and digits.
[[nodiscard]] bool ReadNumber(std::string_view text, double& value, char decimalMark = '.') noexcept;

// The bytes a text that reads as a number may hold, its decimal mark aside.
inline constexpr std::string_view kNumberBytes = " \t+-.0123456789Ee";

namespace detail {
inline constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline bool IsDigit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }
}  // namespace detail

// The common shape, read fast: an optional sign, at most 15 digits in all
// with at most one decimal mark, an optional exponent of up to four digits.
// Exact: a mantissa below 2^53 times or divided by a power of ten up to 1e22
// is one correctly rounded operation. Reads from p towards end and returns
// where the number stops (the caller decides whether what follows may follow
// a number), or nullptr when the text starts in another shape.
[[gnu::always_inline]] inline const char* ParsePlainNumber(const char* p, const char* const e, double& value,
                                                           char decimalMark) noexcept {
  bool negative = false;
  if (p != e && (*p == '-' || *p == '+')) negative = *p++ == '-';
  std::uint64_t m = 0;
  const char* const integerBegin = p;
  while (p != e && detail::IsDigit(*p)) m = m * 10 + std::uint64_t(*p++ - '0');
  std::ptrdiff_t digits = p - integerBegin;
  int fraction = 0;
  if (p != e && (*p == '.' || *p == decimalMark)) {
    const char* const fractionBegin = ++p;
    while (p != e && detail::IsDigit(*p)) m = m * 10 + std::uint64_t(*p++ - '0');
    fraction = int(p - fractionBegin);
    digits += fraction;
  }
  int exponent = 0;
  if (p != e && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negativeExponent = false;
    if (p != e && (*p == '-' || *p == '+')) negativeExponent = *p++ == '-';
    const char* const exponentBegin = p;
    while (p != e && detail::IsDigit(*p) && p - exponentBegin < 4) exponent = exponent * 10 + (*p++ - '0');
    if (p == exponentBegin) return nullptr;
    if (negativeExponent) exponent = -exponent;
  }
  const int power = exponent - fraction;
  if (digits == 0 || digits > 15 || power < -22 || power > 22) return nullptr;
  const double d = double(std::int64_t(m));  // below 10^15: converted in one instruction
  const double v = power >= 0 ? d * detail::kExactPow10[power] : d / detail::kExactPow10[-power];
  value = negative ? -v : v;
  return p;
}

// The fast path of the numeric reading: -1 when the text has another shape
// (ReadNumber decides then), else 1 (a number) or 0 (not a number).
inline int ReadPlainNumber(std::string_view text, double& value, char decimalMark) noexcept {
  const char* const e = text.data() + text.size();
  if (text.empty()) return 0;
  const char* q = ParsePlainNumber(text.data(), e, value, decimalMark);
  if (!q) return -1;
  if (q == e) return 1;
  // Blanks may follow a number, and a digit means a longer exponent.
  return (*q == ' ' || *q == '\t' || detail::IsDigit(*q)) ? -1 : 0;
}
inline bool ReadNumberFast(std::string_view text, double& value, char decimalMark) noexcept {
  const int r = ReadPlainNumber(text, value, decimalMark);
  return r >= 0 ? r == 1 : ReadNumber(text, value, decimalMark);
}

// A text of number bytes too long to hold, read a piece at a time and
// reduced to a short text that ReadNumber reads as it reads the whole: the
// same answer whether it is a number, and the same double, bit for bit. A
// small state machine over ReadNumber's grammar keeps the sign, the first
// kDigitsKept significant digits, one more nonzero digit when nonzero
// digits were dropped (no double or midpoint between two has more than 767
// significant digits, so the rounding stays), and the power of ten of the
// leading digit; the short text is "0." + those digits + "e" + that power
// plus one, or for a value past the doubles' range one that ReadNumber
// takes to the same end of it. A text that reads as no number becomes "-".
class NumberTextReducer {
 public:
  static constexpr std::size_t kDigitsKept = 800;
  // Whether texts with `decimalMark` are reduced: a mark that is no blank,
  // sign, digit or exponent letter (those would make a byte's role depend
  // on what follows it).
  [[nodiscard]] static bool Reduces(char decimalMark) noexcept;

  explicit NumberTextReducer(char decimalMark = '.') noexcept : mark_(decimalMark) {}
  void Add(char c);
  void Add(std::string_view bytes) {
    for (const char c : bytes) {
      if (state_ == State::NoNumber) return;
      Add(c);
    }
  }
  // Known already to read as no number, whatever follows.
  [[nodiscard]] bool NoNumber() const noexcept { return state_ == State::NoNumber; }
  // Appends the short text of the bytes added so far to `out`.
  void AppendTo(std::string& out) const;
  // Back to the start, for another text.
  void Clear() noexcept;

 private:
  enum class State : unsigned char {
    Lead,          // blanks so far
    Sign,          // the mantissa's sign
    Mantissa,      // digits and at most one mark, at least one byte
    Letter,        // the exponent's E
    ExponentSign,  // its sign
    Exponent,      // its digits
    Trail,         // blanks after a number
    NoNumber,
  };
  void Digit(char c);
  void ExponentDigit(int d) noexcept;

  char mark_;
  State state_ = State::Lead;
  bool negative_ = false;
  bool anyDigit_ = false;  // the mantissa has a digit
  bool fraction_ = false;  // past the decimal mark
  std::string digits_;     // the kept digits, from the first nonzero one on
  bool dropped_ = false;   // a nonzero digit past them
  // The mantissa's digits from the first nonzero one to the mark, and the
  // fraction's zeros before the first nonzero one when the whole part has
  // none: the leading digit stands for 10^(exponent + integerDigits_ - 1),
  // or 10^(exponent - fractionZeros_ - 1).
  std::int64_t integerDigits_ = 0, fractionZeros_ = 0;
  bool exponentNegative_ = false;
  // The exponent as ReadNumber keeps it (it stops growing at 100000 and
  // remembers that more digits came), and as a count that stops at
  // kExponentCap, past which any value of a text of fewer digits is surely
  // 0 or infinite.
  static constexpr std::int64_t kExponentCap = 100000000000000000;  // 10^17
  int exponent_ = 0;
  bool hugeExponent_ = false;
  std::int64_t fullExponent_ = 0;
};

// The interval check: the text reads as a number that is a whole number from
// 2 to 32767.
[[nodiscard]] bool ReadInterval(std::string_view text, std::int16_t& interval, char decimalMark = '.') noexcept;

inline constexpr std::size_t kFloatTextMax = 24;

// Writes the text form of `value` into `buf` (at least kFloatTextMax bytes)
// and returns its length. No terminating NUL.
std::size_t FormatFloat(float value, char* buf) noexcept;

// A number's text of FormatFloat with a decimal comma instead of the full
// stop, for a text whose numbers have one.
inline void UseDecimalComma(char* text, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == '.') text[i] = ',';
  }
}
// A sign, 17 digits, the point and "e-308"; the paths that bound the bytes
// of a row take kFloatTextMax a number for either.
inline constexpr std::size_t kDoubleTextMax = 24;
static_assert(kDoubleTextMax <= kFloatTextMax);

// Writes the text form of a 64-bit mean into `buf` (at least kDoubleTextMax
// bytes) and returns its length, no terminating NUL: the shortest text that
// reads back as the same double (std::to_chars: "1766394000.5", "0.1",
// "1e+20"), its decimal point written as `decimalMark`.
std::size_t FormatDouble(double value, char* buf, char decimalMark = '.') noexcept;

}  // namespace zerbilo
