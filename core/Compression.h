// Compressed files: gzip (ISA-L or zlib), zstd (libzstd), xz (liblzma) and
// bzip2 (libbz2), told by their first bytes, never by the file's name. Input is decompressed as a stream for the
// batch tool and whole for the window; output is compressed through a sink.
// A compressed input is read to its very end: corrupt or truncated data is a
// failure (CorruptData, TruncatedData), never a shorter text taken as whole;
// zstd data made for a window above 128 MiB (zstd --long) is refused
// (WindowTooLarge), as is xz data whose decoder would need more than 128 MiB
// (DictionaryTooLarge).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ByteSink.h"
#include "Module1.h"
#include "NotText.h"
#include "Status.h"
#include "Utf16.h"

namespace zerbilo {

enum class Compression : std::uint8_t { None, Gzip, Zstd, Xz, Bzip2 };

// What the first bytes show: gzip 1F 8B, zstd 28 B5 2F FD or a skippable
// frame 5? 2A 4D 18 (pzstd writes one first), xz FD 37 7A 58 5A 00, bzip2
// "BZh" and a block size digit followed by a block's or the end's magic
// (ten bytes); None for other bytes and for fewer than it takes to tell.
Compression DetectCompression(std::string_view head) noexcept;

// "gzip", "zstd", "xz", "bzip2" or "none", for messages.
const char* CompressionName(Compression c) noexcept;

// The gzip decoders: ISA-L's inflate, about three times as fast, where the
// build found the library, and zlib's, which decodes gzip otherwise and is
// the reference ISA-L's is held to (the same text, the same failures).
enum class Inflater : std::uint8_t { Isal, Zlib };
bool HaveIsal() noexcept;
// The one gzip data is decoded with from now on, in the whole process (ISA-L
// where the build has it); without ISA-L, zlib's whatever is asked.
void UseInflater(Inflater inflater) noexcept;
Inflater CurrentInflater() noexcept;

namespace detail {
class Codec;
class Encoder;
}  // namespace detail

// Reads a file descriptor for the streaming path, decompressing it when its
// first bytes say it is compressed, and decoding its text into UTF-8 when
// that starts with a UTF-16 mark (Utf16.h).
class DecodingReader {
 public:
  // Looks at the first bytes of `fd`. A file that can seek is looked at
  // without moving its offset, and when it is neither compressed nor UTF-16
  // `out` stays empty: it is read as it is (on threads, if it is a regular
  // file). Any other input (a pipe, a compressed file, UTF-16 text) is read
  // through `out`.
  // With `looks`, the first bytes of the text (decompressed first) are
  // looked at too, and `looks` says whether they are plainly not text
  // (NotText.h). Returns 0 or an errno value.
  static int Open(int fd, std::unique_ptr<DecodingReader>& out, NotText* looks = nullptr);

  ~DecodingReader();
  DecodingReader(const DecodingReader&) = delete;
  DecodingReader& operator=(const DecodingReader&) = delete;

  Compression compression() const noexcept { return compression_; }
  // The byte order of a UTF-16 text (None: the text's bytes are its own).
  Utf16 utf16() const noexcept { return utf16_; }
  // Whether the bytes read differ from the input's own: decompressed or
  // decoded from UTF-16.
  bool Changes() const noexcept { return compression_ != Compression::None || utf16_ != Utf16::None; }

  // Reads up to n bytes of the decompressed text (as UTF-8, for UTF-16
  // text): 0 at its end, or -1 with errno set when reading failed
  // (kFileShrank for a regular file that became shorter), EBADMSG when the
  // data turned out to be corrupt or cut short, or the UTF-16 broken
  // (Fault() tells which).
  ssize_t Read(char* dst, std::size_t n);

  // Ok, CorruptData, TruncatedData, WindowTooLarge, DictionaryTooLarge or
  // BrokenUtf16 (BrokenAt: the byte of the UTF-16 text where it breaks).
  Status Fault() const noexcept { return fault_; }
  std::uint64_t BrokenAt() const noexcept { return decoded_; }

 private:
  DecodingReader(int fd, Compression c, std::string_view head);
  ssize_t Fail(Status fault);
  // The text's own bytes (decompressed), before any decoding from UTF-16.
  ssize_t ReadText(char* dst, std::size_t n);
  ssize_t Decode(char* dst, std::size_t n);
  // Reads the UTF-16 text from now on as UTF-8.
  void StartUtf16(Utf16 order);
  // Decompresses the text's first bytes into text_ and looks at them.
  int LookAtText(NotText& looks);

  int fd_;
  Compression compression_;
  std::unique_ptr<detail::Codec> codec_;
  std::unique_ptr<char[]> in_;
  std::size_t inCap_ = 0, inPos_ = 0, inLen_ = 0;
  std::string text_;  // decompressed text looked at, handed out first
  std::size_t textPos_ = 0;
  // Bytes of a regular file still to read: it is read to the size it had
  // when it was opened, and one that ends before is an error (kFileShrank).
  static constexpr std::uint64_t kNoEnd = UINT64_MAX;
  std::uint64_t left_ = kNoEnd;
  bool eof_ = false;
  Status fault_ = Status::Ok;
  // UTF-16 text: its bytes read, [unitsPos_, unitsLen_) not yet decoded;
  // decoded_ of them decoded before; UTF-8 made for a read too short for it.
  Utf16 utf16_ = Utf16::None;
  std::unique_ptr<char[]> units_;
  std::size_t unitsPos_ = 0, unitsLen_ = 0;
  bool unitsEnd_ = false;
  std::uint64_t decoded_ = 0;
  char spill_[4] = {};
  std::size_t spillPos_ = 0, spillLen_ = 0;
};

// For a text read whole: when `bytes` hold compressed data, replaces them by
// the decompressed text (at most `maxBytes` of it, else TooLarge as soon as
// it would pass them); other bytes stay as they are. On failure
// (CorruptData, TruncatedData, WindowTooLarge, DictionaryTooLarge, TooLarge,
// OutOfMemory, Stopped once `stop` is set) `bytes` stay as they were.
[[nodiscard]] Status DecompressHeld(std::shared_ptr<ByteBuffer>& bytes, std::uint64_t maxBytes = UINT64_MAX,
                                    const StopFlag* stop = nullptr);

// Compresses what it is given into `inner`. Finish() ends the compressed
// stream; without it the output is incomplete.
class CompressingSink final : public ByteSink {
 public:
  CompressingSink(ByteSink& inner, Compression c);  // c is not None
  ~CompressingSink() override;

  // Compresses what is buffered and writes the stream's end into `inner`.
  // False when the inner sink failed.
  bool Finish();

 protected:
  int Drain(const char* data, std::size_t n) override;

 private:
  ByteSink& inner_;
  std::unique_ptr<detail::Encoder> encoder_;
};

}  // namespace zerbilo
