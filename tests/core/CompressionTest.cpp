// Compressed input and output in the core: what the first bytes tell, texts
// that go through the compressing sink and back through both decompressing
// paths (whole and streamed, from a file and from a pipe, in pieces of every
// size), and data that is cut short or damaged, which never decompresses to a
// shorter text reported as whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Compression.h"
#include "Pipeline.h"
#include "StreamThin.h"
#include "TestSupport.h"

namespace zerbilo::test {
namespace {

std::string Compressed(std::string_view text, Compression c) {
  std::string out;
  {
    StringSink sink(out);
    CompressingSink packed(sink, c);
    // In uneven pieces, as a writer appends lines.
    for (std::size_t at = 0, step = 1; at < text.size(); at += step, step = step * 3 % 1000 + 1) {
      packed.Append(text.substr(at, step));
    }
    EXPECT_TRUE(packed.Finish());
  }
  return out;
}

// Decompressed whole: the text, or the failure as its status name.
std::string Whole(std::string_view bytes) {
  std::shared_ptr<ByteBuffer> buf = ByteBuffer::Copy(bytes);
  const Status s = DecompressHeld(buf);
  return ok(s) ? std::string(buf->view()) : std::string("failed: ") + Describe(s);
}

// Decompressed through a DecodingReader over `fd`, `piece` bytes a read.
std::string Streamed(int fd, std::size_t piece) {
  std::unique_ptr<DecodingReader> reader;
  if (const int e = DecodingReader::Open(fd, reader); e != 0) return "failed: " + ErrorText(e);
  std::string text;
  std::vector<char> buf(piece);
  for (;;) {
    const ssize_t r = reader ? reader->Read(buf.data(), piece) : ::read(fd, buf.data(), piece);
    if (r < 0) {
      if (reader && !ok(reader->Fault())) return std::string("failed: ") + Describe(reader->Fault());
      return "failed: " + ErrorText(errno);
    }
    if (r == 0) return text;
    text.append(buf.data(), std::size_t(r));
  }
}

std::string StreamedFromFile(std::string_view bytes, std::size_t piece) {
  TempDir dir;
  const std::string path = dir.File("in");
  WriteFileBytes(path, bytes);
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::string text = Streamed(fd, piece);
  ::close(fd);
  return text;
}

std::string StreamedFromPipe(std::string_view bytes, std::size_t piece) {
  int p[2];
  if (::pipe(p) != 0) return "failed: pipe";
  std::thread feeder([&] {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t w = ::write(p[1], bytes.data() + done, bytes.size() - done);
      if (w <= 0) break;
      done += std::size_t(w);
    }
    ::close(p[1]);
  });
  std::string text = Streamed(p[0], piece);
  ::close(p[0]);
  feeder.join();
  return text;
}

std::string LoggerLines(int rows) {
  std::string text;
  for (int i = 0; i < rows; ++i) {
    text += "2024/04/01 10:00:" + std::to_string(i % 60) + "," + std::to_string(i * 7 % 1000) + ".5,-3\r\n";
  }
  return text;
}

TEST(DetectCompression, ByTheFirstBytesOnly) {
  struct Head {
    std::string bytes;
    Compression expected;
  };
  for (const Head& h : {Head{"\x1f\x8b", Compression::Gzip},
                        Head{"\x1f\x8b\x08\x00", Compression::Gzip},
                        Head{"\x28\xb5\x2f\xfd", Compression::Zstd},
                        Head{"\x28\xb5\x2f", Compression::None},
                        Head{"\x1f", Compression::None},
                        Head{"", Compression::None},
                        Head{"1f8b,28b52ffd\r\n", Compression::None},
                        Head{"\xef\xbb\xbf\x1f\x8b", Compression::None},
                        Head{std::string("P*M\x18\0\0\0\0", 8), Compression::Zstd},
                        Head{"\x5f\x2a\x4d\x18", Compression::Zstd},
                        Head{"P*M", Compression::None},
                        Head{"P*M\x19", Compression::None},
                        Head{"\x60\x2a\x4d\x18", Compression::None},
                        Head{"\xfd"
                             "7zXZ" +
                                 std::string(1, '\0'),
                             Compression::Xz},
                        Head{"\xfd"
                             "7zXZ",
                             Compression::None},
                        Head{"BZh91AY&SY", Compression::Bzip2},
                        Head{"BZh1\x17\x72\x45\x38\x50\x90", Compression::Bzip2},
                        Head{"BZh91AY&S", Compression::None},
                        Head{"BZh0"
                             "1AY&SY",
                             Compression::None},
                        Head{"BZh9,1,2,3\r\n", Compression::None},
                        Head{"BZh1,AY&SY\r\n", Compression::None}}) {
    EXPECT_EQ(DetectCompression(h.bytes), h.expected) << Escape(h.bytes);
  }
}

struct Text {
  const char* name;
  std::string text;
};
void PrintTo(const Text& t, std::ostream* os) { *os << t.name; }

class RoundTrip : public ::testing::TestWithParam<std::tuple<Compression, Text>> {};

TEST_P(RoundTrip, BothPathsGiveTheTextBack) {
  const auto& [c, t] = GetParam();
  const std::string packed = Compressed(t.text, c);
  EXPECT_EQ(DetectCompression(packed), c);
  EXPECT_EQ(Whole(packed), t.text);
  for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(1) << 20}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(StreamedFromFile(packed, piece), t.text);
    EXPECT_EQ(StreamedFromPipe(packed, piece), t.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, RoundTrip,
                         ::testing::Combine(::testing::Values(Compression::Gzip, Compression::Zstd, Compression::Xz,
                                                              Compression::Bzip2),
                                            ::testing::Values(Text{"Empty", ""}, Text{"OneLine", "a,b\r\n"},
                                                              Text{"Logger", LoggerLines(60000)})),
                         [](const auto& param_info) {
                           return std::string(CompressionName(std::get<0>(param_info.param))) + "_" +
                                  std::get<1>(param_info.param).name;
                         });

// Members and frames one after another are one text, as `cat a.gz b.gz`
// gives it.
constexpr Compression kEveryKind[] = {Compression::Gzip, Compression::Zstd, Compression::Xz, Compression::Bzip2};

TEST(Decompress, ConcatenatedMembersAreOneText) {
  for (const Compression c : kEveryKind) {
    SCOPED_TRACE(CompressionName(c));
    const std::string packed = Compressed("1,2\r\n", c) + Compressed("", c) + Compressed("3,4\r\n", c);
    EXPECT_EQ(Whole(packed), "1,2\r\n3,4\r\n");
    EXPECT_EQ(StreamedFromFile(packed, 3), "1,2\r\n3,4\r\n");
    EXPECT_EQ(StreamedFromPipe(packed, 100), "1,2\r\n3,4\r\n");
  }
}

// However the data is cut after its first bytes, it is never taken as whole.
TEST(Decompress, EveryCutIsTruncated) {
  for (const Compression c : kEveryKind) {
    const std::string packed = Compressed(LoggerLines(40), c);
    // From the first cut that still shows what the data is.
    std::size_t shown = 1;
    while (DetectCompression(packed.substr(0, shown)) != c) ++shown;
    for (std::size_t n = shown; n < packed.size(); ++n) {
      SCOPED_TRACE(std::string(CompressionName(c)) + " cut at " + std::to_string(n));
      const std::string cut = packed.substr(0, n);
      EXPECT_EQ(Whole(cut), "failed: the compressed data ends too early (a truncated file)");
      EXPECT_EQ(StreamedFromFile(cut, 64), "failed: the compressed data ends too early (a truncated file)");
    }
  }
}

TEST(Decompress, DamageIsCorruptData) {
  for (const Compression c : kEveryKind) {
    const std::string packed = Compressed(LoggerLines(2000), c);
    for (const std::size_t at : {packed.size() / 2, packed.size() - 2}) {  // the data, the check value
      SCOPED_TRACE(std::string(CompressionName(c)) + " byte " + std::to_string(at) + " changed");
      std::string damaged = packed;
      damaged[at] = char(damaged[at] ^ 0x40);
      EXPECT_EQ(Whole(damaged), "failed: the compressed data is corrupt");
      EXPECT_EQ(StreamedFromPipe(damaged, 4096), "failed: the compressed data is corrupt");
    }
    SCOPED_TRACE("text after the end");
    EXPECT_EQ(Whole(packed + "x"), "failed: the compressed data is corrupt");
    EXPECT_EQ(StreamedFromFile(packed + "x,y\r\n", 4096), "failed: the compressed data is corrupt");
  }
}

// A zstd frame whose header states another size than the frame holds is
// corrupt, read whole or in pieces smaller than the stated size (libzstd's
// streaming decoder lets an empty last block end such a frame short).
TEST(Decompress, ZstdFrameOfAnotherSizeThanItsHeaderSays) {
  // A single-segment frame stating its size in byte 5, then a raw last block
  // of 3 bytes, or an empty one.
  const std::string whole(
      "\x28\xb5\x2f\xfd\x20\x03\x19\x00\x00"
      "1\r\n",
      12);
  const std::string empty("\x28\xb5\x2f\xfd\x20\x00\x01\x00\x00", 9);
  for (const auto& [packed, stated] : {std::pair{whole, 4}, {whole, 49}, {empty, 2}, {empty, 49}, {empty, 200}}) {
    SCOPED_TRACE(std::to_string(packed.size() - 9) + " bytes, stated " + std::to_string(stated));
    std::string damaged = packed;
    damaged[5] = char(stated);
    EXPECT_EQ(Whole(damaged), "failed: the compressed data is corrupt");
    for (const std::size_t piece : {std::size_t(1), std::size_t(4096)}) {
      EXPECT_EQ(StreamedFromFile(damaged, piece), "failed: the compressed data is corrupt");
    }
  }
  EXPECT_EQ(StreamedFromPipe(whole + whole, 1), "1\r\n1\r\n");
}

// What the gzip data `bytes` gives through one inflater, whole, from a file
// and from a pipe: the failure, or the text's size and a hash of it.
std::string WithInflater(Inflater inflater, std::string_view bytes) {
  UseInflater(inflater);
  std::string seen;
  for (const std::string& text : {Whole(bytes), StreamedFromFile(bytes, 4096), StreamedFromPipe(bytes, 7)}) {
    seen += text.starts_with("failed: ")
                ? text
                : std::to_string(text.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(text));
    seen += "; ";
  }
  UseInflater(Inflater::Isal);
  return seen;
}

// ISA-L's inflate gives zlib's text and zlib's failure for every gzip input:
// whole, in members, cut anywhere, with any one byte changed, and with the
// header's rarer parts (flags, a name, a header CRC) right and wrong.
TEST(GzipInflaters, IsalAgreesWithZlib) {
  if (!HaveIsal()) GTEST_SKIP() << "built without ISA-L";
  const std::string text = LoggerLines(300);
  const std::string gz = Compressed(text, Compression::Gzip);
  std::vector<std::pair<std::string, std::string>> cases = {
      {"whole", gz},
      {"two members", gz + Compressed("x\r\n", Compression::Gzip)},
      {"zeros after", gz + std::string(9, '\0')},
      {"text after", gz + "1,2\r\n"},
      {"an empty member", Compressed("", Compression::Gzip)},
      // gzip -N's name, gzip's header CRC (FHCRC), an extra field, and
      // reserved flags, which zlib refuses.
      {"a name", std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03"
                             "a.csv\0",
                             16) +
                     gz.substr(10)},
      {"a header CRC", std::string("\x1f\x8b\x08\x02\0\0\0\0\0\x03\xa7\x77", 12) + gz.substr(10)},
      {"a wrong header CRC", std::string("\x1f\x8b\x08\x02\0\0\0\0\0\x03\xa7\x78", 12) + gz.substr(10)},
      {"an extra field", std::string("\x1f\x8b\x08\x04\0\0\0\0\0\x03\x03\0abc", 15) + gz.substr(10)},
      {"reserved flag 0x20", std::string("\x1f\x8b\x08\x20", 4) + gz.substr(4)},
      {"reserved flag 0x80", std::string("\x1f\x8b\x08\x80", 4) + gz.substr(4)},
      {"not deflate", std::string("\x1f\x8b\x07", 3) + gz.substr(3)},
  };
  for (std::size_t n = 2; n < gz.size(); n += 7) cases.emplace_back("cut at " + std::to_string(n), gz.substr(0, n));
  for (std::size_t at = 0; at < gz.size(); at += at + 8 < gz.size() ? 5 : 1) {
    for (const int bit : {0x01, 0x80}) {
      std::string damaged = gz;
      damaged[at] = char(damaged[at] ^ bit);
      cases.emplace_back("byte " + std::to_string(at) + " ^ " + std::to_string(bit), damaged);
    }
  }
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(WithInflater(Inflater::Isal, bytes), WithInflater(Inflater::Zlib, bytes));
  }
  // The rarer headers that are right are read.
  const std::string read = WithInflater(Inflater::Zlib, gz);
  EXPECT_EQ(read.find("failed"), std::string::npos) << read;
  for (const std::size_t i : {std::size_t(5), std::size_t(6), std::size_t(8)}) {
    EXPECT_EQ(WithInflater(Inflater::Isal, cases[i].second), read) << cases[i].first;
  }
}

