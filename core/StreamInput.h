// Reading the batch tool's input: the input itself (a file, a pipe, or a
// decompressed stream), chunks of it read ahead on a thread of their own, and
// the buffer of bytes in which records are found in place, which also settles
// the record separator when the text's first LF comes in. A record that
// crosses a chunk boundary is made contiguous by copying only its own bytes.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "LineEnds.h"
#include "Progress.h"

namespace zerbilo {
class DecodingReader;
}

namespace zerbilo::stream {

// read(2), going on after an interrupt.
ssize_t ReadSome(int fd, char* dst, std::size_t n);

// The input as a byte stream, read once from where the descriptor stands.
// With a `decoder`, the bytes are read through it (decompressed). Without
// one, a regular file is read up to file offset `end` (its size when the run
// started): a file that ends before it became shorter meanwhile, and its
// reading fails with kFileShrank.
class Input {
 public:
  static constexpr std::uint64_t kNoEnd = UINT64_MAX;
  explicit Input(int fd, DecodingReader* decoder = nullptr, std::uint64_t end = kNoEnd)
      : fd_(fd), decoder_(decoder), end_(end) {}

  // Reads up to n bytes: 0 at the end, -1 with errno set on failure.
  ssize_t Read(char* dst, std::size_t n);

 private:
  int fd_;
  DecodingReader* decoder_;
  std::uint64_t end_;
  off_t at_ = -1;  // the file offset, when reading stops at end_
};

// Bytes held outside memory: an unnamed file in a folder (the output's, or
// the temporary folder), gone when closed. Used for a record too long to be
// held in memory while it is read.
class HeldFile {
 public:
  explicit HeldFile(std::string folder) : folder_(std::move(folder)) {}
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Adds bytes at the end; 0 or an errno value.
  int Write(const char* data, std::size_t n);
  // Appends everything held to `out` and empties the file; 0 or an errno.
  int TakeInto(std::string& out);
  // Hands everything held to f(data, size) in pieces; 0 or an errno.
  template <class F>
  int Read(F&& f) const {
    std::string piece(std::min<std::uint64_t>(size_, std::uint64_t(1) << 20), '\0');
    for (std::uint64_t done = 0; done < size_;) {
      const ssize_t r =
          ::pread(fd_, piece.data(), std::size_t(std::min<std::uint64_t>(piece.size(), size_ - done)), off_t(done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return r < 0 ? errno : EIO;
      f(piece.data(), std::size_t(r));
      done += std::uint64_t(r);
    }
    return 0;
  }
  // Reads up to n bytes from `offset` on into dst: how many (0 past the
  // end), or -1 with errno set.
  ssize_t ReadAt(std::uint64_t offset, char* dst, std::size_t n) const;
  // Empties the file; 0 or an errno.
  int Clear();
  std::uint64_t size() const noexcept { return size_; }

 private:
  int Open();
  std::string folder_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Page-aligned memory: the kernel copies into it much faster.
struct PageFree {
  void operator()(char* p) const noexcept { std::free(p); }
};
std::unique_ptr<char[], PageFree> PageAllocate(std::size_t n);

// Chunks of input as they are read. For a regular file a thread reads
// ahead into a few recycled chunks while the records of the current one are
// found; a pipe is read when asked. Every chunk leaves room in front of its
// bytes, so that the unread tail of the previous chunk can be put there and
// a record crossing the boundary stays contiguous without copying the chunk.
class Chunks {
 public:
  static constexpr std::size_t kFront = std::size_t(64) << 10;

  struct Chunk {
    std::unique_ptr<char[], PageFree> mem;
    std::size_t cap = 0;  // bytes after the front room
    std::size_t n = 0;    // bytes read
    int error = 0;
    bool joined = false;  // a buffer of its own for a long record
    char* bytes() const noexcept { return mem.get() + kFront; }
  };

  Chunks(Input& input, std::size_t chunk, bool readAhead) : input_(input), chunk_(chunk) {
    if (readAhead) {
      try {
        thread_ = std::thread([this] { ReadAhead(); });
      } catch (const std::system_error&) {
        // No thread to read ahead: chunks are read when asked.
      }
    }
  }
  ~Chunks() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
      }
      changed_.notify_all();
      thread_.join();
    }
  }

  // The next chunk; n == 0 at the end of the input.
  Chunk Take();
  // An empty chunk of the usual size, for bytes from elsewhere.
  Chunk Empty() { return Fresh(); }
  std::size_t ChunkSize() const noexcept { return chunk_; }
  // Hands a chunk back for reuse.
  void Give(Chunk&& b) {
    if (b.joined || b.cap != chunk_) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (spare_.size() < kChunks) spare_.push_back(std::move(b));
    changed_.notify_all();
  }

 private:
  static constexpr std::size_t kChunks = 4;

  Chunk Fresh();
  void ReadInto(Chunk& b);
  void ReadAhead();

  Input& input_;
  std::size_t chunk_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Chunk> ready_, spare_;
  bool stop_ = false, finished_ = false, outOfMemory_ = false;
};

// The bytes being looked at: [pos, len) is unread. Records are found in
// place; Fill joins the still needed tail to the next chunk.
class RecordBuffer {
 public:
  // `startAt`: how many bytes of the input lie before the first chunk. With
  // `separator`, the buffer holds the text from its start and sets it (CR LF
  // until then) when the text's first LF comes in: before that LF no record
  // ends, whichever the separator turns out to be.
  RecordBuffer(Chunks& chunks, const ProgressFn& progress, std::uint64_t total, std::uint64_t startAt = 0,
               std::string_view* separator = nullptr)
      : separator_(separator),
        chunks_(chunks),
        progress_(progress),
        total_(total),
        consumed_(startAt),
        nextReport_(startAt + (std::uint64_t(1) << 24)) {}
  const char* data() const noexcept { return data_; }
  // Where position p of the buffer lies in the input.
  std::uint64_t Offset(std::size_t p) const noexcept { return consumed_ + p; }
  std::size_t len = 0, pos = 0;
  bool eof = false;

  // Keeps the bytes from `keepFrom` on (it is reset to 0 and every position
  // moves down by it) and adds the next chunk. Returns 0 or an errno.
  int Fill(std::size_t& keepFrom);

  // Where the next quote lies at or after `from` (len when none is
  // buffered). One scan serves every record up to that quote.
  std::size_t NextQuote(std::size_t from, char quote);

  // Lets go of every byte buffered, which `file` holds at its end (the file
  // holds the input from some place on up to the buffer's end): the buffer
  // reads the file's bytes again, then the rest of the input. Positions
  // count from the file's start.
  void Replay(const HeldFile& file);

 private:
  static constexpr std::size_t kNone = SIZE_MAX;
  void Settle(const char* data, std::size_t n) noexcept;

  std::string_view* separator_;
  SeparatorScan scan_;
  Chunks& chunks_;
  const ProgressFn& progress_;
  std::uint64_t total_;
  Chunks::Chunk cur_;
  const char* data_ = nullptr;
  std::uint64_t consumed_, nextReport_;
  std::size_t quoteAt_ = kNone, scanFrom_ = 0, scannedTo_ = 0;
  bool cacheValid_ = false;
  // Replay: the file read again, how much of it is, and whether the input
  // had ended.
  Chunks::Chunk Next();
  const HeldFile* replay_ = nullptr;
  std::uint64_t replayed_ = 0;
  bool inputEnded_ = false;
};

}  // namespace zerbilo::stream
