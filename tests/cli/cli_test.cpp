// zerbilo-thin as a user runs it: the real binary in a fresh folder, its
// output compared byte for byte with golden files, its exit status and
// messages checked together.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliSupport.h"
#include "Locale.h"
#include "Version.h"

namespace zerbilo::clitest {
namespace {

// name: fixture; interval; mode; golden file
struct Golden {
  // Like expected, a name below kData; the test joins the folder on, so a row holds no path of its
  // own.
  const char* fixture;
  const char* interval;
  const char* mode;
  // Names the test as well: PrintTo shows it and the name function at the end of the suite turns
  // it into an identifier. Two rows with the same golden file would give two tests one name, which
  // GoogleTest refuses.
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup when it shows a parameter, so it must stay in
// the namespace of Golden. Without it a case would be listed as a dump of its pointers.
void PrintTo(const Golden& g, std::ostream* os) { *os << g.expected; }

class GoldenTest : public ::testing::TestWithParam<Golden> {};

// Each row is thinned twice, once by path with the short options and once through a pipe with the
// long ones, so a row covers both spellings and both ways in.
TEST_P(GoldenTest, OutputMatchesByteForByte) {
  const Golden& g = GetParam();
  // The path stands last because args.back() is used below to build the warning that quotes it.
  const std::vector<std::string> args{"-n", g.interval, "-m", g.mode, (kData / g.fixture).string()};
  const Outcome r = Thin(args);
  // Stops the test here on failure: after a failed run the comparisons below would only bury the
  // real message under differences.
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  // Each fixture but the empty one starts with a line of column names.
  const bool header = std::string_view(g.fixture) != "empty.csv";
  // The whole of standard error is compared, so a stray message fails the case too. An empty input
  // has no first record to warn about, hence the empty text.
  EXPECT_EQ(r.err, header ? HeaderWarning(Quoted(args.back())) : "");
  EXPECT_EQ(r.out, Slurp(kData / g.expected)) << Describe(args, r);

  // The same bytes through standard input.
  const Outcome piped = Thin({"--interval", g.interval, "--mode", g.mode, "-"}, Slurp(kData / g.fixture));
  EXPECT_EQ(piped.status, 0);
  // With "-" there is no path to quote, so the tool says "standard input" without quotes; that is
  // why Quoted is not used here.
  EXPECT_EQ(piped.err, header ? HeaderWarning("standard input") : "");
  // Compared with the first run and not with the golden file again. If the first comparison passed
  // and this one fails, the fault lies in the way in, not in the thinning.
  EXPECT_EQ(piped.out, r.out);
}

// A golden file's name spells out fixture, interval and mode, as in lf.n3.average.expected for
// lf.csv, 3 and average. A new row needs its file below kData under such a name.
INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenTest,
                         ::testing::Values(Golden{"semicolon.csv", "2", "simple", "semicolon.n2.simple.expected"},
                                           Golden{"semicolon.csv", "2", "average", "semicolon.n2.average.expected"},
                                           Golden{"tab.csv", "2", "simple", "tab.n2.simple.expected"},
                                           Golden{"tab.csv", "2", "average", "tab.n2.average.expected"},
                                           Golden{"sjis.csv", "2", "simple", "sjis.n2.simple.expected"},
                                           Golden{"sjis.csv", "2", "average", "sjis.n2.average.expected"},
                                           Golden{"bom.csv", "2", "simple", "bom.n2.simple.expected"},
                                           Golden{"bom.csv", "2", "average", "bom.n2.average.expected"},
                                           Golden{"bom.csv", "9", "simple", "bom.n9.simple.expected"},
                                           Golden{"lf.csv", "3", "simple", "lf.n3.simple.expected"},
                                           Golden{"lf.csv", "3", "average", "lf.n3.average.expected"},
                                           Golden{"multiline.csv", "2", "simple", "multiline.n2.simple.expected"},
                                           Golden{"multiline.csv", "2", "average", "multiline.n2.average.expected"},
                                           Golden{"empty.csv", "2", "simple", "empty.n2.simple.expected"}),
                         [](const auto& param_info) {
                           // GoogleTest takes only letters, digits and underscores in a test's
                           // name, so lf.n3.simple.expected becomes lf_n3_simple_expected.
                           std::string n = std::string(param_info.param.expected);
                           // isalnum is undefined for negative values, which a plain char can
                           // hold, so each character goes through unsigned char first.
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST_F(CliTest, CommaDecimalLocaleReadsNumbersWithinTheirFields) {
  // Under a locale whose decimal mark is the comma, the comma still
  // separates fields; inside a quoted field it is the decimal mark. A file
  // large enough for the threads gives the same lines as a pipe does.
  ASSERT_TRUE(zerbilo::testfiles::HaveLocale()) << "the locale " << zerbilo::testfiles::kCommaLocale;
  std::string big, bigExpected;
  // Two million rows of 5 bytes each, 10,000,000 bytes in all.
  for (int i = 0; i < 2000000; ++i) big += std::to_string(i % 10) + "," + std::to_string(i % 7) + "\r\n";
  // One expected row per pair of records. The index i is even, so i % 10 is at most 8 and its
  // successor does not wrap: the mean is always the digit plus a half. The second column can wrap
  // from 6 to 0, whose mean is 3. For i = 6 the pair is 6,6 and 7,0, which gives 6.5,3. The full
  // stop is expected in the output although the locale has the comma.
  for (int i = 0; i < 2000000; i += 2) {
    bigExpected += std::to_string(i % 10) + ".5," + ((i % 7) == 6 ? "3" : std::to_string(i % 7) + ".5") + "\r\n";
  }
  Spit(dir / "big.csv", big);
  // With the comma as separator, 1,5 and 3,7 are two columns with the means 2 and 6; read as
  // decimals they would give the single number 2.6. In the second case the empty field between two
  // commas averages to 0. In the third the quotes make 1,5 and 2,5 numbers, whose mean is 2.
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"1,5\r\n3,7\r\n", "2,6\r\n"},
      {"1,,5\r\n3,,7\r\n", "2,0,6\r\n"},
      {"\"1,5\",2\r\n\"2,5\",4\r\n", "2,3\r\n"},
  };
  for (const auto& c : cases) {
    zerbilo::testfiles::RunSpec spec;
    spec.stdinBytes = c.input;
    spec.locale = zerbilo::testfiles::kCommaLocale;
    // Calls RunThin directly because the Thin helper has no parameter for the locale.
    const Outcome r = zerbilo::testfiles::RunThin(ZERBILO_THIN, {"-n", "2", "-m", "average", "-"}, spec);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.expected) << c.input;
  }
  // A new spec without input bytes, so the records of this run can come only from big.csv.
  zerbilo::testfiles::RunSpec spec;
  spec.locale = zerbilo::testfiles::kCommaLocale;
  const Outcome r =
      zerbilo::testfiles::RunThin(ZERBILO_THIN, {"-n", "2", "-m", "average", (dir / "big.csv").string()}, spec);
  EXPECT_EQ(r.status, 0) << r.err;
  // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print both texts, a million
  // lines each, on a mismatch. The first line is usually enough to see which mark was used.
  EXPECT_TRUE(r.out == bigExpected) << "first line " << r.out.substr(0, r.out.find('\n'));
}

TEST_F(CliTest, SeparatorsAndDecimalCommasGiveTheSameBytesUnderEveryLocale) {
  // Found or given, the separator and the decimal mark decide alone: the
  // same bytes under C and under a comma locale, from a pipe and from a
  // file large enough for the threads.
  ASSERT_TRUE(zerbilo::testfiles::HaveLocale()) << "the locale " << zerbilo::testfiles::kCommaLocale;
  // In TabGivenDecimalComma the cell 2.5 still counts as 2.5: its mean with 3 is written 2,75. In
  // SemicolonGivenNoDecimalComma the cell 2,5 is no number and counts as 0, so the mean with 3 is
  // 1.5. In SemicolonCellQuoted both rows written carry the first record's text cell, still in
  // quotes because it holds the separator, next to the values 1,5 and 2. TabsLf shows that rows
  // end in CR LF even when the input has bare LF.
  const struct {
    const char* name;
    std::vector<std::string> args;
    // Apart from the line of names it holds exactly two records, the interval used below.
    // Repeating it therefore repeats the expected rows, with no group running from one copy into
    // the next.
    std::string input;
    std::string expected;
  } cases[] = {
      {"SemicolonsDecimalCommas",
       {"-m", "average", "-k", "1"},
       "Zeit;Temp\r\n1;20,5\r\n2;21\r\n",
       "Zeit;Temp\r\n1,5;20,75\r\n"},
      {"SemicolonsDecimalCommasKeptFound",
       {"-m", "average", "-k", "auto"},
       "Zeit;Temp\r\n1;20,5\r\n2;21\r\n",
       "Zeit;Temp\r\n1,5;20,75\r\n"},
      {"SemicolonsFullStops", {"-m", "average"}, "1;2.5\r\n2;3\r\n", "1.5;2.75\r\n"},
      {"TabsLf", {"-m", "average"}, "1\t2.5\n2\t3\n", "1.5\t2.75\r\n"},
      {"TabGivenDecimalComma",
       {"-m", "average", "-d", "tab", "--decimal-comma"},
       "1\t2.5\r\n2\t3\r\n",
       "1,5\t2,75\r\n"},
      {"SemicolonGivenNoDecimalComma",
       {"-m", "average", "-d", ";", "--decimal-comma=never"},
       "1;2,5\r\n2;3\r\n",
       "1.5;1.5\r\n"},
      {"SemicolonCellQuoted", {"-m", "minmax", "-d", ";"}, "\"a;b\";1,5\r\nc,d;2\r\n", "\"a;b\";1,5\r\n\"a;b\";2\r\n"},
      {"CommaGivenKeepsSemicolons", {"-m", "simple", "-d", ","}, "1;2,5\r\n2;3\r\n", "1;2,5\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The big file: the kept line, if any, then the data many times over.
    const bool kept = c.input.rfind("Zeit", 0) == 0;
    // "Zeit;Temp" is 9 bytes long, so find gives 9 and the data starts at 11. The expected text
    // has the same first line, and rowsAt is found in the same way.
    const std::size_t head = kept ? c.input.find("\r\n") + 2 : 0;
    const std::size_t rowsAt = kept ? c.expected.find("\r\n") + 2 : 0;
    std::string big = c.input.substr(0, head), bigExpected = c.expected.substr(0, rowsAt);
    // The shortest input, that of TabsLf, has 10 bytes, so the file holds at least 3,000,000
    // bytes.
    for (int i = 0; i < 300000; ++i) {
      big += c.input.substr(head);
      bigExpected += c.expected.substr(rowsAt);
    }
    // Written once per case and read under both locales; the next case overwrites it.
    Spit(dir / "big.csv", big);
    for (const char* locale : {"C", zerbilo::testfiles::kCommaLocale}) {
      SCOPED_TRACE(locale);
      // Only the common options go in here. The input's name must differ between the two runs, so
      // each run takes a copy and adds its own.
      std::vector<std::string> args = {"-n", "2"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      zerbilo::testfiles::RunSpec spec;
      spec.locale = locale;
      spec.stdinBytes = c.input;
      std::vector<std::string> fromPipe = args;
      fromPipe.push_back("-");
      const Outcome r = zerbilo::testfiles::RunThin(ZERBILO_THIN, fromPipe, spec);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.expected);
      // Separate from the spec of the pipe, which carries input bytes that this run must not be
      // given.
      zerbilo::testfiles::RunSpec file;
      file.locale = locale;
      std::vector<std::string> fromFile = args;
      fromFile.push_back((dir / "big.csv").string());
      const Outcome b = zerbilo::testfiles::RunThin(ZERBILO_THIN, fromFile, file);
      EXPECT_EQ(b.status, 0) << b.err;
      // Shows only the first 40 bytes, as the whole output would run to megabytes.
      EXPECT_TRUE(b.out == bigExpected) << "first lines " << b.out.substr(0, 40);
    }
  }
}

TEST_F(CliTest, VerboseNamesTheSeparatorWhenItIsNotTheComma) {
  // The semicolon alone does not bring the decimal comma with it: the case SemicolonsFullStops
  // above writes full stops. Here the cell 2,5 decides.
  const Outcome semi = Thin({"-v", "-n", "2", "-"}, "1;2,5\r\n2;3\r\n");
  EXPECT_NE(semi.err.find("(UTF-8, CR LF, semicolon-separated, decimal comma)"), std::string::npos) << semi.err;
  const Outcome tab = Thin({"-v", "-n", "2", "-"}, "1\t2\n2\t3\n");
  EXPECT_NE(tab.err.find("(UTF-8, LF, tab-separated)"), std::string::npos) << tab.err;
  // The closing bracket belongs to the text searched for: it proves that nothing, and so no
  // separator, follows the line ending.
  const Outcome comma = Thin({"-v", "-n", "2", "-"}, "1,2\r\n2,3\r\n");
  EXPECT_NE(comma.err.find("(UTF-8, CR LF)"), std::string::npos) << comma.err;
}

TEST_F(CliTest, RejectedIntervalsNameTheRangeAndWriteNothing) {
  // 32768 lies one above the upper limit and 1 one below the lower. The empty text is a value too:
  // it is reported as '' and not as a missing value.
  for (const char* n : {"1", "0", "-4", "2.5", "32768", "40000", "abc", ""}) {
    const fs::path out = dir / "out.csv";
    const std::vector<std::string> args{"-n", n, "-o", out.string(), (kData / "lf.csv").string()};
    const Outcome r = Thin(args);
    EXPECT_EQ(r.status, 2) << Describe(args, r);
    EXPECT_EQ(r.err, UsageLines("the interval must be a whole number from 2 to 32767, not '" + std::string(n) + "'"))
        << Describe(args, r);
    // The output must not even be created: the interval is refused before the tool touches the
    // file named with -o.
    EXPECT_FALSE(fs::exists(out)) << n;
  }
  // What counts is the number, not its spelling: 3.0 is whole, blanks around 5 are ignored, and
  // 1e1 is 10. 2 and 32767 are the two ends of the range.
  for (const char* n : {"2", "3.0", " 5 ", "32767", "1e1"}) {
    const Outcome r = Thin({"-n", n, (kData / "lf.csv").string()});
    EXPECT_EQ(r.status, 0) << "interval '" << n << "': " << r.err;
  }
}

// Every usage error: one line with the reason, one pointing to --help, exit
// status 2, nothing written.
struct UsageCase {
  // Becomes the test's name unchanged, so it may hold only letters, digits and underscores and
  // must be unique in the table.
  const char* name;
  // The word FILE stands for the path of lf.csv, which the test puts in before the run.
  std::vector<std::string> args;
  // Only the reason itself; UsageLines adds the program's name in front and the line about --help
  // behind.
  const char* reason;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageError : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageError, PrintsOneLineAndWhereToLook) {
  const UsageCase& c = GetParam();
  std::vector<std::string> args;
  // Only an argument that is FILE as a whole is replaced; inside a longer one, such as
  // --output=FILE, the word would stay as it is.
  for (const std::string& a : c.args) args.push_back(a == "FILE" ? (kData / "lf.csv").string() : a);
  // Standard input holds two good records. If a case slipped past the check of the options and
  // read them, it would have data to work with and so show up in the status or the output.
  const Outcome r = Thin(args, "1,2\r\n3,4\r\n");
  EXPECT_EQ(r.status, 2) << Describe(args, r);
  EXPECT_EQ(r.err, UsageLines(c.reason)) << Describe(args, r);
  EXPECT_EQ(r.out, "");
}

// Some cases pin down how arguments are split. In -vxn the v is accepted and the x refused before
// n gets its value. In -k -1 the -1 is taken as the value of -k, not as an option, and fails on
// its range. --keep begins two long names, so it is ambiguous. -o - clashes with -O although it
// names standard output and no file.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageError,
    ::testing::Values(
        UsageCase{"NothingGiven", {}, "the interval -n N is missing"},
        UsageCase{"NoInterval", {"FILE"}, "the interval -n N is missing"},
        UsageCase{"IntervalTooLarge",
                  {"-n", "40000", "FILE"},
                  "the interval must be a whole number from 2 to 32767, not '40000'"},
        UsageCase{"IntervalWithoutValue", {"-n"}, "option '-n' needs a value"},
        UsageCase{"LongOptionWithoutValue", {"FILE", "--interval"}, "option '--interval' needs a value"},
        UsageCase{
            "UnknownMode", {"-n", "2", "-m", "median", "FILE"}, "unknown mode 'median' (simple, average or minmax)"},
        UsageCase{"UnknownLongOption", {"-n", "2", "--frobnicate=3", "FILE"}, "unknown option '--frobnicate'"},
        UsageCase{"UnknownShortOption", {"-n", "2", "-x", "FILE"}, "unknown option '-x'"},
        UsageCase{"UnknownShortOptionInAGroup", {"-vxn", "2", "FILE"}, "unknown option '-x'"},
        UsageCase{"AmbiguousAbbreviation",
                  {"-n", "2", "--keep", "FILE"},
                  "ambiguous option '--keep' (--keep-lines or --keep-text)"},
        UsageCase{"ValueForAFlag", {"-n", "2", "--verbose=yes", "FILE"}, "option '--verbose' takes no value"},
        UsageCase{"EmptyOutputName", {"-n", "2", "-o", "", "FILE"}, "empty output file name"},
        UsageCase{"KeepLinesNegative",
                  {"-n", "2", "-k", "-1", "FILE"},
                  "the records to keep (-k) must be a whole number from 0 to 4294967295, or auto, not '-1'"},
        UsageCase{"KeepLinesText",
                  {"-n", "2", "--keep-lines=some", "FILE"},
                  "the records to keep (-k) must be a whole number from 0 to 4294967295, or auto, not 'some'"},
        UsageCase{"TwoInputsWithoutFolder",
                  {"-n", "2", "FILE", "FILE"},
                  "more than one input file given (several need -O DIR)"},
        UsageCase{
            "FolderAndOutputFile", {"-n", "2", "-O", "/", "-o", "-", "FILE"}, "-o and -O cannot be used together"},
        UsageCase{"FolderWithoutInputs", {"-n", "2", "-O", "."}, "-O DIR needs input files"},
        UsageCase{
            "FolderFromStandardInput", {"-n", "2", "-O", ".", "FILE", "-"}, "-O DIR takes files, not standard input"},
        UsageCase{"EmptyFolderName", {"-n", "2", "--output-dir=", "FILE"}, "empty output folder name"},
        UsageCase{"UnknownCompression",
                  {"-n", "2", "--compress", "lz4", "FILE"},
                  "unknown compression 'lz4' (gz, zst, xz or bz2)"},
        UsageCase{"CompressionWithoutValue", {"-n", "2", "FILE", "--compress"}, "option '--compress' needs a value"},
        UsageCase{"ValueForQuiet", {"-n", "2", "--quiet=1", "FILE"}, "option '--quiet' takes no value"},
        UsageCase{"UnknownPrecision",
                  {"-n", "2", "--precision", "quad", "FILE"},
                  "unknown precision 'quad' (single or double)"},
        UsageCase{"PrecisionIsLowerCase",
                  {"-n", "2", "--precision=Double", "FILE"},
                  "unknown precision 'Double' (single or double)"},
        UsageCase{"PrecisionWithoutValue", {"-n", "2", "FILE", "--precision"}, "option '--precision' needs a value"},
        UsageCase{"UnknownSeparator", {"-n", "2", "-d", "|", "FILE"}, "unknown field separator '|' (, ; tab or auto)"},
        UsageCase{"SeparatorWithoutValue", {"-n", "2", "FILE", "--delimiter"}, "option '--delimiter' needs a value"},
        UsageCase{"UnknownDecimalCommaWhen",
                  {"-n", "2", "--decimal-comma=yes", "FILE"},
                  "--decimal-comma takes always, never or auto, not 'yes'"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The options of the lines above the data, text columns and peak-keeping
// reach the thinning; their defaults are today's.
TEST_F(CliTest, KeptLinesTextColumnsAndMinmaxReachTheThinning) {
  // With -k 0 the result equals the golden file made without -k, so 0 is the default. With
  // --keep-text and no kept line, t,v is the first record of the first group of three, and its
  // text is written as that group's row. The second group then starts at 3,30 instead of 4,40, and
  // its mean is 4,40. With -k 1 and minmax the groups start at 1,10 and 4,40, and each gives the
  // records with its lowest and highest value.
  const std::string in = (kData / "lf.csv").string();
  struct Run {
    std::vector<std::string> args;
    std::string expected;
  };
  for (const Run& run : std::vector<Run>{
           {{"-n", "3", "-k", "0", in}, Slurp(kData / "lf.n3.simple.expected")},
           {{"-n", "3", "-k", "1", in}, "t,v\r\n1,10\r\n4,40\r\n"},
           {{"-n", "3", "--keep-lines=auto", in}, "t,v\r\n1,10\r\n4,40\r\n"},
           {{"-n", "3", "-m", "average", "--keep-text", in}, "t,v\r\n4,40\r\n"},
           {{"-n", "3", "-k", "1", "-m", "minmax", in}, "t,v\r\n1,10\r\n3,30\r\n4,40\r\n6,60\r\n"},
       }) {
    const Outcome r = Thin(run.args);
    EXPECT_EQ(r.status, 0) << Describe(run.args, r);
    EXPECT_EQ(r.out, run.expected) << Describe(run.args, r);
  }
}

// --precision double keeps the digits of epoch seconds, from a pipe and from
// a file large enough for the threads, in any locale; single, the default,
// is the 32-bit mean. Only averaging sums: minmax writes cells as read.
TEST_F(CliTest, PrecisionDoubleKeepsTheDigitsOfEpochSeconds) {
  ASSERT_TRUE(zerbilo::testfiles::HaveLocale()) << "the locale " << zerbilo::testfiles::kCommaLocale;
  // At this size neighbouring 32-bit floats lie 128 apart, so the seconds cannot be told apart in
  // single precision and both means print as 1.766394E+09. In double precision the first pair
  // gives 1766394001 and 0.5, the second 1766394003 and 2.5.
  const std::string small = "1766394000.5,0\n1766394001.5,1\n1766394002.5,2\n1766394003.5,3\n";
  std::string big, bigSingle, bigDouble;
  constexpr int kRecords = 1200000;  // past the size the threads read
  // Five minutes of seconds over and over, whose 32-bit means all read 1.766394E+09.
  for (int k = 0; k < kRecords; ++k) big += std::to_string(1766394000 + k % 300) + ".5," + std::to_string(k) + "\n";
  // Both 1200000 and 300 are multiples of 3, so no group is cut short and none runs over the jump
  // back to the first second. The middle record of each group is its mean: for k = 297 the seconds
  // end in 297.5, 298.5 and 299.5, and the code gives 1766394001 + 297 and ".5", that is
  // 1766394298.5.
  for (int k = 0; k < kRecords; k += 3) {
    // Here the count is plain digits, even for 100000, where the double run writes 1e+05. The two
    // expected texts therefore differ in the second column too.
    bigSingle += "1.766394E+09," + std::to_string(k + 1) + "\r\n";
    // The shortest text of a whole number may be its exponent form: 1e+05.
    char count[32];
    // The shortest form of a double takes at most 24 characters, so the buffer of 32 cannot run
    // out and the error code need not be looked at.
    const std::to_chars_result counted = std::to_chars(count, count + sizeof count, double(k + 1));
    // to_chars writes no terminating null, so the text is built from the start of the buffer up to
    // the returned pointer.
    bigDouble += std::to_string(1766394001 + k % 300) + ".5," + std::string(count, counted.ptr) + "\r\n";
  }
  Spit(dir / "big.csv", big);
  const struct {
    std::vector<std::string> args;
    std::string input;  // on standard input; empty: big.csv
    // nullptr leaves the locale as RunSpec has it by default.
    const char* locale;
    std::string expected;
  } cases[] = {
      {{"-n", "2", "-m", "average"}, small, nullptr, "1.766394E+09,0.5\r\n1.766394E+09,2.5\r\n"},
      {{"-n", "2", "-m", "average", "--precision", "single"},
       small,
       nullptr,
       "1.766394E+09,0.5\r\n1.766394E+09,2.5\r\n"},
      {{"-n", "2", "-m", "average", "--precision", "double"}, small, nullptr, "1766394001,0.5\r\n1766394003,2.5\r\n"},
      {{"-n", "2", "-m", "average", "--precision=double"},
       small,
       zerbilo::testfiles::kCommaLocale,
       "1766394001,0.5\r\n1766394003,2.5\r\n"},
      // The locale's decimal comma read, the full stop written.
      {{"-n", "2", "-m", "average", "--precision", "double"},
       "\"1766394000,5\"\r\n\"1766394001,25\"\r\n",
       zerbilo::testfiles::kCommaLocale,
       "1766394000.875\r\n"},
      {{"-n", "2", "-m", "minmax", "--precision", "double"},
       small,
       nullptr,
       "1766394000.5,0\r\n1766394001.5,1\r\n1766394002.5,2\r\n1766394003.5,3\r\n"},
      {{"-n", "3", "-m", "average"}, "", nullptr, bigSingle},
      {{"-n", "3", "-m", "average", "--precision", "double"}, "", nullptr, bigDouble},
      {{"-n", "3", "-m", "average", "--precision", "double"}, "", zerbilo::testfiles::kCommaLocale, bigDouble},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // An empty input selects the big file, so a case that really feeds nothing on standard input
    // cannot be written in this table.
    args.push_back(c.input.empty() ? (dir / "big.csv").string() : "-");
    zerbilo::testfiles::RunSpec spec;
    spec.stdinBytes = c.input;
    if (c.locale) spec.locale = c.locale;
    const Outcome r = zerbilo::testfiles::RunThin(ZERBILO_THIN, args, spec);
    EXPECT_EQ(r.status, 0) << Describe(args, r);
    // Compared as a truth value and cut to 400 characters, because the big cases have 400000 rows.
    EXPECT_TRUE(r.out == c.expected) << Describe(args, r).substr(0, 400);
  }
  // -v says how the means were made.
  const Outcome told = Thin({"-v", "-n", "2", "-m", "average", "--precision", "double", "-"}, small);
  // Four records at an interval of 2 make the 2 rows named here.
  EXPECT_NE(told.err.find("wrote 2 rows to standard output (means in 64-bit floats)\n"), std::string::npos) << told.err;
  // Without --precision double the note is left out altogether, so even a part of it must not be
  // found.
  EXPECT_EQ(Thin({"-v", "-n", "2", "-m", "average", "-"}, small).err.find("64-bit"), std::string::npos);
}

// The README quotes the usage text: it must be the one --help prints.
TEST_F(CliTest, TheReadmeQuotesTheUsageText) {
  const std::string readme = Slurp(ZERBILO_README);
  // The opening fence is part of the search, so another mention of the usage in running text is
  // not taken for the quoted block.
  const std::size_t begin = readme.find("```\nUsage: zerbilo-thin");
  ASSERT_NE(begin, std::string::npos) << "no usage text in the README";
  // Starts behind the opening fence, 4 characters long with its line feed; from begin itself the
  // search would find that same fence again.
  const std::size_t end = readme.find("```\n", begin + 4);
  ASSERT_NE(end, std::string::npos);
  // Cuts from behind the opening fence up to the closing one. The line feed before the closing
  // fence stays in, as --help ends its last line with one too.
  EXPECT_EQ(readme.substr(begin + 4, end - begin - 4), Thin({"--help"}).out);
}

TEST_F(CliTest, HelpAndVersion) {
  for (const char* help : {"--help", "-h"}) {
    const Outcome r = Thin({help});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the start, so this checks a prefix without searching
    // the rest of the text.
    EXPECT_EQ(r.out.rfind("Usage: zerbilo-thin -n N", 0), 0u) << r.out;
  }
  // --help and --version answer wherever they stand, before what follows.
  EXPECT_EQ(Thin({"-n", "2", "--help", "--no-such-option"}).status, 0);
  const Outcome version = Thin({"--version"});
  EXPECT_EQ(version.status, 0);
  // Compared with the version compiled into the test, so a new version number needs no change
  // here.
  EXPECT_EQ(version.out, "zerbilo-thin (Zerbilo) " + std::string(kVersion) + "\n");
  EXPECT_EQ(version.err, "");
}

TEST_F(CliTest, OptionSpellingsAgree) {
  const std::string in = (kData / "lf.csv").string();
  const std::string expected = Slurp(kData / "lf.n3.average.expected");
  // The list covers a value set apart, joined to a short option, joined with =, options behind the
  // input, and -- as the end of the options. -o - means standard output, the same as no -o.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-n", "3", "-m", "average", in},
                                                                {"-n3", "-maverage", in},
                                                                {"--interval=3", "--mode=average", in},
                                                                {in, "--mode", "average", "--interval", "3"},
                                                                {"-n", "3", "-m", "average", "-o", "-", "--", in}}) {
    const Outcome r = Thin(args);
    EXPECT_EQ(r.status, 0) << Describe(args, r);
    EXPECT_EQ(r.out, expected) << Describe(args, r);
  }
}

TEST_F(CliTest, OutputFileIsReplacedWholeAndKeepsItsPermissions) {
  const fs::path out = dir / "result.csv";
  // Longer than the result on purpose: if the file were overwritten without being cut, the end of
  // the old text would remain behind the new rows.
  Spit(out, "old contents that are longer than the new ones\r\n");
  // Under the common umask 022 a newly made file would get 0644, so 0640 shows whether the mode of
  // the old file was carried over.
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  const Outcome r = Thin({"-n", "3", "-o", out.string(), (kData / "lf.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Slurp(out), Slurp(kData / "lf.n3.simple.expected"));
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // The mask drops the file type from st_mode and keeps the permission bits together with set-uid,
  // set-gid and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing but the result is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(CliTest, OutputThatIsTheInputIsRefusedByEveryName) {
  const std::string bytes = Slurp(kData / "lf.csv");
  const fs::path file = dir / "data.csv";
  Spit(file, bytes);
  // The target is relative and so is looked up from the link's own folder, where data.csv lies.
  fs::create_symlink("data.csv", dir / "link.csv");
  // A hard link is a second name for the same file and has no target to follow, so comparing
  // resolved paths could not reveal it; the file's identity has to be compared.
  fs::create_hard_link(file, dir / "hard.csv");
  const std::string path = file.string();
  // input, output, whether the input comes on standard input from the file
  const struct {
    std::string input, output;
    // When true, the argument is "-" and data.csv itself is redirected to standard input.
    // /dev/stdin and /proc/self/fd/0 then lead back to that file, and so does its plain path.
    bool onStdin;
  } cases[] = {
      {path, path, false},
      {path, (dir / "." / "data.csv").string(), false},
      {path, (dir / "link.csv").string(), false},
      {(dir / "link.csv").string(), path, false},
      {path, (dir / "hard.csv").string(), false},
      {"-", "/dev/stdin", true},
      {"-", "/proc/self/fd/0", true},
      {"-", path, true},
  };
  // Taken after the links are made. Comparing it after each run shows that no name vanished and
  // that no half-written file was left behind.
  const std::vector<std::string> before = testfiles::Listing(dir);
  for (const auto& c : cases) {
    const std::vector<std::string> args{"-n", "3", "-o", c.output, c.input};
    const Outcome r = c.onStdin ? ThinFromFile(args, file) : Thin(args);
    EXPECT_EQ(r.status, 2) << Describe(args, r);
    // The message repeats the output as it was given, not the file it leads to. Only its beginning
    // is checked.
    EXPECT_NE(r.err.find("zerbilo-thin: the output '" + c.output + "' is the input"), std::string::npos)
        << Describe(args, r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Slurp(file), bytes) << Describe(args, r);
    EXPECT_EQ(testfiles::Listing(dir), before) << Describe(args, r);
  }
  // A copy is another file: it is written.
  const fs::path copy = dir / "copy.csv";
  // Same bytes but another file: this guards against a check that compares contents instead of
  // identity.
  Spit(copy, bytes);
  const Outcome r = Thin({"-n", "3", "-o", copy.string(), path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Slurp(copy), Slurp(kData / "lf.n3.simple.expected"));
}

TEST_F(CliTest, AQuoteThatNeverClosesIsToldWithoutVerbose) {
  const fs::path file = dir / "open.csv";
  // The quote in the second line takes in everything after it, so the file has two records: a,b
  // and one whose second field runs over three lines.
  Spit(file, "a,b\r\n1,\"x\r\n2,3\r\n4,5\r\n");
  for (const char* mode : {"simple", "average"}) {
    const Outcome r = Thin({"-n", "2", "-m", mode, file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Its first line, a line of names, is also told of.
    EXPECT_EQ(r.err, HeaderWarning(Quoted(file.string())) + "zerbilo-thin: '" + file.string() +
                         "': a quote opened in record 2 never closes; its field takes the 3 lines to the end of the "
                         "input\n");
    // Both records form one group. Simple keeps its first record. Average counts text as 0: the
    // first column is (0 + 1) / 2 = 0.5 and the second 0.
    EXPECT_EQ(r.out, std::string(mode) == "simple" ? "a,b\r\n" : "0.5,0\r\n");
  }
}

// What reaches standard error (not a terminal here): errors always; a
// warning unless -q; what was read and written with -v; of -q and -v the last
// one given counts. The output and exit status never change.
TEST_F(CliTest, QuietAndVerboseDecideWhatIsTold) {
  const fs::path open = dir / "open.csv";
  Spit(open, "a,b\r\n1,\"x\r\n2,3\r\n4,5\r\n");
  const fs::path missing = dir / "missing.csv";
  // Its first line, a line of names, is warned of too.
  const std::string warning = HeaderWarning(Quoted(open.string())) + "zerbilo-thin: '" + open.string() +
                              "': a quote opened in record 2 never closes; its field takes the 3 lines to the end of "
                              "the input\n";
  // Four lines but only 2 records, because the open quote joins the last three; one interval of 2
  // makes the 1 row.
  const std::string fact =
      "zerbilo-thin: read 2 records from '" + open.string() + "' (UTF-8, CR LF), wrote 1 row to standard output\n";
  const std::string error = "zerbilo-thin: cannot read '" + missing.string() + "': No such file or directory\n";
  const struct {
    std::vector<std::string> args;
    fs::path input;
    // All of standard error for the run, in order: the warnings come before the line about what
    // was read.
    std::string told;
  } cases[] = {
      {{}, open, warning},
      {{"-q"}, open, ""},
      {{"--quiet"}, open, ""},
      {{"-v"}, open, warning + fact},
      {{"-q", "-v"}, open, warning + fact},
      {{"-v", "-q"}, open, ""},
      {{"-vq"}, open, ""},
      {{"-qv"}, open, warning + fact},
      {{"-q"}, missing, error},
      {{"-v"}, missing, error},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"-n", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(c.input.string());
    const Outcome r = Thin(args);
    // A warning leaves the status at 0, with or without -q; only the input that cannot be read
    // gives 1.
    EXPECT_EQ(r.status, c.input == missing ? 1 : 0) << Describe(args, r);
    EXPECT_EQ(r.err, c.told) << Describe(args, r);
    EXPECT_EQ(r.out, c.input == missing ? "" : "a,b\r\n") << Describe(args, r);
  }
}

TEST_F(CliTest, UnreadableInputNamesTheFileAndLeavesTheOutputAlone) {
  const fs::path out = dir / "keep.csv";
  Spit(out, "precious\r\n");
  // A folder exists and has a name like a data file, so it shows that reading is checked and not
  // just whether the path is there.
  fs::create_directory(dir / "folder.csv");
  for (const fs::path& in : {dir / "missing.csv", dir / "folder.csv"}) {
    const std::vector<std::string> args{"-n", "2", "-o", out.string(), in.string()};
    const Outcome r = Thin(args);
    EXPECT_EQ(r.status, 1) << Describe(args, r);
    // Looks for the path alone, since the reason differs between a missing file and a folder.
    EXPECT_NE(r.err.find(in.string()), std::string::npos) << Describe(args, r);
    // The old result must survive a failed run, so the output may not be emptied before the input
    // has been read.
    EXPECT_EQ(Slurp(out), "precious\r\n");
  }
}

TEST_F(CliTest, UnwritableOutputFailsWithTheReason) {
  const std::string in = (kData / "lf.csv").string();
  // A folder that does not exist, and a path below a regular file.
  Spit(dir / "plain", "x");
  // The two paths fail for different system reasons, a missing folder and a parent that is no
  // folder, so only the path is looked for in the message.
  for (const fs::path& out : {dir / "no" / "such" / "out.csv", dir / "plain" / "out.csv"}) {
    const std::vector<std::string> args{"-n", "2", "-o", out.string(), in};
    const Outcome r = Thin(args);
    EXPECT_EQ(r.status, 1) << Describe(args, r);
    EXPECT_NE(r.err.find(out.string()), std::string::npos) << Describe(args, r);
  }
}

TEST_F(CliTest, FullDeviceIsWrittenInPlaceAndNeverReplaced) {
  const fs::path full = dir / "full";
  // On Linux, character device 1, 7 is the one behind /dev/full: every write to it fails for lack
  // of space. A node in the test's own folder keeps the system's device out of reach if the tool
  // did replace it. Making one needs privileges, so the test is skipped where that is refused.
  if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) GTEST_SKIP() << "cannot make a device node here";
  std::string big;
  // Every second row is kept, 100000 rows or 944,445 bytes, so there is plenty to write before the
  // run can end.
  for (int i = 0; i < 200000; ++i) big += std::to_string(i) + ",x\r\n";
  const Outcome r = Thin({"-n", "2", "-o", full.string(), "-"}, big);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  struct stat st {};
  // Looked at again after the run: a result moved over the name would have left a regular file
  // there.
  ASSERT_EQ(stat(full.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
}

}  // namespace
}  // namespace zerbilo::clitest
