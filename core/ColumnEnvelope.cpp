// A column over pixel buckets. A bucket's least and greatest number do not
// depend on the grouping of its items, so merging the blocks' gives exactly
// what reading every item would; its first and last number are found by
// reading from its two ends, past the blocks that hold none.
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
  if (cell.IsNumber()) {
    v = cell.Number();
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

bool ColumnSummary::Read(std::int64_t item, double& v) const noexcept {
  const auto row = std::int32_t(series_.firstRow + item * series_.step);
  return ReadPlotNumber(*table_, series_.column, row, decimalMark_, v);
}

PixelM4 ColumnSummary::Scan(std::int64_t from, std::int64_t to) const noexcept {
  PixelM4 m;
  for (std::int64_t i = from; i < to; ++i) {
    double v;
    if (Read(i, v)) m.Add(i, v);
  }
  return m;
}

// The first and last number of [from, to) step over whole blocks without
// numbers and read at most a block and a bit otherwise.
ItemNumber ColumnSummary::FirstNumber(std::int64_t from, std::int64_t to) const noexcept {
  for (std::int64_t i = from; i < to;) {
    if (i % kBlock == 0 && i + kBlock <= to && blocks_[std::size_t(i / kBlock)].extent.IsEmpty()) {
      i += kBlock;
      continue;
    }
    double v;
    if (Read(i, v)) return {i, v};
    ++i;
  }
  return {};
}

ItemNumber ColumnSummary::LastNumber(std::int64_t from, std::int64_t to) const noexcept {
  for (std::int64_t end = to; end > from;) {
    if (end % kBlock == 0 && end - kBlock >= from && blocks_[std::size_t(end / kBlock - 1)].extent.IsEmpty()) {
      end -= kBlock;
      continue;
    }
    double v;
    if (Read(end - 1, v)) return {end - 1, v};
    --end;
  }
  return {};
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
        const PixelM4 m = Scan(b * kBlock, std::min(series_.count, (b + 1) * kBlock));
        Block& block = blocks_[std::size_t(b)];
        block.extent = m.Range();
        if (!m.IsEmpty()) {
          block.leastAt = std::uint16_t(m.least.item - b * kBlock);
          block.greatestAt = std::uint16_t(m.greatest.item - b * kBlock);
        }
      }
    });
  } catch (const std::bad_alloc&) {
    *this = ColumnSummary();
    return Status::OutOfMemory;
  }
  for (const Block& b : blocks_) whole_.Add(b.extent);
  return Status::Ok;
}

PixelM4 ColumnSummary::Pixel(std::int64_t from, std::int64_t to) const noexcept {
  from = std::clamp<std::int64_t>(from, 0, series_.count);
  to = std::clamp<std::int64_t>(to, from, series_.count);
  if (to - from <= 2 * kBlock) return Scan(from, to);
  // The items before the first whole block and after the last one are read;
  // the whole blocks between them come from the summary, taken in order so
  // that of equal numbers the earliest stays.
  const std::int64_t firstBlock = (from + kBlock - 1) / kBlock, endBlock = to / kBlock;
  PixelM4 m = Scan(from, firstBlock * kBlock);
  const auto take = [&m](const ItemNumber& least, const ItemNumber& greatest) {
    if (m.least.IsNone() || least.value < m.least.value) m.least = least;
    if (m.greatest.IsNone() || greatest.value > m.greatest.value) m.greatest = greatest;
  };
  for (std::int64_t b = firstBlock; b < endBlock; ++b) {
    const Block& block = blocks_[std::size_t(b)];
    if (block.extent.IsEmpty()) continue;
    take({b * kBlock + block.leastAt, block.extent.min}, {b * kBlock + block.greatestAt, block.extent.max});
  }
  const PixelM4 tail = Scan(endBlock * kBlock, to);
  if (!tail.IsEmpty()) take(tail.least, tail.greatest);
  if (m.first.IsNone()) m.first = FirstNumber(firstBlock * kBlock, to);
  m.last = !tail.IsEmpty() ? tail.last : LastNumber(from, endBlock * kBlock);
  return m;
}

Status ColumnSummary::Pixels(std::span<const std::int64_t> edges, std::vector<PixelM4>& out) const {
  try {
    const std::size_t buckets = edges.empty() ? 0 : edges.size() - 1;
    out.assign(buckets, PixelM4());
    // A bucket reads at most two blocks' worth of cells and merges the rest.
    std::int64_t reads = 0;
    for (std::size_t b = 0; b < buckets; ++b) reads += std::min(edges[b + 1] - edges[b], 2 * kBlock);
    const unsigned shares = reads < kThreadedReads ? 1u : ThreadsFor(std::int64_t(buckets / 16), threads_);
    RunShares(shares, [&](std::size_t t) {
      const std::size_t first = buckets * t / shares, last = buckets * (t + 1) / shares;
      for (std::size_t b = first; b < last; ++b) out[b] = Pixel(edges[b], edges[b + 1]);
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
