// Row thinning over the cell table: the rows of the complete blocks go to a
// block driver (BlockDriver.h), which hands them to the rule of the mode, and
// the rule's rows go into the result table. Blocks are independent, so
// threads share them out.
#include "Module2.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BlockDriver.h"
#include "BlockRule.h"
#include "Threads.h"

namespace zerbilo {
namespace {

// A row of a table as a record of the block rules: its cells from the first
// data column on. Texts stay in the table's stores; a number cell (which no
// reader makes) is written out into `numbers`, which lives as long as the
// block.
struct TableRow {
  static constexpr bool kBytesStay = true;
  const CellTable& table;
  const CellValue* cells;
  std::deque<std::string>& numbers;

  template <class F>
  void Cells(std::size_t columns, F&& f) const {
    for (std::size_t i = 0; i < columns; ++i) {
      const CellValue& v = cells[i];
      if (v.IsText()) {
        const std::string_view text = table.TextOf(v);
        f(i, text.empty() ? "" : text.data(), text.size());
      } else if (v.IsNumber()) {
        std::string& number = numbers.emplace_back();
        AppendCellText(table, v, number);
        f(i, number.data(), number.size());
      } else {
        f(i, nullptr, 0);
      }
    }
  }
};

// Rows of the result table, from a given row on, columns 1 on. A text that
// lies in the source's bytes is referred to there; any other is copied into
// `side`.
class TableOut {
 public:
  TableOut(CellTable& result, const ByteBuffer* source, SideTexts& side, std::int32_t row)
      : result_(result), side_(side), row_(row) {
    if (source) sourceBytes_ = source->view();
  }

  void Text(const char* data, std::size_t size) {
    CellValue* at = Next();
    if (!data) {
      *at = CellValue();
    } else if (size == 0) {
      *at = CellValue::Text(CellValue::Store::Source, 0, 0);
    } else if (data >= sourceBytes_.data() && data + size <= sourceBytes_.data() + sourceBytes_.size()) {
      *at = CellValue::Text(CellValue::Store::Source, std::uint64_t(data - sourceBytes_.data()), std::uint32_t(size));
    } else {
      side_.Put(at, data, size);
    }
  }
  void Number(float value) { *Next() = CellValue::Float(value); }
  void Number(double value) { *Next() = CellValue::Double(value); }
  void EndRow() {
    ++row_;
    column_ = 0;
  }
  template <class Rec>
  void Record(const Rec& rec, std::size_t columns) {
    rec.Cells(columns, [this](std::size_t, const char* data, std::size_t size) { Text(data, size); });
    EndRow();
  }

 private:
  // The first cell of a row also clears the row's column 0, so each thread
  // writes every cell of its own rows and no pass over the table comes first.
  CellValue* Next() {
    CellValue* row = result_.RowCells(row_);
    if (column_ == 0) row[0] = CellValue();
    return row + 1 + column_++;
  }
  CellTable& result_;
  SideTexts& side_;
  std::string_view sourceBytes_;
  std::int32_t row_;
  std::size_t column_ = 0;
};

// The columns of an average's result (CellTable::SizeForFloats, numbers of
// type T) as the shares of its rows fill them. A column's numbers are stored
// only once a share meets a number other than the one its rows have had so
// far; until then the share keeps just that number, and once all are done
// a column whose shares all kept the same one keeps that alone (a text
// column, made 0, costs nothing).
template <class T>
class NumberColumns {
 public:
  // The rows of one share, [first, end), and what it has kept of each column.
  struct Share {
    std::int32_t first = 1, end = 1;
    std::vector<T> same;    // the number every row so far has had, until stored
    std::vector<T*> store;  // the column's numbers, once this share writes them
  };

  NumberColumns(CellTable& result, std::size_t columns, std::size_t count)
      : result_(result), columns_(columns), stored_(new std::atomic<T*>[columns]), shares(count) {
    for (std::size_t j = 0; j < columns; ++j) stored_[j].store(nullptr, std::memory_order_relaxed);
    for (Share& s : this->shares) {
      s.same.assign(columns, T(0));
      s.store.assign(columns, nullptr);
    }
  }

  // Column j's numbers, made on first asking (by any share).
  T* Store(std::size_t j) {
    if (T* p = stored_[j].load(std::memory_order_acquire)) return p;
    const std::lock_guard<std::mutex> hold(lock_);
    T* p = stored_[j].load(std::memory_order_relaxed);
    if (!p) {
      p = result_.StoreNumbers<T>(std::int32_t(j + 1));
      stored_[j].store(p, std::memory_order_release);
    }
    return p;
  }

