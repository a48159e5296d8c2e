/*
 * Carries input bytes from a descriptor, a decoder or a held file into one contiguous buffer where
 * records are found in place. Chunks::Take hands out what Input::Read delivers in input order,
 * reading itself or waiting for the ReadAhead thread, and RecordBuffer::Fill joins the tail still
 * needed to the next chunk. The queues and flags in Chunks are shared by both threads under mu_,
 * and changed_ wakes whichever side waits. RecordBuffer::Replay puts a HeldFile's bytes before the
 * rest of the input. Read failures travel as errno values inside the chunks.
 */
#include "StreamInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Compression.h"
#include "FileIO.h"
#include "LineEnds.h"

namespace zerbilo::stream {

ssize_t ReadSome(int fd, char* dst, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, dst, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

std::unique_ptr<char[], PageFree> PageAllocate(std::size_t n) {
  void* p = nullptr;
  if (::posix_memalign(&p, 4096, n) != 0) throw std::bad_alloc();
  return std::unique_ptr<char[], PageFree>(static_cast<char*>(p));
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) ::close(fd_);
}

int HeldFile::Open() {
  std::string folder = folder_;
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    folder = tmp && *tmp ? tmp : "/tmp";
  }
#ifdef O_TMPFILE
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return 0;
#endif
  // Without unnamed files: a named one, unlinked at once.
  std::string name = folder + "/.zerbilo-held-XXXXXX";
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) return errno;
  ::unlink(name.c_str());
  return 0;
}

int HeldFile::Write(const char* data, std::size_t n) {
  if (fd_ < 0) {
    if (const int e = Open(); e != 0) return e;
  }
  while (n > 0) {
    // Writes at size_, not at the descriptor's own position, and size_ grows only by what was
    // written, so a short write goes on where it stopped.
    const ssize_t w = ::pwrite(fd_, data, n, off_t(size_));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += w;
    n -= std::size_t(w);
    size_ += std::uint64_t(w);
  }
  return 0;
}

int HeldFile::TakeInto(std::string& out) {
  const std::size_t at = out.size();
  out.resize(at + std::size_t(size_));
  for (std::uint64_t done = 0; done < size_;) {
    const ssize_t r = ::pread(fd_, out.data() + at + done, std::size_t(size_ - done), off_t(done));
    if (r < 0 && errno == EINTR) continue;
    // A read of 0 before size_ bytes means the file is shorter than what was written; errno is not
    // set then, so EIO stands for it.
    if (r <= 0) return r < 0 ? errno : EIO;
    done += std::uint64_t(r);
  }
  return Clear();
}

ssize_t HeldFile::ReadAt(std::uint64_t offset, char* dst, std::size_t n) const {
  if (offset >= size_) return 0;
  n = std::size_t(std::min<std::uint64_t>(n, size_ - offset));
  for (;;) {
    const ssize_t r = ::pread(fd_, dst, n, off_t(offset));
    if (r >= 0 || errno != EINTR) return r;
  }
}

int HeldFile::Clear() {
  // This also covers a file that was never opened, where fd_ is still -1 and ftruncate would fail.
  if (size_ == 0) return 0;
  size_ = 0;
  return ::ftruncate(fd_, 0) != 0 ? errno : 0;
}

ssize_t Input::Read(char* dst, std::size_t n) {
  if (decoder_) return decoder_->Read(dst, n);
  if (end_ == kNoEnd) return ReadSome(fd_, dst, n);
  if (at_ < 0 && (at_ = ::lseek(fd_, 0, SEEK_CUR)) < 0) return -1;
  if (std::uint64_t(at_) >= end_) return 0;
  // Never asks for bytes past end_: with end_ 100, at_ 90 and n 64 it asks for 10. A 0 here
  // therefore means the file itself ended early.
  const ssize_t r = ReadSome(fd_, dst, std::size_t(std::min<std::uint64_t>(n, end_ - std::uint64_t(at_))));
  if (r == 0 && n > 0) {
    errno = kFileShrank;
    return -1;
  }
  if (r > 0) at_ += r;
  return r;
}

