// The streaming thinner. Reading happens in two steps per record: a quick
// scan finds where the record ends (a line without a quote is taken whole),
// and only the records whose fields matter (every record when averaging,
// the first of each block otherwise) are split into fields, by the same
// tokenizer over the now complete record.
#include "StreamThin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LineEnds.h"
#include "Module3.h"
#include "NumberText.h"
#include "RecordReader.h"

namespace zerbilo {
namespace {

// A pipe's bytes that were read while choosing the record separator are
// kept: in memory up to this much, then in an unnamed temporary file.
constexpr std::size_t kPrefixInMemory = std::size_t(64) << 20;

ssize_t ReadSome(int fd, char* dst, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, dst, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// The input as a byte stream that can be read once more from its start after
// the record separator has been chosen.
class Input {
 public:
  Input(int fd, std::size_t chunk) : fd_(fd), chunk_(chunk) {}
  ~Input() {
    if (spool_) std::fclose(spool_);
  }

  // Reads ahead until the record separator is certain (or the input ends),
  // then rewinds. Returns 0 or an errno value.
  int ChooseSeparator(std::string_view& sep) {
    start_ = ::lseek(fd_, 0, SEEK_CUR);
    seekable_ = start_ >= 0;
    SeparatorScan scan;
    std::vector<char> tmp(chunk_);
    for (;;) {
      const ssize_t r = ReadSome(fd_, tmp.data(), tmp.size());
      if (r < 0) return errno;
      if (r == 0) break;
      const bool certain = scan.Feed({tmp.data(), std::size_t(r)});
      if (!seekable_) {
        if (int e = Keep(tmp.data(), std::size_t(r)); e != 0) return e;
      }
      if (certain) break;
    }
    sep = scan.Separator();
    if (seekable_) {
      if (::lseek(fd_, start_, SEEK_SET) < 0) return errno;
    } else if (spool_) {
      std::fflush(spool_);
      if (std::ferror(spool_) || std::fseek(spool_, 0, SEEK_SET) != 0) return errno ? errno : EIO;
    }
    return 0;
  }

  // Reads up to n bytes: the kept prefix, the spool, then the descriptor.
  ssize_t Read(char* dst, std::size_t n) {
    if (prefixPos_ < prefix_.size()) {
      const std::size_t k = std::min(n, prefix_.size() - prefixPos_);
      std::memcpy(dst, prefix_.data() + prefixPos_, k);
      prefixPos_ += k;
      if (prefixPos_ == prefix_.size()) std::string().swap(prefix_), prefixPos_ = 0;
      return ssize_t(k);
    }
    if (spool_) {
      const std::size_t k = std::fread(dst, 1, n, spool_);
      if (k > 0) return ssize_t(k);
      if (std::ferror(spool_)) return -1;
      std::fclose(spool_);
      spool_ = nullptr;
    }
    return ReadSome(fd_, dst, n);
  }

 private:
  int Keep(const char* data, std::size_t n) {
    if (!spool_ && prefix_.size() + n <= kPrefixInMemory) {
      prefix_.append(data, n);
      return 0;
    }
    if (!spool_) {
      spool_ = std::tmpfile();
      if (!spool_) return errno;
      if (std::fwrite(prefix_.data(), 1, prefix_.size(), spool_) != prefix_.size()) return errno ? errno : EIO;
      std::string().swap(prefix_);
    }
    if (std::fwrite(data, 1, n, spool_) != n) return errno ? errno : EIO;
    return 0;
  }

  int fd_;
  std::size_t chunk_;
  off_t start_ = -1;
  bool seekable_ = false;
  std::string prefix_;
  std::size_t prefixPos_ = 0;
  std::FILE* spool_ = nullptr;
};

// Builds one output line from the fields of a record: fields 1..C joined by
// commas, missing ones empty, extra ones dropped.
struct LineSink {
  std::string& line;
  std::size_t columns;
  bool Field(std::size_t index, const char* data, std::size_t size, bool) {
    if (index >= columns) return true;
    if (index > 0) line.push_back(',');
    line.append(data, size);
    return true;
  }
};

// Adds the fields of a record to one running sum per column.
struct SumSink {
  float* sums;
  std::size_t columns;
  char decimalMark;
  bool Field(std::size_t index, const char* data, std::size_t size, bool) {
    if (index < columns) sums[index] = AddTextToSum(sums[index], {data, size}, decimalMark);
    return true;
  }
};

}  // namespace

StreamOutcome StreamThin(int fd, ByteSink& out, const StreamOptions& options) {
  StreamOutcome result;
  const std::size_t chunk = std::max<std::size_t>(1, options.chunkBytes);
  const std::uint64_t N = std::uint64_t(options.interval);
  if (options.interval < kMinInterval) {
    result.status = Status::OutOfRange;
    return result;
  }
  std::uint64_t total = 0;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) total = std::uint64_t(st.st_size);

