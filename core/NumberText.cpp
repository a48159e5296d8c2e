// "%.7G" of a float without printf. The fast path scales the float by an
// exact power of ten into [1e6, 1e7) with one correctly rounded operation and
// rounds to an integer; when the scaled value lies too close to a rounding
// tie to be sure, the exact general conversion decides.
#include "NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zerbilo {
namespace {

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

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

// x times 10^p, correctly rounded, for |p| <= 22.
double Scale(double x, int p) noexcept { return p >= 0 ? x * kPow10[p] : x / kPow10[-p]; }

}  // namespace

std::size_t FormatFloat(float value, char* buf) noexcept {
  if (value == 0.0f || !std::isfinite(value)) return Exact(value, buf);
  const double x = std::fabs(double(value));
  // Decimal exponent of the leading digit, from the binary one; off by at
  // most one, which the two checks below mend.
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int e2 = int((bits >> 52) & 0x7FF) - 1023;  // x is a normal double: a float's range
  int k = (e2 * 78913) >> 18;                       // floor(e2 * log10(2)) for |e2| < 2^12
  if (k < -15 || k > 15) return Exact(value, buf);
  double q = Scale(x, 6 - k);
  if (q < 1e6) q = Scale(x, 6 - --k);
  if (q >= 1e7) q = Scale(x, 6 - ++k);
  if (q < 1e6 || q >= 1e7) return Exact(value, buf);
  const double whole = double(std::uint32_t(q));  // q is positive: truncation is floor
  const double frac = q - whole;
  if (std::fabs(frac - 0.5) < 1e-6) return Exact(value, buf);
  auto digits = std::uint32_t(whole) + (frac > 0.5 ? 1 : 0);
  if (digits == 10000000) {
    digits = 1000000;
    ++k;
  }
  char d[7];
  for (int i = 6; i >= 0; --i) {
    d[i] = char('0' + digits % 10);
    digits /= 10;
  }
  int last = 6;  // last significant digit kept: trailing zeros go
  while (last > 0 && d[last] == '0') --last;

  char* p = buf;
  if (value < 0) *p++ = '-';
  if (k < -4 || k >= 7) {
    *p++ = d[0];
    if (last > 0) {
      *p++ = '.';
      for (int i = 1; i <= last; ++i) *p++ = d[i];
    }
    *p++ = 'E';
    *p++ = k < 0 ? '-' : '+';
    const int e = k < 0 ? -k : k;
    if (e >= 10)
      *p++ = char('0' + e / 10);
    else
      *p++ = '0';
    *p++ = char('0' + e % 10);
  } else if (k >= 0) {
    for (int i = 0; i <= k; ++i) *p++ = d[i];
    if (last > k) {
      *p++ = '.';
      for (int i = k + 1; i <= last; ++i) *p++ = d[i];
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    for (int i = 0; i < -k - 1; ++i) *p++ = '0';
    for (int i = 0; i <= last; ++i) *p++ = d[i];
  }
  return std::size_t(p - buf);
}

}  // namespace zerbilo