// What may stand before the first frame and after the last member: a
// skippable zstd frame first (as pzstd writes it), zero bytes after gzip
// (padding, as gzip -dc reads it). Both paths agree on each.
TEST(Decompress, SkippableFramesFirstAndGzipPadding) {
  const std::string text = LoggerLines(300);
  const std::string gz = Compressed(text, Compression::Gzip), zst = Compressed(text, Compression::Zstd);
  const std::string zeros(1024, '\0');
  const std::string corrupt = "failed: the compressed data is corrupt";
  const struct {
    const char* name;
    std::string bytes, expected;
  } cases[] = {
      {"an empty skippable frame first", std::string("P*M\x18\0\0\0\0(\xb5/\xfd\0X1\0\0001\r\n2\r\n", 23),
       "1\r\n2\r\n"},
      {"pzstd's skippable frame first", std::string("\x50\x2a\x4d\x18\x04\0\0\0\x9b\x54\x02\0", 12) + zst, text},
      {"a skippable frame between frames", zst + std::string("\x5f\x2a\x4d\x18\x02\0\0\0ab", 10) + zst, text + text},
      {"one zero byte after gzip", gz + std::string(1, '\0'), text},
      {"a block of zeros after gzip", gz + zeros, text},
      {"zeros between gzip members", gz + zeros + gz, corrupt},
      {"text after gzip's zeros", gz + zeros + "x", corrupt},
      {"zeros after zstd", zst + zeros, corrupt},
      {"a zstd frame for a 2 GiB window (--long=31)",
       std::string("\x28\xb5\x2f\xfd\x04\xa8\x31\0\0\x31\x0d\x0a\x32\x0d\x0a\xe0\xc0\xfa\xa1", 19),
       "failed: the zstd data needs a larger window than 128 MiB (it was made with --long)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Whole(c.bytes), c.expected);
    for (const std::size_t piece : {std::size_t(1), std::size_t(4096)}) {
      EXPECT_EQ(StreamedFromFile(c.bytes, piece), c.expected);
      EXPECT_EQ(StreamedFromPipe(c.bytes, piece), c.expected);
    }
  }
}

TEST(Decompress, PlainInputIsLeftAsItIs) {
  // A file that can seek is looked at in place: no reader, the offset kept.
  TempDir dir;
  const std::string path = dir.File("plain.csv");
  WriteFileBytes(path, "abc,1\r\n");
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_EQ(::lseek(fd, 2, SEEK_SET), 2);
  std::unique_ptr<DecodingReader> reader;
  ASSERT_EQ(DecodingReader::Open(fd, reader), 0);
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 2);
  ::close(fd);
  // A pipe gives back the bytes that were looked at, however few.
  for (const std::string& text : {std::string(""), std::string("\x1f"), std::string("ab"), std::string("\x28\xb5\x2f"),
                                  std::string("a,b\r\n1,2\r\n")}) {
    EXPECT_EQ(StreamedFromPipe(text, 1), text) << Escape(text);
  }
  std::shared_ptr<ByteBuffer> buf = ByteBuffer::Copy("a,b\r\n");
  const ByteBuffer* before = buf.get();
  EXPECT_TRUE(ok(DecompressHeld(buf)));
  EXPECT_EQ(buf.get(), before);
}

