// Saving a table and loading a file: the exact bytes saved, a failed save
// that leaves the existing file and its folder as they were, the replaced
// file's permissions, a device that is written in place, and files that
// cannot be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "FileIO.h"
#include "Pipeline.h"
#include "TestSupport.h"

namespace zerbilo::test {
namespace {

// A write(2) that writes the first `g_budget` bytes for real and then fails
// with ENOSPC, as a disk that fills up.
std::size_t g_budget = 0;

// The budget is checked before writing, so the call that crosses the limit comes back short and
// only the next one fails. With a budget of 5 and 12 bytes to write, the first call writes 5 and
// returns 5, and the second returns -1 with ENOSPC. The saving code therefore has to carry on
// after a short write to meet the error at all.
ssize_t WriteUntilFull(int fd, const void* data, std::size_t n) {
  if (g_budget == 0) {
    errno = ENOSPC;
    return -1;
  }
  const std::size_t k = std::min(n, g_budget);
  const ssize_t w = ::write(fd, data, k);
  // Only bytes that really went out are charged. A result of -1 turned into a size_t would wrap
  // and raise the budget by one.
  if (w > 0) g_budget -= std::size_t(w);
  return w;
}

// Puts the real write back however the test ends.
struct WriteFunctionGuard {
  // The write function is global, so a guard has to end before any code that expects real writes.
  // The destructor sets nullptr and not the function that was there before, so guards do not nest.
  explicit WriteFunctionGuard(WriteFunction fn) { SetWriteFunction(fn); }
  ~WriteFunctionGuard() { SetWriteFunction(nullptr); }
};

// Row 0 and column 0 are left empty and do not appear in the saved bytes: the data starts at row
// 1, column 1.
CellTable Sample() { return TableOf(0, 0, {{kEmpty, kEmpty, kEmpty}, {kEmpty, "a", "b"}, {kEmpty, "c", F(1.5f)}}); }
// Twelve bytes; the last record ends with CR LF as well.
constexpr std::string_view kSampleBytes = "a,b\r\nc,1.5\r\n";

TEST(SaveTable, WritesExactBytesToANewFile) {
  TempDir dir;
  const std::string path = dir.File("out.csv");
  const SaveOutcome saved = SaveTable(path, Sample());
  ASSERT_TRUE(saved.ok()) << Describe(saved.status) << " " << ErrorText(saved.error);
  EXPECT_EQ(Escape(ReadFileBytes(path)), Escape(kSampleBytes));
  // The whole folder listing is compared, so a temporary file left behind would fail here.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.csv"});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the new
  // file must have mode 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
}

TEST(SaveTable, ReplacesAnExistingFileWhole) {
  TempDir dir;
  const std::string path = dir.File("out.csv");
  // The old content is far longer than the twelve new bytes, so writing over it without cutting it
  // off would leave a tail of x.
  WriteFileBytes(path, std::string(10000, 'x'));
  ASSERT_TRUE(SaveTable(path, Sample()).ok());
  EXPECT_EQ(Escape(ReadFileBytes(path)), Escape(kSampleBytes));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.csv"});
}

TEST(SaveTable, ResultWithoutDataRowsGivesEmptyFile) {
  TempDir dir;
  const std::string path = dir.File("out.csv");
  WriteFileBytes(path, "old");
  // Only row 0 exists, so there is no data row. The old content must go, and the byte order mark
  // is not written either, although hasBom is set.
  CellTable table = TableOf(0, 0, {{kEmpty, kEmpty}});
  table.hasBom = true;
  ASSERT_TRUE(SaveTable(path, table).ok());
  EXPECT_EQ(ReadFileBytes(path), "");
}

TEST(SaveTable, NeverSizedTableTouchesNothing) {
  TempDir dir;
  const std::string path = dir.File("out.csv");
  WriteFileBytes(path, "keep me\r\n");
  // A table that was never given a size is refused, unlike one that has bounds but no data rows,
  // which saves as an empty file.
  const SaveOutcome saved = SaveTable(path, CellTable());
  EXPECT_EQ(saved.status, Status::OutOfRange);
  EXPECT_FALSE(saved.ok());
  EXPECT_EQ(ReadFileBytes(path), "keep me\r\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.csv"});
  // Nor is a file made where none was.
  EXPECT_EQ(SaveTable(dir.File("new.csv"), CellTable()).status, Status::OutOfRange);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.csv"});
}

TEST(SaveTable, FullDiskLeavesExistingFileAndFolderAsTheyWere) {
  // A result larger than the file sink's buffer, so the failure can strike
  // in the first block, within it, or in a later one.
  CellTable big;
  // Column 2 stays unset, so a row is ten digits, a comma and CR LF: 13 bytes, 2,600,000 in all.
  // Even the largest budget below, 2,400,000, runs out before the end.
  ASSERT_EQ(big.ResizeDiscard(0, 2, 0, 200000), Status::Ok);
  const CellValue text = big.MakeText("0123456789");
  for (std::int32_t r = 1; r <= 200000; ++r) ASSERT_EQ(big.WriteCell(1, r, text), Status::Ok);
  const std::string old = "the old content\r\nstays\r\n";
  for (std::size_t budget : {std::size_t(0), std::size_t(1), std::size_t(5), std::size_t(1) << 20,
                             (std::size_t(1) << 20) + 17, std::size_t(2400000)}) {
    SCOPED_TRACE(testing::Message() << "disk full after " << budget << " bytes");
    TempDir dir;
    const std::string path = dir.File("out.csv");
    WriteFileBytes(path, old);
    SaveOutcome saved;
    {
      // Each round sets the budget anew, since the one before used it up. The inner block ends the
      // guard before the results are checked.
      g_budget = budget;
      WriteFunctionGuard guard(WriteUntilFull);
      saved = SaveTable(path, big);
    }
    EXPECT_EQ(saved.error, ENOSPC);
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(Escape(ReadFileBytes(path)), Escape(old));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.csv"});
  }
}

TEST(SaveTable, FullDiskForANewFileLeavesNoFile) {
  TempDir dir;
  SaveOutcome saved;
  {
    // Three bytes let "a,b" out before the failure, so there is partial output to clear away.
    g_budget = 3;
    WriteFunctionGuard guard(WriteUntilFull);
    saved = SaveTable(dir.File("new.csv"), Sample());
  }
  EXPECT_EQ(saved.error, ENOSPC);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
}

TEST(SaveFileSafely, FailingProducerLeavesExistingFile) {
  TempDir dir;
  const std::string path = dir.File("out.csv");
  WriteFileBytes(path, "old");
  // Here the producer fails and not the disk: its status must come back in the outcome, and what
  // it already appended must not reach the target.
  const SaveOutcome saved = SaveFileSafely(path, [](ByteSink& sink) {
    sink.Append("partial text that must not land");
    return Status::OutOfMemory;
  });
  EXPECT_EQ(saved.status, Status::OutOfMemory);
  EXPECT_FALSE(saved.ok());
  EXPECT_EQ(ReadFileBytes(path), "old");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.csv"});
}

TEST(SaveTable, ReplacedFileKeepsItsPermissions) {
  // None of these is 0644, the mode a new file gets under the common mask 022, so permissions that
  // were not carried over would show.
  for (mode_t mode : {mode_t(0640), mode_t(0600), mode_t(0604), mode_t(0755)}) {
    SCOPED_TRACE(testing::Message() << std::oct << mode);
    TempDir dir;
    const std::string path = dir.File("out.csv");
    WriteFileBytes(path, "old");
    // Unlike a mode given at creation, chmod is not cut down by the umask, so the file has exactly
    // this mode before the save.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_TRUE(SaveTable(path, Sample()).ok());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(Escape(ReadFileBytes(path)), Escape(kSampleBytes));
  }
}

TEST(SaveTable, DeviceIsWrittenInPlaceAndKept) {
  TempDir dir;
  const std::string full = dir.File("full");
  // Making a device node usually needs privileges, so a refusal skips the test and does not fail
  // it.
  if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "cannot make a device node here: " << ErrorText(errno);
  }
  {
    // Some containers allow the node but not its use.
    const int fd = ::open(full.c_str(), O_WRONLY | O_CLOEXEC);
    // errno is read only after the write has failed, and before close, which could change it.
    const bool usable = fd >= 0 && ::write(fd, "x", 1) < 0 && errno == ENOSPC;
    if (fd >= 0) ::close(fd);
    if (!usable) GTEST_SKIP() << "the device node does not behave as a full disk here";
  }
  const SaveOutcome saved = SaveTable(full, Sample());
  EXPECT_EQ(saved.error, ENOSPC) << ErrorText(saved.error);
  EXPECT_FALSE(saved.ok());
  struct stat st {};
  // lstat looks at the name itself. A save that renamed a finished file over it would leave a
  // regular file here, so both the type and the device number are checked.
  ASSERT_EQ(::lstat(full.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(1, 7));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"full"});
}

