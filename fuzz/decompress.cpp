// Fuzz target: the decompressors (gzip, zstd, xz, bzip2) on damaged and
// made-up data. Byte 0 chooses the input: the bytes as they are, or the rest
// compressed (gzip and zstd by their reference library, zlib and libzstd; xz
// and bzip2 by the compressing sink) and then damaged at a place and in a
// way the next bytes choose (a byte changed, the end cut off, bytes added).
// The whole-text decompression (the window's) and the streaming one (the
// batch tool's, read in pieces) must both give exactly what the reference
// library's one-shot decompression gives, or both refuse it; for xz and
// bzip2 they must agree with each other, and give the text of whole data.
// gzip is decoded with ISA-L's inflate and with zlib's: both must give the
// same text, or both refuse.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>
// The frame header's reader is among libzstd's advanced functions.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Compression.h"
#include "FuzzSupport.h"
#include "Utf16.h"

namespace {

using namespace zerbilo;

// A text longer than this is not compared: both ends agree only that it is
// too large.
constexpr std::size_t kMaxText = std::size_t(4) << 20;

// BigOrRefused: libzstd would not start on a frame that says it is larger
// than the room; whether its data is whole is not known.
enum class Verdict { Text, Refused, TooLarge, BigOrRefused, Unsure };
struct Result {
  Verdict verdict = Verdict::Refused;
  std::string text;
};

bool AllZero(std::string_view bytes) { return bytes.find_first_not_of('\0') == std::string_view::npos; }

// zlib's inflate over every gzip member in turn; bytes after a member that
// start no member make the file damaged. Zero bytes there are left open
// (some tools write them as padding).
Result ReferenceGzip(std::string_view in) {
  Result r;
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {Verdict::Unsure, {}};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  char buf[1 << 15];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    const int rc = inflate(&z, Z_NO_FLUSH);
    r.text.append(buf, sizeof buf - z.avail_out);
    if (r.text.size() > kMaxText) {
      r.verdict = Verdict::TooLarge;
      break;
    }
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0) {
        r.verdict = Verdict::Text;
        break;
      }
      if (AllZero({reinterpret_cast<const char*>(z.next_in), z.avail_in})) {
        r.verdict = Verdict::Unsure;
        break;
      }
      inflateReset(&z);
      continue;
    }
    if (rc != Z_OK || (z.avail_in == 0 && z.avail_out != 0)) {
      r.verdict = Verdict::Refused;  // damaged, or cut short
      break;
    }
  }
  inflateEnd(&z);
  return r;
}

// Whether libzstd's streaming decoder reads `in` to its end without error.
bool StreamingZstdAccepts(std::string_view in) {
  ZSTD_DStream* d = ZSTD_createDStream();
  if (!d) return false;
  ZSTD_inBuffer src{in.data(), in.size(), 0};
  std::string buf(std::size_t(1) << 16, '\0');
  std::size_t rc = 0;
  for (bool full = false; src.pos < src.size || full;) {
    ZSTD_outBuffer dst{buf.data(), buf.size(), 0};
    rc = ZSTD_decompressStream(d, &dst, &src);
    if (ZSTD_isError(rc)) break;
    full = dst.pos == dst.size;  // more may be waiting
  }
  ZSTD_freeDStream(d);
  return !ZSTD_isError(rc) && rc == 0;
}

// libzstd's one-shot decompression of every frame.
Result ReferenceZstd(std::string_view in) {
  Result r;
  // Frames whose window passes the decoder's limit are refused by the
  // streaming decoder on purpose; one-shot has no such limit.
  ZSTD_frameHeader h{};
  if (ZSTD_getFrameHeader(&h, in.data(), in.size()) == 0 && h.windowSize > (std::uint64_t(1) << 27))
    return {Verdict::Unsure, {}};
  r.text.resize(kMaxText + 1);
  const std::size_t n = ZSTD_decompress(r.text.data(), r.text.size(), in.data(), in.size());
  if (ZSTD_isError(n)) {
    r.text.clear();
    r.verdict = ZSTD_getErrorCode(n) == ZSTD_error_dstSize_tooSmall ? Verdict::BigOrRefused : Verdict::Refused;
    return r;
  }
  r.text.resize(n);
  r.verdict = n > kMaxText ? Verdict::TooLarge : Verdict::Text;
  if (r.verdict == Verdict::Text && !StreamingZstdAccepts(in)) {
    // The one-shot decoder lets through a few damaged frames (blocks larger
    // than the frame allows) that libzstd's streaming decoder, as the zstd
    // tool uses it, refuses: whichever the system says is taken.
    return {Verdict::Unsure, {}};
  }
  return r;
}

bool AFault(Status s) {
  return s == Status::CorruptData || s == Status::TruncatedData || s == Status::WindowTooLarge ||
         s == Status::DictionaryTooLarge || s == Status::BrokenUtf16;
}

Result Held(std::string_view in) {
  std::shared_ptr<ByteBuffer> bytes = ByteBuffer::Copy(in);
  const Status s = DecompressHeld(bytes, kMaxText);
  if (s == Status::TooLarge) return {Verdict::TooLarge, {}};
  if (!ok(s)) {
    FUZZ_CHECK(AFault(s));
    FUZZ_CHECK(bytes->view() == in);  // left as it was
    return {Verdict::Refused, {Describe(s)}};
  }
  return {Verdict::Text, std::string(bytes->view())};
}

