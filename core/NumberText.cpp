// The numeric reading of a text, and "%.7G" of a float without printf. The
// float's fast path finds its decimal exponent by one comparison, scales it
// by an exact power of ten into [1e6, 1e7) with one correctly rounded
// operation and rounds to an integer; when the scaled value lies too close
// to a rounding tie to be sure, the exact general conversion decides.
#include "NumberText.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace zerbilo {
namespace {

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 10^k for -16 <= k <= 29, each the double nearest to it: exact from 1e0 to
// 1e22, and elsewhere no float lies between it and 10^k, so a float compares
// with it as with 10^k itself.
constexpr int kBoundMin = -16, kBoundMax = 29;
constexpr double kBound[] = {1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5,
                             1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,   1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15, 1e16, 1e17, 1e18, 1e19,
                             1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,  1e27, 1e28, 1e29};
static_assert(sizeof kBound / sizeof kBound[0] == kBoundMax - kBoundMin + 1);

// "00" to "99".
constexpr auto kPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[std::size_t(2 * i)] = char('0' + i / 10);
    t[std::size_t(2 * i + 1)] = char('0' + i % 10);
  }
  return t;
}();

std::size_t Exact(float value, char* buf) noexcept {
  // to_chars with a precision produces exactly printf's "%.7g" of the value.
  const auto r = std::to_chars(buf, buf + kFloatTextMax, value, std::chars_format::general, 7);
  for (char* p = buf; p != r.ptr; ++p) {
    if (*p == 'e') {
      *p = 'E';
      break;
    }
  }
  return std::size_t(r.ptr - buf);
}

}  // namespace

std::size_t FormatFloat(float value, char* buf) noexcept {
  if (value == 0.0f) {  // "0", or "-0"
    char* p = buf;
    if (std::signbit(value)) *p++ = '-';
    *p++ = '0';
    return std::size_t(p - buf);
  }
  if (!std::isfinite(value)) {  // as printf writes them: "INF", "-NAN"
    char* p = buf;
    if (std::signbit(value)) *p++ = '-';
    std::memcpy(p, std::isnan(value) ? "NAN" : "INF", 3);
    return std::size_t(p + 3 - buf);
  }
  const double x = std::fabs(double(value));
  // The decimal exponent k of the leading digit: from the binary one it is
  // one of two, and the comparison with 10^(k + 1) decides.
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int e2 = int((bits >> 52) & 0x7FF) - 1023;  // x is a normal double: a float's range
  int k = (e2 * 78913) >> 18;                       // floor(e2 * log10(2)) for |e2| < 2^12
  if (k < kBoundMin || k >= kBoundMax) return Exact(value, buf);
  k += x >= kBound[k + 1 - kBoundMin] ? 1 : 0;
  // x scaled into [1e6, 1e7) by one correctly rounded operation on exact
  // operands: off by at most 2^-30, so it rounds to seven digits as x does
  // unless it lies within 1e-6 of a tie, which the exact conversion decides.
  const int scale = 6 - k;
  if (scale < -22 || scale > 22) return Exact(value, buf);
  const double q = scale >= 0 ? x * kPow10[scale] : x / kPow10[-scale];
  const double whole = double(std::uint32_t(q));  // q is positive: truncation is floor
  const double frac = q - whole;
  if (std::fabs(frac - 0.5) < 1e-6) return Exact(value, buf);
  auto digits = std::uint32_t(whole) + (frac > 0.5 ? 1 : 0);
  if (digits == 10000000) {
    digits = 1000000;
    ++k;
  }
  // The seven digits, and a copy of eight bytes from any place among them
  // stays inside d.
  char d[16] = {};
  {
    const std::uint32_t high = digits / 10000, low = digits % 10000;
    d[0] = char('0' + high / 100);
    std::memcpy(d + 1, &kPairs[2 * (high % 100)], 2);
    std::memcpy(d + 3, &kPairs[2 * (low / 100)], 2);
    std::memcpy(d + 5, &kPairs[2 * (low % 100)], 2);
  }
  // The last significant digit kept (trailing zeros go): the highest of the
  // seven bytes that is not '0', found without a loop whose length no
  // processor could guess. The first digit is never '0', and d[7] is 0.
  int last = 6;
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t word;
    std::memcpy(&word, d, sizeof word);
    last = (63 - std::countl_zero(word ^ 0x0030303030303030U)) >> 3;
  } else {
    while (last > 0 && d[last] == '0') --last;
  }

  char* p = buf;
  if (value < 0) *p++ = '-';
  if (k < -4 || k >= 7) {
    *p++ = d[0];
    if (last > 0) {
      *p++ = '.';
      std::memcpy(p, d + 1, 8);
      p += last;
    }
    *p++ = 'E';
    *p++ = k < 0 ? '-' : '+';
    std::memcpy(p, &kPairs[2 * (k < 0 ? -k : k)], 2);
    p += 2;
  } else if (k >= 0) {
    std::memcpy(p, d, 8);
    p += k + 1;
    if (last > k) {
      *p++ = '.';
      std::memcpy(p, d + k + 1, 8);
      p += last - k;
    }
  } else {
    std::memcpy(p, "0.000", 5);
    p += 1 - k;  // "0." and -k - 1 zeros
    std::memcpy(p, d, 8);
    p += last + 1;
  }
  return std::size_t(p - buf);
}