TEST(SaveTable, PipeIsWrittenInPlaceAndKept) {
  TempDir dir;
  const std::string fifo = dir.File("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << ErrorText(errno);
  std::string received;
  // Opening a pipe for writing blocks until someone opens it for reading, so the reader needs its
  // own thread. Its loop ends when read returns 0, once the writing side is closed.
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[4096];
    ssize_t r;
    while (fd >= 0 && (r = ::read(fd, buf, sizeof buf)) > 0) received.append(buf, std::size_t(r));
    if (fd >= 0) ::close(fd);
  });
  const SaveOutcome saved = SaveTable(fifo, Sample());
  // The join comes before `received` is looked at, as the thread appends to it until then.
  reader.join();
  EXPECT_TRUE(saved.ok()) << ErrorText(saved.error);
  EXPECT_EQ(Escape(received), Escape(kSampleBytes));
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"pipe"});
}

TEST(SaveTable, TargetInAMissingFolderFails) {
  TempDir dir;
  // The missing folder is not created on the way: the listing below stays empty.
  const SaveOutcome saved = SaveTable(dir.File("missing/out.csv"), Sample());
  EXPECT_EQ(saved.error, ENOENT) << ErrorText(saved.error);
  EXPECT_FALSE(saved.ok());
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
}

TEST(SaveTable, TargetThatIsAFolderFails) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
  // The folder is empty, so it could be removed or replaced; it must still be there afterwards.
  const SaveOutcome saved = SaveTable(dir.File("sub"), Sample());
  EXPECT_EQ(saved.error, EISDIR) << ErrorText(saved.error);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"sub"});
}

