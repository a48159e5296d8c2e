// The window's path as one program: Open (LoadTable), Thin (ThinRows) and
// Save As (SaveTable), the same core calls the window's commands make. Prints
// the time of each step, MB/s overall and the peak memory, for bench/peers.
// It takes the batch tool's options, so that the two can be compared on
// every one of them; the locale's decimal mark is read as the batch tool
// reads it.
//   zerbilo-window-path [-n N] [-m simple|average|minmax] [-k K|auto] [--keep-text] INPUT OUTPUT [N] [MODE]
#include <getopt.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "OpenSource.h"
#include "Pipeline.h"
#include "Threads.h"

using namespace zerbilo;
using Clock = std::chrono::steady_clock;

namespace {

bool ReadMode(const char* text, ThinMode& mode) {
  const ModeName* found = FindMode(text);
  if (found) mode = found->mode;
  return found != nullptr;
}

int Usage() {
  std::fprintf(stderr,
               "usage: zerbilo-window-path [-n N] [-m simple|average|minmax] [-k K|auto] [--keep-text] "
               "INPUT OUTPUT [N] [MODE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  KeepBigBlocksMapped();  // as the window does
  std::setlocale(LC_ALL, "");
  const char* mark = std::localeconv()->decimal_point;
  const char decimalMark = mark && mark[0] && !mark[1] ? mark[0] : '.';
  std::string interval = "10";
  ThinMode mode = ThinMode::Simple;
  std::uint32_t keepLines = 0;
  bool keepLinesAuto = false, keepText = false;
  static const option longOptions[] = {{"interval", required_argument, nullptr, 'n'},
                                       {"mode", required_argument, nullptr, 'm'},
                                       {"keep-lines", required_argument, nullptr, 'k'},
                                       {"keep-text", no_argument, nullptr, 't'},
                                       {nullptr, 0, nullptr, 0}};
  for (int c; (c = getopt_long(argc, argv, "n:m:k:", longOptions, nullptr)) != -1;) {
    switch (c) {
      case 'n': interval = optarg; break;
      case 'm':
        if (!ReadMode(optarg, mode)) return Usage();
        break;
      case 'k':
        if (std::strcmp(optarg, "auto") == 0) {
          keepLinesAuto = true;
        } else {
          char* end = nullptr;
          const unsigned long k = std::strtoul(optarg, &end, 10);
          if (!*optarg || *end || k > UINT32_MAX) return Usage();
          keepLines = std::uint32_t(k);
        }
        break;
      case 't': keepText = true; break;
      default: return Usage();
    }
  }
  const int left = argc - optind;
  if (left < 2 || left > 4) return Usage();
  const char* input = argv[optind];
  const char* output = argv[optind + 1];
  if (left > 2) interval = argv[optind + 2];
  if (left > 3 && !ReadMode(argv[optind + 3], mode)) return Usage();

  DocumentState doc;
  const auto t0 = Clock::now();
  // As the window does: the CPUs this process may use.
  const unsigned threads = UsableThreads();
  if (!bench::OpenSource(input, doc, threads, keepLines)) return 1;
  if (keepLinesAuto) {
    // As 自動 does: the records above the data found in the held bytes, which
    // are split again.
    const std::shared_ptr<const ByteBuffer> bytes = doc.SourceTable.Stores().source;
    const std::uint32_t found = RecordsAboveData(*bytes, decimalMark);
    if (found != doc.SourceTable.keptLines.size()) {
      CellTable fresh;
      LoadOptions again;
      again.limits.threads = threads;
      again.keepLines = found;
      if (const Status s = SplitText(bytes, fresh, again); !ok(s)) {
        std::fprintf(stderr, "open failed: %s\n", Describe(s));
        return 1;
      }
      doc.SourceTable.Replace(std::move(fresh));
    }
  }
  const auto t1 = Clock::now();
  ThinHooks hooks;
  hooks.threads = threads;
  Thinning thinning;
  thinning.mode = mode;
  thinning.keepText = keepText;
  thinning.decimalMark = decimalMark;
  if (!ok(ThinRows(doc, interval, thinning, hooks))) {
    std::fprintf(stderr, "thin failed\n");
    return 1;
  }
  const auto t2 = Clock::now();
  const Outcome saved = SaveTable(output, doc.ResultTable, {}, threads);
  if (!saved.ok()) {
    std::fprintf(stderr, "save failed: %s\n", ErrorText(saved.error).c_str());
    return 1;
  }
  const auto t3 = Clock::now();
  auto s = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  struct stat st {};
  const double mb = ::stat(input, &st) == 0 ? double(st.st_size) / 1e6 : 0.0;
  std::printf("open %.3f s  thin %.3f s  save %.3f s  total %.3f s  %.0f MB/s  peak %.0f MB (%.2f x file)  rows %d\n",
              s(t0, t1), s(t1, t2), s(t2, t3), s(t0, t3), mb / s(t0, t3), double(ru.ru_maxrss) / 1024.0,
              double(ru.ru_maxrss) / 1024.0 / mb * 1.048576, doc.ResultTable.RowUpper());
  return 0;
}
