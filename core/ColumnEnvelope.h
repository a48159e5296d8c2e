// The numbers of one column for the plot: for each pixel's share of a row
// range its first and last number and its smallest and largest, exact however
// many rows a pixel covers, from a summary of the column made once on several
// threads. Cells are read through ReadPlotNumber only; cells that are not
// numbers are left out.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "Module1.h"
#include "Status.h"

namespace zerbilo {

// The one place the plot reads a cell: true, with its value, when cell
// (col, row) holds a finite number - a text that reads as one (the full stop
// or `decimalMark` as decimal mark) or a float or double cell. False for every other
// cell and outside the table.
bool ReadPlotNumber(const CellTable& table, std::int32_t col, std::int32_t row, char decimalMark,
                    double& value) noexcept;

// The smallest and largest of a set of numbers; empty for the empty set.
struct Extent {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();

  bool IsEmpty() const noexcept { return !(min <= max); }
  void Add(double v) noexcept {
    if (v < min) min = v;
    if (v > max) max = v;
  }
  void Add(const Extent& e) noexcept {
    if (e.min < min) min = e.min;
    if (e.max > max) max = e.max;
  }
  friend bool operator==(const Extent&, const Extent&) = default;
};

// One item of a series and its number; item -1 is none.
struct ItemNumber {
  std::int64_t item = -1;
  double value = 0;

  bool IsNone() const noexcept { return item < 0; }
  friend bool operator==(const ItemNumber&, const ItemNumber&) = default;
};

// The four items of a stretch that decide what a line through all of its
// numbers draws inside one pixel column (the M4 reduction of time-series
// plotting): the line enters at the first number, reaches the least and the
// greatest, and leaves at the last. Of equal numbers the earliest item is the
// least or greatest. All four are none for a stretch without numbers.
struct PixelM4 {
  ItemNumber first, least, greatest, last;

  bool IsEmpty() const noexcept { return first.IsNone(); }
  Extent Range() const noexcept { return IsEmpty() ? Extent() : Extent{least.value, greatest.value}; }
  // Takes in `v`, the number of an item after every item taken so far.
  void Add(std::int64_t item, double v) noexcept {
    if (first.IsNone()) first = {item, v};
    last = {item, v};
    if (least.IsNone() || v < least.value) least = {item, v};
    if (greatest.IsNone() || v > greatest.value) greatest = {item, v};
  }
  friend bool operator==(const PixelM4&, const PixelM4&) = default;
};

// A column read as a sequence of items: item i is the cell (column,
// firstRow + i * step), for i from 0 to count - 1. Step 2 reads every other
// row (the minimum rows of a result that holds a minimum and a maximum row
// per block).
struct ColumnSeries {
  std::int32_t column = 1;
  std::int32_t firstRow = 1;
  std::int32_t step = 1;
  std::int64_t count = 0;
};

// Where the pixel columns of a view cut a series whose item i stands at
// x = origin + i * spacing (spacing > 0): pixel p of `pixels` covers x from
// x0 + p * (x1 - x0) / pixels (included) to the next pixel's start (not
// included). Gives pixels + 1 edges, pixel p holding items [edges[p],
// edges[p + 1]), each edge clamped to [0, count].
std::vector<std::int64_t> PixelEdges(double x0, double x1, int pixels, double origin, double spacing,
                                     std::int64_t count);

class ColumnSummary {
 public:
  // Items of a summary block. A bucket reads the items at its two ends from
  // the table and takes the blocks between them from the summary; its first
  // and last numbers are looked for past blocks that hold none.
  static constexpr std::int64_t kBlock = 64;

  // Reads every item of `series` once, on up to `threads` threads, and
  // keeps the extent of each block of kBlock items. Later queries read cells
  // of `table` again (on as many threads): the table must stay unchanged
  // while the summary is used. Fails with OutOfRange when the series leaves
  // the table (the summary is then empty) and with OutOfMemory.
  [[nodiscard]] Status Build(const CellTable& table, const ColumnSeries& series, char decimalMark,
                             unsigned threads = 1);

  const ColumnSeries& Series() const noexcept { return series_; }
  std::int64_t Count() const noexcept { return series_.count; }
  // The extent of every item.
  const Extent& Whole() const noexcept { return whole_; }

  // The extent and the four items of items [from, to) (clamped to the
  // series): the same as reading every one of them.
  Extent Range(std::int64_t from, std::int64_t to) const noexcept { return Pixel(from, to).Range(); }
  PixelM4 Pixel(std::int64_t from, std::int64_t to) const noexcept;
  // One PixelM4 per bucket between consecutive `edges` (nondecreasing),
  // shared out to threads when there are many.
  [[nodiscard]] Status Pixels(std::span<const std::int64_t> edges, std::vector<PixelM4>& out) const;
  // The numbers of items [from, to) (clamped), NaN where an item is none.
  [[nodiscard]] Status Values(std::int64_t from, std::int64_t to, std::vector<double>& out) const;

 private:
  // A block's least and greatest number, by their place in the block.
  struct Block {
    Extent extent;
    std::uint16_t leastAt = 0, greatestAt = 0;
  };
  static_assert(kBlock <= 65536);

  bool Read(std::int64_t item, double& v) const noexcept;
  PixelM4 Scan(std::int64_t from, std::int64_t to) const noexcept;
  ItemNumber FirstNumber(std::int64_t from, std::int64_t to) const noexcept;
  ItemNumber LastNumber(std::int64_t from, std::int64_t to) const noexcept;

  const CellTable* table_ = nullptr;
  ColumnSeries series_{1, 1, 1, 0};
  char decimalMark_ = '.';
  unsigned threads_ = 1;
  std::vector<Block> blocks_;
  Extent whole_;
};

// The column the plot starts with: the first whose leading rows (up to 100)
// hold numbers in more than half of them, else the first holding any number
// there, else the first column; nullopt for a never-sized table.
std::optional<std::int32_t> FirstNumericColumn(const CellTable& table, char decimalMark);

}  // namespace zerbilo
