// The window's path as one program: Open (LoadTable), Thin (ThinRows) and
// Save As (SaveTable), the same core calls the window's commands make. Prints
// the time of each step, MB/s overall and the peak memory, for bench/peers.
//   zerbilo-window-path INPUT OUTPUT [N] [simple|average]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "OpenSource.h"
#include "Pipeline.h"
#include "Threads.h"

using namespace zerbilo;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zerbilo-window-path INPUT OUTPUT [N] [simple|average]\n");
    return 2;
  }
  const std::string interval = argc > 3 ? argv[3] : "10";
  const ThinMode mode = argc > 4 && std::strcmp(argv[4], "average") == 0 ? ThinMode::Average : ThinMode::Simple;
  DocumentState doc;
  const auto t0 = Clock::now();
  // As the window does: the CPUs this process may use.
  const unsigned threads = UsableThreads();
  if (!bench::OpenSource(argv[1], doc, threads)) return 1;
  const auto t1 = Clock::now();
  ThinHooks hooks;
  hooks.threads = threads;
  if (!ok(ThinRows(doc, interval, {mode}, hooks))) {
    std::fprintf(stderr, "thin failed\n");
    return 1;
  }
  const auto t2 = Clock::now();
  const SaveOutcome saved = SaveTable(argv[2], doc.ResultTable, {}, threads);
  if (!saved.ok()) {
    std::fprintf(stderr, "save failed: %s\n", ErrorText(saved.error).c_str());
    return 1;
  }
  const auto t3 = Clock::now();
  auto s = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::FILE* f = std::fopen(argv[1], "rb");
  std::fseek(f, 0, SEEK_END);
  const double mb = double(std::ftell(f)) / 1e6;
  std::fclose(f);
  std::printf("open %.3f s  thin %.3f s  save %.3f s  total %.3f s  %.0f MB/s  peak %.0f MB (%.2f x file)  rows %d\n",
              s(t0, t1), s(t1, t2), s(t2, t3), s(t0, t3), mb / s(t0, t3), double(ru.ru_maxrss) / 1024.0,
              double(ru.ru_maxrss) / 1024.0 / mb * 1.048576, doc.ResultTable.RowUpper());
  return 0;
}
