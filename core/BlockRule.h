// What a block of N records becomes: one rule per thinning mode, the only
// place that says so. Every path that thins (the window's table, the batch
// tool's stream and its threads) finds the records of each complete block
// and hands them to the rule, which makes the block's row and hands it to
// an output: a line of the saved text, or a row of the result table.
//
// A rule is used in one of two shapes, which the paths follow:
//  * kFirstRecordOnly: only the block's first record matters. The path calls
//    Finish(first, out) while that record's bytes are at hand, and may skip
//    the other records without reading their fields.
//  * otherwise: Start(), then Add(record) for each of the block's records in
//    order, then Finish(out). The rule keeps what it needs of the records
//    between the calls: sums, and cells as views of the records' bytes. A
//    path whose records' bytes go away before the block is finished calls
//    Detach() first, which copies the cells kept so far.
//
// Records are those of Records.h. Outputs: Text(data, size) with the same
// meaning of null, Number(float) and Number(double) (a mean in either
// precision), EndRow(), Record(record, columns) for a row that is a
// record's cells, and, where it has it, NumberAsRead(data, size, mark) for
// a cell that read as a number (SavedLine.h's LineOut, or a table's row).
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "Records.h"
#include "SavedLine.h"
#include "Thinning.h"

namespace zerbilo {

// What every rule of one thinning is made from: the thinning, and the shape
// of the records the path finds.
struct RuleSetup {
  Thinning thinning;
  std::size_t columns = 1;  // the first data record's field count
};

// One addition of the average: the running sum, rounded to 32 bits after
// every addition; an addition that would leave the float range is skipped.
inline float AddToSum(float sum, double value) noexcept {
  const auto next = static_cast<float>(static_cast<double>(sum) + value);
  return std::isfinite(next) ? next : sum;
}
// The same in 64-bit floats: an addition that would leave their range is
// skipped.
inline double AddToSum(double sum, double value) noexcept {
  const double next = sum + value;
  return std::isfinite(next) ? next : sum;
}

// `yes` when `take`, else `no`, without a branch: by a mask of the bits,
// which the compiler keeps as arithmetic where it would make a branch of
// `take ? yes : no`.
template <class T>
T SelectIf(bool take, T yes, T no) noexcept {
  using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  static_assert(sizeof(T) == sizeof(Bits));
  const Bits mask = Bits(0) - Bits(take);
  const Bits y = std::bit_cast<Bits>(yes), n = std::bit_cast<Bits>(no);
  return std::bit_cast<T>(Bits(n ^ ((y ^ n) & mask)));
}

// A cell a rule keeps until its block is finished: a view of its bytes, or
// a copy of them once detached; or the empty cell (null).
// Sixteen bytes a cell, so that a table of a million columns costs little:
// the bytes of a detached cell live in its rule's one store (a CellStore),
// emptied when a block starts.
using CellStore = std::string;
class HeldCell {
 public:
  void Take(const char* data, std::size_t size) noexcept {
    at_.data = data;
    size_ = size;
  }
  // Take(data, size) when `take`, without a branch on it.
  void TakeIf(bool take, const char* data, std::size_t size) noexcept {
    at_.data = SelectIf(take, data, at_.data);
    size_ = SelectIf(take, size, size_);
  }
  void Detach(CellStore& store) {
    if (Owned() || !at_.data) return;
    const std::size_t offset = store.size();
    store.append(at_.data, size_);
    at_.offset = offset;
    size_ |= kOwned;
  }
  template <class Out>
  void Give(Out& out, const CellStore& store) const {
    out.Text(Owned() ? store.data() + at_.offset : at_.data, size_ & ~kOwned);
  }
  // The same for a cell that read as a number with the decimal mark `mark`.
  template <class Out>
  void GiveNumber(Out& out, const CellStore& store, char mark) const {
    out.NumberAsRead(Owned() ? store.data() + at_.offset : at_.data, size_ & ~kOwned, mark);
  }

