/*
 * Finds record separators (an LF, or an LF right after a CR) and counts bytes, with vector loops
 * on x86 and byte loops elsewhere. One group of functions skips a given number of separators; the
 * other turns the bytes into masks for a collector, which lists record ends or sets bits, and
 * stops at the first quote. The separator loops carry from step to step whether the last byte was
 * a CR, and pass it to the scalar form that finishes the range. The x86 form is chosen once, on
 * first use, from what the processor supports.
 */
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
  // When the bytes run out first, count keeps the number still missing, and the result is just
  // past the last separator found, or the `last` passed in if this tail had none.
  for (; p < end && count > 0; ++p) {
    if (*p == '\n' && (!crlf || carry)) {
      --count;
      last = p + 1;
    }
    carry = *p == '\r';
  }
  return last;
}

// Collects a tally; the vector forms feed it whole masks of separators.
struct Tallier {
  const char* base;
  std::uint32_t* ends;
  std::size_t room;
  SeparatorTally t;

  // Bit i of m stands for the byte at + i. Calls must come in rising order of `at`, since first is
  // set once and last is overwritten each time.
  void Add(const char* at, std::uint64_t m) noexcept {
    // The bit scans below are undefined for a zero mask.
    if (m == 0) return;
    const auto n = std::uint64_t(__builtin_popcountll(m));
    if (!t.first) t.first = at + __builtin_ctzll(m) + 1;
    t.last = at + (63 - __builtin_clzll(m)) + 1;
    if (ends) {
      // The whole mask must fit before any of it is stored, so nothing is written past room.
      // Afterwards count, first and last go on as before; only the list stops.
      if (t.count + n > room) {
        ends = nullptr;  // out of room: the caller finds the records again itself
      } else {
        const auto off = std::uint32_t(at - base) + 1;
        std::uint32_t* e = ends + t.count;
        // Each step clears the lowest set bit, so the ends come out in rising order. With `at` 64
        // bytes past base, bit 3 is the byte at offset 67 and its record end is stored as 68.
        for (; m; m &= m - 1) *e++ = off + std::uint32_t(__builtin_ctzll(m));
      }
    }
    t.count += n;
  }

  SeparatorTally Done() noexcept {
    // False as well when the caller gave no array.
    t.allEnds = ends != nullptr;
    return t;
  }
};

// Collects the marks; the vector forms feed it whole masks of separators.
struct Marker {
  const char* base;
  // One bit for each byte from base. Marks are only ORed in, so bits already set stay set.
  std::uint64_t* bits;
  SeparatorMarks t;

  // The separators of the 64 bytes from `at` (bit i: byte at + i).
  void Add(const char* at, std::uint64_t m) noexcept {
    if (m == 0) return;
    t.count += std::uint64_t(__builtin_popcountll(m));
    t.last = at + (63 - __builtin_clzll(m)) + 1;
    const auto off = std::size_t(at - base);
    std::uint64_t* w = bits + off / 64;
    const unsigned shift = off % 64;
    w[0] |= m << shift;
    // A mask that is not aligned to a word spills into the next one: at offset 70 the shift is 6,
    // and bit 60 lands on bit 2 of w[1]. The next word is touched only when a bit falls there, so
    // the array needs no spare word at its end.
    if (shift != 0 && (m >> (64 - shift)) != 0) w[1] |= m >> (64 - shift);
  }
};

// Whether a collector also learns if the bytes it was fed are all ASCII.
template <class Collector>
constexpr bool kSeesAscii = requires(Collector c) {
  c.t.ascii;
};

// Feeds a collector (Tallier, Marker) the separators of [p, end) up to the
// first quote, byte by byte: the scalar form, also the tail of the vector
// ones.
template <class Collector>
void CollectScalar(Collector& c, const char* p, const char* end, bool crlf, bool afterCr, char quote) noexcept {
  // Gathers the bits of the bytes before the quote; a byte outside ASCII sets the top one.
  unsigned char high = 0;
  for (; p < end; ++p) {
    if (*p == quote) {
      c.t.quote = p;
      break;
    }
    high |= static_cast<unsigned char>(*p);
    if (*p == '\n' && (!crlf || afterCr)) c.Add(p, 1);
    afterCr = *p == '\r';
  }
  // Combined with what the vector loop found, so that loop has to store its own result before it
  // calls this tail.
  if constexpr (kSeesAscii<Collector>) c.t.ascii = c.t.ascii && high < 0x80;
}

