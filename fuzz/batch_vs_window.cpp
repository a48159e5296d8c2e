// Fuzz target: the batch tool's streaming path against the window's path.
// Byte 0 picks N (2 to 10) and the mode; byte 1 picks the read size (1 to 64
// bytes, so records, quotes, CR LF pairs and the BOM fall across reads),
// whether the input is a pipe or a seekable file, and whether the streaming
// thinner may use one thread (reading and averaging in place) or three (a
// read-ahead thread, averaging workers, a file read on threads in segments
// of the read size, where quotes, quoted line ends and doubled quotes fall
// across segments); the rest is the text, and the input's length picks the
// field separator and the decimal comma (ChooseForm). StreamThin must write
// exactly the bytes that SplitText + ThinRows + WriteTable give, count the
// same records and rows, and tell the same quote left open at the end.
// Inputs of odd length take a record longer than a few reads for a long one,
// read on byte by byte and held in a file (unless the kept lines are found
// by looking at the first records, which a long one stops).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "FuzzSupport.h"
#include "StreamThin.h"

namespace {

using namespace zerbilo;
using namespace zerbilo::fuzz;

// Streams `text` from a pipe (fed by a thread when it does not fit in the
// pipe's buffer) or from an unnamed file.
StreamOutcome Stream(std::string_view text, bool pipe, const StreamOptions& options, std::string& out) {
  StreamOutcome outcome;
  StringSink sink(out);
  if (!pipe) {
    const int fd = ::memfd_create("zerbilo-fuzz", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    WriteAll(fd, text);
    FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
    outcome = StreamThin(fd, sink, options);
    ::close(fd);
    return outcome;
  }
  int fds[2];
  FUZZ_CHECK(::pipe2(fds, O_CLOEXEC) == 0);
  const int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
  std::thread feeder;
  if (capacity > 0 && text.size() <= std::size_t(capacity)) {
    WriteAll(fds[1], text);
    ::close(fds[1]);
  } else {
    feeder = std::thread([&] {
      WriteAll(fds[1], text);
      ::close(fds[1]);
    });
  }
  outcome = StreamThin(fds[0], sink, options);
  if (feeder.joinable()) feeder.join();
  ::close(fds[0]);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Thinning choice = ChooseThinning(data[0]);
  ChooseForm(size, choice);
  const std::size_t chunk = 1 + (data[1] & 0x3F);
  const bool pipe = (data[1] & 0x40) != 0;
  const unsigned threads = (data[1] & 0x80) ? 1 : 3;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

  DocumentState doc;
  TextFacts facts;
  const std::string window = WindowPath(text, choice, doc, nullptr, &facts);

  StreamOptions options;
  options.thinning = choice;
  options.chunkBytes = chunk;
  options.skimMinBytes = 0;
  options.skimSegmentBytes = chunk;
  options.threads = threads;
  if (size % 2 == 1 && !choice.keepLinesAuto) options.longRecordBytes = 2 * chunk + 8;
  std::string batch;
  const StreamOutcome outcome = Stream(text, pipe, options, batch);
  FUZZ_CHECK(outcome.ok());
  FUZZ_CHECK(batch == window);
  const std::uint64_t records = doc.SourceTable.IsSized() ? std::uint64_t(doc.SourceTable.RowUpper()) : 0;
  FUZZ_CHECK(outcome.records == records);
  FUZZ_CHECK(outcome.rows == records / std::uint64_t(choice.interval) * std::uint64_t(RowsPerBlock(choice.mode)));
  FUZZ_CHECK(outcome.kept == doc.SourceTable.keptLines.size());
  // Both tell a quote left open at the end alike.
  FUZZ_CHECK(outcome.facts.openQuoteRecord == facts.openQuoteRecord);
  FUZZ_CHECK(outcome.facts.openQuoteLines == facts.openQuoteLines);
  return 0;
}