  // Once every share is done: each column stored, or given its one number.
  // Throws std::bad_alloc.
  void Finish() {
    for (std::size_t j = 0; j < columns_; ++j) {
      T* p = stored_[j].load(std::memory_order_acquire);
      if (!p) {
        const Share* first = nullptr;
        bool same = true;
        for (const Share& s : shares) {
          if (s.end <= s.first) continue;
          if (!first) {
            first = &s;
          } else if (!SameBits(s.same[j], first->same[j])) {
            same = false;
          }
        }
        if (same) {
          result_.SameNumbers<T>(std::int32_t(j + 1), first ? first->same[j] : T(0));
          continue;
        }
        p = Store(j);
      }
      for (const Share& s : shares) {
        if (!s.store[j]) std::fill(p + (s.first - 1), p + (s.end - 1), s.same[j]);
      }
    }
  }

  static bool SameBits(T a, T b) noexcept { return std::memcmp(&a, &b, sizeof(T)) == 0; }

  std::atomic<bool> failed{false};  // a column's numbers could not be stored

 private:
  CellTable& result_;
  std::size_t columns_;
  std::unique_ptr<std::atomic<T*>[]> stored_;
  std::mutex lock_;

 public:
  std::vector<Share> shares;
};

// Rows of an average's result that holds numbers of type T, those of one
// share of NumberColumns: without keepText every cell of it is a number.
template <class T>
class FloatOut {
 public:
  FloatOut(NumberColumns<T>& columns, typename NumberColumns<T>::Share& share)
      : columns_(columns), share_(share), row_(share.first) {}
  void Number(float value) { Put(T(value)); }
  void Number(double value) { Put(T(value)); }
  void EndRow() {
    ++row_;
    column_ = 0;
  }
  // Never called: such a result is made only by averaging without keepText.
  void Text(const char*, std::size_t) { Put(T(0)); }
  template <class Rec>
  void Record(const Rec&, std::size_t) {
    EndRow();
  }

 private:
  void Put(T value) {
    const std::size_t j = column_++;
    if (T* p = share_.store[j]) {
      p[row_ - 1] = value;
    } else if (row_ == share_.first) {
      share_.same[j] = value;
    } else if (!NumberColumns<T>::SameBits(value, share_.same[j])) {
      // The rows before this one all had the share's one number.
      try {
        T* const q = columns_.Store(j);
        std::fill(q + (share_.first - 1), q + (row_ - 1), share_.same[j]);
        q[row_ - 1] = value;
        share_.store[j] = q;
      } catch (const std::bad_alloc&) {
        columns_.failed = true;
      }
    }
  }
  NumberColumns<T>& columns_;
  typename NumberColumns<T>::Share& share_;
  std::int32_t row_;
  std::size_t column_ = 0;
};

// Rows of a minmax result that picks cells of its blocks' records
// (CellTable::SizeForCellPicks), from a given row on: each cell handed over
// is found among the records of its block, in the source's bytes or among
// their unescaped values in its side store. A cell found nowhere (which the
// records handed to the rule never give) marks the output failed.
class PickOut {
 public:
  PickOut(CellTable& result, const CellTable& source, std::int32_t row)
      : result_(result), rows_(*source.Records()), row_(row) {
    if (source.Stores().side) side_ = *source.Stores().side;
  }

  void Text(const char* data, std::size_t size) {
    const auto col = std::int32_t(++column_);
    // Only the block's first record gives an empty cell, or a missing one.
    std::uint32_t pick = 0;
    if (data && size > 0 && !Find(data, std::size_t(col - 1), pick)) failed = true;
    result_.SetPick(col, row_, pick);
  }
  void Number(float) { failed = true; }
  void Number(double) { failed = true; }
  void EndRow() {
    ++row_;
    column_ = 0;
  }
  template <class Rec>
  void Record(const Rec&, std::size_t) {
    failed = true;
  }

  bool failed = false;