#ifdef ZERBILO_X86
// The position of the k-th (from 1) set bit of m.
inline int NthBit(std::uint64_t m, std::uint64_t k) noexcept {
  while (--k > 0) m &= m - 1;
  // Needs k of at least 1 and at least k set bits in m.
  return __builtin_ctzll(m);
}

const char* SkipSse2(const char* p, const char* end, std::uint64_t& count, bool crlf) noexcept {
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  // No CR is assumed before p: with CR LF records, an LF at p itself is not a separator.
  std::uint32_t carry = 0;
  const char* last = p;
  while (end - p >= 16 && count > 0) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    std::uint32_t m = std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    if (crlf) {
      const auto r = std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
      // Moves each CR one place up, onto the byte after it, and keeps the LFs that meet one. A CR
      // in byte 15 moves out of this vector and comes back as carry, for an LF in byte 0 of the
      // next.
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
    // The last separator wanted is in this vector: with count 3 and LFs at bytes 2, 5 and 9, `at`
    // is 9 and the result is p + 10.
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
  // Same steps as the SSE2 form, with two vectors joined into one 64-bit mask, so the carry comes
  // from bit 63.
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

template <class Collector>
void CollectSse2(Collector& c, const char* p, const char* end, bool crlf, bool afterCr, char quote) noexcept {
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), qv = _mm_set1_epi8(quote);
  std::uint32_t carry = afterCr ? 1 : 0;
  __m128i high = _mm_setzero_si128();
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, qv)) != 0) break;  // the vector with the quote goes byte by byte
    // Comes after the quote check, so a vector that holds a quote is left to the scalar tail,
    // which looks only at the bytes before it.
    if constexpr (kSeesAscii<Collector>) high = _mm_or_si128(high, v);
    std::uint32_t m = std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    if (crlf) {
      const auto r = std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
      m &= ((r << 1) | carry) & 0xFFFF;
      carry = r >> 15;
    }
    c.Add(p, m);
  }
  if constexpr (kSeesAscii<Collector>) c.t.ascii = _mm_movemask_epi8(high) == 0;
  CollectScalar(c, p, end, crlf, carry != 0, quote);
}

// The bytes of a and b (64 in all) that equal v, as a bit mask.
__attribute__((target("avx2"))) inline std::uint64_t Mask64(__m256i a, __m256i b, __m256i v) noexcept {
  return std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, v)))) |
         std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, v)))) << 32;
}

template <class Collector>
__attribute__((target("avx2,popcnt,bmi"))) void CollectAvx2(Collector& c, const char* p, const char* end, bool crlf,
                                                            bool afterCr, char quote) noexcept {
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'), qv = _mm256_set1_epi8(quote);
  std::uint64_t carry = afterCr ? 1 : 0;
  __m256i high = _mm256_setzero_si256();
  for (; end - p >= 64; p += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    if constexpr (kSeesAscii<Collector>) high = _mm256_or_si256(high, _mm256_or_si256(a, b));
    std::uint64_t m = Mask64(a, b, lf);
    if (crlf) {
      const std::uint64_t r = Mask64(a, b, cr);
      m &= (r << 1) | carry;
      carry = r >> 63;
    }
    const std::uint64_t q = Mask64(a, b, qv);
    if (q != 0) {
      // The separators before the quote count; the quote stops the count.
      const int at = __builtin_ctzll(q);
      // With the quote at byte 5 the shift is 59 and bits 0 to 4 remain. At byte 0 the shift would
      // be 64, which is undefined, hence the separate case.
      c.Add(p, at == 0 ? 0 : m & (~std::uint64_t(0) >> (64 - at)));
      c.t.quote = p + at;
      if constexpr (kSeesAscii<Collector>) c.t.ascii = false;  // not asked for past a quote
      return;
    }
    c.Add(p, m);
  }
  if constexpr (kSeesAscii<Collector>) c.t.ascii = _mm256_movemask_epi8(high) == 0;
  CollectScalar(c, p, end, crlf, carry != 0, quote);
}

using SkipFn = const char* (*)(const char*, const char*, std::uint64_t&, bool) noexcept;