TEST(LoadTable, UnreadableFileReportsErrnoAndKeepsTable) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
  const struct {
    const char* name;
    int error;
  } cases[] = {{"missing.csv", ENOENT}, {"sub", EISDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table starts with a cell of its own, so a load that cleared it before finding the error
    // would be noticed.
    CellTable table = TableOf(1, 1, {{"old"}});
    const LoadOutcome loaded = LoadTable(dir.File(c.name), table);
    EXPECT_EQ(loaded.error, c.error) << ErrorText(loaded.error);
    EXPECT_FALSE(loaded.ok());
    EXPECT_EQ(Render(CellsOf(table)), Render({{"old"}}));
  }
}

TEST(LoadTable, FromAPipeGivesTheSameTableAsFromAFile) {
  // Several megabytes, so that reading a stream of unknown size must grow
  // its buffer more than once.
  std::string bytes = "\xEF\xBB\xBF";
  // The quoted comma keeps each record at two fields. At no more than 14 bytes a record, 5 MiB
  // gives over 370,000 rows, well above the 300,000 checked below.
  for (int i = 0; bytes.size() < (std::size_t(5) << 20); ++i) {
    bytes += std::to_string(i);
    bytes += ",\"a,b\"\r\n";
  }
  TempDir dir;
  const std::string file = dir.File("in.csv"), fifo = dir.File("pipe");
  WriteFileBytes(file, bytes);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << ErrorText(errno);
  // A pipe holds far less than this text, so writing has to go on while LoadTable reads. Short
  // writes are continued from `done`, and closing the descriptor is what tells the reader that the
  // text has ended.
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    std::size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
      const ssize_t w = ::write(fd, bytes.data() + done, std::min<std::size_t>(100000, bytes.size() - done));
      if (w <= 0) break;
      done += std::size_t(w);
    }
    if (fd >= 0) ::close(fd);
  });
  CellTable fromPipe, fromFile;
  const LoadOutcome piped = LoadTable(fifo, fromPipe);
  writer.join();
  ASSERT_TRUE(piped.ok()) << Describe(piped.status) << " " << ErrorText(piped.error);
  ASSERT_TRUE(LoadTable(file, fromFile).ok());
  EXPECT_TRUE(fromPipe.hasBom);
  ASSERT_EQ(fromPipe.RowUpper(), fromFile.RowUpper());
  EXPECT_GT(fromPipe.RowUpper(), 300000);
  // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of cells.
  EXPECT_TRUE(Render(CellsOf(fromPipe)) == Render(CellsOf(fromFile)));
}

