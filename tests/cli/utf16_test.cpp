// UTF-16 input: thinned as its UTF-8 twin is and written in the same byte
// order with the same mark, named, piped, compressed and to a file; text
// that looks like UTF-16 without a mark, and broken UTF-16, refused with the
// output left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliSupport.h"

namespace zerbilo::clitest {
namespace {

// UTF-8 as UTF-16 (little-endian or not), written out here on its own so
// that the tool's encoding is held to something else than itself.
std::string Utf16Of(const std::string& utf8, bool le) {
  // Decodes one UTF-8 sequence at a time and emits its UTF-16 units. The input must be well-formed
  // UTF-8: continuation bytes are taken by count without a check, so a sequence cut off at the end
  // would read past the text.
  std::string out;
  auto unit = [&](unsigned u) {
    const char lo = char(u & 0xff), hi = char(u >> 8);
    out += le ? std::string{lo, hi} : std::string{hi, lo};
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone gives the sequence's length, and its remaining low bits start the code
    // point. For ℃ (E2 84 83) len is 3 and c goes 0x2, 0x84, 0x2103.
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    unsigned c = len == 1 ? b : len == 2 ? b & 0x1Fu : len == 3 ? b & 0x0Fu : b & 0x07u;
    for (std::size_t k = 1; k < len; ++k) c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    i += len;
    // Code points beyond 16 bits become a surrogate pair: 😀 is U+1F600, so 0xF600 is split into
    // 0x3D and 0x200, giving D83D DE00, in little-endian the bytes 3D D8 00 DE.
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

// Decodes to U+FEFF, so Utf16Of turns it into FF FE or FE FF; putting it before a text is what
// gives the UTF-16 form its mark.
const std::string kBom = "\xEF\xBB\xBF";
const std::string kLogger =
    "測定 2026-12-26\r\n時刻,温度（℃）,備考\r\n0,20.5,良好\r\n1,21.5,\r\n2,22,\"µ, 😀\"\r\n3,23,\r\n4,24,x\r\n";

struct Utf16Case {
  const char* name;
  std::string text;  // UTF-8, after the mark
  bool le;
  // Holds options only: the test itself adds the input's name and -o, and runs once with no file
  // named.
  std::vector<std::string> args;
  const char* gzip;  // "": not compressed, else the name of the compressed input
};
// Without this, GoogleTest would print the struct's raw bytes in failure messages.
void PrintTo(const Utf16Case& c, std::ostream* os) { *os << c.name; }

class Utf16Input : public CliTest, public ::testing::WithParamInterface<Utf16Case> {};

TEST_P(Utf16Input, GivesTheTwinsOutputInUtf16) {
  const Utf16Case& c = GetParam();
  const std::string twin = kBom + c.text;
  const fs::path twinFile = dir / "twin.csv";
  Spit(twinFile, twin);
  std::vector<std::string> args = c.args;
  args.push_back(twinFile.string());
  const Outcome fromTwin = Thin(args);
  ASSERT_EQ(fromTwin.status, 0) << Describe(args, fromTwin);
  const std::string expected = Utf16Of(fromTwin.out, c.le);
  // Guards the comparison below: it holds only if the twin's output kept its own mark, as
  // `expected` is made from that output.
  ASSERT_EQ(expected.substr(0, 2), c.le ? "\xFF\xFE" : "\xFE\xFF");

  fs::path input = dir / "in.csv";
  Spit(input, Utf16Of(twin, c.le));
  if (*c.gzip) {
    if (!HaveTool("gzip")) GTEST_SKIP() << "no gzip";
    const fs::path packed = dir / c.gzip;
    // With -c gzip leaves the input in place and writes to standard output, so the packed file can
    // have the name the case asks for.
    ASSERT_EQ(std::system(("gzip -c '" + input.string() + "' >'" + packed.string() + "'").c_str()), 0);
    input = packed;
  }
  const std::vector<std::string> thin = c.args;
  std::vector<std::string> named = thin;
  named.push_back(input.string());
  const Outcome r = Thin(named);
  EXPECT_EQ(r.status, 0) << Describe(named, r);
  EXPECT_EQ(r.out, expected) << Describe(named, r);

  // Gives the same bytes without a name; in the gzip case these are the compressed ones, so no
  // file name can hint at the compression.
  const Outcome piped = Thin(thin, Slurp(input));
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, expected);

  const fs::path out = dir / "out.csv";
  std::vector<std::string> toFile = thin;
  toFile.insert(toFile.end(), {"-o", out.string(), input.string()});
  const Outcome saved = Thin(toFile);
  EXPECT_EQ(saved.status, 0) << Describe(toFile, saved);
  EXPECT_EQ(Slurp(out), expected);
}

const std::vector<std::string> kAverage{"-n", "2", "-m", "average", "-k", "2"};

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16Input,
    ::testing::Values(Utf16Case{"LeSimple", "a,b\r\n1,2\r\n3,4\r\n5,6\r\n", true, {"-n", "2"}, ""},
                      Utf16Case{"BeSimpleLf", "a,b\n1,2\n3,4\n5,6\n", false, {"-n", "2"}, ""},
                      Utf16Case{"LeJapaneseAverageKept", kLogger, true, kAverage, ""},
                      Utf16Case{"BeJapaneseMinMax", kLogger, false, {"-n", "2", "-m", "minmax", "-k", "2"}, ""},
                      // Excel's "Unicode text", with tabs (one field a record for now).
                      Utf16Case{"LeTabs", "a\tb\r\n1\t2\r\n3\t4\r\n", true, {"-n", "2"}, ""},
                      Utf16Case{"LeGzip", kLogger, true, kAverage, "in.csv.gz"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(CliTest, VerboseNamesTheByteOrder) {
  // Two records with -n 2 make one complete block, hence the 1 row in the message.
  const Outcome le = Thin({"-v", "-n", "2"}, Utf16Of(kBom + "a\r\nb\r\n", true));
  EXPECT_EQ(le.status, 0);
  EXPECT_EQ(le.err,
            "zerbilo-thin: read 2 records from standard input (UTF-16 LE, CR LF), wrote 1 row to standard output\n");
  const Outcome be = Thin({"-v", "-n", "2"}, Utf16Of(kBom + "a\nb\n", false));
  EXPECT_EQ(be.err,
            "zerbilo-thin: read 2 records from standard input (UTF-16 BE, LF), wrote 1 row to standard output\n");
}

// Refused before an output is made, or with the output left as it was.
TEST_F(CliTest, Utf16WithoutAMarkOrBrokenIsRefused) {
  const std::string noMark =
      "cannot thin '%s': it looks like UTF-16 text without a byte order mark (a NUL in every other byte); save it as "
      "UTF-16 with a byte order mark, or as UTF-8";
  // The byte given in a message counts from 0 and includes the mark. OddByteAtTheEnd has 16 units
  // (the mark and 15 characters), so the extra byte is at 32; LoneSurrogate has 11 units before
  // DC00, so 22. The explicit length of 2 there keeps the NUL in the string.
  const struct {
    const char* name;
    std::string bytes;
    std::string says;  // %s: the input as named
  } cases[] = {
      {"LeWithoutMark", Utf16Of("a,b\r\n1,2\r\n3,4\r\n", true), noMark},
      {"BeWithoutMark", Utf16Of("a,b\r\n1,2\r\n3,4\r\n", false), noMark},
      {"JapaneseWithoutMark", Utf16Of(kLogger, true), noMark},
      {"OddByteAtTheEnd", Utf16Of(kBom + "a,b\r\n1,2\r\n3,4\r\n", true) + "x",
       "cannot read '%s': the UTF-16 LE text is broken at byte 32 (a lone surrogate, or an odd byte at its end)"},
      {"LoneSurrogate", Utf16Of(kBom + "a,b\r\n1,2\r\n", false) + std::string("\xdc\x00", 2) + Utf16Of(",3\r\n", false),
       "cannot read '%s': the UTF-16 BE text is broken at byte 22 (a lone surrogate, or an odd byte at its end)"},
  };
  const fs::path out = dir / "out.csv";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = dir / "in";
    Spit(input, c.bytes);
    // Written anew for each case, so that a run which damaged the output cannot affect the next
    // case.
    Spit(out, "kept\r\n");
    auto said = [&](const std::string& shown) {
      std::string s = c.says;
      // Replaces the quotes along with %s, because Quoted brings its own and "standard input" is
      // shown without them. Each `says` must contain '%s' in quotes, or replace throws.
      s.replace(s.find("'%s'"), 4, shown);
      return "zerbilo-thin: " + s + "\n";
    };
    const Outcome named = Thin({"-n", "2", "-o", out.string(), input.string()});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, said(Quoted(input.string())));
    EXPECT_EQ(Slurp(out), "kept\r\n");
    const Outcome piped = Thin({"-n", "2", "-o", out.string()}, c.bytes);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, said("standard input"));
    EXPECT_EQ(Slurp(out), "kept\r\n");
  }
  // Each case reuses the same two names, so one check after the loop finds a leftover from any of
  // the runs.
  EXPECT_EQ(temp.Entries(), (std::vector<std::string>{"in", "out.csv"})) << "a temporary file was left";
}

}  // namespace
}  // namespace zerbilo::clitest