TEST(Decompress, WholeTextBeyondTheLimitIsTooLarge) {
  const std::string packed = Compressed(std::string(100000, 'x'), Compression::Gzip);
  std::shared_ptr<ByteBuffer> buf = ByteBuffer::Copy(packed);
  EXPECT_EQ(DecompressHeld(buf, 99999), Status::TooLarge);
  EXPECT_EQ(buf->view(), packed);
  EXPECT_TRUE(ok(DecompressHeld(buf, 100000)));
  EXPECT_EQ(buf->size(), 100000u);
}

// A sink that takes nothing: the compressing sink reports it.
class FullSink final : public ByteSink {
 public:
  FullSink() : ByteSink(16) {}

 protected:
  int Drain(const char*, std::size_t) override { return ENOSPC; }
};

TEST(CompressingSink, AFailingInnerSinkFailsTheFinish) {
  FullSink full;
  CompressingSink packed(full, Compression::Zstd);
  packed.Append(LoggerLines(10));
  EXPECT_FALSE(packed.Finish());
  EXPECT_EQ(full.Error(), ENOSPC);
}

// The window's Open reads a compressed file as its text; damaged data keeps
// the table it had.
TEST(LoadTable, CompressedFilesAndDamagedOnes) {
  TempDir dir;
  const std::string text = "t,v\r\n1,10\r\n2,20\r\n";
  for (const Compression c : kEveryKind) {
    SCOPED_TRACE(CompressionName(c));
    const std::string packed = Compressed(text, c);
    WriteFileBytes(dir.File("in"), packed);
    CellTable table;
    ASSERT_TRUE(LoadTable(dir.File("in"), table).ok());
    EXPECT_EQ(Render(CellsOf(table)), Render(CellsOf(TableOf(1, 1, {{"t", "v"}, {"1", "10"}, {"2", "20"}}))));

    WriteFileBytes(dir.File("in"), packed.substr(0, packed.size() - 3));
    const zerbilo::Outcome cut = LoadTable(dir.File("in"), table);
    EXPECT_EQ(cut.status, Status::TruncatedData);
    EXPECT_EQ(table.RowUpper(), 3);
  }
}

