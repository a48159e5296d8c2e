// UTF-16 to UTF-8 and back. Runs of ASCII, which lab data mostly is, go
// eight characters at a time (SSE2 where the machine has it, else a word of
// four); every other character is one step of the rules below.
#include "Utf16.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

#include "Module1.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zerbilo {
namespace {

unsigned Unit(Utf16 order, const unsigned char* p) noexcept {
  return order == Utf16::Le ? unsigned(p[0]) | unsigned(p[1]) << 8 : unsigned(p[0]) << 8 | unsigned(p[1]);
}

void PutUnit(Utf16 order, unsigned u, char* out) noexcept {
  const char lo = char(u & 0xff), hi = char(u >> 8);
  out[0] = order == Utf16::Le ? lo : hi;
  out[1] = order == Utf16::Le ? hi : lo;
}

bool IsHigh(unsigned u) noexcept { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(unsigned u) noexcept { return u >= 0xDC00 && u <= 0xDFFF; }

#if !defined(__SSE2__)
// Eight ASCII characters of UTF-16 at `in` into eight bytes at `out` (when
// given); false (nothing written) when one of them is not ASCII.
bool AsciiRun(Utf16 order, const char* in, char* out) noexcept {
  std::uint64_t w[2];
  std::memcpy(w, in, 16);
  // Little-endian words: the high byte of each unit is the odd one in memory.
  const std::uint64_t notAscii = order == Utf16::Le ? 0xFF80FF80FF80FF80ull : 0x80FF80FF80FF80FFull;
  if ((w[0] | w[1]) & notAscii) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(in) + (order == Utf16::Le ? 0 : 1);
  if (out) {
    for (int k = 0; k < 8; ++k) out[k] = char(p[2 * k]);
  }
  return true;
}
#endif

// How many UTF-16 bytes from `in` on (of at most n) are ASCII characters
// in whole blocks of sixteen, each written as a byte at `out` when `out` is
// given (room for half of them).
std::size_t AsciiBlocks(Utf16 order, const char* in, std::size_t n, char* out) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i notAscii = _mm_set1_epi16(static_cast<short>(order == Utf16::Le ? 0xFF80 : 0x80FF));
  const __m128i zero = _mm_setzero_si128();
  for (; n - i >= 32; i += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
    const __m128i high = _mm_and_si128(_mm_or_si128(a, b), notAscii);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, zero)) != 0xFFFF) break;
    if (out) {
      const __m128i packed =
          order == Utf16::Le ? _mm_packus_epi16(a, b) : _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i / 2), packed);
    }
  }
#else
  for (; n - i >= 16; i += 16) {
    if (!AsciiRun(order, in + i, out ? out + i / 2 : nullptr)) break;
  }
#endif
  return i;
}

// Sixteen ASCII bytes at `in` as sixteen UTF-16 characters at `out`; false
// when one of them is not ASCII.
bool AsciiOut(Utf16 order, const char* in, char* out) noexcept {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  if (_mm_movemask_epi8(v) != 0) return false;
  const __m128i zero = _mm_setzero_si128();
  const bool le = order == Utf16::Le;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), le ? _mm_unpacklo_epi8(v, zero) : _mm_unpacklo_epi8(zero, v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), le ? _mm_unpackhi_epi8(v, zero) : _mm_unpackhi_epi8(zero, v));
  return true;
#else
  std::uint64_t w[2];
  std::memcpy(w, in, 16);
  if ((w[0] | w[1]) & 0x8080808080808080ull) return false;
  for (int k = 0; k < 16; ++k) PutUnit(order, static_cast<unsigned char>(in[k]), out + 2 * k);
  return true;
#endif
}

}  // namespace

Utf16 Utf16Mark(std::string_view head) noexcept {
  if (head.starts_with("\xFF\xFE")) return Utf16::Le;
  if (head.starts_with("\xFE\xFF")) return Utf16::Be;
  return Utf16::None;
}

const char* Utf16Name(Utf16 order) noexcept {
  switch (order) {
    case Utf16::Le: return "UTF-16 LE";
    case Utf16::Be: return "UTF-16 BE";
    case Utf16::None: break;
  }
  return "";
}

