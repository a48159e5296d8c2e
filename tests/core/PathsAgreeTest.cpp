// The window's path (load the whole table, thin it, write it) and the batch
// tool's streaming path must save the same bytes for every input, interval
// and mode, whether the stream comes from a file in reads of any size or from
// a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FileIO.h"
#include "FileSkim.h"
#include "Module2.h"
#include "Pipeline.h"
#include "Sanitizers.h"
#include "StreamThin.h"
#include "TestSupport.h"
#include "TextFacts.h"

namespace zerbilo::test {
namespace {

struct WindowOutput {
  std::string bytes;
  std::uint64_t records = 0, rows = 0;
  TextFacts facts;  // what its reading found besides the cells
};

// A thinning in a table row's short form: N, the mode, the locale's decimal
// mark, the records kept above the data (kAuto: as many as are found) and
// whether averaging keeps a block's first text.
constexpr int kAuto = -1;
Thinning T(int n, ThinMode mode, char mark = '.', int keep = 0, bool keepText = false) {
  return {.mode = mode,
          .interval = std::int16_t(n),
          .keepLines = keep == kAuto ? 0 : std::uint32_t(keep),
          .keepLinesAuto = keep == kAuto,
          .keepText = keepText,
          .decimalMark = mark};
}

// The ways of thinning every agreement case goes through, for interval N.
std::vector<Thinning> Thinnings(int n) {
  const auto N = std::int16_t(n);
  return {
      {.mode = ThinMode::Simple, .interval = N},
      {.mode = ThinMode::Average, .interval = N},
      {.mode = ThinMode::Average, .interval = N, .decimalMark = ','},
      {.mode = ThinMode::MinMax, .interval = N},
      {.mode = ThinMode::Average, .interval = N, .keepText = true},
      {.mode = ThinMode::Simple, .interval = N, .keepLines = 2},
      {.mode = ThinMode::MinMax, .interval = N, .keepLinesAuto = true, .decimalMark = ','},
      {.mode = ThinMode::Average, .interval = N, .keepLinesAuto = true, .keepText = true},
      {.mode = ThinMode::Average, .interval = N, .precision = Precision::Double},
      {.mode = ThinMode::Average, .interval = N, .keepText = true, .decimalMark = ',', .precision = Precision::Double},
      {.mode = ThinMode::MinMax, .interval = N, .precision = Precision::Double},
      // The separator and the decimal comma found, the locale's mark
      // given or not.
      {.mode = ThinMode::Average, .interval = N, .fieldAuto = true},
      {.mode = ThinMode::Simple, .interval = N, .keepLines = 2, .fieldAuto = true},
      {.mode = ThinMode::MinMax, .interval = N, .keepLinesAuto = true, .decimalMark = ',', .fieldAuto = true},
      {.mode = ThinMode::Average,
       .interval = N,
       .keepText = true,
       .decimalMark = ',',
       .precision = Precision::Double,
       .fieldAuto = true}};
}

// Threads each path may use: enough that work is shared out where it pays.
constexpr unsigned kThreads = 3;

using testfiles::kAddressSanitizer;
using testfiles::kThreadSanitizer;

// The intervals every agreement case is thinned at. Under ThreadSanitizer,
// which is there for the threads' hand-overs (reached alike at every N, and
// the results at each N compared in the other builds), one of them: on two
// processors the three took over half an hour of that build alone.
std::vector<int> AgreeIntervals() {
  if (kThreadSanitizer) return {3};
  return {2, 3, 7};
}

// The thinnings every agreement case is made in. Under a sanitizer, those
// whose paths differ in how records are found, held and handed over: each
// mode, kept lines given and found, the separator found. The decimal mark,
// the precision and the text kept change what a rule makes of a record's
// cells, which the main build compares here and the fuzz targets, built
// with AddressSanitizer, try in every way.
std::vector<Thinning> AgreeThinnings(int n) {
  std::vector<Thinning> all = Thinnings(n);
  if (!kThreadSanitizer && !kAddressSanitizer) return all;
  std::vector<Thinning> some;
  for (const Thinning& t : all) {
    const bool plain = t.decimalMark == '.' && t.precision == Precision::Single && !t.keepText;
    bool keep;
    if (t.fieldAuto) {
      keep = t.keepLines > 0;  // the separator found, lines given
    } else if (t.keepLinesAuto) {
      keep = true;  // lines found, in two modes
    } else {
      keep = plain || t.keepLines > 0;  // each mode; lines given
    }
    if (keep) some.push_back(t);
  }
  return some;
}

// `limits`, when given, says how the Open shares the text out to threads.
WindowOutput ThroughWindow(const std::string& path, const Thinning& t, const ReaderLimits* limits = nullptr) {
  // As the window does: the file's bytes held, the kept lines found in them
  // when asked for, then split.
  DocumentState doc;
  std::shared_ptr<ByteBuffer> bytes;
  EXPECT_TRUE(ReadWholeFile(path, bytes).ok());
  LoadOptions load;
  load.limits.threads = kThreads;
  if (limits) load.limits = *limits;
  load.thinning = t;
  load.keepLines = t.keepLines;
  if (t.keepLinesAuto) {
    // Found with the separator the text's start shows, which then stays.
    load.keepLines = 0;
    const Status first = SplitText(bytes, doc.SourceTable, load);
    EXPECT_TRUE(ok(first) || first == Status::NoRecord) << Describe(first);
    const TextForm form = doc.SourceTable.form;
    load.keepLines = RecordsAboveData(*bytes, ReadMarkOf(form, t.decimalMark), form.field);
    SetTextForm(load.thinning, form);
  }
  TextFacts facts;
  load.facts = &facts;
  const Status loaded = SplitText(bytes, doc.SourceTable, load);
  EXPECT_TRUE(ok(loaded) || loaded == Status::NoRecord) << Describe(loaded);
  ThinHooks hooks;
  hooks.threads = kThreads;
  EXPECT_EQ(ThinRows(doc, std::to_string(t.interval), t, hooks), Status::Ok);
  WindowOutput out;
  {
    StringSink sink(out.bytes);
    EXPECT_EQ(WriteTable(doc.ResultTable, sink, {}, kThreads), Status::Ok);
  }
  out.records = std::uint64_t(doc.SourceRowUpper.value_or(0));
  out.rows = std::uint64_t(doc.ResultTable.RowUpper());
  out.facts = facts;
  return out;
}

StreamOptions Options(const Thinning& t, std::size_t chunk) {
  StreamOptions options;
  options.thinning = t;
  options.threads = kThreads;
  if (chunk > 0) options.chunkBytes = chunk;
  return options;
}

std::string ThroughStream(int fd, const StreamOptions& options, StreamOutcome& outcome) {
  std::string bytes;
  {
    StringSink sink(bytes);
    outcome = StreamThin(fd, sink, options);
  }
  return bytes;
}

// Streams `bytes` written into a pipe by another thread, `piece` bytes a
// write at most (small pieces let reads see a record in parts).
std::string ThroughPipe(const std::string& bytes, const StreamOptions& options, StreamOutcome& outcome,
                        std::size_t piece = std::string::npos) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  std::thread writer([&bytes, piece, fd = fds[1]] {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t w = ::write(fd, bytes.data() + done, std::min(piece, bytes.size() - done));
      if (w <= 0) break;
      done += std::size_t(w);
    }
    ::close(fd);
  });
  std::string stream = ThroughStream(fds[0], options, outcome);
  ::close(fds[0]);  // a stream that stopped early must not leave the writer blocked
  writer.join();
  return stream;
}

// Streams the file at `path` and compares with the window's output.
// With `facts`, every record is looked at too, and the run must find what
// the window's reading found: whether the text is valid UTF-8, and how many
// records have more fields than the columns, and which of them comes first.
void ExpectFileAgrees(const std::string& path, StreamOptions options, const WindowOutput& window, bool facts = false) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  options.factsOfEveryRecord = facts;
  StreamOutcome outcome;
  const std::string stream = ThroughStream(fd, options, outcome);
  ::close(fd);
  EXPECT_TRUE(outcome.ok()) << Describe(outcome.status) << " errno " << outcome.error;
  ASSERT_EQ(Escape(stream), Escape(window.bytes));
  EXPECT_EQ(outcome.rows, window.rows);
  EXPECT_EQ(outcome.records, window.records);
  if (facts) {
    EXPECT_EQ(outcome.facts.utf8, window.facts.utf8);
    EXPECT_EQ(outcome.facts.longRecords, window.facts.longRecords);
    EXPECT_EQ(outcome.facts.firstLong, window.facts.firstLong);
  }
}