TEST(LoadTable, SavedFileLoadsBack) {
  TempDir dir;
  const std::string path = dir.File("round.csv");
  // The four bytes are not valid UTF-8, yet they must pass through unchanged even with a UTF-8
  // byte order mark in front. The empty text in the last cell is saved as nothing after the comma
  // and loads back as empty text.
  CellTable table = TableOf(0, 0, {{kEmpty, kEmpty, kEmpty}, {kEmpty, "\x93\xfa\x96\x7b", "x"}, {kEmpty, "1", ""}});
  table.hasBom = true;
  ASSERT_TRUE(SaveTable(path, table).ok());
  EXPECT_EQ(Escape(ReadFileBytes(path)), Escape("\xEF\xBB\xBF\x93\xfa\x96\x7b,x\r\n1,\r\n"));
  CellTable loaded;
  ASSERT_TRUE(LoadTable(path, loaded).ok());
  EXPECT_TRUE(loaded.hasBom);
  EXPECT_EQ(Render(CellsOf(loaded)), Render({{"\x93\xfa\x96\x7b", "x"}, {"1", ""}}));
}

// One file by any of its names: a link, a hard link; a copy is another.
TEST(SameFile, ByAnyNameButNotACopy) {
  TempDir dir;
  const std::string file = dir.File("data.csv"), copy = dir.File("copy.csv");
  WriteFileBytes(file, "1\r\n");
  WriteFileBytes(copy, "1\r\n");
  // The link's target is relative and is resolved from the link's own folder, so it does not
  // depend on the working directory.
  ASSERT_EQ(::symlink("data.csv", dir.File("link.csv").c_str()), 0);
  ASSERT_EQ(::link(file.c_str(), dir.File("hard.csv").c_str()), 0);
  // The descriptor stays open through the loop, because its /proc/self/fd name exists only that
  // long.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const struct {
    std::string other;
    bool same;
  } cases[] = {{file, true},  {dir.File("link.csv"), true},     {dir.File("hard.csv"), true},
               {copy, false}, {dir.File("missing.csv"), false}, {"/proc/self/fd/" + std::to_string(fd), true}};
  // Each name is tested against the file's path and against the open descriptor, and both must
  // agree. The copy has equal bytes but is a different file, and a missing name gives false.
  for (const auto& c : cases) {
    EXPECT_EQ(SameFile(file, c.other), c.same) << c.other;
    EXPECT_EQ(NamesOpenFile(c.other, fd), c.same) << c.other;
  }
  ::close(fd);
}

}  // namespace
}  // namespace zerbilo::test
