#include "Command.h"

#include <unistd.h>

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

// A percentage on the terminal, redrawn in place while a big input is read.
class ProgressLine {
 public:
  ProgressLine() : enabled_(::isatty(STDERR_FILENO) == 1) {}
  ~ProgressLine() { Clear(); }
  void Clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }
  ProgressFn Fn() {
    if (!enabled_) return {};
    return [this](std::uint64_t done, std::uint64_t total) {
      if (total < kProgressFrom) return;
      const int percent = int(done * 100 / total);
      if (percent == last_) return;
      last_ = percent;
      shown_ = true;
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

  StreamOptions stream;
  stream.thinning = options.thinning;
  stream.threads = UsableThreads();
  // What was read and written is told with -v, and always on a terminal.
  const bool tell = options.verbose || ::isatty(STDERR_FILENO) == 1;
  stream.factsOfEveryRecord = tell;

  if (!options.outputDir.empty()) {
    return ThinIntoFolder(options.outputDir, options.inputs, stream, tell, Say);
  }
  ProgressLine progress;
  stream.progress = progress.Fn();
  const std::string input = options.inputs.empty() ? "-" : options.inputs.front();
  const FileReport report = ThinFile(input, options.output, stream, tell);
  progress.Clear();
  for (const std::string& line : report.lines) Say(line);
  return report.exit;
}

}  // namespace zerbilo::cli