// A data logger's file with every kind of field the reader knows, ragged
// rows and empty lines, separated by `eol`.
std::string Generated(unsigned seed, std::string_view eol, int records) {
  std::mt19937 random(seed);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  auto num = [&](int n) { return std::to_string(pick(n)); };
  std::string text;
  // Appends its pieces (GCC 12 warns falsely about "literal" + string).
  auto put = [&text](const auto&... pieces) { (text.append(pieces), ...); };
  for (int r = 0; r < records; ++r) {
    if (pick(20) == 0) {
      text += eol;  // an empty line
      continue;
    }
    const int fields = pick(8) == 0 ? 1 + pick(6) : 4;
    for (int f = 0; f < fields; ++f) {
      if (f > 0) text += ',';
      switch (pick(12)) {
        case 0: put(num(100000)); break;
        case 1: put("-", num(1000), ".", num(1000)); break;
        case 2: put(std::to_string(pick(9) + 1), "e", std::to_string(pick(40) - 20)); break;
        case 3: put(" ", num(50), "\t"); break;
        case 4: put("\"", num(10), ",", num(10), "\""); break;
        case 5: put("\"say \"\"", num(10), "\"\"\""); break;
        case 6: put("\"line", eol, num(10), "\""); break;
        case 7: put("\x93\xfa\x96\x7b"); break;
        case 8: break;  // a field of length 0
        case 9: put("3e38"); break;
        case 10: put("2024-06-01 12:", std::to_string(10 + pick(50))); break;
        default: put(num(10), ".", num(100)); break;
      }
    }
    if (r + 1 < records || pick(2) == 0) text += eol;
  }
  return text;
}

std::string Repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Numeric lines without a quote, `eol` after each; every `longEvery`-th one
// is `longBytes` long.
std::string Plain(unsigned seed, std::string_view eol, int records, int longEvery = 0, std::size_t longBytes = 0) {
  std::mt19937 random(seed);
  std::string text;
  for (int r = 0; r < records; ++r) {
    const int fields = random() % 6 == 0 ? 1 + int(random() % 5) : 3;
    for (int f = 0; f < fields; ++f) {
      if (f > 0) text += ',';
      text += std::to_string(random() % 1000);
    }
    if (longEvery > 0 && r % longEvery == longEvery - 1) text += std::string(longBytes, '7');
    if (random() % 15 == 0) text += eol;  // an empty line next
    text += eol;
  }
  return text;
}

// Quoted values that hold doubled quotes, commas and line ends, shifted by
// one byte each record, so that every quote, every quoted line end and
// every doubled quote falls on each offset of the segments the threads read.
std::string QuotesOnEveryOffset(std::string_view eol) {
  std::string text;
  auto put = [&text](const auto&... pieces) { (text.append(pieces), ...); };
  for (int k = 0; k < 70; ++k) {
    const std::string pad(std::size_t(k), 'p');
    put("\"", pad, "\"\"q,", eol, "r\"\"\",", std::to_string(k), eol);  // a record of two lines
    put(std::to_string(k), ",\"", pad, ", ok\"", eol);                  // a quoted comment
    put("\"", pad, "\"x,1", eol);                                       // bytes after a closing quote
    put("\"", eol, eol, pad, "\",\"", eol, "\"", eol);                  // line ends alone in quotes
  }
  return text;
}

// `text` with `field` for its commas, and with decimal commas for its full
// stops when `decimalComma`.
std::string InForm(std::string text, char field, bool decimalComma) {
  for (char& c : text) {
    if (c == ',') {
      c = field;
    } else if (c == '.' && decimalComma) {
      c = ',';
    }
  }
  return text;
}

// Cells of number bytes far longer than their value: zeros before and
// after the digits, digits past a double's precision, exponents of many
// digits, values past the range either way, blanks at the ends, a decimal
// comma in quotes, and shapes that read as no number, three to a record.
std::string LongNumberCells() {
  const auto r = [](char c, std::size_t n) { return std::string(n, c); };
  const std::string cells[] = {
      r('0', 300) + "12.5",
      "0." + r('0', 400) + "25e401",
      "-" + r('0', 100) + "7.75" + r('0', 200),
      "1" + r('0', 850) + "e-849",
      "1" + r('3', 820) + "e-820",
      r('1', 400),
      "-1e-" + r('9', 100),
      " \t" + r('3', 30) + "e-29" + r(' ', 50),
      "1e" + r('0', 200) + "3",
      "\"" + r('9', 20) + "." + r('9', 100) + "e-15\"",
      "\"-3,5" + r('0', 100) + "\"",
      r('5', 100) + " 5",
      "1." + r('0', 100) + ".5",
      r('2', 100) + "e",
      "-" + r('0', 100),
      "0." + r('0', 330) + "1",
  };
  std::string text;
  for (std::size_t k = 0; k < 11; ++k) {
    for (std::size_t f = 0; f < 3; ++f) {
      if (f > 0) text += ',';
      text += cells[(k * 3 + f) % std::size(cells)];
    }
    text += "\r\n";
  }
  return text;
}

struct AgreeCase {
  const char* name;
  std::string bytes;
};