// The window's Open refuses a file that is plainly not text, also inside a
// compressed file, and keeps the table it had; the batch tool's reader looks
// at the same first bytes, decompressed, and hands them all out afterwards.
TEST(NotText, BothPathsLookAtTheTextsFirstBytes) {
  std::string xlsx("PK\x03\x04\x14\0\0\0\x08\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x0f\0\0\0xl/workbook.xml", 45);
  xlsx += std::string(100, '\x33');
  const struct {
    const char* name;
    std::string bytes;
    NotText looks;
  } cases[] = {
      {"xlsx", xlsx, NotText::Xlsx},
      {"xlsx, gzip'd", Compressed(xlsx, Compression::Gzip), NotText::Xlsx},
      {"pdf, in xz", Compressed("%PDF-1.4\n%\xe2\xe3\n", Compression::Xz), NotText::Pdf},
      {"png, in bzip2", Compressed(std::string("\x89PNG\r\n\x1a\n", 8), Compression::Bzip2), NotText::Png},
      {"zip entry past the first header", "PK\x03\x04" + std::string(200, '\x01') + xlsx, NotText::Xlsx},
      {"a zip cut in its first header", xlsx.substr(0, 20), NotText::Zip},
      {"text", "t,v\r\n1,10\r\n", NotText::None},
      {"text, in zstd", Compressed("PK,1\r\n", Compression::Zstd), NotText::None},
      {"a PDF version that is no digit", "%PDF-x\r\n", NotText::None},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir.File("in"), c.bytes);
    CellTable table = TableOf(1, 1, {{"a"}, {"1"}});
    const LoadOutcome loaded = LoadTable(dir.File("in"), table);
    EXPECT_EQ(loaded.looks, c.looks);
    EXPECT_EQ(loaded.status, c.looks == NotText::None ? Status::Ok : Status::NotText);
    if (c.looks != NotText::None) {
      EXPECT_EQ(Render(CellsOf(table)), Render(CellsOf(TableOf(1, 1, {{"a"}, {"1"}}))));
    }

    const int fd = ::open(dir.File("in").c_str(), O_RDONLY);
    std::unique_ptr<DecodingReader> reader;
    NotText looks = NotText::Zip;
    ASSERT_EQ(DecodingReader::Open(fd, reader, &looks), 0);
    EXPECT_EQ(looks, c.looks);
    if (!reader) {
      EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);  // a plain file is looked at in place
    } else {
      // Nothing looked at is lost.
      std::string text;
      char buf[3];
      for (ssize_t r; (r = reader->Read(buf, sizeof buf)) > 0;) text.append(buf, std::size_t(r));
      std::shared_ptr<ByteBuffer> whole = ByteBuffer::Copy(c.bytes);
      ASSERT_TRUE(ok(DecompressHeld(whole)));
      EXPECT_EQ(text, whole->view());
    }
    ::close(fd);
  }
}

