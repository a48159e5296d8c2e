#include "TextFacts.h"

#include <cstdint>
#include <cstring>

namespace zerbilo {

namespace {

constexpr std::uint64_t kTopBits = 0x8080808080808080ull;

std::uint64_t Word(const unsigned char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Whether n >= 8 bytes are all ASCII: the words or'ed together, four at a
// time, and the last eight bytes (which may overlap the words before) for
// the tail, so that a record of any length costs no loop over its last bytes.
bool AllAscii(const unsigned char* p, std::size_t n) noexcept {
  std::uint64_t any = Word(p + n - 8);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) any |= Word(p + i) | Word(p + i + 8) | Word(p + i + 16) | Word(p + i + 24);
  for (; i + 8 <= n; i += 8) any |= Word(p + i);
  return (any & kTopBits) == 0;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = p + bytes.size();
  if (bytes.size() >= 8 && AllAscii(p, bytes.size())) return true;
  while (p < end) {
    // ASCII runs, eight bytes at a time.
    while (end - p >= 8) {
      if (Word(p) & kTopBits) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;  // no overlong forms
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int k = 2; k <= extra; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
    }
    p += extra + 1;
  }
  return true;
}

}  // namespace zerbilo