const AgreeCase kAgreeCases[] = {
    {"Empty", ""},
    {"OnlyCrLf", "\r\n"},
    {"OneRecord", "a,b,c\r\n"},
    {"Numbers",
     "1,10,100\r\n2,20,200\r\n3,30,300\r\n4,40,400\r\n5,50,500\r\n6,60,600\r\n7,70,700\r\n"
     "8,80,800\r\n9,90,900\r\n10,100,1000\r\n11,110,1100\r\n12,120,1200\r\n13,130,1300\r\n14,140,1400\r\n"},
    {"NoFinalCrLf", "1,2\r\n3,4\r\n5,6\r\n7,8\r\n9,10\r\n11,12\r\n13,14"},
    {"Quoted",
     "\"a,1\",\"b\"\"2\"\r\n\"c\",\"\"\r\n\"3\",\"4,5\"\r\n\"6\",7\r\n8,\"9\"\r\n\"10\",\"11\"\r\n\"12\",13\r\n"},
    {"MultiLine", "k,v\r\n\"multi\r\nline\",1\r\n2,\"x\r\n\r\ny\"\r\n3,4\r\n\"5\r\n\",6\r\n7,8\r\n9,\"\r\n\"\r\n"},
    {"Ragged", "a,b,c\r\n1\r\n2,3,4,5,6\r\n,\r\n7,8\r\n9,10,11\r\n12\r\n13,14,15,16\r\n"},
    {"EmptyLines", "1,2\r\n\r\n3,4\r\n\r\n\r\n5,6\r\n\r\n7,8\r\n"},
    {"LfOnly", "1,a\n2,b\n3,c\n4,d\n5,e\n6,f\n7,g\n8,h\n9,i\n"},
    {"LfOnlyQuotedLineBreak", "1,\"a\nb\"\n2,c\n\"3\n\",d\n4,e\n5,f\n6,g\n7,h\n"},
    {"LfLinesThenOneCrLfAtEnd", "1\n2\n3\n4\n5\n6\n7\n8\r\n9\r\n"},
    {"LfLinesThenCrLfInMiddle", "1,a\n2,b\n3,c\r\n4,d\n5,e\r\n6\r\n7\r\n8\r\n"},
    {"CrLfSplitByQuote", "\"a\r\",\"\nb\"\r\n1,2\r\n3,4\r\n"},
    {"BareCrInCells", "a\rb,1\r\nc\r,2\r\n\r,3\r\n4,\r\r\n5,6\r\n"},
    {"Bom",
     "\xEF\xBB\xBF"
     "h1,h2\r\n1,2\r\n3,4\r\n5,6\r\n7,8\r\n9,10\r\n11,12\r\n13,14\r\n"},
    {"BomLfOnly",
     "\xEF\xBB\xBF"
     "1,2\n3,4\n5,6\n7,8\n"},
    {"BomOnly", "\xEF\xBB\xBF"},
    {"BomAndOneRecord",
     "\xEF\xBB\xBF"
     "1,2\r\n"},
    {"BomThenQuote", "\xEF\xBB\xBF\"1\",\"2\"\r\n\"3\",4\r\n"},
    {"ShiftJis",
     "\x93\xfa\x95\x74,\x92\x6c\r\n\x93\xfa\x96\x7b,1\r\n\x83\x5c\x95\x5c,2\r\n\"\x8e\x9e,\x8d\x8f\",3\r\n"
     "\x93\x8c\x8b\x9e,4\r\n\x91\xe5\x8d\xe3,5\r\n\x96\xbc\x8c\xc3\x89\xae,6\r\n"},
    {"Utf8", "日付,値\r\n東京,1\r\n大阪,2\r\n名古屋,3\r\n"},
    {"TrailingPartialBlock", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n13\r\n15\r\n16\r\n"},
    {"NumberForms",
     " 5 ,\t-3.5e2,+.5\r\n5.,1E5,1e-3\r\n3e38,3e38,-3e38\r\n1e39,1e400,x\r\n\"3,5\",,abc\r\n"
     "0x10,inf,nan\r\n16777216,1,1\r\n0.1,0.2,0.3\r\n"},
    {"MalformedQuotes", "p,q\r\n\"a\"x\r\n\"a\",\r\n\"a\"x,b\r\n\"a\"b\"c\",d\r\n\"ab\r\ncd\r\n"},
    {"UnclosedQuoteAtEnd", "1,2\r\n3,4\r\n5,\"6\r\n7,8\r\n"},
    {"OnlyEmptyLines", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n"},
    {"OneByteAfterQuoteInFirstRecord", "\"a\"x\r\n1,2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n"},
    {"CommaAfterQuoteInFirstRecord", "\"a\",\r\n1,2,3\r\n3\r\n4,5\r\n5\r\n6\r\n7\r\n8\r\n"},
    {"QuoteOnlyInLaterFields", "a,b,c\r\n1,\"2\",3\r\n4,5,\"6\"\"\"\r\n\"7\",8,9\r\n10,11,12\r\n"},
    {"EmptyAndZeroLengthFieldsAveraged", "1,,3\r\n,\r\n4\r\n,,\r\n5,6,7\r\n\r\n8,9,10\r\n"},
    {"GeneratedCrLf", Generated(1, "\r\n", 300)},
    {"GeneratedLf", Generated(2, "\n", 300)},
    {"GeneratedCrLfOther", Generated(3, "\r\n", 250)},
    {"LongLfFileEndedByCrLf", Generated(4, "\n", 800) + "\r\n"},
    {"PlainCrLf", Plain(5, "\r\n", 400)},
    {"PlainLfNoFinalLf", Plain(6, "\n", 300) + "1,2,3"},
    {"PlainWithLongLines", Plain(7, "\r\n", 300, 37, 300)},
    {"QuotesAmongPlainLines", "h,\"quoted\r\nheader\",x\r\n" + Plain(8, "\r\n", 200) + "\"a\r\nb\",1\r\n" +
                                  Plain(9, "\r\n", 150) + "4,\"5\",6\r\n" + Plain(10, "\r\n", 100)},
    {"BomThenPlainLines", "\xEF\xBB\xBF" + Plain(11, "\r\n", 100)},
    {"WideFirstRecordThenEmptyLines", std::string(300, ',') + Repeat("\r\n", 2001)},
    // Instrument exports: records of their own above the data.
    {"InstrumentExport",
     "\"COMMENT\",\"run 1, \"\"ok\"\"\"\r\n\"RATE\",\"100\"\r\n\"NOTE\",\"two\r\nlines\"\r\n"
     "\"Time\",\"CH1\",\"CH2\",\"CH3\"\r\n" +
         Plain(12, "\r\n", 120)},
    {"HeaderWithBom", "\xEF\xBB\xBF日時,温度,電圧\r\n" + Repeat("2024/01/01 00:00:00,-0,1.5\r\n,3e38,x\r\n", 40)},
    {"InstrumentExportLf", "Title\nRate,100\nt,a,b\n" + Plain(13, "\n", 60)},
    // Quotes on every line, read on threads like quote-free lines.
    {"QuotesOnEveryOffsetCrLf", QuotesOnEveryOffset("\r\n")},
    {"QuotesOnEveryOffsetLf", QuotesOnEveryOffset("\n")},
    {"QuotedTimeEveryLine", Repeat("\"2024/01/01 00:00:01\",1.5,-2\r\n\"2024/01/01 00:00:02\",3,4e1\r\n", 60)},
    // A doubled quote that ends a line: the value goes on in the next one.
    {"DoubledQuoteEndsLine", Repeat("\"a\"\"\r\nb\",x\r\n1,\"\"\"\r\n\"\"\"\r\n\",2\r\n\"c\"\"\n\",3\n", 20)},
    {"DoubledQuoteEndsLineLf", Repeat("\"a\"\"\nb\",x\n1,\"\"\"\n\"\"\"\n\",2\n", 20)},
    {"QuoteOpenedInsideAFieldIsAByte", Repeat("a\"b,1\r\nc,\"d\r\ne\"\",2\r\n", 40)},
    // Other field separators, and decimal commas.
    {"SemicolonsDecimalCommaGenerated", InForm(Generated(31, "\r\n", 300), ';', true)},
    {"TabsGeneratedLf", InForm(Generated(32, "\n", 300), '\t', false)},
    {"SemicolonsPlain", InForm(Plain(33, "\r\n", 300), ';', false)},
    {"TabsDecimalCommaPlainWithLongLines", InForm(Plain(34, "\r\n", 300, 37, 300), '\t', true)},
    {"SemicolonsQuotesOnEveryOffset", InForm(QuotesOnEveryOffset("\r\n"), ';', true)},
    {"SemicolonsInstrumentExport",
     InForm("\"COMMENT\",\"run 1; ok\"\r\n\"RATE\",\"100.5\"\r\n\"Time\",\"CH1\",\"CH2\",\"CH3\"\r\n" +
                Plain(35, "\r\n", 120),
            ';', true)},
    // Bytes that are no UTF-8, or characters that are, among lines of ASCII
    // with more or fewer fields than the first: each path finds them where
    // they lie.
    {"ShiftJisAmongPlainLines", Plain(37, "\r\n", 200) + "\x93\xfa,1,2,3\r\n" + Plain(38, "\r\n", 200)},
    {"Utf8AmongPlainLinesLf", Plain(39, "\n", 150) + "東京,1\n" + Plain(40, "\n", 150) + "\"é\",2,3,4\n"},
    {"ShiftJisInTheLastRecord", Plain(41, "\r\n", 300) + "1,\x82\xa0"},
    {"CommaFileUnderSemicolonNotes", "Ger\xC3\xA4t; X\r\nDatum; 1.2.2024\r\n\r\n" + Plain(36, "\r\n", 120)},
    {"SemicolonCellsThatNeedQuotes", Repeat("\"a;b\";1,5;\"c\"\"d\"\r\ne,f;2;\"x\r\ny\"\r\n", 30)},
    // Cells held past the few bytes a long record's cell may hold whole.
    {"LongNumberCells", LongNumberCells()},
};

void PrintTo(const AgreeCase& c, std::ostream* os) { *os << c.name; }

class PathsAgree : public ::testing::TestWithParam<AgreeCase> {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  void SetUp() override { WriteFileBytes(path_, GetParam().bytes); }

  // Calls check(thinning, window output) for each of AgreeIntervals in
  // every way of AgreeThinnings, until a check fails fatally.
  template <class Check>
  void ForEachThinning(const Check& check) {
    for (int interval : AgreeIntervals()) {
      for (const Thinning& t : AgreeThinnings(interval)) {
        SCOPED_TRACE(testing::Message() << t);
        check(t, ThroughWindow(path_, t));
        if (HasFatalFailure()) return;
      }
    }
  }

  TempDir dir_;
  const std::string path_ = dir_.File("input.csv");
};

TEST_P(PathsAgree, FromFileInReadsOfAnySize) {
  // Under ThreadSanitizer, the default size only: the reads are one
  // thread's, and the workers' hand-overs are those of any size.
  const std::vector<std::size_t> chunks =
      kThreadSanitizer ? std::vector<std::size_t>{0} : std::vector<std::size_t>{0, 1, 2, 3, 7, 64, 4096};
  ForEachThinning([&](const Thinning& t, const WindowOutput& window) {
    for (std::size_t chunk : chunks) {
      SCOPED_TRACE(testing::Message() << "chunk " << chunk);
      ASSERT_NO_FATAL_FAILURE(ExpectFileAgrees(path_, Options(t, chunk), window));
    }
  });
}

TEST_P(PathsAgree, FromPipe) {
  const std::string& bytes = GetParam().bytes;
  // Under ThreadSanitizer, reads of a byte (one thread's work) are left out.
  const std::vector<std::size_t> chunks =
      kThreadSanitizer ? std::vector<std::size_t>{0, 5} : std::vector<std::size_t>{0, 1, 5};
  ForEachThinning([&](const Thinning& t, const WindowOutput& window) {
    for (std::size_t chunk : chunks) {
      SCOPED_TRACE(testing::Message() << "chunk " << chunk);
      StreamOutcome outcome;
      const std::string stream = ThroughPipe(bytes, Options(t, chunk), outcome, 13);
      EXPECT_TRUE(outcome.ok()) << Describe(outcome.status) << " errno " << outcome.error;
      ASSERT_EQ(Escape(stream), Escape(window.bytes));
      EXPECT_EQ(outcome.rows, window.rows);
    }
  });
}

// The saved file, read back by the program's own reader, gives the result
// table cell for cell: the kept lines, then every data cell's text form.
TEST_P(PathsAgree, SavedFileReadsBackAsTheResult) {
  ForEachThinning([&](const Thinning& t, const WindowOutput&) {
    DocumentState doc;
    std::shared_ptr<ByteBuffer> bytes;
    ASSERT_TRUE(ReadWholeFile(path_, bytes).ok());
    LoadOptions load;
    load.keepLines = t.keepLinesAuto ? RecordsAboveData(*bytes, t.decimalMark) : t.keepLines;
    if (!ok(SplitText(bytes, doc.SourceTable, load))) return;  // no record
    ThinHooks hooks;
    ASSERT_EQ(ThinRows(doc, t, hooks), Status::Ok);
    const CellTable& result = doc.ResultTable;
    std::string saved;
    {
      StringSink sink(saved);
      ASSERT_EQ(WriteTable(result, sink), Status::Ok);
    }
    CellTable back;
    LoadOptions again;
    again.keepLines = std::uint32_t(result.keptLines.size());
    const Status read = SplitText(ByteBuffer::Copy(saved), back, again);
    if (saved.empty()) {
      EXPECT_EQ(read, Status::NoRecord);
      return;
    }
    ASSERT_EQ(read, Status::Ok);
    EXPECT_EQ(back.hasBom, result.hasBom);
    ASSERT_EQ(back.keptLines.size(), result.keptLines.size());
    for (std::size_t k = 0; k < back.keptLines.size(); ++k) EXPECT_EQ(back.keptLines[k], result.keptLines[k]);
    const std::int32_t rows = result.RowUpper(), columns = result.ColumnUpper();
    ASSERT_EQ(back.RowCount(), std::size_t(rows));
    if (rows == 0) return;
    ASSERT_EQ(back.ColumnUpper(), columns);
    for (std::int32_t r = 1; r <= rows; ++r) {
      for (std::int32_t c = 1; c <= columns; ++c) {
        CellValue was, now;
        ASSERT_EQ(result.ReadCell(c, r, was), Status::Ok);
        ASSERT_EQ(back.ReadCell(c, r, now), Status::Ok);
        std::string wasText, nowText;
        AppendCellText(result, was, wasText);
        AppendCellText(back, now, nowText);
        ASSERT_EQ(Escape(nowText), Escape(wasText)) << "row " << r << ", column " << c;
      }
    }
  });
}

// The window's Open with its text shared out to `threads` in pieces and
// stretches of `bytes`, however short the text.
ReaderLimits SharedOut(unsigned threads, std::size_t bytes) {
  ReaderLimits limits;
  limits.threads = threads;
  limits.threadsFrom = 0;
  limits.pieceBytes = bytes;
  limits.stretchBytes = bytes;
  return limits;
}

// Opens on 1 to 4 threads, in stretches so short that records, quoted line
// ends and lines without any record end fall across them, must read the
// records one thread reads: N and the kept lines each way of keeping.
void ExpectOpenOnThreadsAgrees(const std::string& path) {
  const Thinning thinnings[] = {T(2, ThinMode::Simple), T(3, ThinMode::Average, '.', 2),
                                T(7, ThinMode::MinMax, '.', kAuto)};
  for (const Thinning& t : thinnings) {
    const WindowOutput one = ThroughWindow(path, t);
    for (unsigned threads : {1u, 2u, 3u, 4u}) {
      for (std::size_t bytes : {7, 64}) {
        SCOPED_TRACE(testing::Message() << t << " threads " << threads << " stretches of " << bytes);
        const ReaderLimits limits = SharedOut(threads, bytes);
        const WindowOutput shared = ThroughWindow(path, t, &limits);
        EXPECT_EQ(shared.records, one.records);
        ASSERT_EQ(Escape(shared.bytes), Escape(one.bytes));
      }
    }
  }
}

TEST_P(PathsAgree, OpenedOnThreads) { ExpectOpenOnThreadsAgrees(path_); }

TEST(WindowAndStream, OpenOnThreadsAcrossStretchesWithoutRecordEnd) {
  // Stretches, rounds of stretches and segments that hold no record end
  // (one long record, or a quoted value over many lines) after ones that
  // hold some: each must take no record end from the stretch scanned before.
  std::signal(SIGPIPE, SIG_IGN);
  const AgreeCase cases[] = {
      {"LongRecordAfterQuotedOne", Repeat("\"a\",", 300) + "\n" + Repeat("\"a\",", 2000)},
      {"LfInQuotesBetweenCrLfRecords",
       Repeat("\"a\"\n", 100) + "\r\n" + Repeat("\"a\"\n", 50) + "\r\n" + Repeat("\"a\"\n", 250)},
      {"LongQuotedValueAmongShortRecords",
       Repeat("\"1\",2\r\n", 40) + "\"" + Repeat("x\r\n", 400) + "\",3\r\n" + Repeat("4,\"5\"\r\n", 40)},
      {"LongPlainLineAfterQuotes", Repeat("\"q\",1\n", 30) + std::string(3000, '7') + "\n" + Repeat("8,9\n", 30)},
  };
  for (const AgreeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("input.csv");
    WriteFileBytes(path, c.bytes);
    ASSERT_NO_FATAL_FAILURE(ExpectOpenOnThreadsAgrees(path));
    for (const Thinning& t : Thinnings(2)) {
      SCOPED_TRACE(testing::Message() << t);
      const ReaderLimits limits = SharedOut(3, 16);
      const WindowOutput window = ThroughWindow(path, t, &limits);
      for (unsigned threads : {1u, 2u, 3u, 4u, 15u}) {
        StreamOptions options = Options(t, 0);
        options.skimMinBytes = 0;
        options.skimSegmentBytes = 61;
        options.threads = threads;
        ASSERT_NO_FATAL_FAILURE(ExpectFileAgrees(path, options, window, true)) << "threads " << threads;
      }
    }
  }
}

TEST_P(PathsAgree, SkimmedOnThreads) {
  // A file read on threads, a segment each, in segments small enough that
  // records, blocks, separators and quotes fall across them; every record's
  // facts are learnt too, where the segments are scanned and the blocks'
  // records split.
  ForEachThinning([&](const Thinning& t, const WindowOutput& window) {
    for (std::size_t segment : {1, 2, 3, 5, 16, 61, 4096}) {
      for (unsigned threads : {1u, 3u}) {
        if (kThreadSanitizer && threads == 1) continue;  // no hand-over between threads
        SCOPED_TRACE(testing::Message() << "segment " << segment << " threads " << threads);
        StreamOptions options = Options(t, segment % 2 ? 0 : 7);
        options.skimMinBytes = 0;
        options.skimSegmentBytes = segment;
        options.threads = threads;
        ASSERT_NO_FATAL_FAILURE(ExpectFileAgrees(path_, options, window, true));
      }
    }
  });
}

TEST_P(PathsAgree, RecordsTooLongToHoldReadBackFromTheirFile) {
  // Records past a few bytes are read on without being held in memory, and
  // read back from the file they wait in, in every position of a block.
  ForEachThinning([&](const Thinning& t, const WindowOutput& window) {
    // The records above the data are looked for no further than a record
    // too long to hold (the window looks further).
    if (t.keepLinesAuto) return;
    // The last way reads the file on threads, in segments shorter than some
    // records, which the threads hand back to be read record by record.
    const struct {
      std::size_t chunk, longBytes;
      unsigned threads;
      std::size_t segment;
    } ways[] = {{5, 1, 1, 0}, {64, 9, 3, 0}, {64, 9, 3, 16}};
    for (const auto& way : ways) {
      SCOPED_TRACE(testing::Message() << "chunk " << way.chunk << " long " << way.longBytes << " segment "
                                      << way.segment);
      StreamOptions options = Options(t, way.chunk);
      options.longRecordBytes = way.longBytes;
      options.threads = way.threads;
      if (way.segment > 0) {
        options.skimMinBytes = 0;
        options.skimSegmentBytes = way.segment;
      }
      ASSERT_NO_FATAL_FAILURE(ExpectFileAgrees(path_, options, window));
    }
  });
}

TEST_P(PathsAgree, WideTablesThinnedASliceOfColumnsAtATime) {
  // A rule's state bound to a few bytes: every block is thinned a slice of
  // one, two or a few columns at a time, its records read back once per
  // slice from where the slice before stopped, a few bytes before its
  // first column (records too long to hold among them in some ways, and the
  // file read on threads in the last).
  ForEachThinning([&](const Thinning& t, const WindowOutput& window) {
    if (t.keepLinesAuto) return;
    const struct {
      std::size_t sliceBytes, chunk, longBytes;
      unsigned threads;
    } ways[] = {{1, 5, 1, 1}, {9, 64, 9, 1}, {17, 3, std::size_t(16) << 20, 1}, {100, 64, 9, 3}};
    for (const auto& way : ways) {
      SCOPED_TRACE(testing::Message() << "slice " << way.sliceBytes << " chunk " << way.chunk << " long "
                                      << way.longBytes << " threads " << way.threads);
      StreamOptions options = Options(t, way.chunk);
      options.sliceRuleBytes = way.sliceBytes;
      options.longRecordBytes = way.longBytes;
      options.threads = way.threads;
      ASSERT_NO_FATAL_FAILURE(ExpectFileAgrees(path_, options, window));
    }
  });
}

INSTANTIATE_TEST_SUITE_P(WindowAndStream, PathsAgree, ::testing::ValuesIn(kAgreeCases), CaseName<AgreeCase>);

TEST(WindowAndStream, LongLinesSkimmedOnThreadsAgree) {
  // Lines of up to 300 KB, longer than a segment and than what a segment
  // keeps between rounds: kept whole, held over rounds until their blocks
  // are complete, cut or padded to the columns, and made in the buffers of
  // lines written before (a stale byte of a longer line would show).
  std::mt19937 random(41);
  std::string bytes = "1,2,3\r\n";
  for (int r = 0; r < 40; ++r) {
    const std::size_t size = std::size_t(1 + random() % 300) << 10;
    const char* tail = r % 5 == 4 ? ",x,y" : r % 7 == 3 ? "" : ",z";
    bytes += std::to_string(r) + "," + std::string(size, char('a' + r % 26)) + tail + "\r\n";
  }
  TempDir dir;
  const std::string path = dir.File("long.csv");
  WriteFileBytes(path, bytes);
  for (int interval : {2, 3}) {
    for (const Thinning& t : {Thinning{.mode = ThinMode::Simple, .interval = std::int16_t(interval)},
                              Thinning{.mode = ThinMode::Simple, .interval = std::int16_t(interval), .keepLines = 2}}) {
      const WindowOutput window = ThroughWindow(path, t);
      for (std::size_t segment : {std::size_t(4096), std::size_t(65536)}) {
        for (unsigned threads : {1u, 2u, 3u, 15u}) {
          SCOPED_TRACE(testing::Message() << t << " segment " << segment << " threads " << threads);
          StreamOptions options = Options(t, 0);
          options.skimMinBytes = 0;
          options.skimSegmentBytes = segment;
          options.threads = threads;
          ASSERT_NO_FATAL_FAILURE(ExpectFileAgrees(path, options, window));
        }
      }
    }
  }
}

TEST(WindowAndStream, LongKeptCellsBesideRecordsTooLongToHoldAgree) {
  // Blocks thinned as their records pass: a first record held in memory
  // whose cells are longer than a long record's cell may be (kept whole,
  // as it was read), then records too long to hold, whose long cells the
  // rules keep from a file; quotes to double in both.
  std::string bytes;
  const std::string cell(std::size_t(100) << 10, 'k'),
      quoted = "\"" + std::string(std::size_t(90) << 10, 'q') + "\"\"\"";
  for (int b = 0; b < 3; ++b) {
    bytes += cell + "," + std::string(std::size_t(5) << 18, '1') + ",1\r\n";
    bytes += quoted + ",2," + std::string(std::size_t(3) << 20, char('5' + b)) + "\r\n";
    for (int r = 0; r < 5; ++r) bytes += "x," + std::to_string(r) + "," + std::to_string(b) + "\r\n";
  }
  TempDir dir;
  const std::string path = dir.File("cells.csv");
  WriteFileBytes(path, bytes);
  for (const ThinMode mode : {ThinMode::MinMax, ThinMode::Average}) {
    const Thinning t{.mode = mode, .interval = 7, .keepText = mode == ThinMode::Average};
    const WindowOutput window = ThroughWindow(path, t);
    SCOPED_TRACE(testing::Message() << t);
    StreamOptions options = Options(t, 0);
    options.longRecordBytes = std::size_t(2) << 20;
    ASSERT_NO_FATAL_FAILURE(ExpectFileAgrees(path, options, window));
  }
}

TEST(WindowAndStream, LargeInputsAgree) {
  // Big enough that both paths may share the work out to threads.
  std::signal(SIGPIPE, SIG_IGN);
  const struct {
    const char* name;
    std::string bytes;
  } inputs[] = {{"CrLf", Generated(21, "\r\n", 450000)}, {"Lf", Generated(22, "\n", 450000)}};
  for (const auto& input : inputs) {
    TempDir dir;
    const std::string path = dir.File("large.csv");
    WriteFileBytes(path, input.bytes);
    for (int interval : {2, 3, 7}) {
      for (const Thinning& t : Thinnings(interval)) {
        SCOPED_TRACE(testing::Message() << input.name << " " << t);
        const WindowOutput window = ThroughWindow(path, t);
        EXPECT_GT(window.rows, 10000u);
        for (std::size_t chunk : {std::size_t(0), std::size_t(65536)}) {
          const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
          ASSERT_GE(fd, 0);
          StreamOutcome outcome;
          const std::string stream = ThroughStream(fd, Options(t, chunk), outcome);
          ::close(fd);
          EXPECT_TRUE(outcome.ok());
          EXPECT_EQ(stream.size(), window.bytes.size()) << "chunk " << chunk;
          ASSERT_TRUE(stream == window.bytes)
              << "chunk " << chunk << ": first difference at byte "
              << std::distance(
                     stream.begin(),
                     std::mismatch(stream.begin(), stream.end(), window.bytes.begin(), window.bytes.end()).first);
        }
        StreamOutcome outcome;
        const std::string stream = ThroughPipe(input.bytes, Options(t, 0), outcome);
        EXPECT_TRUE(outcome.ok());
        EXPECT_TRUE(stream == window.bytes) << "from a pipe";
      }
    }
  }
}

// Records so wide that a block is more than a batch: with no worker to take
// it, a block is thinned as its records pass, a record too long to hold (a
// long quoted text) waiting with the rest of its block in the held file; and
// with the records above the data looked for as they pass.
TEST(WindowAndStream, WideRecordsThinnedAsTheyPassAgree) {
  constexpr int kColumns = 60000;
  const char* const cells[] = {"7", "1.5", "", "ab", "\"x,y\"", "\"p\nq\"", "-3e2", "\"\"", "12,5"};
  std::string text = "title\r\nunit,s\r\n";
  for (int r = 0; r < 15; ++r) {
    // Ragged: some records short of the columns, one with more.
    const int columns = r == 5 ? kColumns / 3 : r == 9 ? kColumns + 5 : kColumns;
    for (int c = 0; c < columns; ++c) {
      if (c > 0) text += ',';
      const int kind = (r * 5 + c) % 11;
      if (kind < 9) {
        text += cells[kind];
      } else {
        text += std::to_string((r * 7 + c) % 100);
      }
    }
    if (r == 6) text += ",\"" + std::string(std::size_t(600) << 10, 'z') + "\"";  // past longRecordBytes
    text += "\r\n";
  }
  TempDir dir;
  const std::string path = dir.File("wide.csv");
  WriteFileBytes(path, text);
  std::shared_ptr<ByteBuffer> held;
  ASSERT_TRUE(ReadWholeFile(path, held).ok());
  const std::uint32_t above = RecordsAboveData(*held);
  for (int interval : {4, 5}) {
    for (const Thinning& t : Thinnings(interval)) {
      SCOPED_TRACE(testing::Message() << interval << " " << t);
      const WindowOutput window = ThroughWindow(path, t);
      StreamOptions options = Options(t, 65536);
      options.threads = 1;
      // -k auto looks no further than a record too long to hold, as the
      // window's does: there none is.
      if (!t.keepLinesAuto) options.longRecordBytes = std::size_t(512) << 10;
      options.lookAtStart = true;
      ExpectFileAgrees(path, options, window);
      if (t.decimalMark == '.' && !t.fieldAuto) {
        // The looking ends before a record too long to hold, as the
        // window's does not: here none is.
        options.longRecordBytes = StreamOptions().longRecordBytes;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        StreamOutcome outcome;
        ThroughStream(fd, options, outcome);
        ::close(fd);
        EXPECT_EQ(outcome.aboveData, above);
      }
    }
  }
}

// The records above the data found (-k auto) only after more than a MiB of
// records has been looked at: those wait in a file and are read again, the
// offsets the threads go on from counting from the input's start.
TEST(WindowAndStream, KeptLinesFoundPastAMiBAgree) {
  std::signal(SIGPIPE, SIG_IGN);
  constexpr int kColumns = 20000;
  std::string text = "title\r\n\"note\r\nover two lines\",x\r\n";
  for (int r = 0; r < 70; ++r) {
    // Record 6 is short of the columns: the data starts after it.
    const int columns = r == 6 ? 7 : kColumns;
    for (int c = 0; c < columns; ++c) {
      if (c > 0) text += ',';
      if ((r + c) % 97 == 0) {
        text += "\"q,\r\n\"\"\"";
      } else {
        text += std::to_string((r * 7 + c) % 100);
      }
    }
    text += "\r\n";
  }
  TempDir dir;
  const std::string path = dir.File("kept.csv");
  WriteFileBytes(path, text);
  for (int interval : {3, 4}) {
    for (const Thinning& t : Thinnings(interval)) {
      if (!t.keepLinesAuto) continue;
      SCOPED_TRACE(testing::Message() << t);
      const WindowOutput window = ThroughWindow(path, t);
      for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        StreamOptions options = Options(t, threads == 1 ? 0 : 4096);
        options.threads = threads;
        ASSERT_NO_FATAL_FAILURE(ExpectFileAgrees(path, options, window));
        // Read on threads from the first block on.
        options.skimMinBytes = 0;
        options.skimSegmentBytes = 65536;
        ASSERT_NO_FATAL_FAILURE(ExpectFileAgrees(path, options, window));
      }
      StreamOutcome outcome;
      const std::string stream = ThroughPipe(text, Options(t, 0), outcome);
      EXPECT_TRUE(outcome.ok());
      EXPECT_EQ(outcome.kept, 9u);
      EXPECT_TRUE(stream == window.bytes) << "from a pipe";
    }
  }
}

TEST(WindowAndStream, CommaDecimalMarkAgrees) {
  TempDir dir;
  const std::string path = dir.File("input.csv");
  WriteFileBytes(path, "\"3,5\",1.5\r\n\"-0,25\",\"2,\"\r\n\"1,2,3\",4\r\n\",5\",x\r\n");
  DocumentState doc;
  ASSERT_TRUE(LoadTable(path, doc.SourceTable).ok());
  const Thinning average{.mode = ThinMode::Average, .decimalMark = ','};
  ASSERT_EQ(ThinRows(doc, "2", average), Status::Ok);
  std::string window;
  {
    StringSink sink(window);
    ASSERT_EQ(WriteTable(doc.ResultTable, sink), Status::Ok);
  }
  EXPECT_EQ(window, "1.625,1.75\r\n0.25,2\r\n");
  StreamOptions options = Options(average, 0);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  StreamOutcome outcome;
  EXPECT_EQ(Escape(ThroughStream(fd, options, outcome)), Escape(window));
  ::close(fd);
}

TEST(StreamThin, LongLfOnlyInputFromPipe) {
  // A pipe cannot be read twice: the bytes read while looking for a CR LF
  // are kept, beyond some tens of megabytes outside memory, and read again.
  // Here none comes in 70 MB, so every byte is kept and replayed.
  std::signal(SIGPIPE, SIG_IGN);
  std::string bytes =
      "\xEF\xBB\xBF"
      "first,\"quoted\nline\"\n";
  bytes.reserve(std::size_t(71) << 20);
  std::uint64_t records = 1;
  for (std::uint32_t i = 0; bytes.size() < (std::size_t(70) << 20); ++i, ++records) {
    bytes += std::to_string(i);
    bytes += ",x\n";
  }
  TempDir dir;
  const std::string path = dir.File("long.csv");
  WriteFileBytes(path, bytes);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  StreamOutcome fromFile;
  const std::string expected = ThroughStream(fd, Options(T(1000, ThinMode::Simple), 0), fromFile);
  ::close(fd);
  ASSERT_TRUE(fromFile.ok());
  EXPECT_EQ(fromFile.rows, records / 1000);
  EXPECT_EQ(Escape(expected.substr(0, 28)), Escape("\xEF\xBB\xBF"
                                                   "first,\"quoted\nline\"\r\n999,"));

  StreamOutcome fromPipe;
  const std::string stream = ThroughPipe(bytes, Options(T(1000, ThinMode::Simple), 0), fromPipe);
  EXPECT_TRUE(fromPipe.ok()) << Describe(fromPipe.status) << " errno " << fromPipe.error;
  EXPECT_EQ(fromPipe.rows, fromFile.rows);
  EXPECT_TRUE(stream == expected) << "pipe gave " << stream.size() << " bytes, file " << expected.size();
}

TEST(StreamThin, CountsRecordsReadAndRowsWritten) {
  const struct {
    std::string_view bytes;
    int interval;
    ThinMode mode;
    std::uint64_t records, rows;
  } cases[] = {
      {"", 2, ThinMode::Simple, 0, 0},
      {"a\r\n", 2, ThinMode::Simple, 1, 0},
      {"a\r\nb\r\n", 2, ThinMode::Simple, 2, 1},
      {"a\r\nb\r\n", 2, ThinMode::Average, 2, 1},
      {"a\r\nb", 2, ThinMode::Simple, 2, 1},
      {"a\r\nb\r\nc\r\n", 2, ThinMode::Simple, 3, 1},
      {"a\r\nb\r\nc\r\nd\r\n", 2, ThinMode::Simple, 4, 2},
      {"a\r\nb\r\nc\r\nd\r\n", 2, ThinMode::Average, 4, 2},
      {"a\nb\nc\n", 3, ThinMode::Simple, 3, 1},
  };
  TempDir dir;
  const std::string path = dir.File("input.csv");
  for (const auto& c : cases) {
    const Thinning t = T(c.interval, c.mode);
    SCOPED_TRACE(testing::Message() << Escape(c.bytes) << " " << t);
    WriteFileBytes(path, c.bytes);
    const WindowOutput window = ThroughWindow(path, t);
    EXPECT_EQ(window.records, c.records);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    StreamOutcome outcome;
    EXPECT_EQ(Escape(ThroughStream(fd, Options(t, 0), outcome)), Escape(window.bytes));
    ::close(fd);
    EXPECT_EQ(outcome.records, c.records);
    EXPECT_EQ(outcome.rows, c.rows);
  }
}

TEST(Skim, FileShorterThanWhenItsSizeWasTakenIsAnError) {
  // As if the file had shrunk since: the threads read less than asked, and
  // what they read is not the file that was meant.
  TempDir dir;
  const std::string path = dir.File("input.csv");
  std::string bytes;
  for (int i = 1; i <= 100; ++i) bytes += std::to_string(i) + "\r\n";
  WriteFileBytes(path, bytes);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string out;
  SkimState state;
  SkimStop stop;
  {
    StringSink sink(out);
    SkimOptions options;
    options.threads = 2;
    options.segmentBytes = 16;
    const RuleSetup setup{{.interval = 3}, 1};
    stop = Skim(fd, bytes.size() + 5000, Syntax{}, setup, sink, state, options);
  }
  ::close(fd);
  EXPECT_EQ(stop.error, kFileShrank);
}

// Each case's input through the window, the stream, and the threads (1 to
// 4 of them, in segments of 4 bytes), which must all give its expected bytes.
template <class Cases>
void ExpectKnownOutputs(const Cases& cases) {
  std::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  const std::string path = dir.File("input.csv");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.thinning);
    WriteFileBytes(path, c.input);
    EXPECT_EQ(Escape(ThroughWindow(path, c.thinning).bytes), Escape(c.expected)) << "window";
    for (unsigned threads : {0u, 1u, 2u, 3u, 4u}) {
      StreamOptions options = Options(c.thinning, 0);
      if (threads > 0) {
        options.skimMinBytes = 0;
        options.skimSegmentBytes = 4;
        options.threads = threads;
      }
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      StreamOutcome outcome;
      EXPECT_EQ(Escape(ThroughStream(fd, options, outcome)), Escape(c.expected))
          << (threads > 0 ? "threads " + std::to_string(threads) : std::string("stream"));
      ::close(fd);
    }
  }
}