SkipFn ChooseSkip() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") ? SkipAvx2 : SkipSse2;
}
#endif

}  // namespace

#ifdef ZERBILO_X86
namespace {
// Sixteen bytes from kLastBytes + k keep the last k of sixteen.
constexpr char kLastBytes[32] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
                                 -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
}  // namespace
#endif

std::size_t CountByte(const char* p, const char* end, char c) noexcept {
  std::size_t n = 0;
  [[maybe_unused]] const char* const begin = p;
#ifdef ZERBILO_X86
  // Each byte lane counts its matches (up to 255), summed now and then.
  const __m128i v = _mm_set1_epi8(c), zero = _mm_setzero_si128();
  while (end - p >= 16) {
    __m128i lanes = zero;
    // A lane is one byte wide and gains at most 1 a round, so 255 rounds are the most it can hold
    // before it must be summed.
    for (int i = 0; i < 255 && end - p >= 16; ++i, p += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // A match compares as -1, so subtracting it adds 1.
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(x, v));
    }
    // Adds up the lanes of each half, giving two sums of at most 8 * 255 = 2040, at 16-bit
    // positions 0 and 4.
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    n += std::size_t(_mm_cvtsi128_si32(sums)) + std::size_t(_mm_extract_epi16(sums, 4));
  }
  // For 20 bytes the loop takes 16 and leaves 4: the load covers bytes 4 to 19 and the mask keeps
  // the last 4. The length check keeps that load from starting before the range.
  if (p != end && end - p < 16 && end - begin >= 16) {
    // The last bytes: the sixteen before the end, those already counted
    // masked off, rather than a loop over each.
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    const __m128i fresh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLastBytes + (end - p)));
    const __m128i sums = _mm_sad_epu8(_mm_sub_epi8(zero, _mm_and_si128(_mm_cmpeq_epi8(x, v), fresh)), zero);
    return n + std::size_t(_mm_cvtsi128_si32(sums)) + std::size_t(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; p < end; ++p) n += *p == c;
  return n;
}

std::size_t CountByteInLine(const char* p, const char* end, char c) noexcept {
  std::size_t n = 0;
#ifdef ZERBILO_X86
  const __m128i v = _mm_set1_epi8(c), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
  while (end - p >= 16) {
    __m128i lanes = zero, ends = zero;
    for (int i = 0; i < 255 && end - p >= 16; ++i, p += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(x, v));
      ends = _mm_or_si128(ends, _mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, lf)));
    }
    // Looked at once a batch, after up to 255 * 16 = 4080 bytes, to keep the inner loop free of
    // branches; the counts so far are dropped when a line end turns up.
    if (_mm_movemask_epi8(ends) != 0) return kLineEndInside;
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    n += std::size_t(_mm_cvtsi128_si32(sums)) + std::size_t(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\r' || *p == '\n') return kLineEndInside;
    n += *p == c;
  }
  return n;
}

namespace {

// Feeds the collector by the widest vector form the processor has.
template <class Collector>
void Collect(Collector& c, const char* p, const char* end, bool crlf, bool afterCr, char quote) noexcept {
#ifdef ZERBILO_X86
  // The processor is asked only once for each collector type; later calls read the stored answer.
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  }();
  if (avx2) {
    CollectAvx2(c, p, end, crlf, afterCr, quote);
  } else {
    CollectSse2(c, p, end, crlf, afterCr, quote);
  }
#else
  CollectScalar(c, p, end, crlf, afterCr, quote);
#endif
}

}  // namespace

SeparatorTally TallySeparators(const char* p, const char* end, bool crlf, bool afterCr, char quote, std::uint32_t* ends,
                               std::size_t room) noexcept {
  Tallier tally{p, ends, room, {}};
  Collect(tally, p, end, crlf, afterCr, quote);
  return tally.Done();
}

SeparatorMarks MarkSeparators(const char* base, const char* p, const char* end, bool crlf, bool afterCr, char quote,
                              std::uint64_t* bits) noexcept {
  // Bits are numbered from base, not from p, so several ranges can be marked in one array, while
  // count and last are those of this call.
  Marker marks{base, bits, {}};
  Collect(marks, p, end, crlf, afterCr, quote);
  return marks.t;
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