 private:
  bool Find(const char* data, std::size_t field, std::uint32_t& pick) const {
    const std::size_t first = result_.PickBlockStart(row_);
    const auto records = std::size_t(result_.PickInterval());
    const std::string_view text = rows_.text;
    if (data >= text.data() && data < text.data() + text.size()) {
      const auto at = std::uint64_t(data - text.data());
      // The block's record starts, read from the index once a block.
      if (startsOf_ != first || starts_.size() != records + 1) {
        starts_.resize(records + 1);
        for (std::size_t i = 0; i <= records; ++i) starts_[i] = rows_.starts[first + i];
        startsOf_ = first;
      }
      std::size_t lo = 0, hi = records;  // the last record of the block that starts at or before `at`
      while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        (starts_[mid] <= at ? lo : hi) = mid;
      }
      pick = std::uint32_t(lo);
      return at < starts_[records];
    }
    if (data >= side_.data() && data < side_.data() + side_.size()) {
      const auto at = std::uint64_t(data - side_.data());
      const auto& u = rows_.unescaped;
      auto it = std::lower_bound(u.begin(), u.end(), first,
                                 [](const RecordRows::Unescaped& e, std::size_t r) { return e.row < r; });
      for (; it != u.end() && it->row < first + records; ++it) {
        if (it->field == field && it->offset == at) {
          pick = std::uint32_t(it->row - first);
          return true;
        }
      }
    }
    return false;
  }
  CellTable& result_;
  const RecordRows& rows_;
  std::string_view side_;
  std::int32_t row_;
  std::size_t column_ = 0;
  mutable std::vector<std::uint64_t> starts_;
  mutable std::size_t startsOf_ = ~std::size_t(0);
};

// Fills the result's data cells, columns 1..C of rows 1.. for the blocks
// 1..blocks (a row or two each), by the rule of `mode`.
// False when the result picks cells and a cell was found in no record of
// its block.
bool ThinInto(const CellTable& source, CellTable& result, std::int32_t C, std::int32_t blocks, const Thinning& thinning,
              const ThinHooks& hooks) {
  // Picked cells are the source's, its unescaped values among them; other
  // texts not in the source's bytes are the result's own.
  result.SetStores(result.PicksCells() ? source.Stores() : CellStores{source.Stores().source, nullptr});
  result.hasBom = source.hasBom;
  result.form = source.form;
  result.utf16 = source.utf16;
  result.keptLines = source.keptLines;
  if (blocks == 0) return true;

  const RuleSetup setup{thinning, std::size_t(C)};
  const std::uint64_t N = std::uint64_t(thinning.interval);
  // Columns 1..C of rows (k-1)*N+1 .. k*N of the source, by its own bounds.
  const std::int64_t firstCol = 1 - std::int64_t(source.ColumnLower());

  return WithRule(thinning.mode, [&]<class Rule>(std::type_identity<Rule>) {
    // The calling thread takes the first share and reports.
    const std::uint64_t cells =
        std::uint64_t(blocks) * std::uint64_t(Rule::kFirstRecordOnly ? 1 : N) * std::uint64_t(C);
    const unsigned threads =
        cells < (1u << 18) ? 1u : unsigned(std::min<std::int64_t>(std::max(1u, hooks.threads), blocks));
    std::vector<SideTexts> sides(threads);
    std::vector<char> shareFailed(threads, 0);
    const ProgressFn* reports = hooks.progress ? &hooks.progress : nullptr;
    auto bound = [&](std::size_t t) { return std::int32_t(1 + std::int64_t(blocks) * std::int64_t(t) / threads); };
    // An average's numbers, by columns, and the rows of each share.
    std::optional<NumberColumns<float>> narrow;
    std::optional<NumberColumns<double>> wide;
    const auto shareRows = [&](auto& columns) {
      for (std::size_t t = 0; t < threads; ++t) {
        columns.shares[t].first = (bound(t) - 1) * Rule::kRowsPerBlock + 1;
        columns.shares[t].end = (bound(t + 1) - 1) * Rule::kRowsPerBlock + 1;
      }
    };
    if (result.HoldsDoubles()) {
      shareRows(wide.emplace(result, std::size_t(C), threads));
    } else if (result.HoldsFloats()) {
      shareRows(narrow.emplace(result, std::size_t(C), threads));
    }
    // The blocks [from, to), into the result rows from `from` on.
    auto thin = [&](std::size_t t, std::int32_t from, std::int32_t to, SideTexts& side, const ProgressFn* progress,
                    double share, bool& failed) {
      // About a hundred reports for the share, each at least a few blocks apart.
      const std::int32_t reportEvery = std::max<std::int32_t>(64, (to - from) / 100);
      const std::int32_t firstRow = (from - 1) * Rule::kRowsPerBlock + 1;
      TableOut table(result, source.Stores().source.get(), side, firstRow);
      const bool picks = result.PicksCells();
      std::optional<PickOut> picked;
      if (picks) picked.emplace(result, source, firstRow);
      // Source row r as a record of the rules, handed to f: the record
      // itself for a table read from a text, else the row's cells. For a
      // result that picks cells, a record with quotes comes as the source's
      // cells, whose unescaped values stay in its side store.
      std::deque<std::string> numbers;
      FieldList fields;
      std::string scratch;
      std::vector<CellValue> made;
      auto withRow = [&](std::int32_t r, auto&& f) {
        if (source.PicksRecords() || source.PicksCells()) {
          f(TableRow{source, source.Row(r, made) + firstCol, numbers});
        } else if (const RecordRows* records = source.Records()) {
          const std::string_view rec = records->Record(std::size_t(std::int64_t(r) - source.RowLower()));
          if (picks && std::memchr(rec.data(), records->syn.quote, rec.size())) {
            f(TableRow{source, source.Row(r, made) + firstCol, numbers});
          } else {
            AsRecord(rec.data(), rec.size(), records->syn, fields, scratch, f);
          }
        } else {
          f(TableRow{source, source.RowCells(r) + firstCol, numbers});
        }
      };
      // Data record i is source row i + 1; every block handed over is whole.
      BlockDriver<Rule> driver(setup);
      const std::uint64_t end = std::uint64_t(to - 1) * N;
      driver.StartAt(std::uint64_t(from - 1) * N);
      driver.KnowUpTo(end);
      const auto feed = [&](auto& out) {
        while (driver.Next() < end) {
          if (!driver.UnderWay()) {
            const std::int32_t k = std::int32_t(driver.Next() / N) + 1;  // the block that starts
            if ((k & 0x3FF) == 0 && StopAsked(hooks.stop)) return;
            numbers.clear();  // the numbers' texts live as long as their block
          }
          bool ended = false;
          if constexpr (Rule::kFirstRecordOnly) {
            if (driver.UnderWay()) ended = driver.Skip(driver.Skippable(), out);  // the rest of the block, unread
          }
          if (!ended && driver.Skippable() == 0) {
            withRow(std::int32_t(driver.Next()) + 1, [&](const auto& rec) { ended = driver.Record(rec, out); });
          }
          if (!ended) continue;
          if (picks && picked->failed) {
            failed = true;
            return;
          }
          const std::int32_t k = std::int32_t(driver.Next() / N);  // the block that ended
          if (progress && (k - from) % reportEvery == 0) {
            (*progress)(std::uint64_t(double(k - from) * share), std::uint64_t(blocks));
          }
        }
      };
      if (picks) {
        feed(*picked);
      } else if (wide) {
        FloatOut<double> out(*wide, wide->shares[t]);
        feed(out);
      } else if (narrow) {
        FloatOut<float> out(*narrow, narrow->shares[t]);
        feed(out);
      } else {
        feed(table);
      }
    };
    RunShares(threads, [&](std::size_t t) {
      // Each thread appends to texts of its own, not to neighbours in one
      // cache line, and hands them over when done.
      SideTexts side;
      bool failed = false;
      thin(t, bound(t), bound(t + 1), side, t == 0 ? reports : nullptr, double(threads), failed);
      sides[t] = std::move(side);
      shareFailed[t] = failed;
    });
    JoinSideTexts(result, sides);
    if ((narrow && narrow->failed) || (wide && wide->failed)) throw std::bad_alloc();
    if (narrow) narrow->Finish();
    if (wide) wide->Finish();
    return std::count(shareFailed.begin(), shareFailed.end(), 1) == 0;
  });
}

}  // namespace

