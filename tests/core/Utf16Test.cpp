// UTF-16 text: decoded into UTF-8 and encoded back byte for byte, thinned on
// every path exactly as its UTF-8 twin (with the UTF-8 mark) is and saved in
// its own byte order, broken text refused where it breaks, and text without
// a mark that looks like UTF-16 told apart from every other text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "Compression.h"
#include "FileIO.h"
#include "LineEnds.h"
#include "Module2.h"
#include "NotText.h"
#include "Pipeline.h"
#include "StreamThin.h"
#include "TestSupport.h"
#include "Utf16.h"

namespace zerbilo::test {
namespace {

// UTF-8 as UTF-16, fed to the sink in pieces of `piece` bytes (0: whole).
std::string Encoded(std::string_view utf8, Utf16 order, std::size_t piece = 0) {
  std::string out;
  {
    // The inner block ends both sinks before `out` is returned, so bytes handed on as late as
    // their destruction are still in the result. The sink over `out` is declared first and so
    // outlives the encoder that writes into it.
    StringSink inner(out);
    Utf16Sink sink(inner, order);
    // One more than the size puts the whole text into a single Append, as substr stops at the end.
    // An empty text gets no Append at all, only Finish.
    if (piece == 0) piece = utf8.size() + 1;
    // Pieces may end inside a character: with `piece` 1, "µ" arrives as two Appends of one byte,
    // and the sink has to hold the first until the second comes.
    for (std::size_t at = 0; at < utf8.size(); at += piece) sink.Append(utf8.substr(at, piece));
    EXPECT_TRUE(sink.Finish());
  }
  return out;
}

// UTF-16 as UTF-8, decoded into rooms of `room` bytes at a time.
std::string Decoded(std::string_view utf16, Utf16 order, std::size_t room) {
  std::string out;
  std::string buf(room, '\0');
  for (std::size_t at = 0; at < utf16.size();) {
    // The whole rest of the input is offered each time; only the output is limited by `room`. The
    // step says how much of each side was used, and the next call starts there.
    const Utf16Step s = DecodeUtf16(order, utf16.data() + at, utf16.size() - at, buf.data(), room);
    EXPECT_FALSE(s.broken);
    // Without this a step that takes nothing would repeat forever. The text then comes back too
    // short, and the caller's comparison fails.
    if (s.took == 0) break;
    at += s.took;
    out.append(buf.data(), s.gave);
  }
  return out;
}

struct CodeCase {
  const char* name;
  std::string utf8;
  std::string le;  // the same in UTF-16 LE
};
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

// Turns one byte order into the other by swapping the bytes of each pair: 42 66 becomes 66 42. The
// bound `i + 1` leaves an odd last byte where it is.
std::string Swapped(std::string le) {
  for (std::size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
  return le;
}

// Right only for characters below 0x80, whose UTF-16 unit is the byte itself and a NUL. The braces
// make a string of these two characters; parentheses would select the constructor taking a count
// and a character.
std::string AsciiLe(std::string_view ascii) {
  std::string le;
  for (const char c : ascii) le += std::string{c, '\0'};
  return le;
}

class Utf16Code : public ::testing::TestWithParam<CodeCase> {};

// Only the little-endian form is written out in a case; the big-endian one is derived by swapping.
// Each order is then checked three ways: encoding through the sink, decoding step by step, and
// decoding a held buffer in one call.
TEST_P(Utf16Code, EncodesAndDecodesByteForByteInEveryPieceSize) {
  const CodeCase& c = GetParam();
  for (const Utf16 order : {Utf16::Le, Utf16::Be}) {
    const std::string utf16 = order == Utf16::Le ? c.le : Swapped(c.le);
    for (std::size_t piece : {0, 1, 2, 3, 5, 17}) {
      SCOPED_TRACE(testing::Message() << Utf16Name(order) << ", pieces of " << piece);
      EXPECT_EQ(Escape(Encoded(c.utf8, order, piece)), Escape(utf16));
    }
    // Four bytes is the least room that takes every UTF-8 character whole. In a room of 5, a
    // three-byte character such as "温" leaves 2 bytes, too few for the next one, so steps also end
    // with room to spare.
    for (std::size_t room : {4, 5, 7, 64}) {
      SCOPED_TRACE(testing::Message() << Utf16Name(order) << ", room " << room);
      EXPECT_EQ(Escape(Decoded(utf16, order, room)), Escape(c.utf8));
    }
    // The call works on `held` itself: it goes in holding UTF-16, and on Ok its view is the UTF-8
    // text.
    auto held = ByteBuffer::Copy(utf16);
    ASSERT_EQ(DecodeUtf16Held(held, order), Status::Ok);
    EXPECT_EQ(Escape(held->view()), Escape(c.utf8));
  }
}

// 54 characters, so steps of eight leave six over at the end, and both kinds of step are needed
// for it.
const std::string kLongAscii = "time,value\r\n0.001,12.5\r\n0.002,12.75\r\n0.003,-1.25E+03\r\n";

// Strings with NUL bytes are given their length, since a plain literal would end at the first NUL.
// A surrogate pair worked out: U+1F600 less 0x10000 is 0xF600; its upper ten bits are 0x3D and its
// lower ten 0x200, which gives D83D DE00, stored low byte first as 3d d8 00 de.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf16Code,
    ::testing::Values(CodeCase{"Empty", "", ""}, CodeCase{"Ascii", "a,1\r\n", AsciiLe("a,1\r\n")},
                      // Runs long enough for the eight-at-a-time steps, broken by other characters.
                      CodeCase{"LongAscii", kLongAscii, AsciiLe(kLongAscii)},
                      CodeCase{"AsciiAroundJapanese", kLongAscii + "時刻" + kLongAscii,
                               AsciiLe(kLongAscii) + std::string("\x42\x66\x3b\x52", 4) + AsciiLe(kLongAscii)},
                      CodeCase{"TwoByteCharacters", "µ°C,Ä", std::string("\xb5\x00\xb0\x00\x43\x00,\x00\xc4\x00", 10)},
                      CodeCase{"Mark", std::string(kUtf8Bom) + "x", std::string("\xff\xfex\x00", 4)},
                      // U+1F600 and U+10FFFF: a surrogate pair each.
                      CodeCase{"SurrogatePairs", "\xF0\x9F\x98\x80,\xF4\x8F\xBF\xBF",
                               std::string("\x3d\xd8\x00\xde,\x00\xff\xdb\xff\xdf", 10)},
                      CodeCase{"Japanese", "温度（℃）", std::string("\x29\x6e\xa6\x5e\x08\xff\x03\x21\x09\xff", 10)}),
    CaseName<CodeCase>);

struct BrokenCase {
  const char* name;
  std::string le;  // UTF-16 LE after its mark
  // Offset of the first byte that cannot be decoded, counted from the start of the file with the
  // two bytes of the mark included.
  std::uint64_t at;
};
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class Utf16Broken : public ::testing::TestWithParam<BrokenCase> {};

// Refused where it breaks on both paths, never read as a shorter text.
TEST_P(Utf16Broken, IsRefusedWhereItBreaks) {
  const BrokenCase& c = GetParam();
  const std::string bytes = "\xff\xfe" + c.le;
  auto held = ByteBuffer::Copy(bytes);
  // No case breaks at 0, so a call that fails without reporting the place is noticed.
  std::uint64_t at = 0;
  EXPECT_EQ(DecodeUtf16Held(held, Utf16::Le, UINT64_MAX, nullptr, &at), Status::BrokenUtf16);
  EXPECT_EQ(at, c.at);
  EXPECT_EQ(held->view(), bytes);  // left as it was

  TempDir dir;
  WriteFileBytes(dir.File("in.csv"), bytes);
  CellTable table;
  EXPECT_EQ(LoadTable(dir.File("in.csv"), table).status, Status::BrokenUtf16);
  // The table was never sized before the load, and a refused file must leave it so rather than
  // hold the records before the break.
  EXPECT_FALSE(table.IsSized());

  // The file is opened anew for each thread count, because a run moves the file's position and the
  // decoder keeps its state, its fault included.
  for (const unsigned threads : {1u, 3u}) {
    const int fd = ::open(dir.File("in.csv").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::unique_ptr<DecodingReader> decoder;
    ASSERT_EQ(DecodingReader::Open(fd, decoder), 0);
    // A result of 0 from Open does not mean there is a decoder: for plain UTF-8 text it succeeds
    // and leaves the pointer null.
    ASSERT_TRUE(decoder);
    StreamOptions options;
    options.threads = threads;
    options.decoder = decoder.get();
    std::string out;
    StringSink sink(out);
    const StreamOutcome outcome = StreamThin(fd, sink, options);
    ::close(fd);
    // The stream itself gives only a general error number. What was wrong and where is asked of
    // the decoder, which must therefore outlive the run.
    EXPECT_EQ(outcome.error, EBADMSG);
    EXPECT_EQ(decoder->Fault(), Status::BrokenUtf16);
    EXPECT_EQ(decoder->BrokenAt(), c.at);
  }
}

// How the places come about: five characters before the odd byte are 10 bytes, and 2 for the mark
// make 12. Seven characters before the lone low surrogate make 14 + 2 = 16. A high surrogate
// without its partner is reported where it starts, not where the partner should be, hence 6 after
// "a,".
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf16Broken,
    ::testing::Values(BrokenCase{"OddByteAtTheEnd", AsciiLe("a,1\r\n") + "2", 12},
                      BrokenCase{"HighSurrogateAtTheEnd", AsciiLe("a,") + "\x3d\xd8", 6},
                      BrokenCase{"HighSurrogateAndHalfAByte", AsciiLe("a,") + "\x3d\xd8\x00", 6},
                      BrokenCase{"HighSurrogateBeforeAComma", AsciiLe("a,") + "\x3d\xd8" + AsciiLe(",1\r\n"), 6},
                      BrokenCase{"LowSurrogateAlone", AsciiLe("a,1\r\nb,") + std::string("\x00\xde", 2), 16}),
    CaseName<BrokenCase>);

TEST(LooksLikeUtf16, OnlyTextWithNulsOnOneSideOfThePairs) {
  // The two Japanese characters have no NUL; the nine ASCII ones after them each have one, always
  // as the second byte of the pair.
  const std::string japaneseLe = std::string("\x42\x66\x3b\x52", 4) + AsciiLe(",1\r\n2,3\r\n");
  struct Case {
    const char* name;
    std::string head;
    // False means only "not UTF-16 without a mark". Text that starts with the mark is false too,
    // as the mark already tells what it is.
    bool utf16;
  } cases[] = {
      {"AsciiLe", AsciiLe(kLongAscii), true},
      {"AsciiBe", Swapped(AsciiLe(kLongAscii)), true},
      {"JapaneseTitleThenNumbers", japaneseLe, true},
      // U+3000 and U+4E00 have a NUL low byte: a few on the other side.
      {"SomeNulsOnTheOtherSide", std::string("\x00\x30\x00\x4e", 4) + AsciiLe(kLongAscii), true},
      {"WithItsMark", "\xff\xfe" + AsciiLe(kLongAscii), false},
      {"Utf8", kLongAscii + "温度", false},
      {"ShiftJis", "\x89\xB7\x93\x78,1\r\n", false},
      {"NulsOnBothSides", std::string(64, '\0'), false},
      {"OneCharacter", std::string("1\0", 2), false},
      {"FewNuls", kLongAscii + std::string("\0", 1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LooksLikeUtf16(c.head), c.utf16) << c.name;
    EXPECT_EQ(DetectNotText(c.head) == NotText::Utf16WithoutMark, c.utf16) << c.name;
  }
  // Only the first 64 KiB count.
  EXPECT_FALSE(LooksLikeUtf16(std::string(kUtf16LookBytes, 'a') + AsciiLe(kLongAscii)));
}

// ---- Every path thins UTF-16 text as its UTF-8 twin ----

struct PathCase {
  const char* name;
  std::string text;  // the UTF-8 text after the mark
  Utf16 order;
  int keep;  // records kept above the data
  Compression packed;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// A logger's file with Japanese column names, units and text cells, a
// character past U+FFFF, and `eol` between its records.
std::string Logger(std::string_view eol, char sep, int records) {
  // Two records stand above the data, which is why the cases that keep the titles pass 2. The
  // first has a comma whatever `sep` is.
  std::string s = "測定,2026-12-26" + std::string(eol) + "時刻" + sep + "温度（℃）" + sep + "備考" + std::string(eol);
  for (int i = 0; i < records; ++i) {
    // Record 3 is 3, 23.3 and µ; record 1 ends in an empty cell. Multiples of five are tested
    // first, so record 15 gets the quoted text, which holds a comma inside its quotes and a
    // character that needs a surrogate pair.
    s += std::to_string(i) + sep + std::to_string(20 + i % 7) + "." + std::to_string(i % 10) + sep;
    s += i % 5 == 0 ? "\"良好, 😀\"" : i % 3 == 0 ? "µ" : "";
    s += eol;
  }
  return s;
}

class Utf16Paths : public ::testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    const PathCase& c = GetParam();
    const std::string twin = std::string(kUtf8Bom) + c.text;
    // The twin's UTF-8 mark is encoded along with the text and becomes the UTF-16 mark of the
    // file, so none is added here. Compression comes after, so a packed file must be unpacked
    // before it can be decoded.
    std::string file = Encoded(twin, c.order);
    if (c.packed != Compression::None) {
      std::string packed;
      {
        StringSink inner(packed);
        CompressingSink sink(inner, c.packed);
        sink.Append(file);
        ASSERT_TRUE(sink.Finish());
      }
      file = packed;
    }
    WriteFileBytes(path_ = dir_.File("in.csv"), file);
    WriteFileBytes(twin_ = dir_.File("twin.csv"), twin);
  }

  // The window's Open, Thin and Save As of the file at `path`.
  std::string ThroughWindow(const std::string& path, const Thinning& t, TextFacts* facts = nullptr) {
    DocumentState doc;
    LoadOptions load;
    // The kept records are set for the load as well as for the thinning, and both must agree.
    load.keepLines = t.keepLines;
    load.limits.threads = 3;
    load.facts = facts;
    EXPECT_TRUE(LoadTable(path, doc.SourceTable, load).ok());
    EXPECT_EQ(ThinRows(doc, std::to_string(t.interval), t, {}), Status::Ok);
    EXPECT_TRUE(SaveTable(dir_.File("saved.csv"), doc.ResultTable).ok());
    // Each call overwrites the same saved file, so the bytes are returned for comparison instead
    // of the path.
    return ReadFileBytes(dir_.File("saved.csv"));
  }

  // The batch tool's stream of `fd`, through its decoder, out in UTF-16.
  static std::string ThroughStream(int fd, StreamOptions options, StreamOutcome& outcome) {
    std::unique_ptr<DecodingReader> decoder;
    EXPECT_EQ(DecodingReader::Open(fd, decoder), 0);
    EXPECT_TRUE(decoder && decoder->utf16() == GetParam().order);
    // Ends here because the lines below use the decoder; `outcome` is then left as the caller
    // passed it.
    if (!decoder) return {};
    options.decoder = decoder.get();
    std::string out;
    {
      StringSink inner(out);
      // StreamThin gives UTF-8 with its mark. This sink turns it back into the byte order the
      // decoder found, and Finish has to be called before `out` is complete.
      Utf16Sink sink(inner, decoder->utf16());
      outcome = StreamThin(fd, sink, options);
      EXPECT_TRUE(sink.Finish());
    }
    return out;
  }

  static std::vector<Thinning> Thinnings(int keep) {
    const auto k = std::uint32_t(keep);
    return {{.mode = ThinMode::Simple, .interval = 2, .keepLines = k},
            {.mode = ThinMode::Average, .interval = 3, .keepLines = k},
            {.mode = ThinMode::MinMax, .interval = 4, .keepLines = k},
            {.mode = ThinMode::Average, .interval = 2, .keepLines = k, .keepText = true}};
  }

  TempDir dir_;
  std::string path_, twin_;
};

TEST_P(Utf16Paths, WindowSavesTheTwinsResultInUtf16) {
  const PathCase& c = GetParam();
  for (const Thinning& t : Thinnings(c.keep)) {
    SCOPED_TRACE(testing::Message() << t);
    TextFacts facts;
    const std::string saved = ThroughWindow(path_, t, &facts);
    EXPECT_EQ(Escape(saved), Escape(Encoded(ThroughWindow(twin_, t), c.order)));
    EXPECT_EQ(facts.utf16, c.order);
    // True together with a UTF-16 order: the two facts do not exclude each other.
    EXPECT_TRUE(facts.utf8);
    EXPECT_EQ(facts.kept, std::uint64_t(c.keep));
  }
}

TEST_P(Utf16Paths, StreamFromFileOnAnyThreadsAndReadsGivesTheWindowsBytes) {
  const PathCase& c = GetParam();
  for (const Thinning& t : Thinnings(c.keep)) {
    // The window's result is the measure here; the test above ties it to the twin's.
    const std::string window = ThroughWindow(path_, t);
    for (unsigned threads = 1; threads <= 4; ++threads) {
      for (std::size_t chunk : {0, 1, 3, 4096}) {
        SCOPED_TRACE(testing::Message() << t << ", " << threads << " threads, reads of " << chunk);
        StreamOptions options;
        options.thinning = t;
        options.threads = threads;
        // 0 keeps the default size. Reads of 1 and 3 bytes end inside a two-byte unit, so the
        // decoder must carry the other half over to the next read.
        if (chunk > 0) options.chunkBytes = chunk;
        // Small enough that a UTF-8 file this size would go on threads.
        options.skimMinBytes = 1;
        options.skimSegmentBytes = 4096;
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        StreamOutcome outcome;
        const std::string stream = ThroughStream(fd, options, outcome);
        ::close(fd);
        EXPECT_TRUE(outcome.ok()) << Describe(outcome.status) << " errno " << outcome.error;
        ASSERT_EQ(Escape(stream), Escape(window));
        EXPECT_EQ(outcome.kept, std::uint64_t(c.keep));
      }
    }
  }
}

TEST_P(Utf16Paths, StreamFromPipeGivesTheWindowsBytes) {
  const std::string bytes = ReadFileBytes(path_);
  for (const Thinning& t : Thinnings(GetParam().keep)) {
    SCOPED_TRACE(testing::Message() << t);
    const std::string window = ThroughWindow(path_, t);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Writing needs its own thread: a pipe holds a limited amount, and a text larger than that
    // would block the write before anyone reads. Closing the end afterwards is what lets the
    // reader see the end of the text.
    std::thread writer([&bytes, fd = fds[1]] {
      // Small pieces, so that reads see characters in parts.
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t w = ::write(fd, bytes.data() + done, std::min<std::size_t>(13, bytes.size() - done));
        if (w <= 0) break;
        done += std::size_t(w);
      }
      ::close(fd);
    });
    StreamOptions options;
    options.thinning = t;
    options.threads = 2;
    options.chunkBytes = 5;
    StreamOutcome outcome;
    const std::string stream = ThroughStream(fds[0], options, outcome);
    ::close(fds[0]);
    // Joined before the ASSERT below, which may return from the test: destroying a thread that was
    // not joined ends the process.
    writer.join();
    EXPECT_TRUE(outcome.ok()) << Describe(outcome.status) << " errno " << outcome.error;
    ASSERT_EQ(Escape(stream), Escape(window));
  }
}

// Five records, all taken as data with 0 kept, so that none of the intervals 2, 3 and 4 divides
// them and the last group is always incomplete.
const std::string kTiny = "a,b\r\n1,2\r\n3,4\r\n5,6\r\n7,8\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16Paths,
    ::testing::Values(PathCase{"LeCrLf", kTiny, Utf16::Le, 0, Compression::None},
                      PathCase{"BeCrLf", kTiny, Utf16::Be, 0, Compression::None},
                      PathCase{"LeLf", Logger("\n", ',', 40), Utf16::Le, 2, Compression::None},
                      PathCase{"BeLf", Logger("\n", ',', 40), Utf16::Be, 2, Compression::None},
                      PathCase{"LeJapaneseCrLf", Logger("\r\n", ',', 300), Utf16::Le, 2, Compression::None},
                      // Excel's "Unicode text": tabs, read as one field a record for now.
                      PathCase{"LeTabs", Logger("\r\n", '\t', 30), Utf16::Le, 2, Compression::None},
                      PathCase{"LeGzip", Logger("\r\n", ',', 300), Utf16::Le, 2, Compression::Gzip},
                      PathCase{"BeZstd", Logger("\n", ',', 50), Utf16::Be, 0, Compression::Zstd},
                      PathCase{"LeXzDataOnlyKept", "x,y\r\n", Utf16::Le, 1, Compression::Xz}),
    CaseName<PathCase>);

}  // namespace
}  // namespace zerbilo::test