// The streaming thinner reads through a decoder and fails with its read when
// the data is cut short.
TEST(StreamThin, ThroughADecoder) {
  const std::string text = LoggerLines(30000);
  std::string plain;
  {
    StringSink sink(plain);
    StreamOptions options;
    options.thinning.interval = 7;
    options.thinning.mode = ThinMode::Average;
    TempDir dir;
    WriteFileBytes(dir.File("plain"), text);
    const int fd = ::open(dir.File("plain").c_str(), O_RDONLY);
    ASSERT_TRUE(StreamThin(fd, sink, options).ok());
    ::close(fd);
  }
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "whole");
    TempDir dir;
    std::string packed = Compressed(text, Compression::Zstd);
    if (cut) packed.resize(packed.size() / 3);
    WriteFileBytes(dir.File("packed"), packed);
    const int fd = ::open(dir.File("packed").c_str(), O_RDONLY);
    std::unique_ptr<DecodingReader> reader;
    ASSERT_EQ(DecodingReader::Open(fd, reader), 0);
    ASSERT_NE(reader, nullptr);
    std::string thinned;
    StreamOutcome outcome;
    {
      StringSink sink(thinned);
      StreamOptions options;
      options.thinning.interval = 7;
      options.thinning.mode = ThinMode::Average;
      options.decoder = reader.get();
      options.chunkBytes = 4096;
      outcome = StreamThin(fd, sink, options);
    }
    ::close(fd);
    if (cut) {
      EXPECT_EQ(outcome.error, EBADMSG);
      EXPECT_EQ(reader->Fault(), Status::TruncatedData);
    } else {
      EXPECT_TRUE(outcome.ok()) << ErrorText(outcome.error);
      EXPECT_EQ(thinned, plain);
    }
  }
}