 private:
  static constexpr std::size_t kOwned = ~(~std::size_t(0) >> 1);  // the top bit of size_
  bool Owned() const noexcept { return (size_ & kOwned) != 0; }
  union {
    const char* data;    // the cell's bytes where they were read
    std::size_t offset;  // detached: where they are in the store
  } at_{nullptr};
  std::size_t size_ = 0;
};

// Two cells a rule keeps, as HeldCell does, in 24 bytes: their sizes in 32
// bits. A cell of 2 GiB or more is refused (std::bad_alloc), which the
// paths report as out of memory.
class CellPair {
 public:
  void Take(int k, const char* data, std::size_t size) {
    at_[k].data = data;
    size_[k] = Fit(size);
  }
  void TakeIf(int k, bool take, const char* data, std::size_t size) {
    at_[k].data = SelectIf(take, data, at_[k].data);
    size_[k] = SelectIf(take, Fit(size), size_[k]);
  }
  void Detach(int k, CellStore& store) {
    if (Owned(k) || !at_[k].data) return;
    const std::size_t offset = store.size();
    store.append(at_[k].data, size_[k]);
    at_[k].offset = offset;
    size_[k] |= kOwned;
  }
  // Both, the bytes they share (a column's first number is both) copied once.
  void DetachBoth(CellStore& store) {
    const bool same = at_[0].data == at_[1].data && size_[0] == size_[1];
    Detach(0, store);
    if (same) {
      at_[1] = at_[0];
      size_[1] = size_[0];
    } else {
      Detach(1, store);
    }
  }
  template <class Out>
  void Give(int k, Out& out, const CellStore& store) const {
    out.Text(Data(k, store), size_[k] & ~kOwned);
  }
  template <class Out>
  void GiveNumber(int k, Out& out, const CellStore& store, char mark) const {
    out.NumberAsRead(Data(k, store), size_[k] & ~kOwned, mark);
  }

 private:
  static constexpr std::uint32_t kOwned = std::uint32_t(1) << 31;
  static std::uint32_t Fit(std::size_t size) {
    if (size >= kOwned) [[unlikely]]
      throw std::bad_alloc();
    return std::uint32_t(size);
  }
  bool Owned(int k) const noexcept { return (size_[k] & kOwned) != 0; }
  const char* Data(int k, const CellStore& store) const noexcept {
    return Owned(k) ? store.data() + at_[k].offset : at_[k].data;
  }
  union Place {
    const char* data;    // the cell's bytes where they were read
    std::size_t offset;  // detached: where they are in the store
  };
  Place at_[2] = {{nullptr}, {nullptr}};
  std::uint32_t size_[2] = {0, 0};
};

// 単純間引き: a block becomes its first record.
class SimpleRule {
 public:
  static constexpr bool kFirstRecordOnly = true;
  static constexpr int kRowsPerBlock = 1;
  explicit SimpleRule(const RuleSetup& setup) : columns_(setup.columns) {}

  template <class Rec, class Out>
  void Finish(const Rec& first, Out& out) const {
    out.Record(first, columns_);
  }

 private:
  std::size_t columns_;
};

// 平均間引き: a block becomes the mean of each column. Every cell of the
// block counts in the divisor N; the sum is made in record order, in the
// thinning's precision: rounded to 32 bits after every addition (the mean a
// 32-bit float), or in 64-bit floats (the mean a double). With keepText, a
// column whose first cell in the block is empty or does not read as a
// number keeps that cell.
class AverageRule {
 public:
  static constexpr bool kFirstRecordOnly = false;
  static constexpr int kRowsPerBlock = 1;
  explicit AverageRule(const RuleSetup& setup)
      : numbers_(setup.columns, setup.thinning.field, setup.thinning.decimalMark),
        interval_(setup.thinning.interval),
        keepText_(setup.thinning.keepText),
        wide_(setup.thinning.precision == Precision::Double),
        sums_(wide_ ? 0 : setup.columns, 0.0f),
        wideSums_(wide_ ? setup.columns : 0, 0.0),
        kept_(keepText_ ? setup.columns : 0, false),
        held_(keepText_ ? setup.columns : 0) {}

  void Start() {
    std::fill(sums_.begin(), sums_.end(), 0.0f);
    std::fill(wideSums_.begin(), wideSums_.end(), 0.0);
    first_ = true;
    store_.clear();
  }

  template <class Rec>
  void Add(const Rec& rec) {
    if (wide_) {
      AddTo(rec, wideSums_);
    } else {
      AddTo(rec, sums_);
    }
  }

  // Copies the kept cells of this block; the others may still view the
  // bytes of an earlier block, which may be gone or being read over.
  void Detach() { DetachColumns(0, held_.size()); }
  // Whether the record added last, a PlainLine, has more fields than the
  // columns.
  bool Wider() const noexcept { return numbers_.Wider(); }

