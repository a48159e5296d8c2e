// Inputs that cannot be read: missing, a folder, a link whose file vanished,
// a file whose read fails, a file we may not read, and a file too large for
// the memory the process may use. The window keeps the table it had, the
// batch tool names the file and the reason, and no output is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FaultSupport.h"
#include "FileIO.h"
#include "Pipeline.h"

namespace zerbilo::faults {
namespace {

const std::string kPrevious = "earlier,table\r\nstays,here\r\n";
const std::string kKept = "kept,output\r\n";

// The table the window showed before the failed Open.
CellTable Previous() {
  CellTable t;
  EXPECT_TRUE(ok(SplitText(ByteBuffer::Copy(kPrevious), t)));
  return t;
}

std::string Written(const CellTable& t) {
  // Lower bounds 1 are skipped by the writer; a copy with bound 0 shows all.
  std::string all;
  for (std::int32_t r = t.RowLower(); r <= t.RowUpper(); ++r) {
    for (std::int32_t c = t.ColumnLower(); c <= t.ColumnUpper(); ++c) {
      CellValue v;
      EXPECT_TRUE(ok(t.ReadCell(c, r, v)));
      if (c > t.ColumnLower()) all += ',';
      AppendCellText(t, v, all);
    }
    all += "\r\n";
  }
  return all;
}

struct Unreadable {
  const char* name;
  int error;  // the errno both paths must report
  // Makes the input in `dir` and returns its path.
  std::string (*make)(const TempDir& dir);
};
void PrintTo(const Unreadable& c, std::ostream* os) { *os << c.name; }

std::string MakeMissing(const TempDir& dir) { return (dir / "missing.csv").string(); }
std::string MakeFolder(const TempDir& dir) {
  fs::create_directory(dir / "folder.csv");
  return (dir / "folder.csv").string();
}
std::string MakeDanglingLink(const TempDir& dir) {
  Spit(dir / "gone.csv", "a,b\r\n");
  fs::create_symlink("gone.csv", dir / "link.csv");
  fs::remove(dir / "gone.csv");
  return (dir / "link.csv").string();
}
// A regular file whose every read fails with EIO: the memory file of the
// process that reads it, at address 0.
std::string MakeFailingRead(const TempDir&) { return "/proc/self/mem"; }

class UnreadableInput : public ::testing::TestWithParam<Unreadable> {};

// Whether reading `path` fails with `error` here (a system without /proc
// cannot make the EIO case).
bool ReadFailsWith(const std::string& path, int error) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char byte;
  const bool failed = ::read(fd, &byte, 1) < 0 && errno == error;
  ::close(fd);
  return failed;
}

TEST_P(UnreadableInput, WindowKeepsItsTableAndBatchToolNamesTheFile) {
  const Unreadable& c = GetParam();
  TempDir dir;
  const std::string input = c.make(dir);
  if (c.error == EIO && !ReadFailsWith(input, EIO)) GTEST_SKIP() << "reading " << input << " does not fail here";
  const fs::path out = dir / "out.csv";
  Spit(out, kKept);
  const std::vector<std::string> before = Listing(dir.path());

  CellTable table = Previous();
  const zerbilo::Outcome loaded = LoadTable(input, table);
  EXPECT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error, c.error) << ErrorText(loaded.error);
  EXPECT_EQ(Written(table), kPrevious);