// Save As to a name ending in .gz or .zst compresses (in any case of the
// ending); any other name is written plain. The file loads back as the table.
TEST(SaveTable, CompressesByTheNamesEnding) {
  TempDir dir;
  const CellTable table = TableOf(0, 0, {{kEmpty, kEmpty, kEmpty}, {kEmpty, "a", "b"}, {kEmpty, "c", F(1.5f)}});
  const struct {
    const char* name;
    Compression packed;
  } cases[] = {{"out.csv.gz", Compression::Gzip},   {"OUT.CSV.GZ", Compression::Gzip},
               {"out.csv.zst", Compression::Zstd},  {"out.csv.xz", Compression::Xz},
               {"out.csv.bz2", Compression::Bzip2}, {"out.csv", Compression::None},
               {"out.gzip", Compression::None}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SaveTable(dir.File(c.name), table).ok());
    const std::string bytes = ReadFileBytes(dir.File(c.name));
    EXPECT_EQ(DetectCompression(bytes), c.packed);
    CellTable back;
    ASSERT_TRUE(LoadTable(dir.File(c.name), back).ok());
    EXPECT_EQ(Render(CellsOf(back)), Render(CellsOf(TableOf(1, 1, {{"a", "b"}, {"c", "1.5"}}))));
  }
}

}  // namespace
}  // namespace zerbilo::test
