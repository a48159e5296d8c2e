// Memory of the window's own calls through a sequence of commands: Open of a
// big file, Thin at N = 2, 10 and 100 in each mode, averaging also in 64-bit
// floats (as the window's Thin
// does: the new result is made while the one before still stands), Open of
// the same file again while a result of it exists, and Open of a small file.
// Prints each step's peak and what stays resident after it, as multiples of
// the big file's size, and checks each result's row count.
//   zerbilo-window-memory BIG SMALL
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "BlockRule.h"
#include "OpenSource.h"
#include "Pipeline.h"
#include "Threads.h"

using namespace zerbilo;

namespace {

// VmHWM or VmRSS of this process, in bytes.
double StatusBytes(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, std::strlen(key)) == 0) kb = std::atof(line + std::strlen(key) + 1);
  }
  std::fclose(f);
  return kb * 1024;
}

// Starts a new peak: the high-water mark goes back to what is resident now.
void ResetPeak() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return;
  if (::write(fd, "5", 1) != 1) std::fprintf(stderr, "cannot reset the peak\n");
  ::close(fd);
}

double FileBytes(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  const double n = double(std::ftell(f));
  std::fclose(f);
  return n;
}

std::string Name(const Thinning& t) {
  if (t.mode == ThinMode::Average) return t.precision == Precision::Double ? "average f64" : "average";
  return t.mode == ThinMode::Simple ? "simple" : "minmax";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zerbilo-window-memory BIG SMALL\n");
    return 2;
  }
  const double file = FileBytes(argv[1]);
  const unsigned threads = UsableThreads();
  DocumentState doc;
  const auto report = [&](const std::string& step) {
    std::printf("%-28s peak %6.3f x  resident %6.3f x\n", step.c_str(), StatusBytes("VmHWM:") / file,
                StatusBytes("VmRSS:") / file);
    std::fflush(stdout);
    ResetPeak();
  };
  ResetPeak();
  if (!bench::OpenSource(argv[1], doc, threads)) return 1;
  report("open");
  const std::int64_t records = doc.SourceTable.RowUpper();
  for (const Thinning& way :
       {Thinning{ThinMode::Simple}, Thinning{ThinMode::Average},
        Thinning{.mode = ThinMode::Average, .precision = Precision::Double}, Thinning{ThinMode::MinMax}}) {
    const ThinMode mode = way.mode;
    for (const std::int16_t n : {std::int16_t(2), std::int16_t(10), std::int16_t(100)}) {
      // As the window's Thin: a copy of the document shares the source.
      DocumentState thinned;
      thinned.SourceTable = doc.SourceTable;
      ThinHooks hooks;
      hooks.threads = threads;
      Thinning thinning = way;
      thinning.interval = n;
      if (!ok(ThinRows(thinned, thinning, hooks))) {
        std::fprintf(stderr, "thin failed\n");
        return 1;
      }
      doc.ResultTable.Replace(std::move(thinned.ResultTable));
      if (doc.ResultTable.RowUpper() != records / n * RowsPerBlock(mode)) {
        std::fprintf(stderr, "wrong result: %d rows\n", doc.ResultTable.RowUpper());
        return 1;
      }
      thinned = DocumentState();
      report("thin " + Name(way) + " N=" + std::to_string(n));
    }
  }
  if (!bench::OpenSource(argv[1], doc, threads)) return 1;
  report("open again (minmax N=100)");
  // And once more while a simple result of N = 2 is held, which then keeps
  // a copy of the records it picked.
  ThinHooks simple;
  simple.threads = threads;
  if (!ok(ThinRows(doc, "2", {ThinMode::Simple}, simple))) return 1;
  report("thin simple N=2");
  if (!bench::OpenSource(argv[1], doc, threads)) return 1;
  report("open again (simple N=2)");
  if (!bench::OpenSource(argv[2], doc, threads)) return 1;
  report("open the small file");
  return 0;
}