TEST(WindowAndStream, KnownOutputOfEveryPath) {
  // Agreeing is not enough: the paths must also be right. Each case runs
  // through the window, the stream and the threads.
  const struct {
    const char* name;
    std::string_view input;
    Thinning thinning;
    std::string_view expected;
  } cases[] = {
      {"SimpleKeepsTheBom",
       "\xEF\xBB\xBF"
       "a,1\r\nb,2\r\nc,4\r\nd,8\r\ne,16\r\n",
       T(2, ThinMode::Simple),
       "\xEF\xBB\xBF"
       "a,1\r\nc,4\r\n"},
      {"AverageOfTextIsZero",
       "\xEF\xBB\xBF"
       "a,1\r\nb,2\r\nc,4\r\nd,8\r\ne,16\r\n",
       T(2, ThinMode::Average),
       "\xEF\xBB\xBF"
       "0,1.5\r\n0,6\r\n"},
      // The field separator is never the locale's decimal mark.
      {"CommaMarkKeepsColumns", "1,5\r\n3,7\r\n", T(2, ThinMode::Average, ','), "2,6\r\n"},
      {"CommaMarkEmptyField", "1,,5\r\n3,,7\r\n", T(2, ThinMode::Average, ','), "2,0,6\r\n"},
      {"CommaMarkLf", "1,5\n3,7\n", T(2, ThinMode::Average, ','), "2,6\r\n"},
      // An empty cell adds 0; a field of length 0 adds nothing.
      {"EmptyCellAddsZero", ",-1e-46\r\n\r\n", T(2, ThinMode::Average), "0,0\r\n"},
      {"EmptyCellAddsZeroQuoted", "\"\",-1e-46\r\n\"\"\r\n", T(2, ThinMode::Average), "0,0\r\n"},
      {"ZeroLengthFieldAddsNothing", ",-1e-46\r\n,\r\n", T(2, ThinMode::Average), "0,-0\r\n"},
      {"CommaMarkQuoted", "\"1,5\",2\r\n\"2,5\",4\r\n", T(2, ThinMode::Average, ','), "2,3\r\n"},
      // The fields after a record's last quote, read in one pass.
      {"NumbersAfterQuotedField", "\"t\",1,2\r\n\"u\",3,4e1\r\n", T(2, ThinMode::Average), "0,2,21\r\n"},
      {"NumbersAfterQuoteInsideAField", "a\"b,1\r\nc,3\r\n", T(2, ThinMode::Average), "0,2\r\n"},
      // ... but not the commas of a value whose quote opens last and never closes.
      {"UnclosedLastQuoteKeepsItsCommas", "a,b\r\nx,\"1,2\r\n", T(2, ThinMode::MinMax), "a,b\r\na,b\r\n"},
      {"UnclosedLastQuoteKeepsItsCommasAveraged", "a,1\r\nx,\"1,2\r\n", T(2, ThinMode::Average), "0,0.5\r\n"},
      {"FieldsOfLengthZeroAfterQuotedField", "\"t\",,2\r\n\"u\",4,\r\n", T(2, ThinMode::Average), "0,2,1\r\n"},
      {"NumbersAfterAMultiLineValue", "\"a\r\nb\",1,-1\r\n2,\"3\",x\r\n", T(2, ThinMode::MinMax),
       "2,1,-1\r\n2,3,-1\r\n"},
      // A saved cell that holds a comma, a quote or a line end is quoted.
      {"QuotedComma", "\"a,b\",1\r\n2,3\r\n", T(2, ThinMode::Simple), "\"a,b\",1\r\n"},
      {"QuotedQuote", "\"say \"\"hi\"\"\",1\r\nx,y\r\n", T(2, ThinMode::Simple), "\"say \"\"hi\"\"\",1\r\n"},
      {"QuotedBareCr", "a\rb,1\r\n2,3\r\n", T(2, ThinMode::Simple), "\"a\rb\",1\r\n"},
      {"QuotedBareLf", "0,0\r\n1,1\r\na\nb,1\r\n2,3\r\n", T(2, ThinMode::Simple), "0,0\r\n\"a\nb\",1\r\n"},
      // The first LF settles the line ends: here LF, and a CR before a later
      // LF goes with it.
      {"LfFirstThenCrLf", "a,1\nb,2\r\nc,3\r\nd,4\n", T(2, ThinMode::Simple), "a,1\r\nc,3\r\n"},
      {"LfFirstThenCrLfAveraged", "1,1\n3,2\r\n\"5\",3\r\n7,4\n", T(2, ThinMode::Average), "2,1.5\r\n6,3.5\r\n"},
      {"LfFirstQuoteThenCr", "a\n\"b\"x\r\nc\n", T(2, ThinMode::Simple), "a\r\n"},
      {"CrLfFirstThenBareLf", "a,1\r\nb\nc,2\r\n", T(2, ThinMode::Simple), "a,1\r\n"},
      {"QuotedCrInLfFile", "1,a\rb\n2,3\n", T(2, ThinMode::Simple), "1,\"a\rb\"\r\n"},
      {"QuotedCrLf", "\"a\r\nb\",1\r\n2,3\r\n", T(2, ThinMode::Simple), "\"a\r\nb\",1\r\n"},
      {"QuotedAllInOne", "\"x,\"\"y\"\" \r\n\rz\n\",1\r\n2,3\r\n", T(2, ThinMode::Simple),
       "\"x,\"\"y\"\" \r\n\rz\n\",1\r\n"},
      {"QuotedOnlyAQuote", "\"\"\"\",1\r\n2,3\r\n", T(2, ThinMode::Simple), "\"\"\"\",1\r\n"},
      {"EmptyCellStaysBare", ",1\r\n2,3\r\n", T(2, ThinMode::Simple), ",1\r\n"},
      {"QuotedInLaterColumn", "1,\"p,q\",3\r\n4,5,6\r\n", T(2, ThinMode::Simple), "1,\"p,q\",3\r\n"},
      {"BomBytesFirstCellWithoutBom",
       "\"\xEF\xBB\xBF"
       "a\",1\r\n2,3\r\n",
       T(2, ThinMode::Simple),
       "\"\xEF\xBB\xBF"
       "a\",1\r\n"},
      {"BomBytesFirstCellAloneWithoutBom", "\"\xEF\xBB\xBF\"\r\n2\r\n", T(2, ThinMode::Simple), "\"\xEF\xBB\xBF\"\r\n"},
      {"BomBytesFirstCellAfterBom",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "a,1\r\n2,3\r\n",
       T(2, ThinMode::Simple),
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "a,1\r\n"},
      {"QuotedKeptText", "\"t, 1\",1\r\n\"t, 2\",3\r\n", T(2, ThinMode::Average, '.', 0, true), "\"t, 1\",2\r\n"},
      {"QuotedMinMaxText", "\"a,b\",1\r\nc,2\r\n", T(2, ThinMode::MinMax), "\"a,b\",1\r\n\"a,b\",2\r\n"},
      {"KeptLineAsItStands", "\"a,b\",\"c\"\r\n1\r\n2\r\n", T(2, ThinMode::Simple, '.', 1), "\"a,b\",\"c\"\r\n1\r\n"},
      // Records kept above the data: copied as they are, then CR LF.
      {"HeaderKeptTimeKept", "日時,温度\r\n2024/01/01 00:00,10\r\n2024/01/01 00:01,11\r\n2024/01/01 00:02,12\r\n",
       T(2, ThinMode::Average, '.', 1, true), "日時,温度\r\n2024/01/01 00:00,10.5\r\n"},
      {"InstrumentHeaderFound",
       "\"COMMENT\",\"run 1, ok\"\r\n\"RATE\",\"100\"\r\n\"Time\",\"CH1\",\"CH2\"\r\n0.0,1,2\r\n0.1,3,4\r\n0.2,5,6\r\n",
       T(2, ThinMode::Average, '.', kAuto),
       "\"COMMENT\",\"run 1, ok\"\r\n\"RATE\",\"100\"\r\n\"Time\",\"CH1\",\"CH2\"\r\n0.05,2,3\r\n"},
      {"MultiLineKeptRecord", "\"note\",\"one\r\ntwo\"\r\n1,2\r\n3,4\r\n", T(2, ThinMode::Simple, '.', 1),
       "\"note\",\"one\r\ntwo\"\r\n1,2\r\n"},
      {"FewerRecordsThanKept", "a,b\r\nc", T(2, ThinMode::Simple, '.', 5), "a,b\r\nc\r\n"},
      {"FewerRecordsThanKeptBom",
       "\xEF\xBB\xBF"
       "a\r\n",
       T(2, ThinMode::Average, '.', 3),
       "\xEF\xBB\xBF"
       "a\r\n"},
      {"KeptLinesOfLfFile", "h\n1\n2\n", T(2, ThinMode::Simple, '.', 1), "h\r\n1\r\n"},
      {"NoDataFoundKeepsNothing", "a,b\r\nc,d\r\n", T(2, ThinMode::Simple, '.', kAuto), "a,b\r\n"},
      // Peaks: the first least and the first greatest cell, as they were read.
      {"MinMaxTiesAndNegativeZero", "1,a,4.5\r\n-0,b, 5 \r\n0,c,5.0\r\n3,d,4\r\n", T(4, ThinMode::MinMax),
       "-0,a,4\r\n3,a, 5 \r\n"},
      {"MinMaxEqualValues", "2,2\r\n2.0,1\r\n", T(2, ThinMode::MinMax), "2,1\r\n2,2\r\n"},
      {"MinMaxEmptyFirstCell", ",x\r\n,y\r\n", T(2, ThinMode::MinMax), ",x\r\n,x\r\n"},
      {"MinMaxMissingCellsAreNoNumbers", "a,b\r\n1\r\n", T(2, ThinMode::MinMax), "1,b\r\n1,b\r\n"},
      // A block's first cell that is no number stays; later ones count 0.
      {"KeepTextFirstCellEmpty", ",1\r\n2,3\r\n", T(2, ThinMode::Average, '.', 0, true), ",2\r\n"},
      {"KeepTextLaterTextCountsZero", "1,x\r\ny,3\r\n", T(2, ThinMode::Average, '.', 0, true), "0.5,x\r\n"},
      {"KeepTextMissingCellStaysEmpty", "a,b\r\nc\r\nd\r\n1,2\r\n", T(2, ThinMode::Average, '.', 0, true),
       "a,b\r\nd,\r\n"},
      // Other separators: found or given; the means with the decimal mark
      // the text has, whatever the locale's.
      {"SemicolonsAndDecimalCommasFound",
       "Zeit;Temp\r\n1;20,5\r\n3;21,5\r\n",
       {.mode = ThinMode::Average, .interval = 2, .keepLines = 1, .fieldAuto = true},
       "Zeit;Temp\r\n2;21\r\n"},
      {"DecimalCommaMeans",
       "1;2,5\r\n2;-1,25E+03\r\n",
       {.mode = ThinMode::Average, .interval = 2, .decimalMark = ',', .fieldAuto = true},
       "1,5;-623,75\r\n"},
      {"FullStopsStayUnderACommaLocale",
       "1;2.5\r\n3;4\r\n",
       {.mode = ThinMode::Average, .interval = 2, .decimalMark = ',', .fieldAuto = true},
       "2;3.25\r\n"},
      {"TabsWithFullStops",
       "1\t2.5\r\n2\t3\r\n",
       {.mode = ThinMode::Average, .interval = 2, .fieldAuto = true},
       "1.5\t2.75\r\n"},
      {"DecimalCommaGiven",
       "1\t2.5\r\n3\t4,5\r\n",
       {.mode = ThinMode::Average, .interval = 2, .field = '\t', .decimalComma = DecimalComma::Always},
       "2\t3,5\r\n"},
      {"DecimalCommaRefused",
       "1;2,5\r\n3;4\r\n",
       {.mode = ThinMode::Average, .interval = 2, .field = ';', .decimalComma = DecimalComma::Never},
       "2;2\r\n"},
      {"SemicolonCellQuoted",
       "\"a;b\";1\r\nc;2\r\n",
       {.mode = ThinMode::Simple, .interval = 2, .fieldAuto = true},
       "\"a;b\";1\r\n"},
      {"CommaCellNotQuotedAmongSemicolons",
       "a,b;1\r\nc;2\r\n",
       {.mode = ThinMode::Simple, .interval = 2, .field = ';'},
       "a,b;1\r\n"},
      {"TabCellQuoted",
       "\"a\tb\"\t1\r\nc\t2\r\n",
       {.mode = ThinMode::MinMax, .interval = 2, .field = '\t'},
       "\"a\tb\"\t1\r\n\"a\tb\"\t2\r\n"},
      // The least and greatest go out as they were read only where no byte
      // of a number needs quotes: a blank is the separator of a tab text,
      // the decimal mark that of a comma one.
      {"MinMaxNumberWithATabQuotedAmongTabs",
       "\"\t5\"\t1\r\n2\t3\r\n",
       {.mode = ThinMode::MinMax, .interval = 2, .field = '\t'},
       "2\t1\r\n\"\t5\"\t3\r\n"},
      {"MinMaxDecimalCommaNumberQuotedAmongCommas",
       "\"2,5\",1\r\n3,2\r\n",
       {.mode = ThinMode::MinMax, .interval = 2, .decimalMark = ','},
       "\"2,5\",1\r\n3,2\r\n"},
      {"MinMaxKeepsDecimalCommaCells",
       "1;2,5\r\n3;0,5\r\n",
       {.mode = ThinMode::MinMax, .interval = 2, .field = ';'},
       "1;0,5\r\n3;2,5\r\n"},
      {"KeptTextAmongSemicolons",
       "t1;1,5\r\nt2;2\r\n",
       {.mode = ThinMode::Average, .interval = 2, .keepText = true, .field = ';'},
       "t1;1,75\r\n"},
      {"BomBytesFirstCellAmongSemicolons",
       "\"\xEF\xBB\xBF"
       "a\";1\r\n2;3\r\n",
       {.mode = ThinMode::Simple, .interval = 2, .field = ';'},
       "\"\xEF\xBB\xBF"
       "a\";1\r\n"},
      {"SemicolonKeptLinesFoundWithTheSeparator",
       "Ger\xC3\xA4t;X\r\nt;v\r\n1;2,5\r\n1;2,5\r\n1;2,5\r\n1;2,5\r\n",
       {.mode = ThinMode::Average, .interval = 2, .keepLinesAuto = true, .fieldAuto = true},
       "Ger\xC3\xA4t;X\r\nt;v\r\n1;2,5\r\n1;2,5\r\n"},
  };
  ExpectKnownOutputs(cases);
}

