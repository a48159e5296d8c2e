// UTF-16 text: told by its byte-order mark, decoded into UTF-8 before any
// path reads it (the mark becomes the UTF-8 mark, which the paths already
// carry to their output), and the saved UTF-8 encoded back in the same byte
// order. A text that looks like UTF-16 but has no mark is refused (NotText).
// Broken UTF-16 (a lone surrogate, an odd byte at the end) is refused with
// BrokenUtf16, never decoded into something else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "ByteSink.h"
#include "Status.h"

namespace zerbilo {

class ByteBuffer;

// Whether a text was UTF-16, and in which byte order.
enum class Utf16 : std::uint8_t { None, Le, Be };

// The byte order its mark gives a text that starts with FF FE (LE) or FE FF
// (BE); None for any other start.
Utf16 Utf16Mark(std::string_view head) noexcept;

// "UTF-16 LE", "UTF-16 BE" ("" for None), for messages.
const char* Utf16Name(Utf16 order) noexcept;

// How many of a text's first bytes tell whether it looks like UTF-16.
constexpr std::size_t kUtf16LookBytes = std::size_t(64) << 10;

// Whether the first kUtf16LookBytes of a text without a mark look like
// UTF-16: NUL bytes on one side of the byte pairs (the high bytes of ASCII
// characters) in a quarter of the pairs or more, and hardly any on the other.
// No UTF-8 or Shift_JIS text holds a NUL byte at all.
bool LooksLikeUtf16(std::string_view head) noexcept;

// One step of decoding: how many bytes of UTF-16 were taken and of UTF-8
// given, and whether it stopped at a lone surrogate (at in + took).
struct Utf16Step {
  std::size_t took = 0, gave = 0;
  bool broken = false;
};

// Decodes whole characters of in[0, inLen) into out[0, outLen) until the
// input ends, the room does, or a lone surrogate comes. A character cut at
// the end of `in` (one byte, or a high surrogate without its low half) is
// left for the next step with more input.
Utf16Step DecodeUtf16(Utf16 order, const char* in, std::size_t inLen, char* out, std::size_t outLen) noexcept;

// For a text read whole that starts with a UTF-16 mark: replaces `bytes` by
// its UTF-8 (the mark becoming the UTF-8 one), in their own buffer when the
// UTF-8 never runs ahead of the UTF-16 it is made from (then the memory of
// the rest goes), else in a new one. Fails, leaving `bytes` as they were,
// with BrokenUtf16 (`brokenAt`: the byte where the text breaks), TooLarge
// when the UTF-8, or the UTF-8 and the UTF-16 held at once, pass `maxBytes`,
// OutOfMemory, or Stopped.
[[nodiscard]] Status DecodeUtf16Held(std::shared_ptr<ByteBuffer>& bytes, Utf16 order,
                                     std::uint64_t maxBytes = UINT64_MAX, const StopFlag* stop = nullptr,
                                     std::uint64_t* brokenAt = nullptr);

// Encodes the UTF-8 it is given as UTF-16 in `order` into `inner`. A UTF-8
// character may be cut between two appends. Bytes that are not UTF-8 (none
// are: the text was decoded from UTF-16) become U+FFFD.
class Utf16Sink final : public ByteSink {
 public:
  Utf16Sink(ByteSink& inner, Utf16 order);  // order is not None

  // Hands everything buffered to `inner`; false when it failed.
  bool Finish();

 protected:
  int Drain(const char* data, std::size_t n) override;

 private:
  ByteSink& inner_;
  Utf16 order_;
  unsigned char cut_[4] = {};  // a UTF-8 character cut by the last drain
  std::size_t cutLen_ = 0;
};

}  // namespace zerbilo
