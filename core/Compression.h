// Compressed files: gzip (zlib) and zstd (libzstd), told by their first
// bytes, never by the file's name. Input is decompressed as a stream for the
// batch tool and whole for the window; output is compressed through a sink.
// A compressed input is read to its very end: corrupt or truncated data is a
// failure (CorruptData, TruncatedData), never a shorter text taken as whole;
// zstd data made for a window above 128 MiB (zstd --long) is refused
// (WindowTooLarge).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "ByteSink.h"
#include "Module1.h"
#include "Status.h"

namespace zerbilo {

enum class Compression : std::uint8_t { None, Gzip, Zstd };

// What the first bytes show: gzip 1F 8B, zstd 28 B5 2F FD or a skippable
// frame 5? 2A 4D 18 (pzstd writes one first); None for other bytes and for
// fewer than it takes to tell.
Compression DetectCompression(std::string_view head) noexcept;

// "gzip", "zstd" or "none", for messages.
const char* CompressionName(Compression c) noexcept;

namespace detail {
class Codec;
class Encoder;
}  // namespace detail

// Reads a file descriptor for the streaming path, decompressing it when its
// first bytes say it is compressed.
class DecodingReader {
 public:
  // Looks at the first bytes of `fd`. A file that can seek is looked at
  // without moving its offset, and when it is not compressed `out` stays
  // empty: it is read as it is (on threads, if it is a regular file). Any
  // other input (a pipe, or a compressed file) is read through `out`.
  // Returns 0 or an errno value.
  static int Open(int fd, std::unique_ptr<DecodingReader>& out);

  ~DecodingReader();
  DecodingReader(const DecodingReader&) = delete;
  DecodingReader& operator=(const DecodingReader&) = delete;

  Compression compression() const noexcept { return compression_; }

  // Reads up to n bytes of the decompressed text: 0 at its end, or -1 with
  // errno set when reading failed (kFileShrank for a regular file that
  // became shorter), EBADMSG when the data turned out to be corrupt or cut
  // short (Fault() tells which).
  ssize_t Read(char* dst, std::size_t n);

  // Ok, CorruptData, TruncatedData or WindowTooLarge.
  Status Fault() const noexcept { return fault_; }

 private:
  DecodingReader(int fd, Compression c, std::string_view head);
  ssize_t Fail(Status fault);

  int fd_;
  Compression compression_;
  std::unique_ptr<detail::Codec> codec_;
  std::unique_ptr<char[]> in_;
  std::size_t inCap_ = 0, inPos_ = 0, inLen_ = 0;
  // Bytes of a regular file still to read: it is read to the size it had
  // when it was opened, and one that ends before is an error (kFileShrank).
  static constexpr std::uint64_t kNoEnd = UINT64_MAX;
  std::uint64_t left_ = kNoEnd;
  bool eof_ = false;
  Status fault_ = Status::Ok;
};

// For a text read whole: when `bytes` hold compressed data, replaces them by
// the decompressed text (at most `maxBytes` of it, else TooLarge as soon as
// it would pass them); other bytes stay as they are. On failure
// (CorruptData, TruncatedData, WindowTooLarge, TooLarge, OutOfMemory,
// Stopped once `stop` is set) `bytes` stay as they were.
[[nodiscard]] Status DecompressHeld(std::shared_ptr<ByteBuffer>& bytes, std::uint64_t maxBytes = UINT64_MAX,
                                    const StopFlag* stop = nullptr);

// Compresses what it is given into `inner`. Finish() ends the compressed
// stream; without it the output is incomplete.
class CompressingSink final : public ByteSink {
 public:
  CompressingSink(ByteSink& inner, Compression c);  // c is Gzip or Zstd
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
