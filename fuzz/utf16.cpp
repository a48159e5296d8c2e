// Fuzz target: UTF-16 text. Byte 0: the byte order (bit 0), what the rest
// is (bit 1) and the read size (bits 2-7: 1 to 64 bytes, so that characters
// and surrogate pairs fall across reads).
// - The rest as UTF-16 after its mark (any bytes): the window's whole-text
//   decoding and the batch tool's streaming one (a file and a pipe) give the
//   text of a plain reference decoder here, or all refuse it at the same
//   byte; a text they read is valid UTF-8 and encodes back to the very bytes.
// - Byte 1 a thinning and the rest a UTF-8 text (valid ones only): the batch
//   tool thinning the text in UTF-16 writes, in UTF-16, exactly what the
//   window's path writes for the text with a UTF-8 mark.
#include "Utf16.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "Compression.h"
#include "FuzzSupport.h"
#include "LineEnds.h"
#include "StreamThin.h"
#include "TextFacts.h"

namespace {

using namespace zerbilo;
using namespace zerbilo::fuzz;

// The reference: unit by unit, each character's UTF-8 by its rule; nullopt
// and the byte where it breaks for broken text.
std::optional<std::string> Reference(std::string_view s, bool le, std::uint64_t& brokenAt) {
  auto unit = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
    return le ? unsigned(a) | unsigned(b) << 8 : unsigned(a) << 8 | unsigned(b);
  };
  std::string out;
  std::size_t i = 0;
  for (; i + 2 <= s.size(); i += 2) {
    unsigned c = unit(i);
    if (c >= 0xDC00 && c <= 0xDFFF) break;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 4 > s.size()) break;
      const unsigned low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) break;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      out += {char(0xE0 | c >> 12), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    } else {
      out += {char(0xF0 | c >> 18), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
              char(0x80 | (c & 0x3F))};
    }
  }
  if (i == s.size()) return out;
  brokenAt = i;
  return std::nullopt;
}

std::string Encoded(std::string_view utf8, Utf16 order, std::size_t piece) {
  std::string out;
  {
    StringSink inner(out);
    Utf16Sink sink(inner, order);
    for (std::size_t at = 0; at < utf8.size(); at += piece) sink.Append(utf8.substr(at, piece));
    FUZZ_CHECK(sink.Finish());
  }
  return out;
}

// A memory file, or the reading end of a pipe fed by a thread.
struct Source {
  int fd = -1;
  std::thread feeder;
  Source(std::string_view bytes, bool pipe) {
    if (!pipe) {
      fd = ::memfd_create("zerbilo-fuzz", MFD_CLOEXEC);
      FUZZ_CHECK(fd >= 0);
      WriteAll(fd, bytes);
      FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
      return;
    }
    int fds[2];
    FUZZ_CHECK(::pipe2(fds, O_CLOEXEC) == 0);
    fd = fds[0];
    feeder = std::thread([bytes, w = fds[1]] {
      std::string_view rest = bytes;
      while (!rest.empty()) {
        const ssize_t n = ::write(w, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the reader gave up
        rest.remove_prefix(std::size_t(n));
      }
      ::close(w);
    });
  }
  ~Source() {
    ::close(fd);
    if (feeder.joinable()) feeder.join();
  }
};

void Decoding(std::string_view body, Utf16 order, std::size_t chunk) {
  const std::string file = (order == Utf16::Le ? "\xFF\xFE" : "\xFE\xFF") + std::string(body);
  std::uint64_t refAt = 0;
  const std::optional<std::string> ref = Reference(file, order == Utf16::Le, refAt);

  auto held = ByteBuffer::Copy(file);
  std::uint64_t heldAt = 0;
  const Status s = DecodeUtf16Held(held, order, UINT64_MAX, nullptr, &heldAt);
  if (ref) {
    FUZZ_CHECK(ok(s) && held->view() == *ref);
    FUZZ_CHECK(IsValidUtf8(*ref) && StartsWithBom(*ref));
    FUZZ_CHECK(Encoded(*ref, order, chunk) == file);
  } else {
    FUZZ_CHECK(s == Status::BrokenUtf16 && heldAt == refAt && held->view() == file);
  }

  for (const bool pipe : {false, true}) {
    Source source(file, pipe);
    std::unique_ptr<DecodingReader> decoder;
    FUZZ_CHECK(DecodingReader::Open(source.fd, decoder) == 0 && decoder && decoder->utf16() == order);
    std::string text(chunk, '\0'), read;
    ssize_t r;
    while ((r = decoder->Read(text.data(), chunk)) > 0) read.append(text.data(), std::size_t(r));
    if (ref) {
      FUZZ_CHECK(r == 0 && read == *ref);
    } else {
      FUZZ_CHECK(r < 0 && errno == EBADMSG && decoder->Fault() == Status::BrokenUtf16 && decoder->BrokenAt() == refAt);
      // What came before the break is the text up to it.
      std::uint64_t none = 0;
      const std::optional<std::string> before =
          Reference(std::string_view(file).substr(0, refAt), order == Utf16::Le, none);
      FUZZ_CHECK(before && before->starts_with(read));
    }
  }
}

void Thinned(std::string_view text, Utf16 order, std::size_t chunk, std::uint8_t how) {
  if (!IsValidUtf8(text)) return;
  const std::string twin = std::string(kUtf8Bom) + std::string(text);
  const Thinning choice = ChooseThinning(how);
  DocumentState doc;
  const std::string window = WindowPath(twin, choice, doc);

  Source source(Encoded(twin, order, twin.size() + 1), false);
  std::unique_ptr<DecodingReader> decoder;
  FUZZ_CHECK(DecodingReader::Open(source.fd, decoder) == 0 && decoder && decoder->utf16() == order);
  StreamOptions options;
  options.thinning = choice;
  options.chunkBytes = chunk;
  options.threads = chunk % 2 ? 1 : 3;
  options.decoder = decoder.get();
  std::string batch;
  {
    StringSink inner(batch);
    Utf16Sink sink(inner, order);
    FUZZ_CHECK(StreamThin(source.fd, sink, options).ok());
    FUZZ_CHECK(sink.Finish());
  }
  FUZZ_CHECK(batch == Encoded(window, order, window.size() + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Utf16 order = (data[0] & 1) ? Utf16::Be : Utf16::Le;
  const std::size_t chunk = 1 + (data[0] >> 2);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 2) {
    if (!rest.empty()) Thinned(rest.substr(1), order, chunk, std::uint8_t(rest[0]));
  } else {
    Decoding(rest, order, chunk);
  }
  return 0;
}
