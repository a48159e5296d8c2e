// zerbilo-thin -O DIR FILE...: one result per input in DIR, named after the
// input, several thinned side by side; a failing file is reported and the
// others still finish; no result ever replaces an input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace zerbilo::clitest {
namespace {

// The message lines, in any order (files finish in any order).
std::multiset<std::string> Lines(const std::string& text) {
  // A multiset and not a set, so a message printed twice does not pass for one printed once.
  std::multiset<std::string> lines;
  // Steps over each line feed. For "a\n" the position reaches the size after the first line and
  // the loop ends, so a final line feed does not add an empty line.
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    // A last line without a line feed still counts: it runs to the end of the text, and the step
    // past it ends the loop.
    if (end == std::string::npos) end = text.size();
    lines.insert(text.substr(at, end - at));
  }
  return lines;
}

// Keeps inputs in dir/in and results in dir/out, so that a test has to name the input folder on
// purpose to make the two meet.
class Folder : public CliTest {
 protected:
  // Gives a fixture any name a test needs, so the ending of the name and the content can be chosen
  // apart. Makes dir/in on first use and replaces an earlier file of that name.
  fs::path In(const std::string& name, const char* fixture) {
    fs::create_directories(dir / "in");
    fs::copy_file(kData / fixture, dir / "in" / name, fs::copy_options::overwrite_existing);
    return dir / "in" / name;
  }
  // Built from dir, which belongs to the base class and is therefore ready before this member.
  const fs::path out = dir / "out";
  void SetUp() override { fs::create_directory(out); }
};

TEST_F(Folder, ResultsAreNamedAfterTheirInputs) {
  struct Named {
    const char* input;
    const char* fixture;
    const char* result;
  };
  // A compression ending is taken off first, in upper or lower case. A .csv left at the end then
  // becomes lower case, and any other name gets .csv added: DAY4.CSV.GZ gives DAY4.csv, while
  // export.txt gives export.txt.csv, so the .txt is not lost.
  const std::vector<Named> cases{
      {"day1.csv", "lf.csv", "day1.csv"},
      {"day2.csv.gz", "lf.csv.gz", "day2.csv"},
      {"day3.csv.zst", "lf.csv.zst", "day3.csv"},
      {"DAY4.CSV.GZ", "lf.csv.gz", "DAY4.csv"},
      {"log.2024-01-05", "lf.csv", "log.2024-01-05.csv"},
      {"export.txt", "lf.csv", "export.txt.csv"},
      {"packed.gz", "lf.csv.gz", "packed.csv"},
  };
  std::vector<std::string> args{"-n", "3", "-O", out.string()};
  std::vector<std::string> expected;
  for (const Named& c : cases) {
    args.push_back(In(c.input, c.fixture).string());
    expected.push_back(c.result);
  }
  const Outcome r = Thin(args);
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  EXPECT_EQ(r.out, "");
  std::multiset<std::string> warnings;  // each input starts with a line of column names
  // Starts at 4 because -n, 3, -O and the folder come before the inputs.
  for (std::size_t i = 4; i < args.size(); ++i) warnings.insert(HeaderWarningLine(Quoted(args[i])));
  EXPECT_EQ(Lines(r.err), warnings);
  // The names were collected in command order, but the listing is compared in sorted order, where
  // DAY4.csv comes before day1.csv.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testfiles::Listing(out), expected);
  for (const std::string& name : expected) EXPECT_EQ(Slurp(out / name), Slurp(kData / "lf.n3.simple.expected")) << name;
}

TEST_F(Folder, AFailingFileIsReportedAndTheOthersFinish) {
  const fs::path good = In("good.csv", "lf.csv");
  const fs::path packed = In("packed.csv.zst", "lf.csv.zst");
  const fs::path cut = dir / "in" / "cut.csv.gz";
  // A gzip header takes at least 10 bytes, so 30 are enough to be recognised as gzip, but the data
  // breaks off before its end.
  Spit(cut, Slurp(kData / "lf.csv.gz").substr(0, 30));
  const fs::path missing = dir / "in" / "missing.csv";
  // Puts a result in the place where the cut input's own would go, to show that a failed input
  // does not damage it.
  Spit(out / "cut.csv", "an older result\r\n");
  const std::vector<std::string> args{"-n",         "3",           "-m",         "average",        "-O",
                                      out.string(), good.string(), cut.string(), missing.string(), packed.string()};
  const Outcome r = Thin(args);
  // One failed input is enough for status 1, even though two others were thinned.
  EXPECT_EQ(r.status, 1) << Describe(args, r);
  // The two inputs that fail get their error only, without a warning about a first record.
  EXPECT_EQ(Lines(r.err),
            (std::multiset<std::string>{
                "zerbilo-thin: cannot read '" + cut.string() + "': the gzip data ends too early (a truncated file)",
                "zerbilo-thin: cannot read '" + missing.string() + "': No such file or directory",
                HeaderWarningLine(Quoted(good.string())),
                HeaderWarningLine(Quoted(packed.string())),
            }))
      << r.err;
  // cut.csv is listed only because it was put there before; missing.csv gets no file, and nothing
  // half-written remains.
  EXPECT_EQ(testfiles::Listing(out), (std::vector<std::string>{"cut.csv", "good.csv", "packed.csv"}));
  EXPECT_EQ(Slurp(out / "good.csv"), Slurp(kData / "lf.n3.average.expected"));
  EXPECT_EQ(Slurp(out / "packed.csv"), Slurp(kData / "lf.n3.average.expected"));
  EXPECT_EQ(Slurp(out / "cut.csv"), "an older result\r\n");
}