Status ThinRows(DocumentState& doc, std::string_view interval, Thinning thinning, const ThinHooks& hooks) {
  if (!ReadInterval(interval, thinning.interval, thinning.decimalMark)) return Status::OutOfRange;
  return ThinRows(doc, thinning, hooks);
}

Status ThinRows(DocumentState& doc, const Thinning& given, const ThinHooks& hooks) {
  if (given.interval < kMinInterval) return Status::OutOfRange;
  const CellTable& source = doc.SourceTable;
  // A table is thinned in the form it was read in.
  Thinning thinning = given;
  SetTextForm(thinning, source.form);
  if (source.IsSized()) {
    doc.SourceColumnUpper = source.ColumnUpper();
    doc.SourceRowUpper = source.RowUpper();
  }
  doc.Interval = thinning.interval;
  if (hooks.busy) hooks.busy();

  const std::int32_t C = doc.SourceColumnUpper.value_or(0);
  const std::int32_t R = doc.SourceRowUpper.value_or(0);
  const std::int32_t blocks = R / thinning.interval;

  CellTable result;
  // A simple thinning of a table read from a text keeps the numbers of the
  // records it keeps, four bytes a row: its cells are those records' fields.
  if (thinning.mode == ThinMode::Simple && C > 0 && source.Records() && !source.PicksRecords()) {
    try {
      std::vector<std::uint32_t> picked(static_cast<std::size_t>(blocks));
      const std::int64_t first = 1 - std::int64_t(source.RowLower());  // the record of source row 1
      for (std::int32_t k = 0; k < blocks; ++k) {
        picked[std::size_t(k)] = std::uint32_t(first + std::int64_t(k) * thinning.interval);
      }
      result.PickRecords(source.SharedRecords(), std::move(picked), C);
    } catch (const std::bad_alloc&) {
      return Status::OutOfMemory;  // the previous result stays
    }
    result.SetStores(source.Stores());
    result.hasBom = source.hasBom;
    result.form = source.form;
    result.utf16 = source.utf16;
    result.keptLines = source.keptLines;
    if (StopAsked(hooks.stop)) return Status::Stopped;
    if (hooks.progress) hooks.progress(std::uint64_t(blocks), std::uint64_t(blocks));
    doc.ResultTable.Replace(std::move(result));
    return Status::Ok;
  }
  // Rows 1.. are written whole by ThinInto, on its threads, when they have
  // data columns; row 0 is empty.
  const std::int32_t rows = blocks * RowsPerBlock(thinning.mode);
  // A minmax thinning of a table read from a text keeps, for each cell, which
  // record of its block it is from: a byte or two a cell.
  if (thinning.mode == ThinMode::MinMax && C > 0 && source.Records() && !source.PicksRecords() &&
      !source.PicksCells()) {
    const auto first = std::uint32_t(1 - std::int64_t(source.RowLower()));  // the record of source row 1
    if (ok(result.SizeForCellPicks(source.SharedRecords(), first, thinning.interval, RowsPerBlock(thinning.mode), C,
                                   rows))) {
      try {
        if (ThinInto(source, result, C, blocks, thinning, hooks)) {
          if (StopAsked(hooks.stop)) return Status::Stopped;
          doc.ResultTable.Replace(std::move(result));
          return Status::Ok;
        }
      } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;  // the previous result stays
      }
      result = CellTable();  // a cell found in no record: the result holds its cells after all
    }
  }
  if (thinning.mode == ThinMode::Average && !thinning.keepText && C > 0) {
    // Every cell a number: four bytes each (eight for doubles) instead of a
    // cell's twelve.
    if (Status s = result.SizeForFloats(C, rows, thinning.precision == Precision::Double); !ok(s)) return s;
  } else if (C == 0) {
    if (Status s = result.ResizeDiscard(0, C, 0, rows); !ok(s)) return s;
  } else {
    if (Status s = result.SizeForFilling(0, C, 0, rows); !ok(s)) return s;
    std::fill_n(result.RowCells(0), std::size_t(C) + 1, CellValue());
  }
  try {
    ThinInto(source, result, C, blocks, thinning, hooks);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;  // the previous result stays
  }
  if (StopAsked(hooks.stop)) return Status::Stopped;
  doc.ResultTable.Replace(std::move(result));
  return Status::Ok;
}

std::vector<std::int32_t> ColumnsMadeZero(const CellTable& source, ThinMode mode, bool keepText, char decimalMark) {
  std::vector<std::int32_t> zeroed;
  if (mode != ThinMode::Average || keepText || !source.IsSized()) return zeroed;
  const std::int32_t columns = source.ColumnUpper();
  const std::int32_t rows = std::min<std::int32_t>(source.RowUpper(), 20);
  for (std::int32_t j = 1; j <= columns; ++j) {
    bool text = false, number = false;
    for (std::int32_t i = 1; i <= rows && !number; ++i) {
      CellValue cell;
      if (!ok(source.ReadCell(j, i, cell))) continue;
      if (cell.IsNumber()) number = true;
      if (!cell.IsText() || source.TextOf(cell).empty()) continue;
      double value = 0;
      if (ReadNumber(source.TextOf(cell), value, decimalMark)) {
        number = true;
      } else {
        text = true;
      }
    }
    if (text && !number) zeroed.push_back(j);
  }
  return zeroed;
}

}  // namespace zerbilo
