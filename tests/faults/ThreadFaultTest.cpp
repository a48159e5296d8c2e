// Helper threads that cannot start. The reader, the window's average and
// the batch tool share work out to threads; when memory is short a thread's
// stack cannot be mapped and starting it fails. That must cost speed or end
// in a clear failure, never the process. Each case makes thread starts fail
// for certain (new threads ask for a stack beyond the address space they
// may use) and compares with the same work done normally.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FaultSupport.h"
#include "FileIO.h"
#include "Pipeline.h"

namespace zerbilo::faults {
namespace {

// Over 8 MB of numbers, so that the reader and the average both go wide.
std::string BigText() { return LoggerText(400000); }

// Several threads for the window's reading and averaging.
LoadOptions WideLoad() {
  LoadOptions options;
  options.limits.threads = kThreads;
  return options;
}
ThinHooks WideThin() {
  ThinHooks hooks;
  hooks.threads = kThreads;
  return hooks;
}

std::string Written(const CellTable& t) {
  std::string out;
  {
    StringSink sink(out);
    if (!ok(WriteTable(t, sink))) return "(not written)";
  }
  return out;
}

TEST(ThreadsCannotStart, WindowLoadsAndThinsOrFailsCleanly) {
  if (UnderShadowMemorySanitizer())
    GTEST_SKIP() << "a sanitizer's shadow memory cannot live under an address-space limit";
  TempDir dir;
  const fs::path input = dir / "input.csv";
  Spit(input, BigText());
  std::string expected[std::size(kModes)];
  {
    DocumentState doc;
    ASSERT_TRUE(LoadTable(input.string(), doc.SourceTable, WideLoad()).ok());
    for (const ModeName& m : kModes) {
      const ThinMode mode = m.mode;
      ASSERT_TRUE(ok(ThinRows(doc, "3", {mode}, WideThin())));
      expected[int(mode)] = Written(doc.ResultTable);
    }
  }

  const std::string said = InChild([&]() -> std::string {
    DocumentState doc;
    if (!ok(SplitText(ByteBuffer::Copy("earlier,table\r\n"), doc.SourceTable))) return "cannot split";
    if (const std::string why = StopNewThreads(); !why.empty()) return "SKIP: " + why;
    std::string failures;
    const LoadOutcome loaded = LoadTable(input.string(), doc.SourceTable, WideLoad());
    if (!loaded.ok()) {
      if (loaded.status != Status::OutOfMemory && loaded.error != ENOMEM)
        failures += "LoadTable failed unclearly: " + std::string(zerbilo::Describe(loaded.status)) + "\n";
      if (doc.SourceTable.RowUpper() != 1 || doc.SourceTable.ColumnUpper() != 2)
        failures += "the previous table changed\n";
      return failures;
    }
    for (const ModeName& m : kModes) {
      const ThinMode mode = m.mode;
      const Status s = ThinRows(doc, "3", {mode}, WideThin());
      if (ok(s) && Written(doc.ResultTable) != expected[int(mode)]) failures += "ThinRows gave another result\n";
      if (!ok(s) && s != Status::OutOfMemory) failures += "ThinRows failed unclearly\n";
    }
    return failures;
  });
  if (said.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << said.substr(6);
  EXPECT_EQ(said, "");
}

TEST(ThreadsCannotStart, BatchToolThinsOrFailsCleanly) {
  if (UnderShadowMemorySanitizer())
    GTEST_SKIP() << "a sanitizer's shadow memory cannot live under an address-space limit";
  TempDir dir;
  const fs::path input = dir / "input.csv";
  const std::string text = BigText();
  Spit(input, text);
  ChildSetup starved = ChildSetup::AddressSpace(std::uint64_t(4) << 30);
  starved.threadStack = std::uint64_t(64) << 30;

  for (const char* mode : {"simple", "average"}) {
    const std::string expected =
        WindowThin(text, 3, std::string(mode) == "average" ? ThinMode::Average : ThinMode::Simple);
    for (const bool fromStdin : {false, true}) {
      SCOPED_TRACE(std::string(mode) + (fromStdin ? ", standard input" : ", a file"));
      const fs::path out = dir / "out.csv";
      Spit(out, "kept\r\n");
      const std::vector<std::string> args{"-n", "3", "-m", mode, "-o", out.string(), fromStdin ? "-" : input.string()};
      ChildSetup setup = starved;
      if (fromStdin) setup.input = input.string();
      const Outcome r = Thin(args, setup);
      if (r.status >= 128) {
        ADD_FAILURE() << "killed by a signal\n" << Describe(args, r);
        continue;
      }
      if (r.status == 0) {
        EXPECT_TRUE(Slurp(out) == expected) << "another result\n" << Describe(args, r);
      } else {
        EXPECT_EQ(r.status, 1) << Describe(args, r);
        EXPECT_NE(r.err.find(fromStdin ? "standard input" : input.string()), std::string::npos) << Describe(args, r);
        EXPECT_EQ(Slurp(out), "kept\r\n");
      }
    }
  }
}

}  // namespace
}  // namespace zerbilo::faults