  Input input(fd, chunk);
  Syntax syn;
  if ((result.error = input.ChooseSeparator(syn.record)) != 0) return result;

  try {
    std::size_t cap = std::max<std::size_t>(chunk, 4);
    std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(cap);
    std::size_t len = 0, pos = 0;
    bool eof = false;
    std::uint64_t consumed = 0, nextReport = std::uint64_t(1) << 24;

    // Moves the unread tail to the front and reads more; grows the buffer
    // when one record fills it.
    auto fill = [&]() -> int {
      if (pos > 0) {
        std::memmove(buf.get(), buf.get() + pos, len - pos);
        consumed += pos;
        len -= pos;
        pos = 0;
      }
      if (len == cap) {
        auto bigger = std::make_unique_for_overwrite<char[]>(cap * 2);
        std::memcpy(bigger.get(), buf.get(), len);
        buf = std::move(bigger);
        cap *= 2;
      }
      const ssize_t r = input.Read(buf.get() + len, std::min(chunk, cap - len));
      if (r < 0) return errno;
      if (r == 0) eof = true;
      len += std::size_t(r);
      if (options.progress && consumed + len >= nextReport) {
        options.progress(consumed + len, total);
        nextReport = consumed + len + (std::uint64_t(1) << 24);
      }
      return 0;
    };

    // The byte-order mark: at most three bytes at the very start.
    while (len < 3 && !eof) {
      if ((result.error = fill()) != 0) return result;
    }
    bool hadBom = false;
    if (len >= 3 && std::memcmp(buf.get(), kUtf8Bom.data(), 3) == 0) {
      hadBom = true;
      pos = 3;
    }

    std::string scratch, line;
    std::vector<float> sums;
    std::size_t columns = 0;
    bool wroteAny = false;
    std::uint64_t record = 0;  // records read so far

    for (;;) {
      if (pos == len && eof) break;
      const std::size_t begin = pos;
      std::size_t fields = 0;
      SkipSink skip;
      const ScanResult scanned = ReadRecord(buf.get(), len, pos, syn, eof, scratch, skip, fields);
      if (scanned == ScanResult::NeedMore) {
        if ((result.error = fill()) != 0) return result;
        continue;
      }
      const std::size_t end = pos;
      const char* text = buf.get();
      if (record == 0) {  // the first record fixes the column count
        std::size_t at = begin;
        NullSink count;
        ReadRecord(text, end, at, syn, true, scratch, count, columns);
        sums.assign(columns, 0.0f);
      }
      const std::uint64_t phase = record % N;
      ++record;
      std::size_t at = begin;
      if (options.mode == ThinMode::Simple) {
        if (phase == 0) {
          line.clear();
          LineSink sink{line, columns};
          ReadRecord(text, end, at, syn, true, scratch, sink, fields);
          for (std::size_t i = std::max<std::size_t>(fields, 1); i < columns; ++i) line.push_back(',');
          line.append(kCrLf);
        }
      } else {
        SumSink sink{sums.data(), columns, options.decimalMark};
        ReadRecord(text, end, at, syn, true, scratch, sink, fields);
      }
      if (phase + 1 == N) {  // the block is complete
        if (!wroteAny && hadBom) out.Append(kUtf8Bom);
        wroteAny = true;
        if (options.mode == ThinMode::Simple) {
          out.Append(line);
        } else {
          const float divisor = static_cast<float>(options.interval);
          char num[kFloatTextMax];
          for (std::size_t c = 0; c < columns; ++c) {
            if (c > 0) out.Append(',');
            out.Append(num, FormatFloat(sums[c] / divisor, num));
            sums[c] = 0.0f;
          }
          out.Append(kCrLf);
        }
        ++result.rows;
      }
      if (!out.Good()) break;
    }
    result.records = record;
  } catch (const std::bad_alloc&) {
    result.status = Status::OutOfMemory;
  }
  return result;
}

}  // namespace zerbilo