Chunks::Chunk Chunks::Take() {
  if (!thread_.joinable()) {
    Chunk b = Fresh();
    ReadInto(b);
    return b;
  }
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
  // Chunks still queued are handed out before finished_ counts, so whatever was read ahead of a
  // failure reaches the caller first.
  if (ready_.empty()) {  // past the end, or the reading thread ran out of memory
    Chunk b;
    b.error = outOfMemory_ ? ENOMEM : 0;
    return b;
  }
  Chunk b = std::move(ready_.front());
  ready_.pop_front();
  changed_.notify_all();
  return b;
}

// The lock is dropped before allocating. A recycled chunk still has its old n and error, so
// whoever fills it must set both.
Chunks::Chunk Chunks::Fresh() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!spare_.empty()) {
      Chunk b = std::move(spare_.back());
      spare_.pop_back();
      return b;
    }
  }
  Chunk b;
  b.mem = PageAllocate(kFront + chunk_);
  b.cap = chunk_;
  return b;
}

void Chunks::ReadInto(Chunk& b) {
  b.n = 0;
  b.error = 0;
  const ssize_t r = input_.Read(b.bytes(), b.cap);
  if (r < 0) {
    // error must not stay 0 after a failed read: with n at 0 the chunk would pass for the end of
    // the input.
    b.error = errno ? errno : EIO;
  } else {
    b.n = std::size_t(r);
  }
}

void Chunks::ReadAhead() {
  try {
    for (;;) {
      Chunk b;
      {
        std::unique_lock<std::mutex> lock(mu_);
        changed_.wait(lock, [&] { return stop_ || ready_.size() < kChunks; });
        if (stop_) return;
      }
      // Allocating and reading happen outside the lock, so Take and Give are not held up by a slow
      // read.
      b = Fresh();
      ReadInto(b);
      const bool last = b.n == 0 || b.error != 0;
      {
        std::lock_guard<std::mutex> lock(mu_);
        ready_.push_back(std::move(b));
        finished_ = last;
      }
      changed_.notify_all();
      if (last) return;
    }
  } catch (const std::bad_alloc&) {
    // Out of memory: the reader hears of it as a failed read.
    {
      std::lock_guard<std::mutex> lock(mu_);
      outOfMemory_ = finished_ = true;
    }
    changed_.notify_all();
  }
}

void RecordBuffer::Settle(const char* data, std::size_t n) noexcept {
  if (separator_ && !scan_.Certain() && scan_.Feed({data, n})) *separator_ = scan_.Separator();
}

void RecordBuffer::Replay(const HeldFile& file) {
  // The file ends where the buffer ends, so its start lies file.size() before that: with consumed_
  // 1000, len 500 and a file of 1200 bytes, consumed_ becomes 300.
  consumed_ = consumed_ + len - file.size();
  pos = len = 0;
  // An end already met applies only after the file's bytes, so it is set aside for Next, and eof
  // is cleared to let Fill run again.
  inputEnded_ = eof;
  eof = false;
  replay_ = &file;
  replayed_ = 0;
  cacheValid_ = false;
}

Chunks::Chunk RecordBuffer::Next() {
  if (replay_) {
    Chunks::Chunk b = chunks_.Empty();
    const ssize_t r = replay_->ReadAt(replayed_, b.bytes(), b.cap);
    if (r < 0) {
      b.error = errno ? errno : EIO;
      return b;
    }
    b.n = std::size_t(r);
    b.error = 0;
    replayed_ += std::uint64_t(r);
    if (r > 0) return b;
    replay_ = nullptr;  // read again: on with the input
    chunks_.Give(std::move(b));
  }
  if (inputEnded_) return Chunks::Chunk{};
  return chunks_.Take();
}

