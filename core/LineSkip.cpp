#include "LineSkip.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZERBILO_X86 1
#endif

namespace zerbilo {
namespace {

// The scalar form, also the tail of the vector ones. `carry` says whether
// the byte before p was a CR.
const char* SkipScalar(const char* p, const char* end, std::uint64_t& count, bool crlf, bool carry,
                       const char* last) noexcept {
  for (; p < end && count > 0; ++p) {
    if (*p == '\n' && (!crlf || carry)) {
      --count;
      last = p + 1;
    }
    carry = *p == '\r';
  }
  return last;
}

#ifdef ZERBILO_X86
// The position of the k-th (from 1) set bit of m.
inline int NthBit(std::uint64_t m, std::uint64_t k) noexcept {
  while (--k > 0) m &= m - 1;
  return __builtin_ctzll(m);
}

const char* SkipSse2(const char* p, const char* end, std::uint64_t& count, bool crlf) noexcept {
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  std::uint32_t carry = 0;
  const char* last = p;
  while (end - p >= 16 && count > 0) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    std::uint32_t m = std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    if (crlf) {
      const auto r = std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
      m &= (r << 1) | carry;
      carry = r >> 15;
    }
    const auto n = std::uint64_t(__builtin_popcount(m));
    if (n < count) {
      count -= n;
      if (m) last = p + (31 - __builtin_clz(m)) + 1;
      p += 16;
      continue;
    }
    const int at = NthBit(m, count);
    count = 0;
    return p + at + 1;
  }
  return SkipScalar(p, end, count, crlf, carry != 0, last);
}

__attribute__((target("avx2,popcnt,bmi"))) const char* SkipAvx2(const char* p, const char* end, std::uint64_t& count,
                                                                bool crlf) noexcept {
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
  std::uint64_t carry = 0;
  const char* last = p;
  while (end - p >= 64 && count > 0) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    std::uint64_t m = std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lf)))) |
                      std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, lf)))) << 32;
    if (crlf) {
      const std::uint64_t r = std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, cr)))) |
                              std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, cr)))) << 32;
      m &= (r << 1) | carry;
      carry = r >> 63;
    }
    const auto n = std::uint64_t(_mm_popcnt_u64(m));
    if (n < count) {
      count -= n;
      if (m) last = p + (63 - __builtin_clzll(m)) + 1;
      p += 64;
      continue;
    }
    const int at = NthBit(m, count);
    count = 0;
    return p + at + 1;
  }
  return SkipScalar(p, end, count, crlf, carry != 0, last);
}

using SkipFn = const char* (*)(const char*, const char*, std::uint64_t&, bool) noexcept;

SkipFn ChooseSkip() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") ? SkipAvx2 : SkipSse2;
}
#endif

}  // namespace

std::size_t CountByte(const char* p, const char* end, char c) noexcept {
  std::size_t n = 0;
#ifdef ZERBILO_X86
  const __m128i v = _mm_set1_epi8(c);
  for (; end - p >= 16; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    n += std::size_t(__builtin_popcount(std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, v)))));
  }
#endif
  for (; p < end; ++p) n += *p == c;
  return n;
}

const char* SkipSeparators(const char* p, const char* end, std::uint64_t& count, bool crlf) noexcept {
  if (count == 0 || p >= end) return p;
#ifdef ZERBILO_X86
  static const SkipFn skip = ChooseSkip();
  return skip(p, end, count, crlf);
#else
  return SkipScalar(p, end, count, crlf, false, p);
#endif
}

}  // namespace zerbilo