TEST_F(Folder, NoResultReplacesAnInputOrAnotherResult) {
  const fs::path data = In("data.csv", "lf.csv");
  const fs::path packed = In("data.csv.gz", "lf.csv.gz");
  fs::create_directory(dir / "in" / "b");
  fs::copy_file(kData / "lf.csv", dir / "in" / "b" / "other.csv");
  fs::create_symlink(dir / "in" / "b" / "other.csv", out / "other.csv");  // a result's name that leads to an input
  const fs::path other = dir / "in" / "b" / "other.csv";
  // The output folder is the input folder, and both inputs lead to in/data.csv there.
  const std::vector<std::string> args{"-n", "3", "-O", (dir / "in").string(), data.string(), packed.string()};
  const Outcome r = Thin(args);
  EXPECT_EQ(r.status, 1) << Describe(args, r);
  const std::string result = (dir / "in" / "data.csv").string();
  // Each input is refused for its own reason: the first because its result is an input, the second
  // because its result has the same name as the first one's. The message names that first input.
  EXPECT_EQ(Lines(r.err), (std::multiset<std::string>{
                              "zerbilo-thin: not thinned '" + data.string() + "': its result '" + result +
                                  "' would replace an input file",
                              "zerbilo-thin: not thinned '" + packed.string() + "': its result '" + result +
                                  "' is also that of '" + data.string() + "'",
                          }));
  EXPECT_EQ(Slurp(data), Slurp(kData / "lf.csv"));

  // By its path, out/other.csv is not the input; only following the link shows that writing there
  // would change it.
  const Outcome linked = Thin({"-n", "3", "-O", out.string(), other.string()});
  EXPECT_EQ(linked.status, 1) << linked.err;
  EXPECT_EQ(Slurp(other), Slurp(kData / "lf.csv"));
}

