// Reading the batch tool's input: the input itself (a file, or a pipe whose
// first bytes are kept while the record separator is chosen), blocks of it
// read ahead on a thread of their own, and the buffer of bytes in which
// records are found in place. A record that crosses a block boundary is made
// contiguous by copying only its own bytes.
#pragma once

#include <sys/types.h>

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

#include "Progress.h"

namespace zerbilo {
class DecodingReader;
}

namespace zerbilo::stream {

// read(2), going on after an interrupt.
ssize_t ReadSome(int fd, char* dst, std::size_t n);

// The input as a byte stream that can be read once more from its start after
// the record separator has been chosen. With a `decoder`, the bytes are
// read through it (decompressed) and kept like a pipe's. Without one, a
// regular file is read up to file offset `end` (its size when the run
// started): a file that ends before it became shorter meanwhile, and its
// reading fails with kFileShrank.
class Input {
 public:
  static constexpr std::uint64_t kNoEnd = UINT64_MAX;
  Input(int fd, std::size_t chunk, DecodingReader* decoder = nullptr, std::uint64_t end = kNoEnd)
      : fd_(fd), chunk_(chunk), decoder_(decoder), end_(end) {}
  ~Input() {
    if (spool_) std::fclose(spool_);
  }

  // Reads ahead until the record separator is certain (or the input ends),
  // then rewinds. Returns 0 or an errno value.
  int ChooseSeparator(std::string_view& sep);

  // Reads up to n bytes: the kept prefix, the spool, then the descriptor.
  ssize_t Read(char* dst, std::size_t n);

 private:
  int Keep(const char* data, std::size_t n);
  ssize_t Pull(char* dst, std::size_t n);

  int fd_;
  std::size_t chunk_;
  DecodingReader* decoder_;
  std::uint64_t end_;
  off_t at_ = -1;  // the file offset, when reading stops at end_
  off_t start_ = -1;
  bool seekable_ = false;
  std::string prefix_;
  std::size_t prefixPos_ = 0;
  std::FILE* spool_ = nullptr;
};

// Page-aligned memory: the kernel copies into it much faster.
struct PageFree {
  void operator()(char* p) const noexcept { std::free(p); }
};
std::unique_ptr<char[], PageFree> PageAllocate(std::size_t n);

// Blocks of input as they are read. For a regular file a thread reads
// ahead into a few recycled blocks while the records of the current one are
// found; a pipe is read when asked. Every block leaves room in front of its
// bytes, so that the unread tail of the previous block can be put there and
// a record crossing the boundary stays contiguous without copying the block.
class Blocks {
 public:
  static constexpr std::size_t kFront = std::size_t(64) << 10;

  struct Block {
    std::unique_ptr<char[], PageFree> mem;
    std::size_t cap = 0;  // bytes after the front room
    std::size_t n = 0;    // bytes read
    int error = 0;
    bool joined = false;  // a buffer of its own for a long record
    char* bytes() const noexcept { return mem.get() + kFront; }
  };

  Blocks(Input& input, std::size_t chunk, bool readAhead) : input_(input), chunk_(chunk) {
    if (readAhead) {
      try {
        thread_ = std::thread([this] { ReadAhead(); });
      } catch (const std::system_error&) {
        // No thread to read ahead: blocks are read when asked.
      }
    }
  }
  ~Blocks() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
      }
      changed_.notify_all();
      thread_.join();
    }
  }

  // The next block; n == 0 at the end of the input.
  Block Take();
  std::size_t ChunkSize() const noexcept { return chunk_; }
  // Hands a block back for reuse.
  void Give(Block&& b) {
    if (b.joined || b.cap != chunk_) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (spare_.size() < kBlocks) spare_.push_back(std::move(b));
    changed_.notify_all();
  }

 private:
  static constexpr std::size_t kBlocks = 4;

  Block Fresh();
  void ReadInto(Block& b);
  void ReadAhead();

  Input& input_;
  std::size_t chunk_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Block> ready_, spare_;
  bool stop_ = false, finished_ = false, outOfMemory_ = false;
};

// The bytes being looked at: [pos, len) is unread. Records are found in
// place; Fill joins the still needed tail to the next block.
class RecordBuffer {
 public:
  // `startAt`: how many bytes of the input lie before the first block.
  RecordBuffer(Blocks& blocks, const ProgressFn& progress, std::uint64_t total, std::uint64_t startAt = 0)
      : blocks_(blocks),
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
  // moves down by it) and adds the next block. Returns 0 or an errno.
  int Fill(std::size_t& keepFrom);

  // Where the next quote lies at or after `from` (len when none is
  // buffered). One scan serves every record up to that quote.
  std::size_t NextQuote(std::size_t from, char quote);

 private:
  static constexpr std::size_t kNone = SIZE_MAX;
  Blocks& blocks_;
  const ProgressFn& progress_;
  std::uint64_t total_;
  Blocks::Block cur_;
  const char* data_ = nullptr;
  std::uint64_t consumed_, nextReport_;
  std::size_t quoteAt_ = kNone, scanFrom_ = 0, scannedTo_ = 0;
  bool cacheValid_ = false;
};

}  // namespace zerbilo::stream
