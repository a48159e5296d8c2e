#include "ThinFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "Command.h"
#include "Compression.h"
#include "FileIO.h"
#include "FileNames.h"
#include "NamedFiles.h"

namespace zerbilo::cli {
namespace {

// The input's descriptor, closed at the end unless it is standard input.
struct InputFd {
  int fd = STDIN_FILENO;
  ~InputFd() {
    if (fd != STDIN_FILENO && fd >= 0) ::close(fd);
  }
};

// "1 record", "2 records".
std::string Count(std::uint64_t n, const std::string& what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string ReadFailure(int error, const DecodingReader* decoder) {
  if (decoder && decoder->Fault() == Status::BrokenUtf16) {
    return "the " + std::string(Utf16Name(decoder->utf16())) + " text is broken at byte " +
           std::to_string(decoder->BrokenAt()) + " (a lone surrogate, or an odd byte at its end)";
  }
  if (decoder && !ok(decoder->Fault())) {
    const std::string kind = CompressionName(decoder->compression());
    if (decoder->Fault() == Status::WindowTooLarge) {
      return "the zstd data needs a larger window than 128 MiB (it was made with --long); decompress it with "
             "'zstd -d --long=31' first";
    }
    if (decoder->Fault() == Status::DictionaryTooLarge) {
      return "the xz data needs more than 128 MiB of memory to decompress (it was made with a larger dictionary); "
             "decompress it with 'xz -d' first";
    }
    return decoder->Fault() == Status::TruncatedData ? "the " + kind + " data ends too early (a truncated file)"
                                                     : "the " + kind + " data is corrupt";
  }
  return ErrorText(error);
}

}  // namespace

std::string Shown(const std::string& path) { return path == "-" ? "standard input" : "'" + path + "'"; }

FileReport ThinFile(const std::string& input, const std::string& output, const StreamOptions& options,
                    std::optional<Compression> compress) {
  FileReport report;
  auto fail = [&](const std::string& line) {
    report.lines.push_back({Said::Error, line});
    report.exit = kExitFile;
    return report;
  };
  InputFd in;
  if (input != "-") {
    in.fd = OpenNamed(input, O_RDONLY);
    if (in.fd < 0) return fail("cannot read " + Shown(input) + ": " + ErrorText(errno));
  }
  struct stat st {};
  if (::fstat(in.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    return fail("cannot read " + Shown(input) + ": " + ErrorText(EISDIR));
  }
  // The output must not replace the input it is made from, whatever it is
  // called (a link, /dev/stdin, /proc/self/fd/N, another hard link).
  if (output != "-" && NamesOpenFile(output, in.fd)) {
    report.lines.push_back({Said::Error, "the output '" + output + "' is the input" +
                                             (input == "-" ? std::string(" (standard input)") : " '" + input + "'") +
                                             ": writing it would replace the input; choose another output file"});
    report.exit = kExitUsage;
    return report;
  }
  std::unique_ptr<DecodingReader> decoder;
  NotText looks = NotText::None;
  if (const int e = DecodingReader::Open(in.fd, decoder, &looks); e != 0) {
    return fail("cannot read " + Shown(input) + ": " + ErrorText(e));
  }
  // Refused before an output is made, so that none is replaced.
  if (looks == NotText::Utf16WithoutMark) {
    return fail("cannot thin " + Shown(input) +
                ": it looks like UTF-16 text without a byte order mark (a NUL in every other byte); save it as "
                "UTF-16 with a byte order mark, or as UTF-8");
  }
  if (looks != NotText::None) {
    return fail("cannot thin " + Shown(input) + ": it is " + NotTextName(looks) + ", not CSV text" +
                (IsWorkbook(looks) ? "; save it as CSV first" : ""));
  }
  StreamOptions stream = options;
  stream.decoder = decoder.get();
  // A record too long for memory is held next to the output (standard
  // output: in the temporary folder), where the result needs room anyway.
  if (output != "-") {
    const std::string folder = std::filesystem::path(output).parent_path().string();
    stream.holdFolder = folder.empty() ? "." : folder;
  }

  // Unless asked for, only a file named so is compressed; standard output
  // never is.
  const Compression packed = compress ? *compress : output == "-" ? Compression::None : CompressionForName(output);
  StreamOutcome thinned;
  // UTF-16 text is thinned as UTF-8 and written in UTF-16 again, with its mark.
  const Utf16 utf16 = decoder ? decoder->utf16() : Utf16::None;
  auto encode = [&](ByteSink& sink) {
    if (utf16 == Utf16::None) {
      thinned = StreamThin(in.fd, sink, stream);
    } else {
      Utf16Sink encoding(sink, utf16);
      thinned = StreamThin(in.fd, encoding, stream);
      if (thinned.ok()) encoding.Finish();
    }
  };
  auto produce = [&](ByteSink& sink) {
    if (packed == Compression::None) {
      encode(sink);
    } else {
      CompressingSink compressing(sink, packed);
      encode(compressing);
      if (thinned.ok()) compressing.Finish();
    }
    return thinned.ok() ? Status::Ok : (thinned.error ? Status::IoError : thinned.status);
  };

  std::string writeError;
  if (output == "-") {
    FdSink sink(STDOUT_FILENO);
    produce(sink);
    sink.Flush();
    if (thinned.ok() && !sink.Good()) writeError = "cannot write standard output: " + ErrorText(sink.Error());
  } else {
    // Like other batch tools, no wait for the disk: the output can be made
    // again from the input, and the rename still never leaves a torn file.
    const Outcome saved = SaveFileSafely(output, produce, Durability::NoWait);
    if (thinned.ok() && !saved.ok()) {
      writeError = "cannot write '" + output + "': " + ErrorText(saved.error ? saved.error : EIO);
    }
  }
  if (!writeError.empty()) fail(writeError);
  if (!thinned.ok()) {
    if (thinned.error != 0)
      return fail("cannot read " + Shown(input) + ": " + ReadFailure(thinned.error, decoder.get()));
    return fail("cannot thin " + Shown(input) + ": " + Describe(thinned.status));
  }
  // Lines above the data that are thinned as data, or fields dropped, are
  // told even without -v: the output is not what the input holds.
  if (report.exit == kExitOk) {
    std::string warning;
    if (thinned.aboveData > thinned.kept) {
      const std::uint32_t n = thinned.aboveData;
      warning = n == 1 ? std::string("the first record seems to lie above the data (-k auto keeps it as it is)")
                       : "the first " + std::to_string(n) +
                             " records seem to lie above the data (-k auto keeps them "
                             "as they are)";
    }
    if (thinned.facts.longRecords > 0) {
      warning += std::string(warning.empty() ? "" : "; ") +
                 "records have more fields than the first data record, the extra ones dropped";
    }
    if (!warning.empty()) report.lines.push_back({Said::Warning, "warning: " + Shown(input) + ": " + warning});
  }
  if (const TextFacts& facts = thinned.facts; facts.openQuoteLines > 0) {
    // Told without -v: the rest of the input went into one cell.
    report.lines.push_back({Said::Warning, Shown(input) + ": a quote opened in record " +
                                               std::to_string(facts.openQuoteRecord) +
                                               " never closes; its field takes the " +
                                               Count(facts.openQuoteLines, "line") + " to the end of the input"});
  }
  if (report.exit == kExitOk) {
    const TextFacts& facts = thinned.facts;
    std::string line = "read " + Count(thinned.kept + thinned.records, "record") + " from " + Shown(input) + " (";
    if (decoder && decoder->compression() != Compression::None) {
      line += std::string(CompressionName(decoder->compression())) + ", ";
    }
    // UTF-16 always has its mark.
    line += utf16 != Utf16::None ? std::string(Utf16Name(utf16))
                                 : std::string(facts.utf8 ? "UTF-8" : "Shift_JIS") + (facts.bom ? " with BOM" : "");
    line += std::string(", ") + (facts.crlf ? "CR LF" : "LF");
    if (facts.form.field != ',') {
      line += ", " + std::string(NameOfSeparator(facts.form.field).name) + "-separated";
      if (facts.form.decimalComma) line += ", decimal comma";
    }
    line += ")";
    if (thinned.kept > 0) line += ", kept the first " + std::to_string(thinned.kept) + " as they are";
    line += ", wrote " + Count(thinned.rows, "row") + " to " +
            (output == "-" ? std::string("standard output") : "'" + output + "'");
    const Thinning& thinning = options.thinning;
    if (thinning.mode == ThinMode::Average && thinning.precision == Precision::Double) {
      line += " (means in 64-bit floats)";
    }
    const std::uint64_t blocks = thinned.rows / std::uint64_t(RowsPerBlock(thinning.mode));
    const std::uint64_t left = thinned.records - blocks * std::uint64_t(thinning.interval);
    if (left > 0) line += "; " + Count(left, "record") + " at the end made no complete block";
    if (facts.longRecords > 0) {
      line += "; " + Count(facts.longRecords, "record") + " had more fields than the first, the extra ones dropped" +
              " (the first: data record " + std::to_string(facts.firstLong) + ")";
    }
    report.lines.push_back({Said::Fact, line});
  }
  return report;
}

}  // namespace zerbilo::cli
