#include "Command.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <string>

#include "Console.h"
#include "Folder.h"
#include "Options.h"
#include "StreamThin.h"
#include "ThinFile.h"
#include "Threads.h"
#include "Version.h"

namespace zerbilo::cli {
namespace {

constexpr std::uint64_t kProgressFrom = std::uint64_t(100) << 20;

void Say(const std::string& text) { std::fprintf(stderr, "zerbilo-thin: %s\n", text.c_str()); }

int UsageError(const std::string& reason) {
  Say(reason);
  std::fputs("Try 'zerbilo-thin --help'.\n", stderr);
  return kExitUsage;
}

constexpr char kClearLine[] = "\r\033[K";

// Whether a progress line stands on the terminal, for a signal that ends the
// program to clear it first; and what each such signal did before. An
// atomic, not only a sig_atomic_t: the signal may be handled on another
// thread than the one that shows the line (a closed pipe stops the thread
// that writes the output).
std::atomic<int> g_progressShown{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");
constexpr int kEndingSignals[] = {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_before[NSIG];

extern "C" void ClearProgressAndEnd(int sig) {
  if (g_progressShown) {
    const int saved = errno;
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kClearLine, sizeof kClearLine - 1);
    errno = saved;
    g_progressShown = 0;
  }
  if (g_before[sig].sa_handler != SIG_DFL) {
    g_before[sig].sa_handler(sig);  // such as removing temporary files, and then ending
    return;
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Makes the signals that end the program (a closed pipe on standard output
// too) clear the progress line before they do what they did.
void ClearProgressOnSignals() {
  for (const int sig : kEndingSignals) {
    struct sigaction before {};
    if (::sigaction(sig, nullptr, &before) != 0) continue;
    if ((before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler == SIG_IGN) continue;
    g_before[sig] = before;
    struct sigaction act {};
    act.sa_handler = ClearProgressAndEnd;
    sigemptyset(&act.sa_mask);
    ::sigaction(sig, &act, nullptr);
  }
}

// A percentage on the terminal, redrawn in place while a big input is read,
// and cleared however the program ends.
class ProgressLine {
 public:
  explicit ProgressLine(bool wanted) : enabled_(wanted && ::isatty(STDERR_FILENO) == 1) {
    if (enabled_) ClearProgressOnSignals();
  }
  ~ProgressLine() { Clear(); }
  void Clear() {
    if (shown_) std::fputs(kClearLine, stderr);
    shown_ = false;
    g_progressShown = 0;
  }
  ProgressFn Fn() {
    if (!enabled_) return {};
    return [this](std::uint64_t done, std::uint64_t total) {
      if (total < kProgressFrom) return;
      const int percent = int(done * 100 / total);
      if (percent == last_) return;
      last_ = percent;
      shown_ = true;
      g_progressShown = 1;
      std::fprintf(stderr, "\rzerbilo-thin: %3d%%", percent);
      std::fflush(stderr);
    };
  }

 private:
  bool enabled_;
  bool shown_ = false;
  int last_ = -1;
};

}  // namespace

int Run(int argc, char** argv) {
  const char decimalMark = UserDecimalMark();
  Options options;
  if (const std::string error = ParseOptions(argc, argv, options, decimalMark); !error.empty()) {
    return UsageError(error);
  }
  if (options.help) {
    std::fwrite(Usage().data(), 1, Usage().size(), stdout);
    return kExitOk;
  }
  if (options.version) {
    std::printf("zerbilo-thin (Zerbilo) %.*s\n", int(kVersion.size()), kVersion.data());
    return kExitOk;
  }

  if (options.compress && options.outputDir.empty() && options.output == "-" && ::isatty(STDOUT_FILENO) == 1) {
    return UsageError("compressed data is not written to a terminal; name a file with -o");
  }

  // Errors are told always. Warnings and the progress line unless -q is
  // given; what was read and written with -v, and without -q on a terminal.
  using Telling = Options::Telling;
  const bool warn = options.telling != Telling::Quiet;
  const bool tell =
      options.telling == Telling::Verbose || (options.telling == Telling::Usual && ::isatty(STDERR_FILENO) == 1);
  auto show = [&](const Message& m) {
    if (m.kind == Said::Error || (m.kind == Said::Warning && warn) || (m.kind == Said::Fact && tell)) Say(m.text);
  };
  StreamOptions stream;
  stream.thinning = options.thinning;
  stream.lookAtStart = true;  // for the warning about lines above the data
  stream.threads = UsableThreads();
  // Every record is looked at in any case: dropped fields are always warned of.
  stream.factsOfEveryRecord = true;

  if (!options.outputDir.empty()) {
    return ThinIntoFolder(options.outputDir, options.inputs, stream, options.compress, show);
  }
  ProgressLine progress(warn);
  stream.progress = progress.Fn();
  const std::string input = options.inputs.empty() ? "-" : options.inputs.front();
  const FileReport report = ThinFile(input, options.output, stream, options.compress);
  progress.Clear();
  for (const Message& line : report.lines) show(line);
  return report.exit;
}

}  // namespace zerbilo::cli