Result Streamed(std::string_view in, std::size_t piece) {
  const int fd = ::memfd_create("decompress", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(::write(fd, in.data(), in.size()) == ssize_t(in.size()));
  FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
  std::unique_ptr<DecodingReader> reader;
  FUZZ_CHECK(DecodingReader::Open(fd, reader) == 0);
  FUZZ_CHECK(reader != nullptr);  // compressed data is read through a decoder
  Result r{Verdict::Text, {}};
  std::string buf(piece, '\0');
  for (;;) {
    const ssize_t n = reader->Read(buf.data(), buf.size());
    if (n < 0) {
      const Status fault = reader->Fault();
      FUZZ_CHECK(AFault(fault));
      r = {Verdict::Refused, {Describe(fault)}};
      break;
    }
    if (n == 0) break;
    r.text.append(buf.data(), std::size_t(n));
    if (r.text.size() > kMaxText) {
      r = {Verdict::TooLarge, {}};
      break;
    }
  }
  ::close(fd);
  return r;
}

std::string Compressed(Compression c, std::string_view text, int level) {
  if (c == Compression::Xz || c == Compression::Bzip2) {
    std::string out;
    StringSink sink(out);
    CompressingSink packed(sink, c);
    packed.Append(text);
    FUZZ_CHECK(packed.Finish());
    sink.Flush();
    return out;
  }
  if (c == Compression::Zstd) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    const std::size_t n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), level);
    FUZZ_CHECK(!ZSTD_isError(n));
    out.resize(n);
    return out;
  }
  z_stream z{};
  FUZZ_CHECK(deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  std::string out(deflateBound(&z, uLong(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t how = data[0];
  const std::uint16_t at = std::uint16_t(data[1] | data[2] << 8);
  const std::uint8_t with = data[3];
  const std::string_view rest(reinterpret_cast<const char*>(data + 4), size - 4);
  std::string input;
  switch (how % 4) {
    case 0: input = rest; break;  // as it is
    default: {
      Compression c = (how & 4) ? Compression::Zstd : Compression::Gzip;
      if (how & 64) c = (how & 4) ? Compression::Xz : Compression::Bzip2;
      // Two members or frames, when asked.
      input = Compressed(c, rest, 1 + (how >> 5));
      if (how & 8) input += Compressed(c, rest.substr(rest.size() / 2), 1);
      if (input.empty()) break;
      const std::size_t place = at % input.size();
      if (how % 4 == 1) input[place] = char(input[place] ^ (with | 1));              // a byte changed
      if (how % 4 == 2) input.resize(place);                                         // cut short
      if (how % 4 == 3) input.insert(place, std::string(1 + with % 8, char(with)));  // bytes added
      if (how & 16) input.clear(), input = Compressed(c, rest, 1);                   // left whole
      break;
    }
  }
  const Compression c = DetectCompression(input);
  if (c == Compression::None) return 0;
  const Result held = Held(input);
  const Result streamed = Streamed(input, 1 + with % 64 * 97);
  if (held.verdict == Verdict::Text && Utf16Mark(held.text) != Utf16::None) {
    // The batch tool's reader also turns a UTF-16 text into UTF-8, as the
    // window does after the decompression: that text, or the same refusal.
    std::shared_ptr<ByteBuffer> text = ByteBuffer::Copy(held.text);
    const Status s = DecodeUtf16Held(text, Utf16Mark(held.text), kMaxText);
    FUZZ_CHECK(ok(s) == (streamed.verdict == Verdict::Text));
    if (ok(s)) FUZZ_CHECK(text->view() == streamed.text);
    return 0;
  }
  if (c == Compression::Gzip && HaveIsal()) {
    // zlib's inflate in the same two paths: the same text, the same failure.
    UseInflater(Inflater::Zlib);
    const Result heldZlib = Held(input), streamedZlib = Streamed(input, 1 + with % 64 * 97);
    UseInflater(Inflater::Isal);
    // What a refused input gave before the refusal is no text: the two
    // decoders stop at different bytes of a damaged member.
    FUZZ_CHECK(held.verdict == heldZlib.verdict && (held.verdict != Verdict::Text || held.text == heldZlib.text));
    FUZZ_CHECK(streamed.verdict == streamedZlib.verdict &&
               (streamed.verdict != Verdict::Text || streamed.text == streamedZlib.text));
  }
  if (c == Compression::Xz || c == Compression::Bzip2) {
    FUZZ_CHECK(held.verdict == streamed.verdict);
    if (held.verdict == Verdict::Text) FUZZ_CHECK(held.text == streamed.text);
    return 0;
  }
  const Result want = c == Compression::Gzip ? ReferenceGzip(input) : ReferenceZstd(input);
  if (want.verdict == Verdict::Unsure) return 0;
  if (want.verdict == Verdict::BigOrRefused) {
    FUZZ_CHECK(held.verdict == Verdict::TooLarge || held.verdict == Verdict::Refused);
    FUZZ_CHECK(streamed.verdict == Verdict::TooLarge || streamed.verdict == Verdict::Refused);
    return 0;
  }
  if (held.verdict != want.verdict || streamed.verdict != want.verdict) {
    // What each said, for the finding's log (0 text, 1 refused, 2 too large, 3 big or refused).
    std::fprintf(stderr, "%s: reference %d, whole %d, streamed %d\n", CompressionName(c), int(want.verdict),
                 int(held.verdict), int(streamed.verdict));
  }
  FUZZ_CHECK(held.verdict == want.verdict);
  FUZZ_CHECK(streamed.verdict == want.verdict);
  if (want.verdict == Verdict::Text) {
    FUZZ_CHECK(held.text == want.text);
    FUZZ_CHECK(streamed.text == want.text);
  }
  return 0;
}
