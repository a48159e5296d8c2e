// What the core does the Windows way: names in full Unicode through the wide
// calls, the save's replace, positional reads, the thread count from the
// affinity mask.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "FileIO.h"
#include "NamedFiles.h"
#include "TempDir.h"
#include "Threads.h"

namespace fs = std::filesystem;

namespace {

using zerbilo::testfiles::TempDir;

// A UTF-8 name as the core takes it, and its path for the test's own checks.
std::string Utf8(const fs::path& p) {
  // u8string() gives char8_t, which does not convert to char, so the bytes are copied over as they
  // are.
  const std::u8string u = p.u8string();
  return {u.begin(), u.end()};
}
// A path made from a u8string is read as UTF-8; one made from a plain string would be read in the
// native narrow encoding.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

void Spit(const fs::path& p, const std::string& bytes) {
  // Binary, or the stream would write \n as \r\n.
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The producer appends its bytes first and reports status after, so a status other than Ok makes
// the save fail with data already written.
zerbilo::Outcome SaveText(const std::string& path, const std::string& text,
                          zerbilo::Status status = zerbilo::Status::Ok) {
  return zerbilo::SaveFileSafely(path, [&](zerbilo::ByteSink& sink) {
    sink.Append(text.data(), text.size());
    return status;
  });
}

// | cannot occur in a Windows file name, so one string compares the whole folder, and a leftover
// temporary file would show up in it.
std::string Listing(const fs::path& dir) {
  std::string names;
  for (const auto& e : fs::directory_iterator(dir)) names += Utf8(e.path().filename()) + "|";
  return names;
}

class WindowsFiles : public ::testing::Test {
 protected:
  TempDir dir{"zerbilo-win"};
};

TEST_F(WindowsFiles, JapaneseNamesOpenAndSaveNextToThemselves) {
  const std::string in = Utf8(dir.path()) + "\\測定データ.csv", out = Utf8(dir.path()) + "\\結果 ①.csv";
  Spit(PathOf(in), "温度,湿度\r\n1,2\n");
  std::shared_ptr<zerbilo::ByteBuffer> bytes;
  ASSERT_TRUE(zerbilo::ReadWholeFile(in, bytes).ok());
  EXPECT_EQ(std::string(bytes->data(), bytes->size()), "温度,湿度\r\n1,2\n");  // binary: LF stays LF

  const zerbilo::Outcome saved = SaveText(out, "a\r\nb\n");
  ASSERT_TRUE(saved.ok()) << saved.error;
  EXPECT_EQ(Slurp(PathOf(out)), "a\r\nb\n");
  EXPECT_EQ(Listing(dir.path()), "測定データ.csv|結果 ①.csv|");

  struct stat st {};
  EXPECT_EQ(zerbilo::StatNamed(in, st), 0);
  // Two words of 6 bytes, the comma, \r\n, the 3 bytes of 1,2 and \n: 6 + 6 + 1 + 2 + 3 + 1 = 19,
  // with no line end converted.
  EXPECT_EQ(st.st_size, 19);
  EXPECT_EQ(zerbilo::OpenNamed(Utf8(dir.path()) + "\\無い.csv", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(WindowsFiles, SaveReplacesAnExistingFileKeepingItsAttributes) {
  const fs::path target = dir / "out.csv";
  Spit(target, "old contents, longer than the new\r\n");
  ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  // The new text is shorter than the old, so remains of the old contents would show.
  const zerbilo::Outcome saved = SaveText(target.string(), "new\r\n");
  ASSERT_TRUE(saved.ok()) << saved.error;
  EXPECT_EQ(Slurp(target), "new\r\n");
  EXPECT_TRUE(::GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(Listing(dir.path()), "out.csv|");
}

TEST_F(WindowsFiles, FailedSavesLeaveTheTargetAndNoTemporaryFile) {
  const fs::path target = dir / "out.csv";
  Spit(target, "kept\r\n");
  // The producer fails after writing.
  EXPECT_FALSE(SaveText(target.string(), "half", zerbilo::Status::IoError).ok());
  // The target is read-only: it cannot be replaced.
  ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(SaveText(target.string(), "new\r\n").error, 0);
  // Windows refuses to delete a read-only file, so the attribute must not stay on when the folder
  // is to be removed.
  ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(Slurp(target), "kept\r\n");
  EXPECT_EQ(Listing(dir.path()), "out.csv|");
  // A folder, and a folder that is not there.
  EXPECT_EQ(SaveText(dir.path().string(), "x").error, EISDIR);
  EXPECT_EQ(SaveText((dir / "missing" / "out.csv").string(), "x").error, ENOENT);
  EXPECT_EQ(Listing(dir.path()), "out.csv|");
}

TEST_F(WindowsFiles, PositionalReadsLeaveTheOffset) {
  const fs::path file = dir / "f.bin";
  Spit(file, "0123456789");
  const int fd = zerbilo::OpenNamed(file.string(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[4] = {};
  ASSERT_EQ(::read(fd, buf, std::size_t(2)), 2);
  // The first read leaves the offset at 2. Reading 3 bytes at position 6 gives 678, and the plain
  // read further down still continues with 23.
  ASSERT_EQ(::pread(fd, buf, 3, 6), 3);
  EXPECT_EQ(std::string(buf, 3), "678");
  EXPECT_EQ(::pread(fd, buf, 3, 10), 0);  // at the end
  ASSERT_EQ(::read(fd, buf, std::size_t(2)), 2);
  EXPECT_EQ(std::string(buf, 2), "23");
  ::close(fd);
}

TEST(WindowsThreads, CountFollowsTheAffinityMask) {
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system));
  // One thread for each processor the process may use, counted as the set bits of its mask.
  EXPECT_EQ(zerbilo::UsableThreads(), unsigned(__builtin_popcountll(process)));
  if (__builtin_popcountll(system) >= 2) {
    // Keeps the lowest set bit: for 1100, ~system + 1 ends in 0100, and the two share just 0100.
    // The next count must follow the new mask, so it cannot be remembered from the first call. The
    // old mask is put back afterwards because it holds for the whole process.
    const DWORD_PTR one = system & (~system + 1);
    ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), one));
    EXPECT_EQ(zerbilo::UsableThreads(), 1u);
    ::SetProcessAffinityMask(::GetCurrentProcess(), process);
  }
}

}  // namespace