bool LooksLikeUtf16(std::string_view head) noexcept {
  head = head.substr(0, kUtf16LookBytes);
  const std::size_t pairs = head.size() / 2;
  if (pairs < 2 || Utf16Mark(head) != Utf16::None) return false;
  std::size_t even = 0, odd = 0;  // NUL bytes at even and at odd offsets
  for (std::size_t i = 0; i + 1 < head.size(); i += 2) {
    even += head[i] == '\0';
    odd += head[i + 1] == '\0';
  }
  const std::size_t more = std::max(even, odd), fewer = std::min(even, odd);
  return more * 4 >= pairs && fewer * 16 <= more;
}

namespace {

// DecodeUtf16, or with kWrite false only what it would take and give.
template <bool kWrite>
Utf16Step WalkUtf16(Utf16 order, const char* in, std::size_t inLen, char* out, std::size_t outLen) noexcept {
  Utf16Step s;
  std::size_t& i = s.took;
  std::size_t& o = s.gave;
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  // The bytes of a character, written when asked.
  auto put = [&](std::initializer_list<unsigned> bytes) {
    if constexpr (kWrite) {
      for (const unsigned b : bytes) out[o++] = char(b);
    } else {
      o += bytes.size();
    }
  };
  while (inLen - i >= 2) {
    if (inLen - i >= 32 && outLen - o >= 16) {
      const std::size_t n = std::min(inLen - i, 2 * (outLen - o));
      const std::size_t ascii = AsciiBlocks(order, in + i, n, kWrite ? out + o : nullptr);
      i += ascii;
      o += ascii / 2;
      if (inLen - i < 2) break;
    }
    const unsigned u = Unit(order, p + i);
    if (u < 0x80) {
      if (o == outLen) break;
      put({u});
      i += 2;
    } else if (u < 0x800) {
      if (outLen - o < 2) break;
      put({0xC0 | u >> 6, 0x80 | (u & 0x3F)});
      i += 2;
    } else if (IsHigh(u)) {
      if (inLen - i < 4) break;  // its low half is still to come
      const unsigned low = Unit(order, p + i + 2);
      if (!IsLow(low)) {
        s.broken = true;
        break;
      }
      if (outLen - o < 4) break;
      const unsigned c = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      put({0xF0 | c >> 18, 0x80 | ((c >> 12) & 0x3F), 0x80 | ((c >> 6) & 0x3F), 0x80 | (c & 0x3F)});
      i += 4;
    } else if (IsLow(u)) {
      s.broken = true;
      break;
    } else {
      if (outLen - o < 3) break;
      put({0xE0 | u >> 12, 0x80 | ((u >> 6) & 0x3F), 0x80 | (u & 0x3F)});
      i += 2;
    }
  }
  return s;
}

}  // namespace

Utf16Step DecodeUtf16(Utf16 order, const char* in, std::size_t inLen, char* out, std::size_t outLen) noexcept {
  return WalkUtf16<true>(order, in, inLen, out, outLen);
}

Status DecodeUtf16Held(std::shared_ptr<ByteBuffer>& bytes, Utf16 order, std::uint64_t maxBytes, const StopFlag* stop,
                       std::uint64_t* brokenAt) {
  const std::string_view in = bytes->view();
  // The text is decoded in steps of kStep bytes, each into `scratch`, which
  // holds all a step makes (three bytes of UTF-8 at most for two of UTF-16).
  constexpr std::size_t kStep = std::size_t(32) << 10;
  constexpr std::size_t kScratch = kStep / 2 * 3;
  constexpr std::size_t kStopEvery = 512;  // steps between looks at the stop flag
  char scratch[kScratch];
  // First the UTF-8's length (and where the text breaks, if it does), and
  // whether it can take the UTF-16's place: when the UTF-8 of every step
  // ends at or before the UTF-16 that step read, it is written over what is
  // read already, and the text is never held twice (ASCII, the digits of
  // lab data, takes half the room in UTF-8).
  std::uint64_t length = 0;
  bool inPlace = true;
  std::size_t steps = 0;
  for (std::size_t at = 0; at < in.size();) {
    if (++steps % kStopEvery == 0 && StopAsked(stop)) return Status::Stopped;
    const Utf16Step s = WalkUtf16<false>(order, in.data() + at, std::min(in.size() - at, kStep), nullptr, kScratch);
    at += s.took;
    length += s.gave;
    if (s.broken || (s.took == 0 && s.gave == 0)) {
      // A lone surrogate, or a character cut by the end of the text.
      if (brokenAt) *brokenAt = at;
      return Status::BrokenUtf16;
    }
    if (length > at) inPlace = false;
    if (length > maxBytes) return Status::TooLarge;
  }
  // Held beside the UTF-16, both must fit.
  if (!inPlace && length + in.size() > maxBytes) return Status::TooLarge;
  // The second time, the same steps (a stop now would leave half a text).
  auto decode = [&](char* out) {
    for (std::size_t at = 0, made = 0; at < in.size();) {
      const Utf16Step s = DecodeUtf16(order, in.data() + at, std::min(in.size() - at, kStep), scratch, kScratch);
      std::memcpy(out + made, scratch, s.gave);
      at += s.took;
      made += s.gave;
    }
  };
  if (inPlace && bytes.use_count() == 1) {
    decode(bytes->MutableData());
    bytes->Trim(std::size_t(length));
    return Status::Ok;
  }
  try {
    std::shared_ptr<ByteBuffer> out = ByteBuffer::Allocate(std::size_t(length));
    decode(out->MutableData());
    bytes = std::move(out);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;
  }
  return Status::Ok;
}

