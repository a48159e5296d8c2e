// What zerbilo-thin reads and how it writes it: standard input when no file
// is named, gzip, zstd, xz and bzip2 input told by their bytes (made by their
// own tools), files that are not text refused, and output compressed only
// when its name asks for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace zerbilo::clitest {
namespace {

// How the input reaches the tool.
enum class Via { Named, Pipe, Redirect };

// One row runs the tool once. For a named input the path goes after args; for the other two
// nothing is appended, so a row that wants "-" has to put it in args itself.
struct InputCase {
  const char* name;
  const char* fixture;  // in the data folder
  const char* copyAs;   // the file's name in the test's folder ("": the fixture itself)
  Via via;
  std::vector<std::string> args;  // before the input
  // Name of a file in the data folder whose bytes the output must equal exactly, line ends
  // included.
  const char* expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the struct. Without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class InputRead : public CliTest, public ::testing::WithParamInterface<InputCase> {};

// Checks status, warnings and output together. Standard error is compared as a whole, so anything
// said beyond the one header warning fails the case, and the source named in that warning has to
// follow the way the input came.
TEST_P(InputRead, GivesTheOutputOfThePlainText) {
  const InputCase& c = GetParam();
  fs::path file = kData / c.fixture;
  // The copy puts the same bytes under a name that says something else, such as gzip data called
  // looks-plain.csv, and leaves the fixture in the data folder untouched.
  if (*c.copyAs) {
    fs::copy_file(file, dir / c.copyAs);
    file = dir / c.copyAs;
  }
  std::vector<std::string> args = c.args;
  Outcome r;
  // Pipe hands over the bytes read here, while Redirect hands over the file itself, so the tool's
  // standard input is a different kind of thing in the two cases even though the bytes are equal.
  switch (c.via) {
    case Via::Named:
      args.push_back(file.string());
      r = Thin(args);
      break;
    case Via::Pipe: r = Thin(args, Slurp(file)); break;
    case Via::Redirect: r = ThinFromFile(args, file); break;
  }
  EXPECT_EQ(r.status, 0) << Describe(args, r);
  // lf.csv starts with a line of column names.
  EXPECT_EQ(r.err, HeaderWarning(c.via == Via::Named ? Quoted(file.string()) : std::string("standard input")));
  EXPECT_EQ(r.out, Slurp(kData / c.expected)) << Describe(args, r);
}

// kSimple gives no -m, yet its rows expect the simple output, so they also pin down which method
// is the default.
const std::vector<std::string> kSimple{"-n", "3"}, kAverage{"-n", "3", "-m", "average"};

// Every row expects one of just two files, picked by the method alone: packing, file name and
// route must make no difference to the result. The lambda turns the row's name into the end of the
// test's name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputRead,
    ::testing::Values(
        // Standard input when no file is named, and for "-".
        InputCase{"PipeWithoutInput", "lf.csv", "", Via::Pipe, kSimple, "lf.n3.simple.expected"},
        InputCase{"PipeAsDash", "lf.csv", "", Via::Pipe, {"-n", "3", "-"}, "lf.n3.simple.expected"},
        InputCase{"RedirectWithoutInput", "lf.csv", "", Via::Redirect, kAverage, "lf.n3.average.expected"},
        // Compressed files, whatever their names say.
        InputCase{"GzipFile", "lf.csv.gz", "", Via::Named, kSimple, "lf.n3.simple.expected"},
        InputCase{"GzipFileAverage", "lf.csv.gz", "", Via::Named, kAverage, "lf.n3.average.expected"},
        InputCase{"ZstdFile", "lf.csv.zst", "", Via::Named, kSimple, "lf.n3.simple.expected"},
        InputCase{"ZstdFileAverage", "lf.csv.zst", "", Via::Named, kAverage, "lf.n3.average.expected"},
        InputCase{"GzipNamedCsv", "lf.csv.gz", "looks-plain.csv", Via::Named, kSimple, "lf.n3.simple.expected"},
        InputCase{"ZstdWithoutEnding", "lf.csv.zst", "data", Via::Named, kAverage, "lf.n3.average.expected"},
        InputCase{"TextNamedGz", "lf.csv", "not-compressed.gz", Via::Named, kSimple, "lf.n3.simple.expected"},
        InputCase{"GzipPiped", "lf.csv.gz", "", Via::Pipe, kAverage, "lf.n3.average.expected"},
        InputCase{"ZstdPiped", "lf.csv.zst", "", Via::Pipe, kSimple, "lf.n3.simple.expected"},
        InputCase{"GzipRedirected", "lf.csv.gz", "", Via::Redirect, kSimple, "lf.n3.simple.expected"},
        InputCase{"ZstdRedirected", "lf.csv.zst", "", Via::Redirect, kAverage, "lf.n3.average.expected"},
        InputCase{"XzFile", "lf.csv.xz", "", Via::Named, kSimple, "lf.n3.simple.expected"},
        InputCase{"XzPiped", "lf.csv.xz", "", Via::Pipe, kAverage, "lf.n3.average.expected"},
        InputCase{"XzNamedCsv", "lf.csv.xz", "data.csv", Via::Named, kAverage, "lf.n3.average.expected"},
        InputCase{"Bzip2File", "lf.csv.bz2", "", Via::Named, kAverage, "lf.n3.average.expected"},
        InputCase{"Bzip2Piped", "lf.csv.bz2", "", Via::Pipe, kSimple, "lf.n3.simple.expected"},
        InputCase{"Bzip2Redirected", "lf.csv.bz2", "", Via::Redirect, kSimple, "lf.n3.simple.expected"},
        // pzstd's skippable frame first; zeros after gzip (a tape block's padding).
        InputCase{"PzstdFile", "lf.csv.pzstd.zst", "", Via::Named, kSimple, "lf.n3.simple.expected"},
        InputCase{"PzstdPiped", "lf.csv.pzstd.zst", "", Via::Pipe, kAverage, "lf.n3.average.expected"},
        InputCase{"GzipPaddedFile", "lf.csv.padded.gz", "", Via::Named, kAverage, "lf.n3.average.expected"},
        InputCase{"GzipPaddedPiped", "lf.csv.padded.gz", "", Via::Pipe, kSimple, "lf.n3.simple.expected"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Damaged compressed input fails, names the file and why, and leaves the
// output file as it was: never a shorter result taken for the whole.
struct Damage {
  const char* name;
  // Serves twice: the file to read from the data folder, and the name the damaged copy gets in the
  // test's folder.
  const char* fixture;
  // Gets the whole fixture by value and returns the bytes to feed the tool. It is a plain function
  // pointer, so a lambda with captures will not fit.
  std::string (*damage)(std::string bytes);
  // The reason only, without the "cannot read" part before it or the line end after it, because
  // the test puts it behind both a file's name and "standard input".
  const char* says;
};
void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

std::string HalfOf(std::string b) { return b.substr(0, b.size() / 2); }
std::string LastByteMissing(std::string b) { return b.substr(0, b.size() - 1); }
// Four bytes are the whole magic number of zstd but only part of gzip's ten-byte header. Either
// way the format is recognised and the data then stops.
std::string OnlyTheMagic(std::string b) { return b.substr(0, 4); }
// The last bytes of both are a check value over the text (zstd's checksum,
// gzip's CRC-32 and length).
std::string CheckValueChanged(std::string b) {
  // XOR with a value other than zero is sure to change the byte, whatever it was. The input needs
  // at least two bytes. An xz stream ends in the letters YZ, so there this spoils the closing
  // magic rather than a checksum.
  b[b.size() - 2] ^= 0x55;
  return b;
}
// What is added looks like one more CSV row, so passing it through or silently ignoring it would
// be easy to miss; the cases expect an error instead.
std::string TextAfterTheEnd(std::string b) { return b + "5,50\n"; }
// Zeros alone after gzip data are accepted, as the GzipPadded cases show. This makes sure that
// skipping them does not also skip what follows them.
std::string TextAfterZeros(std::string b) { return b + std::string(512, '\0') + "5,50\n"; }
// Used for zstd, where the same padding that gzip input may have counts as corrupt.
std::string ZerosAfterTheEnd(std::string b) { return b + std::string(512, '\0'); }
// A frame made by zstd --long=31 from a pipe: it asks for a 2 GiB window.
std::string MadeForALongWindow(std::string) {
  // The length is given because the bytes contain zeros, at which a string made from the bare
  // literal would end. The parameter is unused and there only to match the type of Damage::damage.
  return std::string("\x28\xb5\x2f\xfd\x04\xa8\x31\0\0\x31\x0d\x0a\x32\x0d\x0a\xe0\xc0\xfa\xa1", 19);
}

class DamagedInput : public CliTest, public ::testing::WithParamInterface<Damage> {};

// Runs each damaged input four times: with both methods, by name with an output file and by pipe
// without one.
TEST_P(DamagedInput, FailsAndLeavesTheOutputAlone) {
  const Damage& c = GetParam();
  const fs::path input = dir / c.fixture;
  const std::string damaged = c.damage(Slurp(kData / c.fixture));
  Spit(input, damaged);
  const fs::path out = dir / "out.csv";
  // Known contents put there beforehand, so that a truncated, replaced or partly written output
  // shows up in the comparison at the end.
  Spit(out, "kept\r\n");
  for (const char* mode : {"simple", "average"}) {
    const std::vector<std::string> args{"-n", "2", "-m", mode, "-o", out.string(), input.string()};
    const Outcome named = Thin(args);
    EXPECT_EQ(named.status, 1) << Describe(args, named);
    // The whole of standard error is compared, so no header warning may come before the error,
    // even when enough of the input could be unpacked to see the first line.
    EXPECT_EQ(named.err, "zerbilo-thin: cannot read '" + input.string() + "': " + c.says + "\n")
        << Describe(args, named);

    // The same bytes without a file name: the message then says "standard input" without quotes,
    // and the reason stays word for word the same.
    const Outcome piped = Thin({"-n", "2", "-m", mode}, damaged);
    EXPECT_EQ(piped.status, 1) << piped.err;
    EXPECT_EQ(piped.err, std::string("zerbilo-thin: cannot read standard input: ") + c.says + "\n");
  }
  // Checked once after the loop, so it covers the runs of both methods.
  EXPECT_EQ(Slurp(out), "kept\r\n");
  // Only the input and the old output may be left, which also catches a half-written file under
  // some other name.
  EXPECT_EQ(temp.Entries(), (std::vector<std::string>{c.fixture, "out.csv"})) << "a temporary file was left";
}

// These texts are matched exactly against the tool's messages, so a change of wording there has to
// be made here too.
constexpr const char* kGzipCut = "the gzip data ends too early (a truncated file)";
constexpr const char* kZstdCut = "the zstd data ends too early (a truncated file)";
constexpr const char* kGzipCorrupt = "the gzip data is corrupt";
constexpr const char* kZstdCorrupt = "the zstd data is corrupt";
constexpr const char* kXzCut = "the xz data ends too early (a truncated file)";
constexpr const char* kXzCorrupt = "the xz data is corrupt";
constexpr const char* kBzip2Cut = "the bzip2 data ends too early (a truncated file)";
constexpr const char* kBzip2Corrupt = "the bzip2 data is corrupt";
constexpr const char* kZstdLongWindow =
    "the zstd data needs a larger window than 128 MiB (it was made with --long); decompress it with "
    "'zstd -d --long=31' first";

// The rows draw the line between two kinds of failure: bytes missing at the end give the "ends too
// early" text, while changed or surplus bytes give "corrupt". The long window has a text of its
// own, since that data is intact and can be unpacked another way.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedInput,
                         ::testing::Values(Damage{"GzipHalf", "lf.csv.gz", HalfOf, kGzipCut},
                                           Damage{"GzipLastByteMissing", "lf.csv.gz", LastByteMissing, kGzipCut},
                                           Damage{"GzipOnlyTheMagic", "lf.csv.gz", OnlyTheMagic, kGzipCut},
                                           Damage{"GzipCheckValue", "lf.csv.gz", CheckValueChanged, kGzipCorrupt},
                                           Damage{"GzipTextAfterTheEnd", "lf.csv.gz", TextAfterTheEnd, kGzipCorrupt},
                                           Damage{"ZstdHalf", "lf.csv.zst", HalfOf, kZstdCut},
                                           Damage{"ZstdLastByteMissing", "lf.csv.zst", LastByteMissing, kZstdCut},
                                           Damage{"ZstdOnlyTheMagic", "lf.csv.zst", OnlyTheMagic, kZstdCut},
                                           Damage{"ZstdCheckValue", "lf.csv.zst", CheckValueChanged, kZstdCorrupt},
                                           Damage{"ZstdTextAfterTheEnd", "lf.csv.zst", TextAfterTheEnd, kZstdCorrupt},
                                           Damage{"GzipTextAfterZeros", "lf.csv.gz", TextAfterZeros, kGzipCorrupt},
                                           Damage{"ZstdZerosAfterTheEnd", "lf.csv.zst", ZerosAfterTheEnd, kZstdCorrupt},
                                           Damage{"ZstdLongWindow", "lf.csv.zst", MadeForALongWindow, kZstdLongWindow},
                                           Damage{"XzHalf", "lf.csv.xz", HalfOf, kXzCut},
                                           Damage{"XzLastByteMissing", "lf.csv.xz", LastByteMissing, kXzCut},
                                           Damage{"XzCheckValue", "lf.csv.xz", CheckValueChanged, kXzCorrupt},
                                           Damage{"XzTextAfterTheEnd", "lf.csv.xz", TextAfterTheEnd, kXzCorrupt},
                                           Damage{"Bzip2Half", "lf.csv.bz2", HalfOf, kBzip2Cut},
                                           Damage{"Bzip2LastByteMissing", "lf.csv.bz2", LastByteMissing, kBzip2Cut},
                                           Damage{"Bzip2CheckValue", "lf.csv.bz2", CheckValueChanged, kBzip2Corrupt},
                                           Damage{"Bzip2TextAfterTheEnd", "lf.csv.bz2", TextAfterTheEnd,
                                                  kBzip2Corrupt}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A file that is plainly not text is refused before an output is made,
// named for what it looks like, whether it is named, piped or compressed;
// text that merely starts with a signature's first bytes is thinned.
TEST_F(CliTest, FilesThatAreNotTextAreRefused) {
  // A zip's local header: the entry's name at 30, its length at 26.
  auto zipEntry = [](const std::string& name, const std::string& data = std::string(40, '\x5a')) {
    // The first 26 bytes of the header, with the length spelled out because most of them are
    // zeros. The size fields stay zero, whatever data follows.
    std::string h("PK\x03\x04\x14\0\0\0\x08\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 26);
    // Two bytes of name length, low byte first, and two of extra-field length bring the header to
    // 30 bytes, where the name starts. For "mimetype" the length byte is 8 and the data begins at
    // 38. Only one byte of length is filled in, so names must stay shorter than 256. The zeros are
    // built by count, since a "\0" literal would add nothing.
    h += char(name.size()) + std::string(1, '\0') + std::string(2, '\0') + name;
    return h + data;
  };
  // Endings shared by the messages. A plain archive reads "it is a zip archive, not CSV text", and
  // a spreadsheet also gets the advice to save it as CSV.
  const std::string notText = ", not CSV text", workbook = notText + "; save it as CSV first";
  // Signatures containing zero bytes are given with an explicit length so that they are not cut
  // short. The text rows at the end begin like a signature but go on differently: "PK,1" has a
  // comma where a zip has its next signature byte.
  const struct {
    const char* name;
    std::string bytes;
    std::string says;  // what the message says it is ("": read as text)
  } cases[] = {
      {"xlsx", zipEntry("[Content_Types].xml") + zipEntry("_rels/.rels") + zipEntry("xl/workbook.xml"),
       "an Excel workbook (.xlsx)" + workbook},
      {"ods", zipEntry("mimetype", "application/vnd.oasis.opendocument.spreadsheet"),
       "an OpenDocument spreadsheet (.ods)" + workbook},
      {"zip", zipEntry("data.csv"), "a zip archive" + notText},
      {"empty zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'), "a zip archive" + notText},
      {"xls", std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + std::string(504, '\0'),
       "an Excel 97-2003 workbook (.xls)" + workbook},
      {"pdf", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n", "a PDF document" + notText},
      {"7z", std::string("7z\xbc\xaf\x27\x1c\0\x04", 8) + std::string(24, '\x01'), "a 7z archive" + notText},
      {"rar", std::string("Rar!\x1a\x07\x01\0", 8) + std::string(24, '\x01'), "a RAR archive" + notText},
      {"png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "a PNG image" + notText},
      {"jpeg", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11), "a JPEG image" + notText},
      {"gif", std::string("GIF89a\x01\0\x01\0\x80\0\0", 13), "a GIF image" + notText},
      {"text starting PK", "PK,1\r\nPK,2\r\n", ""},
      {"text starting %PDF-", "%PDF-x,1\r\n%PDF-y,2\r\n", ""},
      {"text starting GIF8", "GIF8,1\r\nGIF9,2\r\n", ""},
      {"text starting 7z", "7z,1\r\n7z,2\r\n", ""},
  };
  const fs::path out = dir / "out.csv";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name has no ending and is the same for every row, so only the bytes can tell the tool
    // what the file is.
    const fs::path input = dir / "in";
    Spit(input, c.bytes);
    // Written anew for each row, because a row that is read as text replaces it.
    Spit(out, "kept\r\n");
    const Outcome named = Thin({"-n", "2", "-o", out.string(), input.string()});
    const Outcome piped = Thin({"-n", "2"}, c.bytes);
    if (c.says.empty()) {
      EXPECT_EQ(named.status, 0) << named.err;
      // With -n 2 and the default method, two records give the first one back. For
      // "PK,1\r\nPK,2\r\n" the line feed is at index 5, so the first six bytes, line end included,
      // are expected.
      EXPECT_EQ(piped.out, c.bytes.substr(0, c.bytes.find('\n') + 1));
      continue;
    }
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "zerbilo-thin: cannot thin '" + input.string() + "': it is " + c.says + "\n");
    EXPECT_EQ(Slurp(out), "kept\r\n");
    EXPECT_EQ(piped.status, 1);
    // A pipe cannot be taken back once written to, so the refusal has to come before the first
    // byte of output.
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, "zerbilo-thin: cannot thin standard input: it is " + c.says + "\n");
  }
  EXPECT_EQ(temp.Entries(), (std::vector<std::string>{"in", "out.csv"})) << "a temporary file was left";
}

TEST_F(CliTest, AnEmptySkippableFrameBeforeTheFrameIsZstd) {
  // The length keeps the zero bytes in. In \0001 the escape ends after three octal digits, which
  // leaves the 1 as a character of its own; written as \01 it would be a single different byte.
  const std::string bytes("P*M\x18\0\0\0\0(\xb5/\xfd\0X1\0\0001\r\n2\r\n", 23);
  const fs::path file = dir / "skip.zst";
  Spit(file, bytes);
  // Both runs are finished before the loop body starts, and the list keeps their outcomes alive
  // until it ends.
  for (const Outcome& r : {Thin({"-n", "2", file.string()}), Thin({"-n", "2"}, bytes)}) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\r\n");
  }
}

TEST_F(CliTest, OutputIsCompressedOnlyWhenItsNameEndsSo) {
  // The input is compressed in every run here, so a plain output also shows that the input's
  // format is not carried over.
  const std::string in = (kData / "lf.csv.gz").string();
  const std::string expected = Slurp(kData / "lf.n3.simple.expected");
  struct Named {
    const char* name;
    const char* tool;  // that reads it back; nullptr: plain text
  };
  // Covers an ending in capitals, and near misses that must stay plain: .gzip and .bz are not
  // taken as endings, and .xz does not count in the middle of a name.
  for (const Named& n : {Named{"out.csv.gz", "gzip"}, Named{"OUT.CSV.GZ", "gzip"}, Named{"out.csv.zst", "zstd"},
                         Named{"out.csv.xz", "xz"}, Named{"out.csv.bz2", "bzip2"}, Named{"out.csv", nullptr},
                         Named{"out.gzip", nullptr}, Named{"out.xz.csv", nullptr}, Named{"out.bz", nullptr}}) {
    SCOPED_TRACE(n.name);
    const fs::path out = dir / n.name;
    const Outcome r = Thin({"-n", "3", "-o", out.string(), in});
    // Stops the test at once, since after a failed run there may be no output to read back.
    ASSERT_EQ(r.status, 0) << r.err;
    if (!n.tool) {
      EXPECT_EQ(Slurp(out), expected);
    } else if (HaveTool(n.tool)) {
      EXPECT_EQ(DecompressedBy(n.tool, out), expected);
    } else {
      // A missing tool counts as a failure, so the check cannot drop out unnoticed, but the
      // remaining names are still tried.
      ADD_FAILURE() << n.tool << " is not installed (scripts/setup installs it)";
    }
  }
  // Standard output is never compressed.
  const Outcome r = Thin({"-n", "3", in});
  EXPECT_EQ(r.out, expected);
  // An empty result is a whole compressed stream too.
  const fs::path empty = dir / "empty.csv.zst";
  // lf.csv has 7 records, so a block of 9 is never completed and no row is written.
  ASSERT_EQ(Thin({"-n", "9", "-o", empty.string(), in}).status, 0);
  if (HaveTool("zstd")) {
    EXPECT_EQ(DecompressedBy("zstd", empty), "");
  }
  // Needs no tool, so it holds even where zstd is not installed; a file of zero bytes would not be
  // a zstd stream.
  EXPECT_GT(fs::file_size(empty), 0u);
}

// --compress wins over the output's name, and compresses standard output too.
TEST_F(CliTest, CompressOptionCompressesEveryOutput) {
  // Plain input, so any compression found in the output comes from the option.
  const std::string in = (kData / "lf.csv").string();
  const std::string expected = Slurp(kData / "lf.n3.simple.expected");
  struct Run {
    const char* format;
    const char* output;  // in the test's folder; nullptr: standard output
    const char* tool;
  };
  // Two rows set the option against the name, zst into out.csv.gz and xz into out.csv.bz2. Reading
  // them back with the option's tool proves which one decided.
  for (const Run& run : {Run{"gz", "out.csv", "gzip"}, Run{"zst", "out.csv.gz", "zstd"}, Run{"gz", nullptr, "gzip"},
                         Run{"zst", nullptr, "zstd"}, Run{"xz", "out.csv.bz2", "xz"}, Run{"bz2", nullptr, "bzip2"}}) {
    SCOPED_TRACE(std::string(run.format) + " " + (run.output ? run.output : "-"));
    // For standard output this is only the place where the captured bytes are stored afterwards.
    const fs::path out = dir / (run.output ? run.output : "stdout");
    std::vector<std::string> args{"-n", "3", "--compress", run.format};
    if (run.output) args.insert(args.end(), {"-o", out.string()});
    args.push_back(in);
    const Outcome r = Thin(args);
    ASSERT_EQ(r.status, 0) << Describe(args, r);
    EXPECT_EQ(r.err, HeaderWarning(Quoted(in)));  // lf.csv starts with a line of names
    // DecompressedBy works on a file, so what came through standard output is saved first.
    if (!run.output) Spit(out, r.out);
    if (!HaveTool(run.tool)) {
      ADD_FAILURE() << run.tool << " is not installed (scripts/setup installs it)";
      continue;
    }
    EXPECT_EQ(DecompressedBy(run.tool, out), expected);
  }
}

TEST_F(CliTest, VerboseTellsWhatWasReadAndWritten) {
  const fs::path out = dir / "out.csv";
  const Outcome r = Thin({"-v", "-n", "3", "-o", out.string(), (kData / "lf.csv.gz").string()});
  EXPECT_EQ(r.status, 0);
  const std::string input = (kData / "lf.csv.gz").string();
  std::string said = HeaderWarning(Quoted(input));
  said += "zerbilo-thin: read 7 records from '";
  // The numbers add up: 7 records in blocks of 3 make 2 rows from 6 records and leave 1 over. The
  // header warning comes first, on a line of its own, and -v does not replace it.
  EXPECT_EQ(r.err, said + input + "' (gzip, UTF-8, LF), wrote 2 rows to '" + out.string() +
                       "'; 1 record at the end made no complete block\n");
}

TEST_F(CliTest, VerboseTellsTheEncodingLineEndsAndDroppedFields) {
  // In LongRecords the first record has two fields, so records 2 and 4 with three each are counted
  // and the short record 3 is not. In KeptLines counting starts after the two kept lines, so the
  // fourth record of the input is called data record 2.
  const struct {
    const char* name;
    // The byte order mark is a literal apart from the text after it, because a hex escape takes in
    // every hex digit that follows and would swallow the "a".
    std::string input;
    std::vector<std::string> args;
    std::string said;    // after "read "
    std::string warned;  // the warning before it, if any
  } cases[] = {
      {"ShiftJisCrLf",
       "\x93\xfa,1\r\n\x95\x74,2\r\n",
       {"-n", "2"},
       "2 records from standard input (Shift_JIS, CR LF), wrote 1 row to standard output",
       ""},
      {"BomLf",
       "\xEF\xBB\xBF"
       "a\nb\n",
       {"-n", "2"},
       "2 records from standard input (UTF-8 with BOM, LF), wrote 1 row to standard output",
       ""},
      {"LongRecords",
       "a,b\r\n1,2,3\r\n4\r\n5,6,7\r\n",
       {"-n", "2", "-m", "average"},
       "4 records from standard input (UTF-8, CR LF), wrote 2 rows to standard output; 2 records had more "
       "fields than the first, the extra ones dropped (the first: data record 2)",
       "the first 3 records seem to lie above the data (-k auto keeps them as they are); records have more fields "
       "than the first data record, the extra ones dropped"},
      {"KeptLines",
       "title,of,three\r\nx,y\r\n1,2\r\n3,4,5\r\n",
       {"-n", "2", "-k", "2"},
       "4 records from standard input (UTF-8, CR LF), kept the first 2 as they are, wrote 1 row to standard "
       "output; 1 record had more fields than the first, the extra ones dropped (the first: data record 2)",
       "the first 3 records seem to lie above the data (-k auto keeps them as they are); records have more fields "
       "than the first data record, the extra ones dropped"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("-v");
    const Outcome r = Thin(args, c.input);
    EXPECT_EQ(r.status, 0) << c.name;
    // The warning, if there is one, is a separate line before the report, so the two are joined in
    // that order and compared as one text.
    const std::string warning = c.warned.empty() ? "" : "zerbilo-thin: warning: standard input: " + c.warned + "\n";
    EXPECT_EQ(r.err, warning + "zerbilo-thin: read " + c.said + "\n") << c.name;
  }
}

std::string Repeat(const std::string& piece, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += piece;
  return all;
}

// Lines above the data thinned as data, or fields dropped, are told in one
// line even without -v; the exit status and the output stay what they are.
TEST_F(CliTest, WarnsOfLinesAboveTheDataAndDroppedFields) {
  // Three lines above four data records, seven in all. Read as data with -n 2, records 1, 3 and 5
  // come out, cut to the two fields of the first and without quotes. With the three lines kept,
  // the blocks start at "1,2,3" and the rows are "1,2,3" and "7,8,9" in full.
  const std::string logger =
      "\"Instrument\",\"DL\"\r\n\"Rate\",\"1 s\"\r\n\"Start\",\"a\",\"b\"\r\n1,2,3\r\n4,5,6\r\n7,8,9\r\n10,11,12\r\n";
  // When both things are wrong they share one warning line, joined by a semicolon.
  const std::string both =
      "the first 3 records seem to lie above the data (-k auto keeps them as they are); records have more fields than "
      "the first data record, the extra ones dropped";
  // 24 records of 100 KB.
  std::string wideRecord = "1";
  // 50000 fields of one digit with 49999 commas make 99,999 characters, plus the line end.
  for (int i = 1; i < 50000; ++i) wideRecord += ",1";
  const std::string wide = Repeat(wideRecord + "\r\n", 24);
  // Dropped fields far from the start, past what -k auto looks at.
  std::string fieldsFarDown;
  std::string everyTwentieth;
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    // Record 1500 alone has a third field. As 1500 is a multiple of 20 it opens a block and is
    // written, so the output shows the field dropped as well as the warning given.
    fieldsFarDown += n + "," + n + (i == 1500 ? ",x" : "") + "\r\n";
    if (i % 20 == 0) everyTwentieth += n + "," + n + "\r\n";
  }
  // The wide rows use just the three lines above the data, followed by 24 wide records. Read as
  // data that is 27 records, so 13 rows: two from the top lines and 11 cut to "1,1", with one
  // record left over. With -k auto the 24 wide records give 12 whole ones.
  const struct {
    const char* name;
    std::string input;
    std::vector<std::string> args;
    std::string warned;  // "": no warning
    std::string out;
  } cases[] = {
      {"LoggerRead", logger, {"-n", "2"}, both, "Instrument,DL\r\nStart,a\r\n4,5\r\n"},
      {"LoggerAuto",
       logger,
       {"-n", "2", "-k", "auto"},
       "",
       "\"Instrument\",\"DL\"\r\n\"Rate\",\"1 s\"\r\n"
       "\"Start\",\"a\",\"b\"\r\n1,2,3\r\n7,8,9\r\n"},
      {"LoggerKept",
       logger,
       {"-n", "2", "-k", "3"},
       "",
       "\"Instrument\",\"DL\"\r\n\"Rate\",\"1 s\"\r\n"
       "\"Start\",\"a\",\"b\"\r\n1,2,3\r\n7,8,9\r\n"},
      {"TooFewKept",
       logger,
       {"-n", "2", "-k", "1"},
       "the first 3 records seem to lie above the data (-k auto keeps them as they are); records have more fields than "
       "the first data record, the extra ones dropped",
       "\"Instrument\",\"DL\"\r\nRate,1 s\r\n1,2\r\n7,8\r\n"},
      {"FieldsFarDown",
       fieldsFarDown,
       {"-n", "20"},
       "records have more fields than the first data record, the extra ones dropped",
       everyTwentieth},
      {"Nothing", "1,2\r\n3,4\r\n", {"-n", "2"}, "", "1,2\r\n"},
      // Records too long to hold twenty of while looking: looked at as
      // they pass, with the same answer.
      {"WideLoggerRead",
       logger.substr(0, logger.find("1,2,3")) + wide,
       {"-n", "2"},
       both,
       "Instrument,DL\r\nStart,a\r\n" + Repeat("1,1\r\n", 11)},
      {"WideLoggerAuto",
       logger.substr(0, logger.find("1,2,3")) + wide,
       {"-n", "2", "-k", "auto"},
       "",
       logger.substr(0, logger.find("1,2,3")) + Repeat(wide.substr(0, wide.find('\n') + 1), 12)},
  };
  for (const auto& c : cases) {
    const Outcome r = Thin(c.args, c.input);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    // An empty warned means that standard error must be completely silent, so a needless warning
    // fails a row just as a missing one does.
    EXPECT_EQ(r.err, c.warned.empty() ? "" : "zerbilo-thin: warning: standard input: " + c.warned + "\n") << c.name;
  }
}

}  // namespace
}  // namespace zerbilo::clitest