  template <class Out>
  void Finish(Out& out) const {
    if (wide_) {
      FinishWith(out, wideSums_, double(interval_));
    } else {
      FinishWith(out, sums_, float(interval_));  // N is exact as a float
    }
  }

 private:
  template <class Rec, class Sum>
  void AddTo(const Rec& rec, std::vector<Sum>& sums) {
    const bool keep = keepText_ && first_;
    first_ = false;
    numbers_(
        rec,
        [&](std::size_t i, const char* data, std::size_t size, const double* number) {
          if (keep) {
            kept_[i] = !number;
            if (!number) held_[i].Take(data, size);
          }
          if (number) {
            sums[i] = AddToSum(sums[i], *number);
          } else if (!data) {
            sums[i] = AddToSum(sums[i], 0.0);  // an empty cell adds 0
          }
        },
        [&](std::size_t from, std::size_t to) {
          if (keep) DetachColumns(from, to);
        });
    if (keep && !BytesStay(rec)) Detach();
  }
  // Copies the kept cells of columns from to to - 1.
  void DetachColumns(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < held_.size(); ++i) {
      if (kept_[i]) held_[i].Detach(store_);
    }
  }

  template <class Out, class Sum>
  void FinishWith(Out& out, const std::vector<Sum>& sums, Sum divisor) const {
    for (std::size_t i = 0; i < sums.size(); ++i) {
      if (keepText_ && kept_[i]) {
        held_[i].Give(out, store_);
      } else {
        out.Number(sums[i] / divisor);
      }
    }
    out.EndRow();
  }

  NumberCells numbers_;
  std::int16_t interval_;
  bool keepText_;
  bool wide_;  // Precision::Double
  bool first_ = true;
  std::vector<float> sums_;       // 32-bit sums
  std::vector<double> wideSums_;  // 64-bit sums
  std::vector<bool> kept_;
  std::vector<HeldCell> held_;
  CellStore store_;
};

// 最大最小間引き: a block becomes two rows, the minimum row and then the
// maximum row. Per column, over the block's cells that read as numbers, the
// first cell with the least value and the first with the greatest, as they
// were read; a column without any number in the block gets its first cell
// in both rows.
class MinMaxRule {
 public:
  static constexpr bool kFirstRecordOnly = false;
  static constexpr int kRowsPerBlock = 2;
  explicit MinMaxRule(const RuleSetup& setup)
      : numbers_(setup.columns, setup.thinning.field, setup.thinning.decimalMark),
        mark_(setup.thinning.decimalMark),
        columns_(setup.columns) {}

  void Start() {
    for (Column& c : columns_) c.min = kNone;
    atFirst_ = true;
    store_.clear();
  }

  template <class Rec>
  void Add(const Rec& rec) {
    Column* const columns = columns_.data();
    auto leaving = [&](std::size_t from, std::size_t to) { DetachColumns(from, to); };
    if (atFirst_) {
      atFirst_ = false;
      numbers_(
          rec,
          [&](std::size_t i, const char* data, std::size_t size, const double* number) {
            columns[i].cells.Take(kMin, data, size);  // the first cell, until a number comes
            if (number) columns[i].See(data, size, *number);
          },
          leaving);
      if (!BytesStay(rec)) Detach();
      return;
    }
    numbers_(
        rec,
        [&](std::size_t i, const char* data, std::size_t size, const double* number) {
          if (!number) return;
          Column& c = columns[i];
          const double v = *number;
          if (!c.Seen()) {
            c.See(data, size, v);
            return;
          }
          // No branch on the values, which are in no order the processor could
          // guess: selects by masks of integers (a select of doubles written
          // as one becomes a branch). A value below the least is never above
          // the greatest.
          const bool less = v<c.min, greater = v> c.max;
          c.min = SelectIf(less, v, c.min);
          c.max = SelectIf(greater, v, c.max);
          c.cells.TakeIf(kMin, less, data, size);
          c.cells.TakeIf(kMax, greater, data, size);
        },
        leaving);
    if (!BytesStay(rec)) Detach();
  }