// The means of each precision, known, through every path: the window's table
// (floats, doubles, or cells with keepText), the stream, and the threads on 1
// to 4 of them. The 32-bit mean rounds the sum to 32 bits after every
// addition and writes "%.7G"; the 64-bit one keeps the digits a double holds
// and writes the shortest text that reads back as it. Simple and minmax
// write cells as they were read, in either precision.
TEST(WindowAndStream, MeansInEitherPrecision) {
  const auto epoch = [](int records) {
    std::string text;
    for (int k = 0; k < records; ++k) text += std::to_string(1766394000 + k) + ".5," + std::to_string(k) + "\r\n";
    return text;
  };
  const struct {
    const char* name;
    std::string input;
    Thinning thinning;  // in single precision
    std::string_view single, wide;
  } cases[] = {
      {"EpochSeconds", epoch(6), T(3, ThinMode::Average), "1.766394E+09,1\r\n1.766394E+09,4\r\n",
       "1766394001.5,1\r\n1766394004.5,4\r\n"},
      {"EpochSecondsLf", "1766394000.5\n1766394001.5\n", T(2, ThinMode::Average), "1.766394E+09\r\n", "1766394001\r\n"},
      {"Thirds", "1\r\n2\r\n4\r\n", T(3, ThinMode::Average), "2.333333\r\n", "2.3333333333333335\r\n"},
      // The 32-bit sum of 0.1 and 0.2 is 0.3 rounded to a float.
      {"TenthsSum", "0.1\r\n0.2\r\n", T(2, ThinMode::Average), "0.15\r\n", "0.15000000000000002\r\n"},
      // A counter past 2^24, which a float cannot count by ones.
      {"CounterPastFloat", "16777217\r\n16777218\r\n", T(2, ThinMode::Average), "1.677722E+07\r\n", "16777217.5\r\n"},
      {"WholeMeansStayShort", "100,1E+6\r\n300,3000000\r\n", T(2, ThinMode::Average), "200,2000000\r\n",
       "200,2e+06\r\n"},
      {"LargeAndSmall", "1e20,-1e-7\r\n3e20,-3e-7\r\n", T(2, ThinMode::Average), "2E+20,-2E-07\r\n",
       "2e+20,-2e-07\r\n"},
      // An addition that would leave the range is skipped: past a float's
      // range the 32-bit sum takes none, the 64-bit one the first.
      {"AdditionPastTheRange", "1e308\r\n1e308\r\n", T(2, ThinMode::Average), "0\r\n", "5e+307\r\n"},
      {"TextAndEmptyCellsCountZero", "a,1,\r\n,2,3\r\n", T(2, ThinMode::Average), "0,1.5,1.5\r\n", "0,1.5,1.5\r\n"},
      {"KeepText", "t,1766394000.5\r\nu,1766394001.5\r\n", T(2, ThinMode::Average, '.', 0, true), "t,1.766394E+09\r\n",
       "t,1766394001\r\n"},
      // The locale's decimal mark is read; the full stop is written.
      {"CommaMarkRead", "\"1,5\"\r\n1\r\n", T(2, ThinMode::Average, ','), "1.25\r\n", "1.25\r\n"},
      {"KeptLines", "t,v\r\n1766394000.5,1\r\n1766394001.5,2\r\n", T(2, ThinMode::Average, '.', 1),
       "t,v\r\n1.766394E+09,1.5\r\n", "t,v\r\n1766394001,1.5\r\n"},
      {"MinMaxAsRead", "1766394000.5,1.10\r\n1766394001.5,0.90\r\n", T(2, ThinMode::MinMax),
       "1766394000.5,0.90\r\n1766394001.5,1.10\r\n", "1766394000.5,0.90\r\n1766394001.5,1.10\r\n"},
      {"SimpleAsRead", "1766394000.5\r\n1\r\n", T(2, ThinMode::Simple), "1766394000.5\r\n", "1766394000.5\r\n"},
  };
  struct Known {
    std::string name;
    std::string input;
    Thinning thinning;
    std::string_view expected;
  };
  std::vector<Known> known;
  for (const auto& c : cases) {
    known.push_back({c.name, c.input, c.thinning, c.single});
    Thinning wide = c.thinning;
    wide.precision = Precision::Double;
    known.push_back({c.name, c.input, wide, c.wide});
  }
  ExpectKnownOutputs(known);
}

}  // namespace
}  // namespace zerbilo::test
