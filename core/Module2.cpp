// Row thinning over the cell table. The average is
// computed block by block with one running sum per column, so every column
// sees its additions in row order while the cell array is walked row after
// row.
#include "Module2.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>
#include <vector>

#include "Threads.h"

namespace zerbilo {
namespace {

// Fills the result's data cells, columns 1..C of rows 1..blocks.
void ThinInto(const CellTable& source, CellTable& result, std::int32_t C, std::int32_t N, std::int32_t blocks,
              ThinMode mode, const ThinHooks& hooks) {
  result.SetStores(source.Stores());
  result.hasBom = source.hasBom;

  if (blocks > 0) {
    // Columns 1..C of rows (k-1)*N+1 .. k*N of the source, by its own bounds.
    const std::int64_t firstCol = 1 - std::int64_t(source.ColumnLower());
    const char mark = hooks.decimalMark;
    // Thins blocks [from, to); `sums` holds one running sum per column.
    auto thin = [&](std::int32_t from, std::int32_t to, float* sums, const ProgressFn* progress, double share) {
      const std::int32_t reportEvery = std::max<std::int32_t>(1, (1 << 20) / N);
      for (std::int32_t k = from; k < to; ++k) {
        const std::int32_t first = (k - 1) * N + 1;
        CellValue* dst = result.RowCells(k) + 1;
        if (mode == ThinMode::Simple) {
          const CellValue* src = source.RowCells(first) + firstCol;
          std::copy(src, src + C, dst);
        } else {
          std::fill(sums, sums + C, 0.0f);
          for (std::int32_t r = first; r < first + N; ++r) {
            const CellValue* src = source.RowCells(r) + firstCol;
            for (std::int32_t c = 0; c < C; ++c) {
              // An empty cell adds 0; a text its number, if it reads as one.
              sums[c] = src[c].IsText() ? AddTextToSum(sums[c], source.TextOf(src[c]), mark) : AddToSum(sums[c], 0.0);
            }
          }
          const float divisor = static_cast<float>(N);
          for (std::int32_t c = 0; c < C; ++c) dst[c] = CellValue::Float(sums[c] / divisor);
        }
        if (progress && (k - from) % reportEvery == 0) {
          (*progress)(std::uint64_t(double(k - from) * share), std::uint64_t(blocks));
        }
      }
    };
    // Averaging reads every number: blocks are independent, so threads
    // share them out; the calling thread takes the first share and reports.
    const std::uint64_t work = std::uint64_t(blocks) * std::uint64_t(N) * std::uint64_t(C);
    unsigned threads = 1;
    if (mode == ThinMode::Average && work >= (1u << 18)) {
      threads = unsigned(std::min<std::int64_t>(std::max(1u, hooks.threads), blocks));
    }
    std::vector<float> sums(std::size_t(threads) * (std::size_t(C) + 1));
    const ProgressFn* progress = hooks.progress ? &hooks.progress : nullptr;
    auto bound = [&](std::size_t t) { return std::int32_t(1 + std::int64_t(blocks) * std::int64_t(t) / threads); };
    RunShares(threads, [&](std::size_t t) {
      thin(bound(t), bound(t + 1), sums.data() + t * (std::size_t(C) + 1), t == 0 ? progress : nullptr,
           double(threads));
    });
  }
}
}  // namespace

Status ThinRows(DocumentState& doc, std::string_view interval, ThinMode mode, const ThinHooks& hooks) {
  std::int16_t n16 = 0;
  if (!ReadInterval(interval, n16, hooks.decimalMark)) return Status::OutOfRange;

  const CellTable& source = doc.SourceTable;
  if (source.IsSized()) {
    doc.SourceColumnUpper = source.ColumnUpper();
    doc.SourceRowUpper = source.RowUpper();
  }
  doc.Interval = n16;
  if (hooks.busy) hooks.busy();

  const std::int32_t C = doc.SourceColumnUpper.value_or(0);
  const std::int32_t R = doc.SourceRowUpper.value_or(0);
  const std::int32_t N = n16;
  const std::int32_t blocks = R / N;

  CellTable result;
  if (Status s = result.ResizeDiscard(0, C, 0, blocks); !ok(s)) return s;
  try {
    ThinInto(source, result, C, N, blocks, mode, hooks);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;  // the previous result stays
  }
  doc.ResultTable.Replace(std::move(result));
  return Status::Ok;
}

}  // namespace zerbilo
