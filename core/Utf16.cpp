// UTF-16 to UTF-8 and back. Runs of ASCII, which lab data mostly is, go
// eight characters at a time (SSE2 where the machine has it, else a word of
// four); every other character is one step of the rules below.
#include "Utf16.h"

#include <algorithm>
#include <cstring>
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

// Eight ASCII characters of UTF-16 at `in` into eight bytes at `out`; false
// (nothing written) when one of them is not ASCII.
bool AsciiRun(Utf16 order, const char* in, char* out) noexcept {
#if defined(__SSE2__)
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  if (order == Utf16::Be) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  const __m128i high = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF) return false;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
  return true;
#else
  std::uint64_t w[2];
  std::memcpy(w, in, 16);
  // Little-endian words: the high byte of each unit is the odd one in memory.
  const std::uint64_t notAscii = order == Utf16::Le ? 0xFF80FF80FF80FF80ull : 0x80FF80FF80FF80FFull;
  if ((w[0] | w[1]) & notAscii) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(in) + (order == Utf16::Le ? 0 : 1);
  for (int k = 0; k < 8; ++k) out[k] = char(p[2 * k]);
  return true;
#endif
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

Utf16Step DecodeUtf16(Utf16 order, const char* in, std::size_t inLen, char* out, std::size_t outLen) noexcept {
  Utf16Step s;
  std::size_t& i = s.took;
  std::size_t& o = s.gave;
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  while (inLen - i >= 2) {
    if (inLen - i >= 16 && outLen - o >= 8 && AsciiRun(order, in + i, out + o)) {
      i += 16;
      o += 8;
      continue;
    }
    const unsigned u = Unit(order, p + i);
    if (u < 0x80) {
      if (o == outLen) break;
      out[o++] = char(u);
      i += 2;
    } else if (u < 0x800) {
      if (outLen - o < 2) break;
      out[o++] = char(0xC0 | u >> 6);
      out[o++] = char(0x80 | (u & 0x3F));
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
      out[o++] = char(0xF0 | c >> 18);
      out[o++] = char(0x80 | ((c >> 12) & 0x3F));
      out[o++] = char(0x80 | ((c >> 6) & 0x3F));
      out[o++] = char(0x80 | (c & 0x3F));
      i += 4;
    } else if (IsLow(u)) {
      s.broken = true;
      break;
    } else {
      if (outLen - o < 3) break;
      out[o++] = char(0xE0 | u >> 12);
      out[o++] = char(0x80 | ((u >> 6) & 0x3F));
      out[o++] = char(0x80 | (u & 0x3F));
      i += 2;
    }
  }
  return s;
}

Status DecodeUtf16Held(std::shared_ptr<ByteBuffer>& bytes, Utf16 order, std::uint64_t maxBytes, const StopFlag* stop,
                       std::uint64_t* brokenAt) {
  const std::string_view in = bytes->view();
  // Each step decodes this much, so that a stop is heard soon.
  constexpr std::size_t kStep = std::size_t(16) << 20;
  char scratch[1 << 16];
  // First the UTF-8's length (and where the text breaks, if it does), so
  // that it is made in a buffer of its exact size.
  std::uint64_t length = 0;
  for (std::size_t at = 0; at < in.size();) {
    if (StopAsked(stop)) return Status::Stopped;
    const Utf16Step s = DecodeUtf16(order, in.data() + at, std::min(in.size() - at, kStep), scratch, sizeof scratch);
    at += s.took;
    length += s.gave;
    if (s.broken || (s.took == 0 && s.gave == 0)) {
      // A lone surrogate, or a character cut by the end of the text.
      if (brokenAt) *brokenAt = at;
      return Status::BrokenUtf16;
    }
    if (length > maxBytes) return Status::TooLarge;
  }
  try {
    std::shared_ptr<ByteBuffer> out = ByteBuffer::Allocate(std::size_t(length));
    std::size_t at = 0, made = 0;
    while (at < in.size()) {
      if (StopAsked(stop)) return Status::Stopped;
      const Utf16Step s = DecodeUtf16(order, in.data() + at, std::min(in.size() - at, kStep), out->MutableData() + made,
                                      out->size() - made);
      at += s.took;
      made += s.gave;
    }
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