  // Copies the cells this block holds; a column without a number in it
  // holds no least and greatest cell of its own (those may still view the
  // bytes of an earlier block, which may be gone or being read over).
  void Detach() { DetachColumns(0, columns_.size()); }
  // The same for columns from to to - 1.
  void DetachColumns(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < columns_.size(); ++i) {
      Column& c = columns_[i];
      if (c.Seen()) {
        c.cells.DetachBoth(store_);
      } else {
        c.cells.Detach(kMin, store_);
      }
    }
  }
  // Whether the record added last, a PlainLine, has more fields than the
  // columns.
  bool Wider() const noexcept { return numbers_.Wider(); }

  template <class Out>
  void Finish(Out& out) const {
    Row(out, kMin);
    Row(out, kMax);
  }

  // What the rule holds for each column: 40 bytes, so that a record of a
  // million columns costs 40 MB. Before a number comes in the block, min is
  // kNone (no number reads as a NaN) and the least cell is the column's
  // first cell.
  static constexpr int kMin = 0, kMax = 1;  // the least and the greatest cell
  struct Column {
    double min, max;
    CellPair cells;
    // A cell of the column read as a number in this block.
    bool Seen() const noexcept { return !std::isnan(min); }
    // The column's first number in the block.
    void See(const char* data, std::size_t size, double v) {
      min = max = v;
      cells.Take(kMin, data, size);
      cells.Take(kMax, data, size);
    }
  };

 private:
  template <class Out>
  void Row(Out& out, int k) const {
    for (const Column& c : columns_) {
      if (!c.Seen()) {
        c.cells.Give(kMin, out, store_);
      } else if constexpr (requires { out.NumberAsRead(nullptr, 0, '.'); }) {
        c.cells.GiveNumber(k, out, store_, mark_);
      } else {
        c.cells.Give(k, out, store_);
      }
    }
    out.EndRow();
  }

  static_assert(sizeof(Column) == 40);
  static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  NumberCells numbers_;
  char mark_;  // the decimal mark read besides the full stop
  bool atFirst_ = true;
  std::vector<Column> columns_;
  CellStore store_;
};

// What a rule under way holds for the columns, its cells' bytes aside: the
// paths that keep several at once (on threads) take fewer threads for a
// wide table (Threads.h, ThreadsWithin).
template <class Rule>
std::size_t RuleBytes(const RuleSetup& setup) noexcept {
  std::size_t perColumn = 0;
  if constexpr (std::is_same_v<Rule, MinMaxRule>) {
    perColumn = sizeof(MinMaxRule::Column);
  } else if constexpr (std::is_same_v<Rule, AverageRule>) {
    const std::size_t sum = setup.thinning.precision == Precision::Double ? sizeof(double) : sizeof(float);
    perColumn = sum + 1 + (setup.thinning.keepText ? sizeof(HeldCell) : 0);
  }
  return perColumn * setup.columns;
}

// Whether the rule may keep the text of a cell that does not read as a
// number; only ever one of a block's first record.
template <class Rule>
bool KeepsText(const Thinning& thinning) noexcept {
  if constexpr (std::is_same_v<Rule, MinMaxRule>) {
    return true;
  } else if constexpr (std::is_same_v<Rule, AverageRule>) {
    return thinning.keepText;
  } else {
    return true;  // its rows are records' cells
  }
}

// Whether the rule may keep the text of a cell that reads as a number, in
// any record: the least and the greatest are kept as they were read, and
// simple thinning's rows are records' cells; averaging keeps only values.
template <class Rule>
constexpr bool KeepsNumberText() noexcept {
  return !std::is_same_v<Rule, AverageRule>;
}

// Calls f(std::type_identity<Rule>{}) with the rule of `mode`.
template <class F>
decltype(auto) WithRule(ThinMode mode, F&& f) {
  switch (mode) {
    case ThinMode::Average: return f(std::type_identity<AverageRule>{});
    case ThinMode::MinMax: return f(std::type_identity<MinMaxRule>{});
    case ThinMode::Simple: break;
  }
  return f(std::type_identity<SimpleRule>{});
}

// Each rule makes the rows its mode's name says.
static_assert(SimpleRule::kRowsPerBlock == RowsPerBlock(ThinMode::Simple));
static_assert(AverageRule::kRowsPerBlock == RowsPerBlock(ThinMode::Average));
static_assert(MinMaxRule::kRowsPerBlock == RowsPerBlock(ThinMode::MinMax));

}  // namespace zerbilo