TEST_F(Folder, NoResultReplacesAFileBesideItsInput) {
  // data.csv beside data.csv.gz is the data itself, not an earlier result;
  // into another folder an earlier result is replaced as before.
  const fs::path raw = In("day2.csv", "sjis.csv");
  const fs::path packed = In("day2.csv.gz", "lf.csv.gz");
  // Only the packed file is given, so day2.csv is no input of this run. It is refused because it
  // lies in the same folder as its packed form.
  const Outcome r = Thin({"-n", "3", "-O", (dir / "in").string(), packed.string()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "zerbilo-thin: not thinned '" + packed.string() + "': its result '" + raw.string() +
                       "' would replace a file that lies beside it (thin into another folder, or remove that file)\n");
  // The raw file came from another fixture than the packed one, so a thinned result in its place
  // could not go unnoticed.
  EXPECT_EQ(Slurp(raw), Slurp(kData / "sjis.csv"));

  Spit(out / "day2.csv", "an older result\r\n");
  const Outcome again = Thin({"-n", "3", "-O", out.string(), packed.string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Slurp(out / "day2.csv"), Slurp(kData / "lf.n3.simple.expected"));
}

// Many files at once, each through the streaming or the threaded path: every
// result is its own input's.
TEST_F(Folder, ManyFilesSideBySide) {
  constexpr int kFiles = 40;
  auto name = [](int i) { return std::string("f").append(std::to_string(i)).append(".csv"); };
  std::vector<std::string> args{"-n", "2", "-O", out.string()};
  std::vector<std::string> expected;
  for (int i = 0; i < kFiles; ++i) {
    std::string text, thinned;
    // From 200 rows in the first file to 2150 in the last, always an even number, so every pair is
    // complete.
    for (int row = 0; row < 200 + i * 50; ++row) {
      // The first column is the file's number, so rows that ended up in another file's result
      // would show at once.
      const std::string line = std::to_string(i).append(",").append(std::to_string(row)).append("\r\n");
      text += line;
      // Simple mode keeps the first record of each pair, provided the second one exists.
      if (row % 2 == 0 && row + 1 < 200 + i * 50) thinned += line;
    }
    Spit(dir / name(i), text);
    args.push_back((dir / name(i)).string());
    expected.push_back(thinned);
  }
  const Outcome r = Thin(args);
  ASSERT_EQ(r.status, 0) << r.err;
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(Slurp(out / name(i)), expected[std::size_t(i)]) << i;
}

TEST_F(Folder, AMissingFolderIsMadeWithTheFoldersAbove) {
  const fs::path good = In("good.csv.gz", "lf.csv.gz");
  // The last path goes through d/e and back up. Reading the result by that same path works only if
  // d/e exists as well, since the system looks it up before going up.
  for (const fs::path& where : {dir / "thinned", dir / "a" / "b" / "c", dir / "d" / "e" / ".." / "f"}) {
    const Outcome r = Thin({"-n", "3", "-O", where.string(), good.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, HeaderWarning(Quoted(good.string())));  // lf.csv starts with a line of names
    EXPECT_EQ(Slurp(where / "good.csv"), Slurp(kData / "lf.n3.simple.expected")) << where;
  }
  // Relative to the working folder, as in `-O thinned logs/*.csv.gz`.
  testfiles::RunSpec spec;
  // The folder is changed in the child only, so the test program keeps its own. If that fails,
  // _exit ends the child at once without running exit handlers, and its status is not 0.
  spec.inChild = [this] {
    if (::chdir((dir / "in").c_str()) != 0) _exit(126);
  };
  const Outcome r = testfiles::RunThin(ZERBILO_THIN, {"-n", "3", "-O", "thinned", "good.csv.gz"}, spec);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Slurp(dir / "in" / "thinned" / "good.csv"), Slurp(kData / "lf.n3.simple.expected"));
}

TEST_F(Folder, AFolderThatCannotBeMadeRunsNothing) {
  const fs::path good = In("good.csv", "lf.csv");
  const std::vector<std::string> before = testfiles::Listing(dir / "in");
  // The first path exists but is a file, so writing into it fails; the other two would have to be
  // made below that file. The message names the whole folder asked for, not the part where making
  // it failed.
  const struct {
    fs::path where;
    std::string said;
  } cases[] = {
      {good, "cannot write into '" + good.string() + "': Not a directory"},
      {good / "below", "cannot make the folder '" + (good / "below").string() + "': Not a directory"},
      {good / "x" / "y", "cannot make the folder '" + (good / "x" / "y").string() + "': Not a directory"},
  };
  for (const auto& c : cases) {
    const Outcome r = Thin({"-n", "3", "-O", c.where.string(), good.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "zerbilo-thin: " + c.said + "\n");
    // Told even with -q: it is an error.
    EXPECT_EQ(Thin({"-q", "-n", "3", "-O", c.where.string(), good.string()}).err, r.err);
  }
  EXPECT_EQ(Slurp(good), Slurp(kData / "lf.csv"));
  // No folder and no file may have appeared beside the input, not even for the deeper path x/y.
  EXPECT_EQ(testfiles::Listing(dir / "in"), before);
}

// --compress: every result compressed so and named with its ending, whatever
// the input's compression was; none by default.
TEST_F(Folder, ResultsKeepTheCompressionAskedFor) {
  const fs::path plain = In("day1.csv", "lf.csv");
  const fs::path gz = In("day2.csv.gz", "lf.csv.gz");
  const fs::path zst = In("day3.CSV.ZST", "lf.csv.zst");
  const std::string expected = Slurp(kData / "lf.n3.simple.expected");
  const struct {
    const char* format;  // nullptr: no --compress
    const char* tool;
    // In sorted order and complete, so a leftover file in the folder fails the comparison.
    std::vector<std::string> names;
  } cases[] = {
      {nullptr, nullptr, {"day1.csv", "day2.csv", "day3.csv"}},
      {"gz", "gzip", {"day1.csv.gz", "day2.csv.gz", "day3.csv.gz"}},
      {"zst", "zstd", {"day1.csv.zst", "day2.csv.zst", "day3.csv.zst"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format ? c.format : "none");
    // A folder for each case, which the tool makes itself; results of an earlier case would
    // otherwise show up in the listing.
    const fs::path into = dir / (std::string("out-") + (c.format ? c.format : "none"));
    std::vector<std::string> args{"-n", "3", "-O", into.string()};
    if (c.format) args.insert(args.end(), {"--compress", c.format});
    args.insert(args.end(), {plain.string(), gz.string(), zst.string()});
    const Outcome r = Thin(args);
    ASSERT_EQ(r.status, 0) << Describe(args, r);
    EXPECT_EQ(testfiles::Listing(into), c.names);
    for (const std::string& name : c.names) {
      if (!c.tool) {
        EXPECT_EQ(Slurp(into / name), expected) << name;
      } else if (HaveTool(c.tool)) {
        // DecompressedBy gives an empty text when the tool refuses the file, and that does not
        // equal the expected rows.
        EXPECT_EQ(DecompressedBy(c.tool, into / name), expected) << name;
      } else {
        // A failure and not a skip, because otherwise the compressed results would go unchecked
        // without anyone noticing.
        ADD_FAILURE() << c.tool << " is not installed (scripts/setup installs it)";
      }
    }
  }
  // A compressed result that would replace its own input is refused.
  const Outcome r = Thin({"-n", "3", "--compress", "gz", "-O", (dir / "in").string(), gz.string()});
  // The ending .gz is taken off day2.csv.gz and put on again by --compress gz, so the result's
  // path is that of the input.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zerbilo-thin: not thinned '" + gz.string() + "': its result '" + gz.string() +
                       "' would replace an input file\n");
  EXPECT_EQ(Slurp(gz), Slurp(kData / "lf.csv.gz"));
}

}  // namespace
}  // namespace zerbilo::clitest
