// Extents of a column over pixel buckets. A bucket's extent is the minimum and
// maximum of the items it holds; min and max do not depend on the order or
// grouping of the items, so merging block extents gives exactly what reading
// every item would.
#include "ColumnEnvelope.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "NumberText.h"
#include "Threads.h"

namespace zerbilo {

bool ReadPlotNumber(const CellTable& table, std::int32_t col, std::int32_t row, char decimalMark,
                    double& value) noexcept {
  CellValue cell;
  if (!ok(table.ReadCell(col, row, cell))) return false;
  double v = 0;
  if (cell.IsFloat()) {
    v = cell.number;
  } else if (!cell.IsText() || !ReadNumberFast(table.TextOf(cell), v, decimalMark)) {
    return false;
  }
  if (!std::isfinite(v)) return false;
  value = v;
  return true;
}

namespace {

unsigned ThreadsFor(std::int64_t shares, unsigned threads) {
  return unsigned(std::clamp<std::int64_t>(shares, 1, std::max(threads, 1u)));
}

// Work below this many cell reads is not worth starting threads for.
constexpr std::int64_t kThreadedReads = std::int64_t(1) << 16;

}  // namespace

std::vector<std::int64_t> PixelEdges(double x0, double x1, int pixels, double origin, double spacing,
                                     std::int64_t count) {
  std::vector<std::int64_t> edges;
  if (pixels <= 0) return edges;
  edges.resize(std::size_t(pixels) + 1);
  for (int p = 0; p <= pixels; ++p) {
    const double x = x0 + (x1 - x0) * p / pixels;
    const double item = std::ceil((x - origin) / spacing);
    // Clamped as a double first: a far view must not overflow the integer.
    edges[std::size_t(p)] = !(item > 0) ? 0 : item >= double(count) ? count : std::int64_t(item);
  }
  return edges;
}

Extent ColumnSummary::Scan(std::int64_t from, std::int64_t to) const noexcept {
  Extent e;
  for (std::int64_t i = from; i < to; ++i) {
    const auto row = std::int32_t(series_.firstRow + i * series_.step);
    double v;
    if (ReadPlotNumber(*table_, series_.column, row, decimalMark_, v)) e.Add(v);
  }
  return e;
}

Status ColumnSummary::Build(const CellTable& table, const ColumnSeries& series, char decimalMark, unsigned threads) {
  *this = ColumnSummary();
  if (series.count < 0 || series.step < 1) return Status::OutOfRange;
  if (series.count > 0) {
    const std::int64_t lastRow = series.firstRow + (series.count - 1) * std::int64_t(series.step);
    if (!table.IsSized() || series.column < table.ColumnLower() || series.column > table.ColumnUpper() ||
        series.firstRow < table.RowLower() || lastRow > table.RowUpper()) {
      return Status::OutOfRange;
    }
  }
  table_ = &table;
  series_ = series;
  decimalMark_ = decimalMark;
  threads_ = std::max(threads, 1u);
  try {
    const std::int64_t blocks = (series.count + kBlock - 1) / kBlock;
    blocks_.resize(std::size_t(blocks));
    const unsigned shares = series.count < kThreadedReads ? 1u : ThreadsFor(blocks, threads_);
    RunShares(shares, [&](std::size_t t) {
      const std::int64_t first = blocks * std::int64_t(t) / shares, last = blocks * std::int64_t(t + 1) / shares;
      for (std::int64_t b = first; b < last; ++b) {
        blocks_[std::size_t(b)] = Scan(b * kBlock, std::min(series_.count, (b + 1) * kBlock));
      }
    });
  } catch (const std::bad_alloc&) {
    *this = ColumnSummary();
    return Status::OutOfMemory;
  }
  for (const Extent& e : blocks_) whole_.Add(e);
  return Status::Ok;
}

Extent ColumnSummary::Range(std::int64_t from, std::int64_t to) const noexcept {
  from = std::clamp<std::int64_t>(from, 0, series_.count);
  to = std::clamp<std::int64_t>(to, from, series_.count);
  if (to - from <= 2 * kBlock) return Scan(from, to);
  // The items before the first whole block and after the last one are read;
  // the whole blocks between them come from the summary.
  const std::int64_t firstBlock = (from + kBlock - 1) / kBlock, endBlock = to / kBlock;
  Extent e = Scan(from, firstBlock * kBlock);
  for (std::int64_t b = firstBlock; b < endBlock; ++b) e.Add(blocks_[std::size_t(b)]);
  e.Add(Scan(endBlock * kBlock, to));
  return e;
}

Status ColumnSummary::Extents(std::span<const std::int64_t> edges, std::vector<Extent>& out) const {
  try {
    const std::size_t buckets = edges.empty() ? 0 : edges.size() - 1;
    out.assign(buckets, Extent());
    // A bucket reads at most two blocks' worth of cells and merges the rest.
    std::int64_t reads = 0;
    for (std::size_t b = 0; b < buckets; ++b) reads += std::min(edges[b + 1] - edges[b], 2 * kBlock);
    const unsigned shares = reads < kThreadedReads ? 1u : ThreadsFor(std::int64_t(buckets / 16), threads_);
    RunShares(shares, [&](std::size_t t) {
      const std::size_t first = buckets * t / shares, last = buckets * (t + 1) / shares;
      for (std::size_t b = first; b < last; ++b) out[b] = Range(edges[b], edges[b + 1]);
    });
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;
  }
  return Status::Ok;
}

Status ColumnSummary::Values(std::int64_t from, std::int64_t to, std::vector<double>& out) const {
  from = std::clamp<std::int64_t>(from, 0, series_.count);
  to = std::clamp<std::int64_t>(to, from, series_.count);
  try {
    out.assign(std::size_t(to - from), std::numeric_limits<double>::quiet_NaN());
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;
  }
  for (std::int64_t i = from; i < to; ++i) {
    const auto row = std::int32_t(series_.firstRow + i * series_.step);
    ReadPlotNumber(*table_, series_.column, row, decimalMark_, out[std::size_t(i - from)]);
  }
  return Status::Ok;
}

std::optional<std::int32_t> FirstNumericColumn(const CellTable& table, char decimalMark) {
  if (!table.IsSized()) return std::nullopt;
  const std::int64_t rows = std::min<std::int64_t>(100, std::int64_t(table.RowCount()));
  std::optional<std::int32_t> anyNumber;
  for (std::int32_t col = table.ColumnLower();; ++col) {
    std::int64_t numbers = 0;
    for (std::int64_t i = 0; i < rows; ++i) {
      double v;
      if (ReadPlotNumber(table, col, std::int32_t(table.RowLower() + i), decimalMark, v)) ++numbers;
    }
    if (2 * numbers > rows) return col;
    if (numbers > 0 && !anyNumber) anyNumber = col;
    if (col == table.ColumnUpper()) break;
  }
  return anyNumber.value_or(table.ColumnLower());
}

}  // namespace zerbilo
