// The window's path: whole file in, table out; table in, whole file out.
#include "Pipeline.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "LineEnds.h"
#include "Module3.h"

namespace zerbilo {

std::uint64_t CellBudget(std::uint64_t reservedBytes) {
  std::uint64_t limit = UINT64_MAX;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) limit = std::uint64_t(pages) * std::uint64_t(pageSize);
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit rl {};
    if (::getrlimit(resource, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
      limit = std::min<std::uint64_t>(limit, rl.rlim_cur);
  }
  if (limit == UINT64_MAX) return UINT64_MAX;
  const std::uint64_t left = limit > reservedBytes ? limit - reservedBytes : 0;
  return left / 10 * 9 / sizeof(CellValue);
}

Status SplitText(const std::shared_ptr<const ByteBuffer>& bytes, CellTable& table, const LoadOptions& options) {
  bool hadBom = false;
  const std::string_view text = StripBom(bytes->view(), hadBom);
  ReaderLimits limits = options.limits;
  if (limits.maxCells == UINT64_MAX) limits.maxCells = CellBudget(bytes->size());
  CellTable fresh;
  ProgressFn progress;
  if (options.progress) {
    const std::uint64_t total = text.size();
    progress = [&options, total](std::uint64_t done, std::uint64_t) { options.progress(total + done, 2 * total); };
  }
  const Status s =
      SplitDelimitedText(bytes, text, fresh, ',', ChooseRecordSeparator(text), '"', nullptr, limits, progress);
  if (!ok(s)) return s;
  fresh.hasBom = hadBom;
  table.Replace(std::move(fresh));
  return Status::Ok;
}

LoadOutcome LoadTable(const std::string& path, CellTable& table, const LoadOptions& options) {
  LoadOutcome out;
  std::shared_ptr<ByteBuffer> bytes;
  ProgressFn progress;
  if (options.progress) {
    progress = [&options](std::uint64_t done, std::uint64_t total) { options.progress(done, 2 * total); };
  }
  out.error = ReadWholeFile(path, bytes, UINT64_MAX, progress);
  if (out.error != 0) return out;
  out.status = SplitText(bytes, table, options);
  return out;
}

Status WriteTable(const CellTable& table, ByteSink& sink, const ProgressFn& progress) {
  return JoinDelimitedText(table, ",", kCrLf, "", sink, progress);
}

SaveOutcome SaveTable(const std::string& path, const CellTable& table, const ProgressFn& progress) {
  if (!table.IsSized()) return {Status::OutOfRange, 0};
  return SaveFileSafely(path, [&](ByteSink& sink) { return WriteTable(table, sink, progress); });
}

}  // namespace zerbilo
