#include "Command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <string>

#include "FileIO.h"
#include "Module2.h"
#include "Options.h"
#include "StreamThin.h"
#include "Threads.h"

namespace zerbilo::cli {
namespace {

constexpr const char* kIntervalMessage = "間引き間隔は、2以上の整数を指定してください。";
constexpr std::uint64_t kProgressFrom = std::uint64_t(100) << 20;

void Say(const std::string& text) { std::fprintf(stderr, "zerbilo-thin: %s\n", text.c_str()); }

std::string Shown(const std::string& path) { return path == "-" ? "standard input" : "'" + path + "'"; }

// A percentage on the terminal, redrawn in place while a big input is read.
class ProgressLine {
 public:
  ProgressLine() : enabled_(::isatty(STDERR_FILENO) == 1) {}
  ~ProgressLine() {
    if (shown_) std::fputs("\r\033[K", stderr);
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
  std::setlocale(LC_ALL, "");
  Options options;
  if (const std::string error = ParseOptions(argc, argv, options); !error.empty()) {
    Say(error);
    std::fputs(kUsage.data(), stderr);
    return kExitUsage;
  }
  if (options.help) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return kExitOk;
  }
  if (options.version) {
    std::printf("%s\n", kVersion.data());
    return kExitOk;
  }

  const char* mark = std::localeconv()->decimal_point;
  StreamOptions stream;
  stream.decimalMark = mark && mark[0] && !mark[1] ? mark[0] : '.';
  if (!ReadInterval(options.interval, stream.interval, stream.decimalMark)) {
    std::fprintf(stderr, "%s\n", kIntervalMessage);
    return kExitUsage;
  }
  stream.mode = options.mode == "average" ? ThinMode::Average : ThinMode::Simple;
  stream.threads = UsableThreads();

  int in = STDIN_FILENO;
  if (options.input != "-") {
    in = ::open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      Say("cannot read " + Shown(options.input) + ": " + ErrorText(errno));
      return kExitFile;
    }
  }
  struct stat st {};
  if (::fstat(in, &st) == 0 && S_ISDIR(st.st_mode)) {
    Say("cannot read " + Shown(options.input) + ": " + ErrorText(EISDIR));
    return kExitFile;
  }

  ProgressLine progress;
  stream.progress = progress.Fn();
  StreamOutcome thinned;
  auto produce = [&](ByteSink& sink) {
    thinned = StreamThin(in, sink, stream);
    return thinned.ok() ? Status::Ok : (thinned.error ? Status::IoError : thinned.status);
  };

  int status = kExitOk;
  if (options.output == "-") {
    FdSink sink(STDOUT_FILENO);
    produce(sink);
    sink.Flush();
    if (thinned.ok() && !sink.Good()) {
      Say("cannot write standard output: " + ErrorText(sink.Error()));
      status = kExitFile;
    }
  } else {
    // Like other batch tools, no wait for the disk: the output can be made
    // again from the input, and the rename still never leaves a torn file.
    const SaveOutcome saved = SaveFileSafely(options.output, produce, Durability::NoWait);
    if (thinned.ok() && !saved.ok()) {
      Say("cannot write '" + options.output + "': " + ErrorText(saved.error ? saved.error : EIO));
      status = kExitFile;
    }
  }
  if (!thinned.ok()) {
    if (thinned.error != 0) {
      Say("cannot read " + Shown(options.input) + ": " + ErrorText(thinned.error));
    } else {
      Say("cannot thin " + Shown(options.input) + ": " + Describe(thinned.status));
    }
    status = kExitFile;
  }
  if (in != STDIN_FILENO) ::close(in);
  return status;
}

}  // namespace zerbilo::cli