namespace {

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }
using detail::IsDigit;

}  // namespace

bool ReadNumber(std::string_view text, double& value, char decimalMark) noexcept {
  std::size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  const char* s = text.data();
  std::size_t i = b;
  bool negative = false;
  if (i < e && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';

  // Mantissa: digits, at most one decimal mark, at least one digit.
  std::uint64_t mantissa = 0;
  int significant = 0;  // digits gathered in `mantissa`
  int scale = 0;        // power of ten the mantissa's last digit stands for
  bool exact = true;    // mantissa holds every significant digit
  int digits = 0;
  bool seenMark = false;
  const std::size_t mantissaBegin = i;
  for (; i < e; ++i) {
    const char c = s[i];
    if (IsDigit(c)) {
      ++digits;
      if (significant < 19) {
        if (mantissa != 0 || c != '0') ++significant;
        mantissa = mantissa * 10 + std::uint64_t(c - '0');
        if (seenMark) --scale;
      } else {
        exact = false;
        if (!seenMark) ++scale;
      }
    } else if ((c == '.' || c == decimalMark) && !seenMark) {
      seenMark = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  const std::size_t mantissaEnd = i;

  int exponent = 0;
  bool hugeExponent = false;
  if (i < e && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < e && (s[i] == '+' || s[i] == '-')) expNegative = s[i++] == '-';
    const std::size_t expBegin = i;
    for (; i < e && IsDigit(s[i]); ++i) {
      if (exponent < 100000)
        exponent = exponent * 10 + (s[i] - '0');
      else
        hugeExponent = true;
    }
    if (i == expBegin) return false;
    if (expNegative) exponent = -exponent;
  }
  if (i != e) return false;

  // Exact fast path: a mantissa below 2^53 times a power of ten up to 1e22
  // is one correctly rounded operation.
  const int power = scale + exponent;
  if (exact && !hugeExponent && mantissa < (std::uint64_t(1) << 53) && power >= -22 && power <= 22) {
    double v = double(mantissa);
    v = power >= 0 ? v * detail::kExactPow10[power] : v / detail::kExactPow10[-power];
    value = negative ? -v : v;
    return true;
  }

  // General path: from_chars on a copy with a full stop as the mark.
  char buf[512];
  std::string longer;
  const std::size_t n = e - mantissaBegin;
  char* out = buf;
  if (n > sizeof buf) {
    longer.resize(n);
    out = longer.data();
  }
  for (std::size_t k = 0; k < n; ++k) {
    const char c = s[mantissaBegin + k];
    out[k] = (mantissaBegin + k < mantissaEnd && c == decimalMark) ? '.' : c;
  }
  double v = 0;
  const auto r = std::from_chars(out, out + n, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the double range: which end decides infinity or zero. The
    // leading digit's power of ten is the exponent plus the integer digits
    // after leading zeros, or less the fraction's leading zeros.
    std::int64_t lead = exponent;
    std::size_t k = mantissaBegin;
    while (k < mantissaEnd && (s[k] == '0')) ++k;
    if (k < mantissaEnd && IsDigit(s[k])) {
      std::size_t intDigits = 0;
      while (k < mantissaEnd && IsDigit(s[k])) ++k, ++intDigits;
      lead += std::int64_t(intDigits);
    } else if (k < mantissaEnd) {  // at the decimal mark
      ++k;
      std::int64_t zeros = 0;
      while (k < mantissaEnd && s[k] == '0') ++k, ++zeros;
      lead -= zeros;
    }
    v = hugeExponent ? (exponent > 0 ? HUGE_VAL : 0.0) : (lead > 0 ? HUGE_VAL : 0.0);
  } else if (r.ec != std::errc() || r.ptr != out + n) {
    return false;
  }
  value = negative ? -v : v;
  return true;
}

bool NumberTextReducer::Reduces(char decimalMark) noexcept {
  return !(IsBlank(decimalMark) || IsDigit(decimalMark) || decimalMark == '+' || decimalMark == '-' ||
           decimalMark == 'e' || decimalMark == 'E');
}

void NumberTextReducer::Digit(char c) {
  anyDigit_ = true;
  if (digits_.empty()) {  // no nonzero digit yet
    if (c == '0') {
      if (fraction_) ++fractionZeros_;
      return;
    }
    integerDigits_ = fraction_ ? 0 : 1;
    digits_.reserve(kDigitsKept);
    digits_.push_back(c);
    return;
  }
  if (!fraction_) ++integerDigits_;
  if (digits_.size() < kDigitsKept) {
    digits_.push_back(c);
  } else if (c != '0') {
    dropped_ = true;
  }
}

void NumberTextReducer::ExponentDigit(int d) noexcept {
  if (exponent_ < 100000) {
    exponent_ = exponent_ * 10 + d;
  } else {
    hugeExponent_ = true;
  }
  if (fullExponent_ < kExponentCap) fullExponent_ = fullExponent_ * 10 + d;
}

void NumberTextReducer::Add(char c) {
  // ReadNumber's grammar, a byte at a time: blanks only at the ends (it
  // trims them first), one sign, the mantissa's digits and at most one mark
  // (a digit first, then the mark, as it tests them), at least one digit,
  // then the exponent.
  switch (state_) {
    case State::Lead:
      if (IsBlank(c)) return;
      if (c == '+' || c == '-') {
        negative_ = c == '-';
        state_ = State::Sign;
        return;
      }
      [[fallthrough]];
    case State::Sign:
    case State::Mantissa:
      if (IsDigit(c)) {
        Digit(c);
        state_ = State::Mantissa;
      } else if ((c == '.' || c == mark_) && !fraction_) {
        fraction_ = true;
        state_ = State::Mantissa;
      } else if ((c == 'e' || c == 'E') && anyDigit_) {
        state_ = State::Letter;
      } else if (IsBlank(c) && anyDigit_) {
        state_ = State::Trail;
      } else {
        state_ = State::NoNumber;
      }
      return;
    case State::Letter:
      if (c == '+' || c == '-') {
        exponentNegative_ = c == '-';
        state_ = State::ExponentSign;
        return;
      }
      [[fallthrough]];
    case State::ExponentSign:
    case State::Exponent:
      if (IsDigit(c)) {
        ExponentDigit(c - '0');
        state_ = State::Exponent;
      } else if (IsBlank(c) && state_ == State::Exponent) {
        state_ = State::Trail;
      } else {
        state_ = State::NoNumber;
      }
      return;
    case State::Trail:
      if (!IsBlank(c)) state_ = State::NoNumber;
      return;
    case State::NoNumber: return;
  }
}

void NumberTextReducer::AppendTo(std::string& out) const {
  const bool number = state_ == State::Exponent || state_ == State::Trail || (state_ == State::Mantissa && anyDigit_);
  if (!number) {
    out += '-';  // a sign alone
    return;
  }
  if (negative_) out += '-';
  if (digits_.empty()) {  // zero, of either sign
    out += '0';
    return;
  }
  // The leading digit's power of ten plus one: ReadNumber's `lead`, which
  // decides the end a value past the range goes to.
  const std::int64_t exponent = exponentNegative_ ? -fullExponent_ : fullExponent_;
  const std::int64_t lead = exponent + (integerDigits_ > 0 ? integerDigits_ : -fractionZeros_);
  // Within 400 of 0 the value is read from the kept digits; beyond, it is
  // surely past the range (the largest double is below 10^309, half the
  // least above 10^-324).
  constexpr std::int64_t kNear = 400;
  bool outOfRange = true;
  const std::size_t from = out.size();
  if (lead >= -kNear && lead <= kNear) {
    out += "0.";
    out += digits_;
    if (dropped_) out += '1';
    out += 'e';
    char power[8];
    out.append(power, std::size_t(std::to_chars(power, power + sizeof power, lead).ptr - power));
    double v;
    const auto r = std::from_chars(out.data() + from, out.data() + out.size(), v, std::chars_format::general);
    outOfRange = r.ec == std::errc::result_out_of_range;
  }
  if (!outOfRange) return;
  // ReadNumber takes a value past the range to infinity or zero by the
  // exponent's sign when the exponent had too many digits to keep, else by
  // the leading digit's power.
  const bool infinite = hugeExponent_ ? exponent > 0 : lead > 0;
  out.resize(from);
  out += infinite ? "0.1e99999" : "0.1e-99999";
}

void NumberTextReducer::Clear() noexcept {
  state_ = State::Lead;
  negative_ = anyDigit_ = fraction_ = dropped_ = exponentNegative_ = hugeExponent_ = false;
  digits_.clear();
  integerDigits_ = fractionZeros_ = 0;
  exponent_ = 0;
  fullExponent_ = 0;
}

bool ReadInterval(std::string_view text, std::int16_t& interval, char decimalMark) noexcept {
  double v;
  if (!ReadNumber(text, v, decimalMark)) return false;
  if (!(v >= kMinInterval && v <= kMaxInterval) || v != std::floor(v)) return false;
  interval = static_cast<std::int16_t>(v);
  return true;
}

std::size_t FormatDouble(double value, char* buf, char decimalMark) noexcept {
  const std::to_chars_result r = std::to_chars(buf, buf + kDoubleTextMax, value);
  const auto size = std::size_t(r.ptr - buf);
  if (decimalMark != '.') {
    if (char* point = static_cast<char*>(std::memchr(buf, '.', size))) *point = decimalMark;
  }
  return size;
}

}  // namespace zerbilo