  for (const std::string& target : {out.string(), std::string("-")}) {
    const std::vector<std::string> args{"-n", "2", "-o", target, input};
    const Outcome r = Thin(args);
    EXPECT_EQ(r.status, 1) << Describe(args, r);
    EXPECT_NE(r.err.find("'" + input + "'"), std::string::npos) << Describe(args, r);
    EXPECT_NE(r.err.find(ErrorText(c.error)), std::string::npos) << Describe(args, r);
    EXPECT_EQ(r.out, "") << Describe(args, r);
  }
  EXPECT_EQ(Slurp(out), kKept);
  EXPECT_EQ(Listing(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Inputs, UnreadableInput,
                         ::testing::Values(Unreadable{"Missing", ENOENT, MakeMissing},
                                           Unreadable{"Folder", EISDIR, MakeFolder},
                                           Unreadable{"LinkWhoseFileVanished", ENOENT, MakeDanglingLink},
                                           Unreadable{"ReadFails", EIO, MakeFailingRead}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(UnreadableInput, FileWithoutReadPermission) {
  TempDir dir;
  const fs::path input = dir / "secret.csv";
  Spit(input, "a,b\r\n1,2\r\n");
  fs::permissions(input, fs::perms::owner_write);
  const fs::path out = dir / "out.csv";
  Spit(out, kKept);
  fs::permissions(dir.path(), fs::perms::all);  // nobody may write here: only the input stops it

  const As as = ::geteuid() == 0 ? As::Nobody : As::Self;
  const std::string said = InChild([&]() -> std::string {
    if (as == As::Nobody) {
      if (const std::string why = BecomeNobody(); !why.empty()) return "SKIP: " + why;
    }
    CellTable table;
    if (!ok(SplitText(ByteBuffer::Copy(kPrevious), table))) return "cannot split the previous table";
    const zerbilo::Outcome loaded = LoadTable(input.string(), table);
    std::string failures;
    if (loaded.ok() || loaded.error != EACCES) failures += "LoadTable error " + std::to_string(loaded.error) + "\n";
    if (table.RowUpper() != 2 || table.ColumnUpper() != 2) failures += "the previous table changed\n";
    return failures;
  });
  if (said.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << "cannot run as an unprivileged user: " << said.substr(6);
  EXPECT_EQ(said, "");

  const std::vector<std::string> args{"-n", "2", "-o", out.string(), input.string()};
  const Outcome r = Thin(args, ChildSetup::User(as));
  EXPECT_EQ(r.status, 1) << Describe(args, r);
  EXPECT_NE(r.err.find(input.string()), std::string::npos) << Describe(args, r);
  EXPECT_NE(r.err.find(ErrorText(EACCES)), std::string::npos) << Describe(args, r);
  EXPECT_EQ(Slurp(out), kKept);
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"out.csv", "secret.csv"}));
}

// ---------------------------------------------------------------------------
// Too large for the memory the process may use: a child with a limit on its
// address space (RLIMIT_AS) loads a file of a few hundred megabytes.

// Address space in use by this process now, in bytes.
std::uint64_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

// A file of `bytes` (rounded up to whole lines) of short numeric records.
void MakeBigFile(const fs::path& p, std::size_t bytes, const std::string& line) {
  std::string block;
  while (block.size() < (std::size_t(1) << 20)) block += line;
  std::ofstream f(p, std::ios::binary);
  for (std::size_t done = 0; done < bytes; done += block.size()) f.write(block.data(), std::streamsize(block.size()));
}

struct MemoryCase {
  const char* name;
  const char* line;  // the record the file repeats
  double headroom;   // the limit: what is in use now plus this many times the file's size
  bool mustFail;     // false: the load may also succeed; either way nothing crashes
};
void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class MemoryLimit : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryLimit, LoadFailsCleanlyAndThePreviousTableStays) {
  if (UnderShadowMemorySanitizer())
    GTEST_SKIP() << "a sanitizer's shadow memory cannot live under an address-space limit";
  const MemoryCase& c = GetParam();
  TempDir dir;
  const fs::path big = dir / "big.csv";
  const std::size_t size = std::size_t(200) << 20;
  MakeBigFile(big, size, c.line);
  const std::uint64_t records = fs::file_size(big) / std::strlen(c.line);

  const std::string said = InChild([&]() -> std::string {
    CellTable table;
    if (!ok(SplitText(ByteBuffer::Copy(kPrevious), table))) return "cannot split the previous table";
    const std::uint64_t limit = AddressSpaceInUse() + std::uint64_t(c.headroom * double(size));
    const struct rlimit rl { limit, limit };
    if (::setrlimit(RLIMIT_AS, &rl) != 0) return std::string("SKIP: setrlimit: ") + std::strerror(errno);

    const zerbilo::Outcome loaded = LoadTable(big.string(), table);
    std::printf("%s: a %zu MB file under a limit of %llu MB: %s (error %d, %s)\n", c.name, size >> 20,
                static_cast<unsigned long long>(limit >> 20), loaded.ok() ? "loaded" : "refused", loaded.error,
                zerbilo::Describe(loaded.status));
    std::fflush(stdout);
    if (loaded.ok()) {
      if (c.mustFail) return "the load succeeded under a limit it cannot fit";
      if (std::uint64_t(table.RowUpper()) != records) return "the load succeeded with the wrong row count";
      return "";
    }
    const bool clear =
        loaded.error == ENOMEM || loaded.error == EFBIG ||
        (loaded.error == 0 && (loaded.status == Status::OutOfMemory || loaded.status == Status::TooLarge));
    std::string failures;
    if (!clear) {
      failures += "unclear failure: error " + std::to_string(loaded.error) + ", status " +
                  zerbilo::Describe(loaded.status) + "\n";
    }
    CellValue cell;
    if (table.RowUpper() != 2 || table.ColumnUpper() != 2 || !ok(table.ReadCell(1, 2, cell)) ||
        table.TextOf(cell) != "stays")
      failures += "the previous table changed\n";
    return failures;
  });
  if (said.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << said.substr(6);
  EXPECT_EQ(said, "");
}

INSTANTIATE_TEST_SUITE_P(Limits, MemoryLimit,
                         ::testing::Values(
                             // The file itself does not fit.
                             MemoryCase{"FileLargerThanTheLimit", "1,2,3,4\r\n", 0.5, true},
                             // The file fits, its index of records (4 bytes
                             // each, 4/3 of a file of 3-byte lines) does not.
                             MemoryCase{"IndexLargerThanTheLimit", "1\r\n", 1.6, true},
                             // The file and its index fit: the cells are made
                             // when they are asked for, and take no room.
                             MemoryCase{"CellsNeedNoRoom", "1,2,3,4\r\n", 2.0, false},
                             MemoryCase{"OneCellPerShortLine", "1\r\n", 3.0, false},
                             // Roomier limits, where the reader's threads and
                             // side buffers may or may not fit.
                             MemoryCase{"JustAboutFits", "1\r\n", 6.5, false},
                             MemoryCase{"QuotedCellsNearTheLimit", "\"a\"\"b\",\"c\r\nd\"\r\n", 3.0, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The batch tool keeps one block at a time: a limit far below the input's
// size does not stop it, in either mode (averaging uses fewer threads, or
// none, when address space is short). One record larger than the limit is
// read on without being held in memory; a block it is needed for may stop
// the run with a message and exit 1, unless no rule needs its long cell
// whole (a text averaged). Nothing is ever killed by a signal,
// and the output file stays as it was unless the run succeeds.
struct BatchLimit {
  const char* name;
  const char* mode;
  bool hugeRecord;      // one record of 300 MB, then one short one; else 300 MB of short records
  std::uint64_t limit;  // bytes of address space
  bool mustSucceed;
  bool mustFail;
  const char* interval = "10";  // 10: the huge record's block is not complete
};
void PrintTo(const BatchLimit& c, std::ostream* os) { *os << c.name; }

class BatchMemoryLimit : public ::testing::TestWithParam<BatchLimit> {};

TEST_P(BatchMemoryLimit, StreamsOrStopsWithAMessage) {
  if (UnderShadowMemorySanitizer())
    GTEST_SKIP() << "a sanitizer's shadow memory cannot live under an address-space limit";
  const BatchLimit& c = GetParam();
  TempDir dir;
  const fs::path input = dir / "input.csv";
  if (c.hugeRecord) {
    std::ofstream f(input, std::ios::binary);
    const std::string block(std::size_t(1) << 20, 'x');
    for (int i = 0; i < 300; ++i) f.write(block.data(), std::streamsize(block.size()));
    f << ",1\r\n2,3\r\n";
  } else {
    MakeBigFile(input, std::size_t(300) << 20, "2026/12/22 09:00:00.000,19.923,45.511,1012.887,0.072\r\n");
  }
  const fs::path out = dir / "out.csv";
  Spit(out, kKept);
  const std::vector<std::string> args{"-n", c.interval, "-m", c.mode, "-o", out.string(), input.string()};
  const Outcome r = Thin(args, ChildSetup::AddressSpace(c.limit));
  std::printf("%s: exit %d %s", c.name, r.status, r.err.c_str());
  ASSERT_LT(r.status, 128) << "killed by a signal\n" << Describe(args, r);
  if (c.mustSucceed) {
    EXPECT_EQ(r.status, 0) << Describe(args, r);
  }
  if (c.mustFail) {
    EXPECT_EQ(r.status, 1) << Describe(args, r);
  }
  if (r.status == 0) {
    if (c.hugeRecord && std::string(c.interval) == "10") {
      EXPECT_EQ(Slurp(out), "") << "no block is complete";
    } else if (c.hugeRecord && std::string(c.mode) == "average") {
      EXPECT_EQ(Slurp(out), "1,2\r\n") << "the long text reads as no number, and is not gathered whole";
    } else {
      EXPECT_GT(fs::file_size(out), kKept.size());
    }
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"input.csv", "out.csv"}));
  } else {
    EXPECT_EQ(r.status, 1) << Describe(args, r);
    EXPECT_NE(r.err.find(input.string()), std::string::npos) << Describe(args, r);
    EXPECT_EQ(Slurp(out), kKept);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"input.csv", "out.csv"}));
  }
}

constexpr std::uint64_t kMB = std::uint64_t(1) << 20;
INSTANTIATE_TEST_SUITE_P(
    Limits, BatchMemoryLimit,
    ::testing::Values(BatchLimit{"SimpleUnder64MB", "simple", false, 64 * kMB, true, false},
                      BatchLimit{"AverageUnder64MB", "average", false, 64 * kMB, true, false},
                      BatchLimit{"AverageUnder128MB", "average", false, 128 * kMB, true, false},
                      BatchLimit{"AverageUnder256MB", "average", false, 256 * kMB, true, false},
                      BatchLimit{"HugeRecordSimple", "simple", true, 256 * kMB, true, false},
                      BatchLimit{"HugeRecordAverage", "average", true, 256 * kMB, true, false},
                      BatchLimit{"HugeRecordMinMax", "minmax", true, 256 * kMB, true, false},
                      BatchLimit{"HugeRecordNeededSimple", "simple", true, 256 * kMB, false, false, "2"},
                      BatchLimit{"HugeRecordNeededAverage", "average", true, 256 * kMB, true, false, "2"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zerbilo::faults
