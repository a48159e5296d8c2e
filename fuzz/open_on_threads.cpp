// Fuzz target: the window's Open on threads against the Open on one thread
// and the batch tool's threads, on texts built from small seeds. Byte 0
// picks N and the mode, the input's length the field separator and the
// decimal comma (as in batch_vs_window); byte 1 the threads (1 to 4,
// bits 0-1) and the bytes of a stretch and of a segment (1 to 64, bits
// 2-7), so that a round of stretches is a few hundred bytes at most. The rest
// is a list of pieces, each a repeat byte r, a length byte l (0 to 31) and l
// bytes, which stand for the piece 1 + r * r / 16 times over: a few bytes
// grow into records, quoted values and quote-free lines longer than a
// stretch, a round and a segment. Every way must read the same records and
// write the same bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "StreamThin.h"

namespace {

using namespace zerbilo;
using namespace zerbilo::fuzz;

// The text holds at most 32 rounds (and 64 KiB): a longer one only repeats
// rounds, and each round costs the threads a few hand-overs, which on a
// machine busy with other fuzzers wait for the scheduler (thousands of
// rounds of a few bytes took over 10 s there).
constexpr std::size_t kMaxText = std::size_t(64) << 10;
constexpr std::size_t kMaxRounds = 32;

std::string Expand(const std::uint8_t* data, std::size_t size, std::size_t most) {
  std::string text;
  for (std::size_t i = 0; i + 1 < size && text.size() < most;) {
    const std::size_t repeat = 1 + std::size_t(data[i]) * data[i] / 16;
    const std::size_t length = std::min<std::size_t>(data[i + 1] & 0x1F, size - i - 2);
    const std::string_view piece(reinterpret_cast<const char*>(data) + i + 2, length);
    for (std::size_t k = 0; k < repeat && text.size() < most; ++k) text += piece;
    i += 2 + length;
  }
  return text;
}

std::string StreamOnThreads(std::string_view text, const Thinning& choice, unsigned threads, std::size_t segment,
                            StreamOutcome& outcome) {
  const int fd = ::memfd_create("zerbilo-fuzz", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  for (std::string_view rest = text; !rest.empty();) {
    const ssize_t w = ::write(fd, rest.data(), rest.size());
    if (w < 0 && errno == EINTR) continue;
    FUZZ_CHECK(w > 0);
    rest.remove_prefix(std::size_t(w));
  }
  FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
  StreamOptions options;
  options.thinning = choice;
  options.skimMinBytes = 0;
  options.skimSegmentBytes = segment;
  options.threads = threads;
  std::string out;
  {
    StringSink sink(out);
    outcome = StreamThin(fd, sink, options);
  }
  ::close(fd);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Thinning choice = ChooseThinning(data[0]);
  ChooseForm(size, choice);
  const unsigned threads = 1 + (data[1] & 3);
  const std::size_t bytes = 1 + (data[1] >> 2);
  const std::string text = Expand(data + 2, size - 2, std::min(kMaxText, kMaxRounds * threads * bytes));

  DocumentState one;
  const std::string window = WindowPath(text, choice, one);
  const std::uint64_t records = one.SourceTable.IsSized() ? std::uint64_t(one.SourceTable.RowUpper()) : 0;

  ReaderLimits limits;
  limits.threads = threads;
  limits.threadsFrom = 0;
  limits.pieceBytes = bytes;
  limits.stretchBytes = bytes;
  DocumentState shared;
  FUZZ_CHECK(WindowPath(text, choice, shared, &limits) == window);
  FUZZ_CHECK((shared.SourceTable.IsSized() ? std::uint64_t(shared.SourceTable.RowUpper()) : 0) == records);

  StreamOutcome outcome;
  FUZZ_CHECK(StreamOnThreads(text, choice, threads, bytes, outcome) == window);
  FUZZ_CHECK(outcome.ok());
  FUZZ_CHECK(outcome.records == records);
  return 0;
}
