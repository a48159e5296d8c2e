// Memory of the window's own calls through sequences of commands, on a big
// file: Open; Open then Thin at N = 2, 10 and 100 in each mode (averaging
// also in 64-bit floats); Thin after Thin (as the window's Thin does, the
// result before, which is of the source as it is, let go before the new one
// is made); Open of the same file
// again while a result of it exists, for each mode at N = 2 and 100 (its
// bytes unchanged: the held ones are shared); with CHANGED, a file of BIG's
// size whose bytes differ, Open of it while an average N = 2 result of BIG is
// held (read whole from the first difference on); and Open of a small file
// while a result of the big one is held. Prints each step's peak and what
// stays resident after it, as multiples of the big file's size, and checks
// each result's row count.
//   zerbilo-window-memory BIG SMALL [CHANGED]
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

// Thins the document as the window's Thin does: a result before, thinned
// from the source as it is (here always), goes first, since it can be made
// again should the new one fail; a copy of the document shares the source.
// False, with a message, when it fails or has the wrong rows.
bool Thin(DocumentState& doc, const Thinning& way, std::int16_t n, unsigned threads) {
  doc.ResultTable = CellTable();
  DocumentState thinned;
  thinned.SourceTable = doc.SourceTable;
  ThinHooks hooks;
  hooks.threads = threads;
  Thinning thinning = way;
  thinning.interval = n;
  if (!ok(ThinRows(thinned, thinning, hooks))) {
    std::fprintf(stderr, "thin failed\n");
    return false;
  }
  doc.ResultTable.Replace(std::move(thinned.ResultTable));
  const std::int64_t records = doc.SourceTable.RowUpper();
  if (doc.ResultTable.RowUpper() != records / n * RowsPerBlock(way.mode)) {
    std::fprintf(stderr, "wrong result: %d rows\n", doc.ResultTable.RowUpper());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  KeepBigBlocksMapped();  // as the window does
  if (argc < 3) {
    std::fprintf(stderr, "usage: zerbilo-window-memory BIG SMALL [CHANGED]\n");
    return 2;
  }
  const double file = FileBytes(argv[1]);
  const unsigned threads = UsableThreads();
  DocumentState doc;
  const auto report = [&](const std::string& step) {
    std::printf("%-34s peak %6.3f x  resident %6.3f x\n", step.c_str(), StatusBytes("VmHWM:") / file,
                StatusBytes("VmRSS:") / file);
    std::fflush(stdout);
    ResetPeak();
  };
  const Thinning ways[] = {Thinning{ThinMode::Simple}, Thinning{ThinMode::Average},
                           Thinning{.mode = ThinMode::Average, .precision = Precision::Double},
                           Thinning{ThinMode::MinMax}};
  const std::int16_t intervals[] = {2, 10, 100};
  ResetPeak();
  if (!bench::OpenSource(argv[1], doc, threads)) return 1;
  report("open");
  // Open then Thin: each thinning of the file without a result before it.
  for (const Thinning& way : ways) {
    for (const std::int16_t n : intervals) {
      doc.ResultTable = CellTable();
      ResetPeak();
      if (!Thin(doc, way, n, threads)) return 1;
      report("open, thin " + Name(way) + " N=" + std::to_string(n));
    }
  }
  // Thin after Thin: each after the one before.
  for (const Thinning& way : ways) {
    for (const std::int16_t n : intervals) {
      if (!Thin(doc, way, n, threads)) return 1;
      report("then thin " + Name(way) + " N=" + std::to_string(n));
    }
  }
  // Open of the same file again while a result of it exists, which then
  // keeps only its own cells.
  for (const Thinning& way : ways) {
    for (const std::int16_t n : {std::int16_t(2), std::int16_t(100)}) {
      doc.ResultTable = CellTable();
      if (!Thin(doc, way, n, threads)) return 1;
      ResetPeak();
      if (!bench::OpenSource(argv[1], doc, threads)) return 1;
      report("open again, " + Name(way) + " N=" + std::to_string(n) + " held");
    }
  }
  // A file of the same size with other bytes, opened while an average N=2
  // result is held: compared until the first difference, then read whole.
  if (argc > 3) {
    doc.ResultTable = CellTable();
    if (!Thin(doc, Thinning{ThinMode::Average}, 2, threads)) return 1;
    ResetPeak();
    if (!bench::OpenSource(argv[3], doc, threads)) return 1;
    report("open the changed file, average N=2 held");
    if (!bench::OpenSource(argv[1], doc, threads)) return 1;
  }
  // A simple N=2 result of the file held, and a small file opened: what
  // stays is that result's own.
  doc.ResultTable = CellTable();
  if (!Thin(doc, Thinning{ThinMode::Simple}, 2, threads)) return 1;
  ResetPeak();
  if (!bench::OpenSource(argv[2], doc, threads)) return 1;
  report("open the small file (simple N=2)");
  doc.ResultTable = CellTable();
  ResetPeak();
  report("and the result gone");
  return 0;
}
