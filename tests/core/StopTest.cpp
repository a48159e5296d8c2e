// A long command stopped by the user leaves everything as it was before it:
// the table, the result and the file it was saving over. The stop comes at
// each of the first progress reports of each command (a report is where the
// user sees it working); stopped before its last report, a command must end
// stopped, with nothing changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Pipeline.h"
#include "TestSupport.h"

namespace zerbilo::test {
namespace {

// A text big enough to be read and thinned in several steps on threads.
std::string BigText() {
  std::string text;
  text.reserve(std::size_t(48) << 20);
  for (int i = 0; text.size() < (std::size_t(40) << 20); ++i) {
    text += "2024/01/01 00:00:" + std::to_string(i % 60) + ",\"q" + std::to_string(i % 7) + "\"," +
            std::to_string(i % 1000) + ".5\r\n";
  }
  return text;
}

// Runs `command` (given a progress hook and the stop flag) once to count its
// reports, then once for each of its first reports with a stop asked there;
// `check(stopped)` is called after each run that was asked to stop, with
// whether it ended stopped. A run asked to stop may end well only when the
// stop came at its very last report: no work that reports goes on after it.
void StopAtEachReport(const std::function<Status(const ProgressFn&, StopFlag&)>& command,
                      const std::function<void(bool)>& check) {
  int reports = 0;
  {
    StopFlag never{false};
    ASSERT_EQ(command([&](std::uint64_t, std::uint64_t) { ++reports; }, never), Status::Ok);
  }
  ASSERT_GT(reports, 0) << "the command never reports";
  for (int at = 1; at <= std::min(reports, 3); ++at) {
    SCOPED_TRACE(testing::Message() << "stopped at report " << at << " of " << reports);
    StopFlag stop{false};
    int calls = 0;
    const Status s = command(
        [&](std::uint64_t, std::uint64_t) {
          if (++calls == at) stop = true;
        },
        stop);
    EXPECT_TRUE(s == Status::Stopped || ok(s)) << Describe(s);
    if (ok(s)) {
      EXPECT_LE(calls, at) << "the command reported on after it was asked to stop, and did not stop";
    }
    check(s == Status::Stopped);
  }
}

class StopCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    WriteFileBytes(dir_->File("big.csv"), BigText());
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string Big() { return dir_->File("big.csv"); }
  static void OpenBig(DocumentState& doc) {
    LoadOptions load;
    load.limits.threads = 4;
    ASSERT_TRUE(LoadTable(Big(), doc.SourceTable, load).ok());
  }
  static TempDir* dir_;
};
TempDir* StopCommands::dir_ = nullptr;

TEST_F(StopCommands, OpenLeavesThePreviousTable) {
  CellTable table;
  ASSERT_EQ(SplitText(ByteBuffer::Copy("old,table\r\n"), table), Status::Ok);
  // Read, and read again while its text is held (compared as it is read).
  const std::shared_ptr<const ByteBuffer> held = ByteBuffer::Copy(ReadFileBytes(Big()));
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again ? "read again" : "read");
    StopAtEachReport(
        [&](const ProgressFn& progress, StopFlag& stop) {
          CellTable fresh;
          LoadOptions options;
          options.limits.threads = 4;
          options.limits.stop = &stop;
          options.progress = progress;
          if (again) options.held = held;
          const zerbilo::Outcome loaded = LoadTable(Big(), fresh, options);
          if (loaded.ok()) return Status::Ok;
          return loaded.error != 0 ? Status::IoError : loaded.status;
        },
        [](bool) {});
  }
  // The same through the caller's table: it changes only when the load ends well.
  StopFlag stop{true};
  LoadOptions options;
  options.limits.stop = &stop;
  EXPECT_EQ(LoadTable(Big(), table, options).status, Status::Stopped);
  EXPECT_EQ(Render(CellsOf(table)), Render({{"old", "table"}}));
}

TEST_F(StopCommands, ThinLeavesThePreviousResult) {
  DocumentState doc;
  ASSERT_NO_FATAL_FAILURE(OpenBig(doc));
  ASSERT_EQ(ThinRows(doc, "1000", {ThinMode::Simple}), Status::Ok);
  const std::string before = Render(DataCellsOf(doc.ResultTable));
  for (const ModeName& m : kModes) {
    const ThinMode mode = m.mode;
    StopAtEachReport(
        [&](const ProgressFn& progress, StopFlag& stop) {
          EXPECT_EQ(ThinRows(doc, "1000", {ThinMode::Simple}), Status::Ok);  // the result before
          ThinHooks hooks;
          hooks.threads = 4;
          hooks.stop = &stop;
          hooks.progress = progress;
          return ThinRows(doc, {.mode = mode, .interval = 2}, hooks);
        },
        [&](bool stopped) {
          if (stopped) {
            EXPECT_TRUE(Render(DataCellsOf(doc.ResultTable)) == before) << "the result changed";
          }
        });
  }
}

TEST_F(StopCommands, SaveLeavesTheTargetWhole) {
  DocumentState doc;
  ASSERT_NO_FATAL_FAILURE(OpenBig(doc));
  ASSERT_EQ(ThinRows(doc, "2", {ThinMode::Simple}), Status::Ok);
  TempDir out;
  const std::string target = out.File("target.csv");
  StopAtEachReport(
      [&](const ProgressFn& progress, StopFlag& stop) {
        WriteFileBytes(target, "the old file\r\n");
        const zerbilo::Outcome saved = SaveTable(target, doc.ResultTable, progress, 4, &stop);
        return saved.error != 0 ? Status::IoError : saved.status;
      },
      [&](bool stopped) {
        if (stopped) {
          EXPECT_EQ(ReadFileBytes(target), "the old file\r\n");
        }
        std::size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(out.path())) files += e.is_regular_file();
        EXPECT_EQ(files, 1u) << "a temporary file was left";
      });
}

TEST(ReadWholeFile, PiecesOnThreadsGiveTheFileWhole) {
  TempDir dir;
  std::string bytes(std::size_t(50) << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 2654435761u >> 24);
  WriteFileBytes(dir.File("f"), bytes);
  for (const unsigned threads : {1u, 3u, 8u}) {
    std::shared_ptr<ByteBuffer> got;
    ASSERT_TRUE(ReadWholeFile(dir.File("f"), got, UINT64_MAX, {}, threads).ok());
    EXPECT_TRUE(got->view() == bytes) << threads << " threads";
  }
}

}  // namespace
}  // namespace zerbilo::test
