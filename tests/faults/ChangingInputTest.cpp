// A regular input that another program changes while it is read. One that
// becomes shorter is an error on every path (what was read is not the file
// that was meant); one that grows is read to the size it had at the start.
// The change is made at a fixed point of the run: the first time the
// output is drained, or the window's read reports progress.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Compression.h"
#include "FaultSupport.h"
#include "FileIO.h"
#include "Pipeline.h"
#include "StreamThin.h"

namespace zerbilo::faults {
namespace {

// Collects the output, and changes the input the first time it is drained:
// the run has then read some of the input, and most of it is still to come.
class ChangingSink final : public ByteSink {
 public:
  ChangingSink(std::string& out, std::function<void()> change)
      : ByteSink(4096), out_(out), change_(std::move(change)) {}
  ~ChangingSink() override { Flush(); }

 protected:
  int Drain(const char* data, std::size_t n) override {
    if (change_) std::exchange(change_, nullptr)();
    out_.append(data, n);
    return 0;
  }

 private:
  std::string& out_;
  std::function<void()> change_;
};

void Append(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// `text` as gzip members of about `memberBytes` each, and where each ends.
std::string GzipMembers(const std::string& text, std::size_t memberBytes, std::vector<std::size_t>& ends) {
  std::string packed;
  StringSink sink(packed);
  for (std::size_t at = 0; at < text.size(); at += memberBytes) {
    CompressingSink member(sink, Compression::Gzip);
    member.Append(text.substr(at, memberBytes));
    EXPECT_TRUE(member.Finish());
    sink.Flush();
    ends.push_back(packed.size());
  }
  return packed;
}

enum class Change { Shrink, Grow };

struct PathCase {
  const char* name;
  unsigned threads;
  bool onThreads;  // the regular file is read on threads (FileSkim)
  bool gzip;
  bool utf16 = false;  // the text in UTF-16 LE with its mark, decoded as a stream
};

const PathCase kPaths[] = {
    {"record_by_record", 1, false, false}, {"record_by_record_reading_ahead", 4, false, false},
    {"on_threads", 4, true, false},        {"gzip_members", 1, false, true},
    {"utf16", 4, false, false, true},
};

// ASCII text in UTF-16 LE.
std::string Utf16Le(const std::string& ascii) {
  std::string out;
  for (const char c : ascii) out += std::string{c, '\0'};
  return out;
}

TEST(ChangingInput, ShorterIsAnErrorAndLongerIsReadToItsFirstSize) {
  const std::string text = LoggerText(400000);  // about 18 MB
  const std::string whole = WindowThin(text, 3, ThinMode::Average);
  std::vector<std::size_t> memberEnds;
  const std::string packed = GzipMembers(text, std::size_t(256) << 10, memberEnds);
  for (const PathCase& p : kPaths) {
    for (const Change change : {Change::Shrink, Change::Grow}) {
      SCOPED_TRACE(std::string(p.name) + (change == Change::Shrink ? ", shrinks" : ", grows"));
      TempDir dir;
      const fs::path path = dir / "input.csv";
      const std::string bytes = p.gzip ? packed : p.utf16 ? "\xFF\xFE" + Utf16Le(text) : text;
      Spit(path, bytes);
      std::function<void()> act;
      if (change == Change::Shrink) {
        // To a quarter; a gzip file at the end of a member, so that what is
        // left is whole compressed data.
        std::size_t to = bytes.size() / 4;
        if (p.gzip) to = *std::upper_bound(memberEnds.begin(), memberEnds.end(), to);
        act = [&path, to] { fs::resize_file(path, to); };
      } else {
        // More records (or a whole gzip member of them) at the end.
        std::vector<std::size_t> unused;
        const std::string more = LoggerText(30000);
        const std::string extra = p.gzip ? GzipMembers(more, more.size(), unused) : p.utf16 ? Utf16Le(more) : more;
        act = [&path, extra] { Append(path, extra); };
      }
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      StreamOptions options;
      options.thinning.interval = 3;
      options.thinning.mode = ThinMode::Average;
      options.threads = p.threads;
      options.chunkBytes = std::size_t(64) << 10;
      if (p.onThreads) {
        options.skimMinBytes = 0;
        options.skimSegmentBytes = std::size_t(16) << 10;
      } else {
        options.skimMinBytes = UINT64_MAX;
      }
      std::unique_ptr<DecodingReader> decoder;
      ASSERT_EQ(DecodingReader::Open(fd, decoder), 0);
      ASSERT_EQ(decoder != nullptr, p.gzip || p.utf16);
      options.decoder = decoder.get();
      std::string out;
      StreamOutcome outcome;
      {
        ChangingSink sink(out, act);
        outcome = StreamThin(fd, sink, options);
      }
      ::close(fd);
      if (change == Change::Shrink) {
        EXPECT_EQ(outcome.error, kFileShrank) << ErrorText(outcome.error);
      } else {
        EXPECT_TRUE(outcome.ok()) << ErrorText(outcome.error);
        // UTF-16's mark comes out as the UTF-8 one (the sink that encodes it back is not here).
        const std::string expected = p.utf16 ? "\xEF\xBB\xBF" + whole : whole;
        EXPECT_TRUE(out == expected) << "the output has " << out.size() << " bytes, the file's first size gives "
                                     << expected.size();
      }
    }
  }
}

TEST(ChangingInput, WindowOpenOfAShorterFileFailsAndKeepsItsTable) {
  TempDir dir;
  const fs::path path = dir / "input.csv";
  const std::string text = LoggerText(1000000);  // about 45 MB: read in pieces
  for (const Change change : {Change::Shrink, Change::Grow}) {
    SCOPED_TRACE(change == Change::Shrink ? "shrinks" : "grows");
    Spit(path, text);
    bool changed = false;
    const std::string extra = LoggerText(1000);
    LoadOptions options;
    options.limits.threads = 1;
    // Told first when the first piece is read.
    options.progress = [&](std::uint64_t, std::uint64_t) {
      if (std::exchange(changed, true)) return;
      if (change == Change::Shrink) {
        fs::resize_file(path, text.size() / 4);
      } else {
        Append(path, extra);
      }
    };
    CellTable table;
    ASSERT_TRUE(ok(SplitText(ByteBuffer::Copy("earlier,table\r\n"), table)));
    const zerbilo::Outcome loaded = LoadTable(path.string(), table, options);
    ASSERT_TRUE(changed);
    if (change == Change::Shrink) {
      EXPECT_EQ(loaded.error, kFileShrank) << ErrorText(loaded.error);
      EXPECT_EQ(table.RowUpper(), 1) << "the earlier table was replaced";
      EXPECT_EQ(table.ColumnUpper(), 2) << "the earlier table was replaced";
    } else {
      ASSERT_TRUE(loaded.ok()) << ErrorText(loaded.error);
      EXPECT_EQ(table.RowUpper(), 1000000) << "rows read of a file of 1000000 that grew by 1000";
    }
  }
}

// The batch tool, stopped while it reads: the input is cut short and the
// tool goes on. It fails, says why, and leaves its output file as it was.
TEST(ChangingInput, BatchToolFailsAndLeavesTheOutput) {
  TempDir dir;
  const fs::path input = dir / "input.csv";
  const fs::path output = dir / "out.csv";
  const std::string text = LoggerText(3000000);  // about 135 MB
  const std::string old = "old,output\r\n";
  int stoppedInTime = 0;
  for (const char* mode : {"simple", "average"}) {
    Spit(input, text);
    Spit(output, old);
    const pid_t pid = StartThin({"-n", "3", "-m", mode, "-o", output.string(), input.string()});
    // Stopped once it has read a little: /proc/PID/io counts what it read.
    const std::string io = "/proc/" + std::to_string(pid) + "/io";
    std::uint64_t read = 0;
    for (int i = 0; i < 200000 && read < (std::uint64_t(4) << 20); ++i) {
      std::ifstream f(io);
      std::string key;
      std::uint64_t value = 0;
      while (f >> key >> value) {
        if (key == "rchar:") read = value;
      }
      if (!f.eof()) break;
    }
    ::kill(pid, SIGSTOP);
    int st = 0;
    if (::waitpid(pid, &st, WUNTRACED) != pid || !WIFSTOPPED(st)) {
      ADD_FAILURE() << "the batch tool ended before it could be stopped";
      continue;
    }
    std::ifstream f(io);
    std::string key;
    std::uint64_t value = 0;
    while (f >> key >> value) {
      if (key == "rchar:") read = value;
    }
    const bool inTime = read < text.size() / 2;
    if (inTime) ++stoppedInTime;
    fs::resize_file(input, text.size() / 2);
    ::kill(pid, SIGCONT);
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    if (!inTime) continue;  // it had read past the cut: no change it could see
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << mode << ": status " << st;
    EXPECT_EQ(Slurp(output), old) << mode;
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"input.csv", "out.csv"})) << mode;
  }
  if (stoppedInTime == 0) GTEST_SKIP() << "the batch tool could not be stopped before it had read half its input";
}

}  // namespace
}  // namespace zerbilo::faults
