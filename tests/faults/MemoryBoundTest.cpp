// Inputs without a useful end: compressed bombs, a pipe that never ends, a
// device of endless zeros. The window's Open holds no more of them than its
// memory bound allows, says so at once, and is stopped within a fraction of
// a second. Each case runs in a child of its own, whose peak resident size
// is what is measured.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "Compression.h"
#include "FaultSupport.h"
#include "FileIO.h"
#include "Pipeline.h"
#include "StreamThin.h"

namespace zerbilo::faults {
namespace {

using Clock = std::chrono::steady_clock;

// One compressed member or frame of `bytes` zeros.
std::string CompressedZeros(Compression c, std::size_t bytes) {
  std::string out;
  {
    StringSink inner(out);
    CompressingSink sink(inner, c);
    const std::string zeros(std::size_t(1) << 20, '\0');
    for (std::size_t done = 0; done < bytes; done += zeros.size()) sink.Append(zeros);
    EXPECT_TRUE(sink.Finish());
    inner.Flush();
  }
  return out;
}

// Writes the pieces that `make` hands to its callback into `path`, plain or
// gzip-compressed, without holding the plain text whole: the child's peak
// counts from its fork.
template <class Make>
void WriteInput(const std::string& path, bool gzip, const Make& make) {
  std::string packed;
  StringSink inner(packed);
  CompressingSink zipped(inner, Compression::Gzip);
  std::ofstream f(path, std::ios::binary);
  make([&](const std::string& piece) {
    if (gzip) {
      zipped.Append(piece);
    } else {
      f << piece;
    }
  });
  if (gzip) {
    EXPECT_TRUE(zipped.Finish());
    inner.Flush();
    f << packed;
  }
}

// A file of `times` copies of one compressed piece: gzip members and zstd
// frames follow one another, so a small file holds gigabytes.
std::string MakeBomb(const TempDir& dir, Compression c, std::size_t times) {
  const std::string piece = CompressedZeros(c, std::size_t(64) << 20);
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += piece;
  const std::string path = (dir / (c == Compression::Gzip ? "bomb.gz" : "bomb.zst")).string();
  Spit(path, all);
  return path;
}

// Peak resident size of the calling process, in bytes.
std::uint64_t PeakResident() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return std::uint64_t(ru.ru_maxrss) << 10;
}

// A FIFO in `dir` and a thread that writes zeros into it until it is read no
// more (or, with `silent`, holds it open and writes nothing).
class EndlessFifo {
 public:
  EndlessFifo(const TempDir& dir, bool silent) : path_((dir / "endless.csv").string()) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    std::signal(SIGPIPE, SIG_IGN);  // the reader gives up first: a failed write ends the writer
    writer_ = std::thread([this, silent] {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      const std::string zeros(std::size_t(1) << 20, '0');
      while (!done_) {
        if (silent) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else if (::write(fd, zeros.data(), zeros.size()) < 0) {
          break;  // the reader has gone
        }
      }
      ::close(fd);
      finished_ = true;
    });
  }
  ~EndlessFifo() {
    done_ = true;
    // A writer still waiting for a reader is let go by one, and a writer
    // blocked in a write (this reader came before it saw the last one go) by
    // reading what it writes.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string drained(std::size_t(1) << 16, '\0');
    while (!finished_) {
      if (fd < 0 || ::read(fd, drained.data(), drained.size()) <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    writer_.join();
    if (fd >= 0) ::close(fd);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::atomic<bool> done_{false}, finished_{false};
  std::thread writer_;
};

enum class Source { ZstdBomb, GzipBomb, Fifo, ZeroDevice };

struct BoundCase {
  const char* name;
  Source source;
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

// What the child's Open gave, or why the case could not run.
std::string OpenUnderBound(const BoundCase& c, std::uint64_t dataLimit) {
  TempDir dir;
  std::string path;
  std::unique_ptr<EndlessFifo> fifo;
  switch (c.source) {
    case Source::ZstdBomb: path = MakeBomb(dir, Compression::Zstd, 32); break;  // 2 GiB of zeros
    case Source::GzipBomb: path = MakeBomb(dir, Compression::Gzip, 32); break;
    case Source::Fifo:
      fifo = std::make_unique<EndlessFifo>(dir, false);
      path = fifo->path();
      break;
    case Source::ZeroDevice:
      // A private twin of /dev/zero.
      path = (dir / "zero").string();
      if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) return "SKIP: mknod: " + ErrorText(errno);
      break;
  }
  // The machine's own bound, read from a data limit as from the memory of a
  // small machine.
  const struct rlimit rl { dataLimit, dataLimit };
  if (::setrlimit(RLIMIT_DATA, &rl) != 0) return "SKIP: setrlimit: " + ErrorText(errno);
  const std::uint64_t bound = TextBudget();
  if (bound > dataLimit) return "the bound does not follow the data limit";

  CellTable table;
  if (!ok(SplitText(ByteBuffer::Copy("earlier,table\r\n"), table))) return "cannot split the previous table";
  const std::uint64_t before = PeakResident();
  const auto t0 = Clock::now();
  const zerbilo::Outcome loaded = LoadTable(path, table);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const std::uint64_t peak = PeakResident();
  std::printf("%s: bound %llu MB, peak %llu MB (%llu MB before), %.2f s, error %d, %s\n", c.name,
              static_cast<unsigned long long>(bound >> 20), static_cast<unsigned long long>(peak >> 20),
              static_cast<unsigned long long>(before >> 20), seconds, loaded.error, zerbilo::Describe(loaded.status));
  std::fflush(stdout);
  std::string failures;
  // The window names these "too large for memory".
  const bool tooLarge = c.source == Source::ZstdBomb || c.source == Source::GzipBomb
                            ? loaded.error == 0 && loaded.status == Status::TooLarge
                            : loaded.error == EFBIG;
  if (!tooLarge) failures += "not refused as too large\n";
  // The text held whole, its growth, and what was there before.
  if (peak > before + bound + (std::uint64_t(96) << 20)) failures += "held more than the bound\n";
  if (table.RowUpper() != 1 || table.ColumnUpper() != 2) failures += "the previous table changed\n";
  return failures;
}

class WindowMemoryBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(WindowMemoryBound, OpenEndsAtTheBoundAndKeepsThePreviousTable) {
  if (UnderShadowMemorySanitizer()) GTEST_SKIP() << "a sanitizer's shadow memory cannot live under a data limit";
  const BoundCase c = GetParam();
  const std::string said = InChild([&] { return OpenUnderBound(c, std::uint64_t(512) << 20); });
  if (said.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << said.substr(6);
  EXPECT_EQ(said, "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, WindowMemoryBound,
                         ::testing::Values(BoundCase{"ZstdBomb", Source::ZstdBomb},
                                           BoundCase{"GzipBomb", Source::GzipBomb},
                                           BoundCase{"EndlessFifo", Source::Fifo},
                                           BoundCase{"ZeroDevice", Source::ZeroDevice}),
                         [](const auto& p) { return std::string(p.param.name); });

// 中止 during an Open that would go on for long: a bomb being decompressed
// under a generous bound, and a pipe that says nothing.
class WindowStop : public ::testing::TestWithParam<BoundCase> {};

TEST_P(WindowStop, OpenEndsSoonAfterTheStop) {
  const BoundCase c = GetParam();
  const std::string said = InChild([&]() -> std::string {
    TempDir dir;
    std::string path;
    std::unique_ptr<EndlessFifo> fifo;
    if (c.source == Source::Fifo) {
      fifo = std::make_unique<EndlessFifo>(dir, true);
      path = fifo->path();
    } else {
      path = MakeBomb(dir, c.source == Source::GzipBomb ? Compression::Gzip : Compression::Zstd, 256);  // 16 GiB
    }
    StopFlag stop{false};
    LoadOptions options;
    options.limits.stop = &stop;
    options.maxTextBytes = std::uint64_t(8) << 30;
    CellTable table;
    zerbilo::Outcome loaded;
    std::atomic<bool> finished{false};
    std::thread open([&] {
      loaded = LoadTable(path, table, options);
      finished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const bool early = finished;
    stop = true;
    const auto t0 = Clock::now();
    open.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%s: ended %.3f s after the stop, peak %llu MB\n", c.name, seconds,
                static_cast<unsigned long long>(PeakResident() >> 20));
    std::fflush(stdout);
    std::string failures;
    if (early) failures += "the Open ended before the stop\n";
    if (loaded.error != 0 || loaded.status != Status::Stopped) failures += "not stopped\n";
    if (seconds > 0.5) failures += "the stop took " + std::to_string(seconds) + " s\n";
    if (table.IsSized()) failures += "a table was made\n";
    return failures;
  });
  EXPECT_EQ(said, "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, WindowStop,
                         ::testing::Values(BoundCase{"ZstdBomb", Source::ZstdBomb},
                                           BoundCase{"GzipBomb", Source::GzipBomb},
                                           BoundCase{"SilentFifo", Source::Fifo}),
                         [](const auto& p) { return std::string(p.param.name); });

// The batch tool within 64 MB on inputs of one record of any length:
// bombs, a line without an end, a quote that never closes, from a file and
// from a pipe. No limit is set: the peak resident size is measured.
enum class Feed { File, Pipe };
struct BatchBoundCase {
  const char* name;
  const char* mode;
  Feed feed;
  std::string (*make)(const TempDir& dir);  // the input's path
};
void PrintTo(const BatchBoundCase& c, std::ostream* os) { *os << c.name; }

// Runs the batch tool with `args` on `input`, named last or (Feed::Pipe) on
// standard input: a FIFO in `dir` that a thread fills from the file a piece
// at a time, so that this process stays small (a child's peak counts from
// its fork).
Outcome ThinFed(const std::string& input, Feed feed, std::vector<std::string> args, const TempDir& dir) {
  // The heap that earlier cases freed is given back first: the child's
  // pages until it runs the tool are this process's.
  ::malloc_trim(0);
  ChildSetup setup;
  std::thread feeder;
  if (feed == Feed::Pipe) {
    setup.input = (dir / "pipe").string();
    if (::mkfifo(setup.input.c_str(), 0600) != 0) {
      ADD_FAILURE() << "mkfifo: " << ErrorText(errno);
      return Outcome{};
    }
    feeder = std::thread([&] {
      std::signal(SIGPIPE, SIG_IGN);
      const int to = ::open(setup.input.c_str(), O_WRONLY | O_CLOEXEC);
      std::ifstream from(input, std::ios::binary);
      std::string piece(std::size_t(1) << 20, '\0');
      while (to >= 0 && from.read(piece.data(), std::streamsize(piece.size())), from.gcount() > 0) {
        if (::write(to, piece.data(), std::size_t(from.gcount())) < 0) break;
      }
      if (to >= 0) ::close(to);
    });
  } else {
    args.push_back(input);
  }
  const Outcome r = Thin(args, setup);
  if (feeder.joinable()) feeder.join();
  return r;
}

constexpr std::size_t kLong = std::size_t(256) << 20;

std::string ZstdBombFile(const TempDir& dir) { return MakeBomb(dir, Compression::Zstd, 16); }  // 1 GiB
std::string GzipBombFile(const TempDir& dir) { return MakeBomb(dir, Compression::Gzip, 8); }   // 512 MiB
std::string LineWithoutEnd(const TempDir& dir) {
  const std::string path = (dir / "line.csv").string();
  std::ofstream f(path, std::ios::binary);
  const std::string piece(std::size_t(1) << 20, 'x');
  for (std::size_t done = 0; done < kLong; done += piece.size()) f << piece;
  return path;
}
std::string QuoteThatNeverCloses(const TempDir& dir) {
  const std::string path = (dir / "quote.csv").string();
  std::ofstream f(path, std::ios::binary);
  std::string lines;
  while (lines.size() < (std::size_t(1) << 20)) lines += "1,2\r\n";
  f << "a,\"";
  for (std::size_t done = 0; done < kLong; done += lines.size()) f << lines;
  return path;
}

class BatchMemoryBound : public ::testing::TestWithParam<BatchBoundCase> {};

TEST_P(BatchMemoryBound, OneRecordOfAnyLengthStaysWithin64MB) {
  const BatchBoundCase& c = GetParam();
  TempDir dir;
  const std::string input = c.make(dir);
  const std::string out = (dir / "out.csv").string();
  std::vector<std::string> args{"-n", "2", "-m", c.mode, "-o", out};
  const Outcome r = ThinFed(input, c.feed, args, dir);
  std::printf("%s: exit %d, peak %llu MB\n", c.name, r.status, static_cast<unsigned long long>(r.peakResident >> 20));
  EXPECT_EQ(r.status, 0) << Describe(args, r);
  EXPECT_EQ(Slurp(out), "") << "one record makes no complete block";
  // A sanitizer's own memory (shadow, quarantine) is no part of the bound.
  if (!UnderShadowMemorySanitizer()) {
    EXPECT_LT(r.peakResident, std::uint64_t(64) << 20);
  }
  EXPECT_EQ(Listing(dir.path()).size(), c.feed == Feed::Pipe ? 3u : 2u) << "nothing is left beside the output";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BatchMemoryBound,
    ::testing::Values(BatchBoundCase{"ZstdBomb", "simple", Feed::File, ZstdBombFile},
                      BatchBoundCase{"ZstdBombAverage", "average", Feed::File, ZstdBombFile},
                      BatchBoundCase{"GzipBombMinMax", "minmax", Feed::File, GzipBombFile},
                      BatchBoundCase{"LineWithoutEnd", "simple", Feed::File, LineWithoutEnd},
                      BatchBoundCase{"LineWithoutEndAverage", "average", Feed::File, LineWithoutEnd},
                      BatchBoundCase{"LineWithoutEndFromAPipe", "simple", Feed::Pipe, LineWithoutEnd},
                      BatchBoundCase{"QuoteThatNeverCloses", "simple", Feed::File, QuoteThatNeverCloses},
                      BatchBoundCase{"QuoteThatNeverClosesFromAPipe", "average", Feed::Pipe, QuoteThatNeverCloses}),
    [](const auto& p) { return std::string(p.param.name); });

// A record of 100 MB in a block of three, averaged or its least and greatest
// values found, from a file, a pipe and a gzip file: the record is read back
// from the file it waits in a piece at a time, never whole (within 64 MB).
// Its fields past the three columns are dropped, so the result is the
// result of the text with only its first three fields.
struct LongInBlockCase {
  const char* name;
  const char* mode;
  Feed feed;
  bool gzip;
  const char* eol;
  bool quoted;
  int at;  // the long record's place in the second block; 3: in a trailing block
};
void PrintTo(const LongInBlockCase& c, std::ostream* os) { *os << c.name; }

// The text of a case, its long record `longBytes` long (or of its first
// three fields only, with 0), handed to `put` a piece at a time.
template <class Put>
void LongInBlockText(const LongInBlockCase& c, std::size_t longBytes, Put&& put) {
  const std::string eol = c.eol;
  const std::string head = c.quoted ? "\"1.5\",\"a,b\",\"x\"\"" + eol + "y\"" : "12345.678,-1,7";
  const std::string block2[] = {"10,20,30", "40,\"50\",60"};
  put("1,2,3" + eol + "4,5,6" + eol + "7,8,9" + eol);
  auto putLong = [&] {
    std::string piece = head;
    const std::string field = c.quoted ? ",12345.678,\"1,5\"" : ",12345.678";
    for (std::size_t done = 0; done < longBytes;) {
      while (piece.size() < (std::size_t(1) << 20)) piece += field;
      done += piece.size();
      put(piece);
      piece.clear();
    }
    if (longBytes == 0) put(head);
    put(eol);
  };
  if (c.at == 3) {
    for (const std::string& r : block2) put(r + eol);
    put("11,12,13" + eol);
    put("14,15,16" + eol);
    putLong();
    return;
  }
  for (int i = 0, other = 0; i < 3; ++i) {
    if (i == c.at) {
      putLong();
    } else {
      put(block2[other++] + eol);
    }
  }
  put("17,18,19" + eol);  // a trailing block, dropped
}

// Thins, at interval n in `mode`, the input that text(bytes, put) makes with
// a long part of `bytes` (written to a file, gzipped when asked, fed as
// `feed`): the batch tool must give what the window gives for the same
// text with that part empty, within 64 MB, and leave nothing beside its
// output.
template <class Text>
void ExpectLikeTheSmallText(const char* name, const char* mode, Feed feed, bool gzip, int n, std::size_t bytes,
                            const Text& text) {
  TempDir dir;
  const std::string input = (dir / (gzip ? "long.csv.gz" : "long.csv")).string();
  WriteInput(input, gzip, [&](const auto& put) { text(bytes, put); });
  std::string small;
  text(0, [&](const std::string& piece) { small += piece; });
  const std::string expected =
      WindowThin(small, n, std::string(mode) == "minmax" ? ThinMode::MinMax : ThinMode::Average);
  const std::string out = (dir / "out.csv").string();
  std::vector<std::string> args{"-n", std::to_string(n), "-m", mode, "-o", out};
  const Outcome r = ThinFed(input, feed, args, dir);
  std::printf("%s: exit %d, peak %llu MB\n", name, r.status, static_cast<unsigned long long>(r.peakResident >> 20));
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  EXPECT_EQ(Slurp(out), expected);
  if (!UnderShadowMemorySanitizer()) {
    EXPECT_LT(r.peakResident, std::uint64_t(64) << 20);
  }
  EXPECT_EQ(Listing(dir.path()).size(), feed == Feed::Pipe ? 3u : 2u) << "nothing is left beside the output";
}

class LongRecordInABlock : public ::testing::TestWithParam<LongInBlockCase> {};

TEST_P(LongRecordInABlock, ReadBackInPiecesWithin64MB) {
  const LongInBlockCase& c = GetParam();
  ExpectLikeTheSmallText(c.name, c.mode, c.feed, c.gzip, 3, std::size_t(100) << 20,
                         [&](std::size_t bytes, const auto& put) { LongInBlockText(c, bytes, put); });
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, LongRecordInABlock,
    ::testing::Values(LongInBlockCase{"MiddleAveraged", "average", Feed::File, false, "\n", false, 1},
                      LongInBlockCase{"MiddleMinMax", "minmax", Feed::File, false, "\n", false, 1},
                      LongInBlockCase{"FirstQuotedCrLfAveraged", "average", Feed::File, false, "\r\n", true, 0},
                      LongInBlockCase{"LastQuotedCrLfMinMax", "minmax", Feed::File, false, "\r\n", true, 2},
                      LongInBlockCase{"MiddleQuotedFromAPipeMinMax", "minmax", Feed::Pipe, false, "\n", true, 1},
                      LongInBlockCase{"LastCrLfFromAPipeAveraged", "average", Feed::Pipe, false, "\r\n", false, 2},
                      LongInBlockCase{"FirstGzipAveraged", "average", Feed::File, true, "\n", false, 0},
                      LongInBlockCase{"MiddleQuotedCrLfGzipMinMax", "minmax", Feed::File, true, "\r\n", true, 1},
                      LongInBlockCase{"InTheTrailingBlockMinMax", "minmax", Feed::File, false, "\n", false, 3},
                      LongInBlockCase{"InTheTrailingBlockFromAPipeAveraged", "average", Feed::Pipe, false, "\n", true,
                                      3}),
    [](const auto& p) { return std::string(p.param.name); });

// Records longer than the batch tool's buffers, in blocks that turn out to
// be complete: the result is what the window's path makes of the same text.
struct LongRecordCase {
  const char* name;
  std::string (*text)();
  int interval;
  ThinMode mode;
};
void PrintTo(const LongRecordCase& c, std::ostream* os) { *os << c.name; }

std::string Long(char c) { return std::string(std::size_t(20) << 20, c); }
std::string LongFirstRecord() { return Long('x') + ",1\r\n2,3\r\n4,5\r\n"; }
std::string LongRecordInsideABlock() { return "1,2\r\n" + Long('7') + ",3\r\n4,5\r\n6,\"7\"\r\n"; }
std::string LongRecordSkipped() { return "a,1\r\n" + Long('y') + "\r\nb,2\r\nc,3\r\n"; }
std::string LongFirstLineOfAnLfText() { return Long('x') + ",1\n2,3\r\n4,5\n6\n"; }
std::string LongRecordShortOfColumns() { return "a,b,c\r\nx,y\r\n" + Long('z') + "\r\n1,2,3\r\n"; }
std::string LongRecordWithCellsToQuote() {
  return "1,2,3\r\n4,5,6\r\n\"p,\"\"q\"\"\r\n" + Long('r') + "\",\"s\rt\",u,\"v\"w\",extra\r\n7,8,9\r\n";
}
std::string LongQuotedValue() {
  std::string lines;
  while (lines.size() < (std::size_t(20) << 20)) lines += "1,\"\"2\n";
  return "\"" + lines + "\",5\n3,4\n";
}

std::string LongFirstOfALaterBlock() { return "1,2\r\n3,4\r\n\"" + Long('q') + "\",5\r\n6,7\r\n"; }
std::string LongLastOfABlockLf() { return "1,x\n2,y\n" + Long('8') + ",z\n3,w\n"; }
std::string LongRecordOfManyFields() {
  // More fields than the columns, quoted ones among them, a doubled quote
  // ending a line inside a value: the fields past the columns are passed
  // over in bulk.
  std::string fields = "\"1.5\",\"a\"\"\r\nb\",-2";
  while (fields.size() < (std::size_t(20) << 20)) fields += ",12345.678,\"x,y\",\"p\"\"\r\nq\"";
  return "1,2,3\r\n4,5,6\r\n" + fields + "\r\n7,\"8\",9\r\n10,11\r\n";
}
std::string LongRecordInTheTrailingBlock() { return "1,2\r\n3,4\r\n5,6\r\n7,8\r\n" + Long('9') + "\r\n"; }

class LongRecord : public ::testing::TestWithParam<LongRecordCase> {};

TEST_P(LongRecord, BatchToolMakesWhatTheWindowMakes) {
  const LongRecordCase& c = GetParam();
  const std::string text = c.text();
  const std::string window = WindowThin(text, c.interval, c.mode);
  ASSERT_FALSE(window.empty());
  EXPECT_TRUE(BatchThin(text, c.interval, c.mode, std::size_t(1) << 20) == window) << "read in pieces of 1 MB";
}

INSTANTIATE_TEST_SUITE_P(
    Records, LongRecord,
    ::testing::Values(LongRecordCase{"FirstRecordKept", LongFirstRecord, 2, ThinMode::Simple},
                      LongRecordCase{"InsideABlockAveraged", LongRecordInsideABlock, 2, ThinMode::Average},
                      LongRecordCase{"InsideABlockMinMax", LongRecordInsideABlock, 2, ThinMode::MinMax},
                      LongRecordCase{"Skipped", LongRecordSkipped, 3, ThinMode::Simple},
                      LongRecordCase{"FirstLineOfAnLfText", LongFirstLineOfAnLfText, 2, ThinMode::Simple},
                      LongRecordCase{"FirstLineOfAnLfTextAveraged", LongFirstLineOfAnLfText, 2, ThinMode::Average},
                      LongRecordCase{"ShortOfTheColumns", LongRecordShortOfColumns, 2, ThinMode::Simple},
                      LongRecordCase{"CellsToQuote", LongRecordWithCellsToQuote, 2, ThinMode::Simple},
                      LongRecordCase{"QuotedValueOverLfLines", LongQuotedValue, 2, ThinMode::Simple},
                      LongRecordCase{"QuotedValueAveraged", LongQuotedValue, 2, ThinMode::Average},
                      LongRecordCase{"QuotedValueMinMax", LongQuotedValue, 2, ThinMode::MinMax},
                      LongRecordCase{"FirstOfALaterBlockAveraged", LongFirstOfALaterBlock, 2, ThinMode::Average},
                      LongRecordCase{"FirstOfALaterBlockMinMax", LongFirstOfALaterBlock, 2, ThinMode::MinMax},
                      LongRecordCase{"LastOfABlockLfAveraged", LongLastOfABlockLf, 3, ThinMode::Average},
                      LongRecordCase{"LastOfABlockLfMinMax", LongLastOfABlockLf, 3, ThinMode::MinMax},
                      LongRecordCase{"OfManyFieldsAveraged", LongRecordOfManyFields, 3, ThinMode::Average},
                      LongRecordCase{"OfManyFieldsMinMax", LongRecordOfManyFields, 2, ThinMode::MinMax},
                      LongRecordCase{"InTheTrailingBlock", LongRecordInTheTrailingBlock, 3, ThinMode::MinMax}),
    [](const auto& p) { return std::string(p.param.name); });

// Wide records cost a small fixed amount a column, whatever the threads: a
// million columns, on a file big enough to be read on threads.
class WideRecords : public ::testing::TestWithParam<const char*> {};

TEST_P(WideRecords, CostAFewBytesAColumn) {
  constexpr std::size_t kColumns = 1000000;
  TempDir dir;
  const std::string input = (dir / "wide.csv").string();
  {
    std::string row;
    for (std::size_t i = 0; i < kColumns; ++i) row += i == 0 ? "1" : ",1";
    row += "\r\n";
    std::ofstream f(input, std::ios::binary);
    for (int r = 0; r < 16; ++r) f << row;
  }
  const std::vector<std::string> args{"-n", "2", "-m", GetParam(), input};
  const Outcome r = Thin(args);
  std::printf("%s: peak %llu MB\n", GetParam(), static_cast<unsigned long long>(r.peakResident >> 20));
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  EXPECT_EQ(r.out.size(), 8 * (2 * kColumns + 1) * (std::string(GetParam()) == "minmax" ? 2 : 1));
  if (!UnderShadowMemorySanitizer()) {
    EXPECT_LT(r.peakResident, (std::uint64_t(48) << 20) + 100 * kColumns);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, WideRecords, ::testing::Values("simple", "average", "minmax"),
                         [](const auto& p) { return std::string(p.param); });

// A million columns of two-digit numbers, 2.9 MB a record, from a file, a
// pipe and a gzip file: every mode within 64 MB, however many records its
// threads or workers would hold at once.
struct WideCase {
  const char* mode;
  Feed feed;
  bool gzip;
  bool keepAuto = false;  // -k auto: the first records looked at before the data starts
  int interval = 4;       // 2: blocks of two records, several at once on the workers
};
void PrintTo(const WideCase& c, std::ostream* os) { *os << c.mode; }

class WideRecordsWithin64MB : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideRecordsWithin64MB, EveryModeFromEveryInput) {
  constexpr std::size_t kColumns = 1000000;
  constexpr int kRecords = 20;
  const WideCase& c = GetParam();
  const int kInterval = c.interval;
  TempDir dir;
  // Written a record at a time: the child's peak counts from its fork.
  const std::string input = (dir / (c.gzip ? "wide.csv.gz" : "wide.csv")).string();
  WriteInput(input, c.gzip, [&](const auto& put) {
    std::string row;
    for (int r = 0; r < kRecords; ++r) {
      row.clear();
      for (std::size_t i = 0; i < kColumns; ++i) {
        if (i > 0) row += ',';
        row += std::to_string((std::size_t(r) * 7 + i) % 100);
      }
      row += '\n';
      put(row);
    }
  });
  const std::string out = (dir / "out.csv").string();
  std::vector<std::string> args{"-n", std::to_string(kInterval), "-m", c.mode, "-o", out};
  if (c.keepAuto) args.insert(args.end(), {"-k", "auto"});
  const Outcome r = ThinFed(input, c.feed, args, dir);
  std::printf("%s: peak %llu MB\n", c.mode, static_cast<unsigned long long>(r.peakResident >> 20));
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  // Every block's rows, each of every column.
  const std::string result = Slurp(out);
  const std::size_t rows = std::size_t(kRecords / kInterval) * (std::string(c.mode) == "minmax" ? 2 : 1);
  EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), std::ptrdiff_t(rows));
  EXPECT_EQ(std::count(result.begin(), result.end(), ','), std::ptrdiff_t(rows * (kColumns - 1)));
  if (std::string(c.mode) == "simple") {
    EXPECT_EQ(result.substr(0, 12), "0,1,2,3,4,5,");
  }
  if (!UnderShadowMemorySanitizer()) {
    EXPECT_LT(r.peakResident, std::uint64_t(64) << 20);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, WideRecordsWithin64MB,
    ::testing::Values(WideCase{"simple", Feed::File, false}, WideCase{"average", Feed::File, false},
                      WideCase{"minmax", Feed::File, false}, WideCase{"simple", Feed::Pipe, false},
                      WideCase{"average", Feed::Pipe, false}, WideCase{"minmax", Feed::Pipe, false},
                      WideCase{"simple", Feed::File, true}, WideCase{"average", Feed::File, true},
                      WideCase{"minmax", Feed::File, true}, WideCase{"simple", Feed::File, false, true},
                      WideCase{"average", Feed::File, false, true}, WideCase{"minmax", Feed::File, false, true},
                      WideCase{"minmax", Feed::Pipe, false, true}, WideCase{"average", Feed::File, true, true},
                      WideCase{"average", Feed::File, false, false, 2},
                      WideCase{"average", Feed::Pipe, false, false, 2},
                      WideCase{"minmax", Feed::File, false, false, 2}),
    [](const auto& p) {
      return std::string(p.param.mode) +
             (p.param.gzip                 ? "Gzip"
              : p.param.feed == Feed::Pipe ? "Pipe"
                                           : "File") +
             (p.param.keepAuto ? "KeptLinesFound" : "") + (p.param.interval == 2 ? "InBlocksOfTwo" : "");
    });

// Thirty million columns, set by a first record of 60 MB, in a block of
// three whose second record is short and whose third is as wide: averaged
// or its least and greatest values found, within 64 MB from a file and a
// pipe. Past the first ten columns every tenth one reads the same, so the
// result is that of a table of twenty columns with its last ten repeated.
struct HugeFirstRecordCase {
  const char* mode;
  Feed feed;
};
void PrintTo(const HugeFirstRecordCase& c, std::ostream* os) { *os << c.mode; }

class HugeFirstRecord : public ::testing::TestWithParam<HugeFirstRecordCase> {};

TEST_P(HugeFirstRecord, CostsAFewBytesAColumn) {
  const HugeFirstRecordCase& c = GetParam();
  const ThinMode mode = std::string(c.mode) == "minmax" ? ThinMode::MinMax : ThinMode::Average;
  auto text = [](std::size_t columns, const auto& put) {
    for (const std::size_t shift : {std::size_t(0), std::size_t(3)}) {
      std::string row;
      for (std::size_t i = 0; i < columns; ++i) {
        if (i > 0) row += ',';
        row += char('0' + (i + shift) % 10);
        if (row.size() >= (std::size_t(1) << 20)) {
          put(row);
          row.clear();
        }
      }
      put(row + "\n");
      if (shift == 0) put("5,x,\"q\"\n");
    }
    put("9\n");  // a trailing block, dropped
  };
  constexpr std::size_t kColumns = 30000000;
  TempDir dir;
  const std::string input = (dir / "huge.csv").string();
  WriteInput(input, false, [&](const auto& put) { text(kColumns, put); });
  std::string small;
  text(20, [&](const std::string& piece) { small += piece; });
  const std::string smallRows = WindowThin(small, 3, mode);
  const std::string out = (dir / "out.csv").string();
  std::vector<std::string> args{"-n", "3", "-m", c.mode, "-o", out};
  const Outcome r = ThinFed(input, c.feed, args, dir);
  std::printf("%s: exit %d, peak %llu MB\n", c.mode, r.status, static_cast<unsigned long long>(r.peakResident >> 20));
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  std::string expected;
  for (std::size_t at = 0; at < smallRows.size();) {
    const std::size_t end = smallRows.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    std::vector<std::string> cells;
    for (std::size_t from = at;;) {
      const std::size_t comma = smallRows.find(',', from);
      cells.push_back(smallRows.substr(from, std::min(comma, end) - from));
      if (comma >= end) break;
      from = comma + 1;
    }
    ASSERT_EQ(cells.size(), 20u);
    std::string tail;
    for (std::size_t i = 10; i < 20; ++i) tail += "," + cells[i];
    for (std::size_t i = 0; i < 10; ++i) expected += (i > 0 ? "," : "") + cells[i];
    for (std::size_t i = 10; i < kColumns; i += 10) expected += tail;
    expected += "\r\n";
    at = end + 2;
  }
  const std::string result = Slurp(out);
  EXPECT_EQ(result.size(), expected.size());
  EXPECT_TRUE(result == expected)
      << "first difference at byte "
      << std::distance(result.begin(),
                       std::mismatch(result.begin(), result.end(), expected.begin(), expected.end()).first);
  if (!UnderShadowMemorySanitizer()) {
    EXPECT_LT(r.peakResident, std::uint64_t(64) << 20);
  }
  EXPECT_EQ(Listing(dir.path()).size(), c.feed == Feed::Pipe ? 3u : 2u) << "nothing is left beside the output";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, HugeFirstRecord,
    ::testing::Values(HugeFirstRecordCase{"average", Feed::File}, HugeFirstRecordCase{"minmax", Feed::File},
                      HugeFirstRecordCase{"average", Feed::Pipe}, HugeFirstRecordCase{"minmax", Feed::Pipe}),
    [](const auto& p) { return std::string(p.param.mode) + (p.param.feed == Feed::Pipe ? "Pipe" : "File"); });

// One quoted cell of 200 MB, text over many lines, in a block of three: a
// rule that keeps no text of it (past the block's first record, or any
// when averaging) needs it whole no more than its record, within 64 MB.
// The result is that of the same text with a short text in its place.
struct HugeCellCase {
  const char* name;
  const char* mode;
  Feed feed;
  int at;  // the record of its block that holds it
};
void PrintTo(const HugeCellCase& c, std::ostream* os) { *os << c.name; }

class HugeCell : public ::testing::TestWithParam<HugeCellCase> {};

TEST_P(HugeCell, IsNotGatheredWhole) {
  const HugeCellCase& c = GetParam();
  auto text = [&](std::size_t cellBytes, const auto& put) {
    const std::string block[] = {"1,2,3", "4,5,6", "7,8,9"};
    put("0.5,-1,2\r\n");
    for (int i = 0; i < 3; ++i) {
      if (i != c.at) {
        put(block[i] + "\r\n");
        continue;
      }
      put("\"ab");
      std::string piece;
      while (piece.size() < (std::size_t(1) << 20)) piece += "x,\"\"y\r\n";
      for (std::size_t done = 0; done < cellBytes; done += piece.size()) put(piece);
      put("\",-7,8\r\n");
    }
    put("9,9,9\r\n");
  };
  ExpectLikeTheSmallText(c.name, c.mode, c.feed, false, 2, std::size_t(200) << 20, text);
}

INSTANTIATE_TEST_SUITE_P(Inputs, HugeCell,
                         ::testing::Values(HugeCellCase{"SecondOfABlockAveraged", "average", Feed::File, 0},
                                           HugeCellCase{"SecondOfABlockMinMax", "minmax", Feed::File, 0},
                                           HugeCellCase{"FirstOfABlockAveragedFromAPipe", "average", Feed::Pipe, 1},
                                           HugeCellCase{"SecondOfABlockMinMaxFromAPipe", "minmax", Feed::Pipe, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

// One cell of 300 MB of number bytes, averaged: it is not gathered whole
// either, yet reads as the same number as the whole text (here as the same
// short text does): digits past a double's precision, zeros before a
// number, balanced by an exponent of nine digits or not, a value past the
// range.
struct HugeNumberCellCase {
  const char* name;
  Feed feed;
  int at;            // the record of its block that holds it
  const char* head;  // its text: the head, `filler` for its length,
  char filler;       // the tail; or the short text alone when given
  const char* tail;
  const char* shortText;
};
void PrintTo(const HugeNumberCellCase& c, std::ostream* os) { *os << c.name; }

class HugeCellOfNumberBytes : public ::testing::TestWithParam<HugeNumberCellCase> {};

TEST_P(HugeCellOfNumberBytes, IsReducedAsItPasses) {
  const HugeNumberCellCase& c = GetParam();
  auto text = [&](std::size_t cellBytes, const auto& put) {
    const std::string block[] = {"1,2", "4,5"};
    for (int i = 0; i < 2; ++i) {
      if (i != c.at) {
        put(block[i] + "\r\n");
        continue;
      }
      if (cellBytes == 0 && c.shortText) {
        put(c.shortText);
      } else {
        put(c.head);
        const std::string piece(std::size_t(1) << 20, c.filler);
        for (std::size_t done = 0; done < cellBytes; done += piece.size()) put(piece);
        put(c.tail);
      }
      put(",3\r\n");
    }
    put("6,7\r\n8,9\r\n");
  };
  ExpectLikeTheSmallText(c.name, "average", c.feed, false, 2, std::size_t(300) << 20, text);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, HugeCellOfNumberBytes,
    ::testing::Values(
        HugeNumberCellCase{"DigitsPastADoublesPrecision", Feed::File, 1, "3.", '3', "", "3.33333333333333333333"},
        // 0.(300 MiB of zeros)25 times 10 to the zeros' count plus one
        HugeNumberCellCase{"FractionZerosAndALongExponentFromAPipe", Feed::Pipe, 0, "-0.", '0', "25e314572801", "-2.5"},
        HugeNumberCellCase{"ZerosAroundANumber", Feed::File, 1, "+", '0', "7.5e1", nullptr},
        HugeNumberCellCase{"DigitsPastTheRange", Feed::File, 0, "1", '1', "", "1e999"}),
    [](const auto& p) { return std::string(p.param.name); });

// A long cell that the rule keeps as it was read (the least or the
// greatest number of a column, the first cell of a column without a number,
// a text that --keep-text keeps) is written from a file beside the output,
// not gathered: '@' in the input and in the output stands for the cell's
// piece repeated to 100 MB.
struct KeptHugeCellCase {
  const char* name;
  std::vector<std::string> args;
  Feed feed;
  const char* input;
  const char* piece;
  const char* output;
};
void PrintTo(const KeptHugeCellCase& c, std::ostream* os) { *os << c.name; }

class KeptHugeCell : public ::testing::TestWithParam<KeptHugeCellCase> {};

TEST_P(KeptHugeCell, IsCopiedToTheOutputWithin64MB) {
  const KeptHugeCellCase& c = GetParam();
  constexpr std::size_t kCell = std::size_t(100) << 20;
  TempDir dir;
  auto expand = [&](const std::string& path, std::string_view text) {
    std::ofstream f(path, std::ios::binary);
    std::string pieces;
    while (pieces.size() < (std::size_t(1) << 20)) pieces += c.piece;
    for (const char ch : text) {
      if (ch != '@') {
        f << ch;
        continue;
      }
      for (std::size_t done = 0; done < kCell; done += pieces.size()) f << pieces;
    }
  };
  const std::string input = (dir / "in.csv").string(), expected = (dir / "expected.csv").string();
  expand(input, c.input);
  expand(expected, c.output);
  const std::string out = (dir / "out.csv").string();
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"-o", out});
  const Outcome r = ThinFed(input, c.feed, args, dir);
  std::printf("%s: exit %d, peak %llu MB\n", c.name, r.status, static_cast<unsigned long long>(r.peakResident >> 20));
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  // Compared a piece at a time: the files are larger than the bound.
  std::ifstream got(out, std::ios::binary), want(expected, std::ios::binary);
  std::string a(std::size_t(1) << 20, '\0'), b(a.size(), '\0');
  for (std::uint64_t at = 0;; at += a.size()) {
    got.read(a.data(), std::streamsize(a.size()));
    want.read(b.data(), std::streamsize(b.size()));
    ASSERT_EQ(got.gcount(), want.gcount()) << "the outputs' sizes differ, in the piece at " << at;
    if (a.compare(0, std::size_t(got.gcount()), b, 0, std::size_t(want.gcount())) != 0) {
      FAIL() << "the outputs differ in the piece at " << at;
    }
    if (got.gcount() == 0) break;
  }
  if (!UnderShadowMemorySanitizer()) {
    EXPECT_LT(r.peakResident, std::uint64_t(64) << 20);
  }
  EXPECT_EQ(Listing(dir.path()).size(), c.feed == Feed::Pipe ? 4u : 3u) << "nothing is left beside the output";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, KeptHugeCell,
    ::testing::Values(
        // The greatest number, in the block's second record.
        KeptHugeCellCase{"GreatestNumber",
                         {"-n", "2", "-m", "minmax"},
                         Feed::File,
                         "1,2\r\n@,3\r\n4,5\r\n6,7\r\n",
                         "9",
                         "1,2\r\n@,3\r\n4,5\r\n6,7\r\n"},
        KeptHugeCellCase{
            "LeastNumberFromAPipe", {"-n", "2", "-m", "minmax"}, Feed::Pipe, "1,2\n-@,3\n", "12", "-@,2\r\n1,3\r\n"},
        // A column without a number keeps its first cell in both rows,
        // quoted again, its quotes doubled.
        KeptHugeCellCase{"FirstCellOfAColumnWithoutANumber",
                         {"-n", "2", "-m", "minmax"},
                         Feed::File,
                         "\"x@\",1\r\n\"y\",3\r\n",
                         "a\"\",b",
                         "\"x@\",1\r\n\"x@\",3\r\n"},
        KeptHugeCellCase{"TextKeptFromTheFirstRecord",
                         {"-n", "2", "-m", "average", "--keep-text"},
                         Feed::File,
                         "@,1\r\n2,3\r\n",
                         "xy",
                         "@,2\r\n"},
        // Number bytes for 100 MB, and then a byte that makes it a text,
        // which is not kept.
        KeptHugeCellCase{"NumberThatTurnsOutAText",
                         {"-n", "2", "-m", "minmax"},
                         Feed::File,
                         "1,2\r\n@x,3\r\n",
                         "5",
                         "1,2\r\n1,3\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// A pipe that has not ended: its thinned lines come out as its lines come
// in, with LF line ends as with CR LF; nothing waits for the input's end.
class EndlessPipe : public ::testing::TestWithParam<const char*> {};

TEST_P(EndlessPipe, LinesComeOutBeforeTheInputEnds) {
  std::signal(SIGPIPE, SIG_IGN);
  int in = -1, out = -1;
  const pid_t pid = StartThinOnPipes({"-n", "2"}, in, out);
  ASSERT_GT(pid, 0);
  std::string lines;
  while (lines.size() < (std::size_t(4) << 20)) lines += GetParam();
  // The input stays open until the first lines have come out (or long
  // enough that they never will); meanwhile the output is read.
  std::atomic<bool> seen{false};
  std::thread writer([&] {
    for (std::size_t done = 0; done < lines.size();) {
      const ssize_t w = ::write(in, lines.data() + done, lines.size() - done);
      if (w <= 0) break;
      done += std::size_t(w);
    }
    for (int i = 0; i < 1000 && !seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::close(in);
  });
  struct pollfd p {
    out, POLLIN, 0
  };
  const int ready = ::poll(&p, 1, 8000);
  char first[8] = {};
  const ssize_t got = ready == 1 ? ::read(out, first, sizeof first - 1) : -1;
  seen = true;
  const std::string rest = testfiles::ReadAll(out);
  writer.join();
  ::close(out);
  int st = 0;
  ::waitpid(pid, &st, 0);
  ASSERT_EQ(ready, 1) << "no output while the input was open";
  EXPECT_EQ(std::string(first, std::size_t(std::max<ssize_t>(got, 0))).substr(0, 5), "1,2\r\n");
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

INSTANTIATE_TEST_SUITE_P(LineEnds, EndlessPipe, ::testing::Values("1,2\n", "1,2\r\n"),
                         [](const auto& p) { return std::string(p.param[3] == '\r' ? "CrLf" : "Lf"); });

// What a reading tells of a text (its encoding, the records with more fields
// than the columns) counts long records too, as the window's reading does.
TEST(LongRecord, FactsAreTheWindowsFacts) {
  const std::string longAscii = Long('a');
  // A two-byte character cut by every read, then one cut short at the end.
  std::string longUtf8;
  while (longUtf8.size() < (std::size_t(20) << 20)) longUtf8 += "\xC3\xA9";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"AsciiWithMoreFields", "a,b\r\n" + longAscii + ",x,y\r\nc,d\r\ne,f,g\r\n"},
      {"Utf8", "a,b\r\n" + longUtf8 + "\r\nc,d\r\n"},
      {"Utf8CutShort", "a,b\r\n" + longUtf8 + "\xC3\r\nc,d\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextFacts window;
    {
      CellTable table;
      LoadOptions load;
      load.facts = &window;
      ASSERT_TRUE(ok(SplitText(ByteBuffer::Copy(c.text), table, load)));
    }
    const int fd = ::memfd_create("long-facts", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, c.text.data(), c.text.size()), ssize_t(c.text.size()));
    ::lseek(fd, 0, SEEK_SET);
    StreamOptions options;
    options.factsOfEveryRecord = true;
    options.chunkBytes = std::size_t(1) << 20;
    std::string out;
    StreamOutcome outcome;
    {
      StringSink sink(out);
      outcome = StreamThin(fd, sink, options);
    }
    ::close(fd);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.facts.utf8, window.utf8);
    EXPECT_EQ(outcome.facts.longRecords, window.longRecords);
    EXPECT_EQ(outcome.facts.firstLong, window.firstLong);
    EXPECT_EQ(outcome.facts.records, window.records);
  }
}

}  // namespace
}  // namespace zerbilo::faults