Utf16Sink::Utf16Sink(ByteSink& inner, Utf16 order) : inner_(inner), order_(order) {}

bool Utf16Sink::Finish() {
  Flush();
  if (cutLen_ > 0) {
    // A character the text never finished: one U+FFFD for it.
    char unit[2];
    PutUnit(order_, 0xFFFD, unit);
    inner_.Append(unit, 2);
    cutLen_ = 0;
  }
  return Good() && inner_.Good();
}

int Utf16Sink::Drain(const char* data, std::size_t n) {
  // UTF-16 in pieces of this many bytes at most, handed to the inner sink.
  constexpr std::size_t kOut = std::size_t(1) << 16;
  char out[kOut];
  std::size_t o = 0;
  auto put = [&](unsigned c) {
    if (kOut - o < 4) inner_.Append(out, o), o = 0;
    if (c >= 0x10000) {
      c -= 0x10000;
      PutUnit(order_, 0xD800 + (c >> 10), out + o);
      PutUnit(order_, 0xDC00 + (c & 0x3FF), out + o + 2);
      o += 4;
    } else {
      PutUnit(order_, c, out + o);
      o += 2;
    }
  };
  // The length of the character a lead byte starts, 0 for a byte that
  // starts none.
  auto lengthOf = [](unsigned char b) -> std::size_t {
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
  };
  // The character of a whole sequence of `len` bytes, or U+FFFD.
  auto decode = [](const unsigned char* q, std::size_t len) -> unsigned {
    unsigned c = len == 2 ? q[0] & 0x1Fu : len == 3 ? q[0] & 0x0Fu : q[0] & 0x07u;
    for (std::size_t k = 1; k < len; ++k) {
      if ((q[k] & 0xC0) != 0x80) return 0xFFFD;
      c = c << 6 | (q[k] & 0x3Fu);
    }
    const bool overlong = (len == 3 && c < 0x800) || (len == 4 && c < 0x10000);
    return overlong || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? 0xFFFD : c;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  std::size_t i = 0;
  if (cutLen_ > 0) {
    // The rest of the character the last piece cut.
    const std::size_t len = lengthOf(cut_[0]);
    while (cutLen_ < len && i < n) cut_[cutLen_++] = p[i++];
    if (cutLen_ < len) return inner_.Error();
    put(decode(cut_, len));
    cutLen_ = 0;
  }
  while (i < n) {
    if (n - i >= 16 && kOut - o >= 32 && AsciiOut(order_, data + i, out + o)) {
      i += 16;
      o += 32;
      continue;
    }
    const std::size_t len = lengthOf(p[i]);
    if (len == 1) {
      put(p[i++]);
    } else if (len == 0) {
      put(0xFFFD);
      ++i;
    } else if (n - i < len) {
      std::memcpy(cut_, p + i, n - i);
      cutLen_ = n - i;
      i = n;
    } else {
      put(decode(p + i, len));
      i += len;
    }
  }
  inner_.Append(out, o);
  return inner_.Error();
}

}  // namespace zerbilo