int RecordBuffer::Fill(std::size_t& keepFrom) {
  Chunks::Chunk next = Next();
  if (next.error != 0) return next.error;
  const std::size_t n = next.n;
  if (n == 0) {
    eof = true;
    return 0;
  }
  const std::size_t tail = len - keepFrom;
  if (cur_.joined && tail + n <= cur_.cap) {
    // A long record goes on growing in its own buffer.
    if (keepFrom > 0) std::memmove(cur_.bytes(), data_ + keepFrom, tail);
    data_ = cur_.bytes();
    std::memcpy(cur_.bytes() + tail, next.bytes(), n);
    chunks_.Give(std::move(next));
  } else if (tail <= Chunks::kFront) {
    // The tail goes into the room in front of the new bytes: a tail of 100 bytes starts at bytes()
    // - 100, and the chunk itself is not moved. It must be copied before cur_ is given back, as
    // the reading thread may then overwrite that memory.
    char* start = next.bytes() - tail;
    if (tail > 0) std::memcpy(start, data_ + keepFrom, tail);
    chunks_.Give(std::move(cur_));
    cur_ = std::move(next);
    data_ = start;
  } else {
    // A record longer than the room in front: a buffer of its own, twice
    // what is needed now, so that a record of any length costs linear time.
    Chunks::Chunk joined;
    joined.cap = 2 * (tail + n);
    joined.mem = PageAllocate(Chunks::kFront + joined.cap);
    joined.joined = true;
    std::memcpy(joined.bytes(), data_ + keepFrom, tail);
    std::memcpy(joined.bytes() + tail, next.bytes(), n);
    chunks_.Give(std::move(next));
    chunks_.Give(std::move(cur_));
    cur_ = std::move(joined);
    data_ = cur_.bytes();
  }
  Settle(data_ + tail, n);
  // consumed_ rises by what pos drops, so Offset() tells the same place for the same byte. pos
  // must not be below keepFrom, or the unsigned subtraction wraps.
  consumed_ += keepFrom;
  pos -= keepFrom;
  len = tail + n;
  keepFrom = 0;
  cacheValid_ = false;
  // A long record's buffer is filled whole before its record is looked at
  // again, so each byte is rescanned a bounded number of times.
  while (cur_.joined && cur_.cap - len >= chunks_.ChunkSize()) {
    // A chunk brings at most ChunkSize() bytes, so the room just tested for holds it whole.
    Chunks::Chunk more = Next();
    if (more.error != 0) return more.error;
    if (more.n == 0) {
      eof = true;
      break;
    }
    std::memcpy(cur_.bytes() + len, more.bytes(), more.n);
    Settle(cur_.bytes() + len, more.n);
    len += more.n;
    chunks_.Give(std::move(more));
  }
  if (progress_ && consumed_ + len >= nextReport_) {
    progress_(consumed_ + len, total_);
    nextReport_ = consumed_ + len + (std::uint64_t(1) << 24);
  }
  return 0;
}

std::size_t RecordBuffer::NextQuote(std::size_t from, char quote) {
  // The cached answer serves a `from` between the scan's start and the quote found: after a scan
  // from 0 that found one at 500, 200 gets 500 and 501 scans anew. The quote character is not part
  // of the cache, so callers must keep to one.
  if (!(cacheValid_ && from >= scanFrom_ && (quoteAt_ == kNone || from <= quoteAt_))) {
    scanFrom_ = scannedTo_ = from;
    quoteAt_ = kNone;
    cacheValid_ = true;
  }
  if (quoteAt_ == kNone && scannedTo_ < len) {
    const void* q = std::memchr(data_ + scannedTo_, quote, len - scannedTo_);
    quoteAt_ = q ? std::size_t(static_cast<const char*>(q) - data_) : kNone;
    scannedTo_ = len;
  }
  return quoteAt_ == kNone ? len : quoteAt_;
}

}  // namespace zerbilo::stream
