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
// Records: a type with Cells(columns, f) that calls f(index, data, size) for
// every index from 0 to columns - 1 in order; data is null for a cell that no
// field reaches (an empty cell), and a field of length 0 is a text of length
// 0. Its kBytesStay (or BytesStay(), when only the record knows) says whether
// those bytes stay where they are after the record is handed over (a rule
// that keeps cells copies them when not). Outputs: Text(data, size) with the same meaning
// of null, Number(float), EndRow(), and Record(record, columns) for a row that is a record's cells.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "LineEnds.h"
#include "LineSkip.h"
#include "Module3.h"
#include "NumberText.h"
#include "RecordReader.h"
#include "Thinning.h"

namespace zerbilo {

// What every rule of one thinning is made from: the thinning, and the shape
// of the records the path finds.
struct RuleSetup {
  Thinning thinning;
  std::size_t columns = 1;  // the first data record's field count
  char field = ',';         // the field separator
};

// One addition of the average: the running sum, rounded to 32 bits after
// every addition; an addition that would leave the float range is skipped.
inline float AddToSum(float sum, double value) noexcept {
  const auto next = static_cast<float>(static_cast<double>(sum) + value);
  return std::isfinite(next) ? next : sum;
}

// ---------------------------------------------------------------------------
// Records.

template <class Rec>
bool BytesStay(const Rec& rec) noexcept {
  if constexpr (requires { rec.BytesStay(); }) {
    return rec.BytesStay();
  } else {
    return Rec::kBytesStay;
  }
}

// A record that is a line without a quote: every field separator ends a
// field, and the bytes stay in the text they were found in.
struct PlainLine {
  static constexpr bool kBytesStay = true;  // in the text it was found in
  const char* begin;
  const char* end;  // the separator that ends the record is not included
  char field = ',';

  template <class F>
  void Cells(std::size_t columns, F&& f) const {
    const char* p = begin;
    std::size_t i = 0;
    while (i < columns) {
      const char* q = static_cast<const char*>(std::memchr(p, field, std::size_t(end - p)));
      if (!q) q = end;
      f(i++, p, std::size_t(q - p));
      if (q == end) break;
      p = q + 1;
    }
    for (; i < columns; ++i) f(i, nullptr, 0);
  }
  std::size_t FieldCount() const noexcept { return CountByte(begin, end, field) + 1; }
};

// The memory of the records with quotes that a path hands over one after
// another: the fields that had to be unescaped, kept until the next record.
class FieldList {
 private:
  friend class QuotedRecord;
  std::string spill_;
};

// A record with quotes: the tokenizer splits it as its cells are handed out,
// in one pass. Fields that lie in the text are handed as they lie; unescaped
// ones are copied into the FieldList's memory first, so that every cell
// handed out stays where it is until the next record.
class QuotedRecord {
 public:
  // `firstQuote` is the record's first quote.
  QuotedRecord(const char* rec, std::size_t size, const char* firstQuote, const Syntax& syn, FieldList& store,
               std::string& scratch)
      : rec_(rec), size_(size), first_(firstQuote), syn_(syn), spill_(store.spill_), scratch_(scratch) {}

  template <class F>
  void Cells(std::size_t columns, F&& f) const {
    Read(
        columns, f, nullptr, [](const PlainLine&, std::size_t, bool) {}, 0, 0);
  }
  // The same, but the stretches without quotes go to plain(PlainLine, index
  // of its first field, whether it ends the record) instead, for a caller
  // that reads such a stretch faster than field by field: the fields before
  // the one that holds the first quote, and once the tokenizer is at a
  // field start past the record's last quote, the rest of the record (of
  // its last line: no quote can carry it on).
  template <class F, class Plain>
  void Split(std::size_t columns, F&& f, Plain&& plain) const {
    const char* const last = static_cast<const char*>(::memrchr(rec_, syn_.quote, size_));
    // The separator before the field the first quote is in.
    const char* const head = static_cast<const char*>(::memrchr(rec_, syn_.field, std::size_t(first_ - rec_)));
    if (!head) {
      Read(columns, f, last, plain, 0, 0);
      return;
    }
    const std::size_t headFields = CountByte(rec_, head, syn_.field) + 1;
    plain(PlainLine{rec_, head, syn_.field}, 0, false);
    Read(columns, f, last, plain, std::size_t(head + 1 - rec_), headFields);
  }

  // Whether the cells handed out by Cells() lie in the text.
  bool BytesStay() const noexcept { return spill_.empty(); }

 private:
  const char* rec_;
  std::size_t size_;
  const char* first_;
  const Syntax& syn_;
  std::string& spill_;
  std::string& scratch_;

  // Cells(), or Split() where `last` is the record's last quote: the fields
  // from byte `from` on, a field start, the first of them field `firstIndex`.
  template <class F, class Tail>
  void Read(std::size_t columns, F& f, const char* last, Tail&& tail, std::size_t from, std::size_t firstIndex) const {
    spill_.clear();
    spill_.reserve(size_);  // the values are never longer than the record: no cell moves
    struct Sink {
      std::size_t columns;
      std::string& spill;
      const char* last;
      F& f;
      std::size_t firstIndex;
      const char* plain = nullptr;  // where the fields without quotes start
      std::size_t plainIndex = 0;
      bool Field(std::size_t index, const char* data, std::size_t size, bool inText) {
        index += firstIndex;
        if (index >= columns) return false;  // no more cells wanted
        // A field that starts past the byte after the last quote is an
        // unquoted one (a quoted value would start right after its quote).
        if (last && inText && data > last + 1) {
          plain = data;  // no quote follows
          plainIndex = index;
          return false;
        }
        if (!inText) {
          const std::size_t at = spill.size();
          spill.append(data, size);
          data = spill.data() + at;
        }
        f(index, data, size);
        return true;
      }
    } sink{columns, spill_, last, f, firstIndex};
    std::size_t at = from, count = 0;
    // Read as it was found, up to its end: a quote left open takes the last
    // separator into its field.
    if (ReadRecord(rec_, size_, at, syn_, true, scratch_, sink, count) == ScanResult::Stopped) {
      if (sink.plain) {
        const std::string_view bytes = WithoutRecordEnd({rec_, size_}, syn_.record);
        tail(PlainLine{sink.plain, bytes.data() + bytes.size(), syn_.field}, sink.plainIndex, true);
      }
      return;
    }
    for (std::size_t i = std::min(count + firstIndex, columns); i < columns; ++i) f(i, nullptr, 0);
  }
};

// Calls f(record) for the record whose bytes are [rec, rec + size), the
// separator that ends it included (the last record of a text may have
// none): a PlainLine where it holds no quote, else a QuotedRecord kept in
// `fields`.
template <class F>
void AsRecord(const char* rec, std::size_t size, const Syntax& syn, FieldList& fields, std::string& scratch, F&& f) {
  const char* const firstQuote = static_cast<const char*>(std::memchr(rec, syn.quote, size));
  if (!firstQuote) {
    const std::string_view bytes = WithoutRecordEnd({rec, size}, syn.record);
    f(PlainLine{rec, rec + bytes.size(), syn.field});
    return;
  }
  const QuotedRecord quoted(rec, size, firstQuote, syn, fields, scratch);
  f(quoted);
}

// ---------------------------------------------------------------------------
// Outputs.

// Rows as lines of the saved text, appended to a string: fields joined by
// commas, CR LF after each row, numbers in the text form of NumberText, and
// a cell that holds a comma, a quote or a line end between quotes (Module3).
class LineOut {
 public:
  explicit LineOut(std::string& text) : text_(text) {}

  void Text(const char* data, std::size_t size) {
    Separate();
    if (!data) return;
    const std::string_view cell(data, size);
    if (size > 64 ? LongCellNeedsQuotes(cell) : CellNeedsQuotes(cell)) {
      AppendQuotedCell(text_, cell);
    } else {
      text_.append(cell);
    }
  }
  void Number(float value) {
    Separate();
    char buf[kFloatTextMax];
    text_.append(buf, FormatFloat(value, buf));
  }
  void EndRow() {
    text_.append(kCrLf);
    cells_ = 0;
    ++rows;
  }
  template <class Rec>
  void Record(const Rec& rec, std::size_t columns) {
    rec.Cells(columns, [this](std::size_t, const char* data, std::size_t size) { Text(data, size); });
    EndRow();
  }
  void Record(const PlainLine& rec, std::size_t columns) {
    // A line of exactly the columns, with no line end inside, is its own
    // output (it holds no quote, and its commas separate its fields).
    const std::size_t size = std::size_t(rec.end - rec.begin);
    if (rec.FieldCount() == columns && !std::memchr(rec.begin, '\r', size) && !std::memchr(rec.begin, '\n', size)) {
      text_.append(rec.begin, std::size_t(rec.end - rec.begin));
      EndRow();
      return;
    }
    Record<PlainLine>(rec, columns);
  }

  std::uint64_t rows = 0;  // rows ended so far

 private:
  // CellNeedsQuotes for a long cell: each byte looked for in bulk.
  static bool LongCellNeedsQuotes(std::string_view cell) noexcept {
    for (const char c : {',', '"', '\r', '\n'}) {
      if (std::memchr(cell.data(), c, cell.size())) return true;
    }
    return false;
  }
  void Separate() {
    if (cells_++ > 0) text_.push_back(',');
  }
  std::string& text_;
  std::size_t cells_ = 0;
};

// ---------------------------------------------------------------------------
// The rules.

// Reads the numbers of a record's cells: f(index, data, size, number) for
// every index below the column count, where `number` points to the cell's
// value when it reads as a number (else it is null) and `data` is null for an
// empty cell.
class NumberCells {
 public:
  explicit NumberCells(const RuleSetup& setup)
      : columns_(setup.columns),
        field_(setup.field),
        mark_(setup.thinning.decimalMark),
        // Within a plain line the field separator ends a number, as it
        // would in the field split off first.
        markInLine_(mark_ == setup.field ? '.' : mark_) {}

  template <class Rec, class F>
  void operator()(const Rec& rec, F&& f) const {
    rec.Cells(columns_, [&](std::size_t i, const char* data, std::size_t size) {
      double v;
      f(i, data, size, data && ReadNumberFast({data, size}, v, mark_) ? &v : nullptr);
    });
  }
  // The same for a line without quotes, in one pass: each number is read
  // where its field's end is found.
  template <class F>
  void operator()(const PlainLine& rec, F&& f) const {
    Plain(rec.begin, rec.end, 0, f);
  }
  // A record with quotes: its fields up to the last quote as the tokenizer
  // splits them, the rest of its last line in one pass as above.
  template <class F>
  void operator()(const QuotedRecord& rec, F&& f) const {
    rec.Split(
        columns_,
        [&](std::size_t i, const char* data, std::size_t size) {
          double v;
          f(i, data, size, data && ReadNumberFast({data, size}, v, mark_) ? &v : nullptr);
        },
        [&](const PlainLine& stretch, std::size_t first, bool toTheEnd) {
          Plain(stretch.begin, stretch.end, first, f, toTheEnd);
        });
  }

 private:
  // The cells of a stretch without quotes, from column c on; when it ends
  // the record, the columns past its fields are empty.
  template <class F>
  void Plain(const char* p, const char* const end, std::size_t c, F& f, bool toTheEnd = true) const {
    while (c < columns_) {
      double v;
      const char* q = ParsePlainNumber(p, end, v, markInLine_);
      if (q && (q == end || *q == field_)) {
        f(c, p, std::size_t(q - p), &v);
      } else {
        // A number followed by another byte than a blank or a digit is no
        // number (as ReadPlainNumber decides); only the other shapes are read
        // again, as the field split off.
        const bool text = q && !(*q == ' ' || *q == '\t' || detail::IsDigit(*q));
        q = static_cast<const char*>(std::memchr(q ? q : p, field_, std::size_t(end - (q ? q : p))));
        if (!q) q = end;
        f(c, p, std::size_t(q - p), !text && ReadNumberFast({p, std::size_t(q - p)}, v, mark_) ? &v : nullptr);
      }
      ++c;
      if (q == end) break;
      p = q + 1;
    }
    if (!toTheEnd) return;
    for (; c < columns_; ++c) f(c, nullptr, 0, nullptr);
  }

  std::size_t columns_;
  char field_, mark_, markInLine_;
};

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
    at_.data = take ? data : at_.data;
    size_ = take ? size : size_;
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

 private:
  static constexpr std::size_t kOwned = ~(~std::size_t(0) >> 1);  // the top bit of size_
  bool Owned() const noexcept { return (size_ & kOwned) != 0; }
  union {
    const char* data;    // the cell's bytes where they were read
    std::size_t offset;  // detached: where they are in the store
  } at_{nullptr};
  std::size_t size_ = 0;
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

// 平均間引き: a block becomes the 32-bit mean of each column. Every cell of
// the block counts in the divisor N; the sum is rounded to 32 bits after
// every addition, in record order. With keepText, a column whose first cell
// in the block is empty or does not read as a number keeps that cell.
class AverageRule {
 public:
  static constexpr bool kFirstRecordOnly = false;
  static constexpr int kRowsPerBlock = 1;
  explicit AverageRule(const RuleSetup& setup)
      : numbers_(setup),
        divisor_(static_cast<float>(setup.thinning.interval)),
        keepText_(setup.thinning.keepText),
        sums_(setup.columns, 0.0f),
        kept_(keepText_ ? setup.columns : 0, false),
        held_(keepText_ ? setup.columns : 0) {}

  void Start() {
    std::fill(sums_.begin(), sums_.end(), 0.0f);
    first_ = true;
    store_.clear();
  }

  template <class Rec>
  void Add(const Rec& rec) {
    const bool keep = keepText_ && first_;
    first_ = false;
    numbers_(rec, [&](std::size_t i, const char* data, std::size_t size, const double* number) {
      if (keep) {
        kept_[i] = !number;
        if (!number) held_[i].Take(data, size);
      }
      if (number) {
        sums_[i] = AddToSum(sums_[i], *number);
      } else if (!data) {
        sums_[i] = AddToSum(sums_[i], 0.0);  // an empty cell adds 0
      }
    });
    if (keep && !BytesStay(rec)) Detach();
  }

  // Copies the kept cells of this block; the others may still view the
  // bytes of an earlier block, which may be gone or being read over.
  void Detach() {
    for (std::size_t i = 0; i < held_.size(); ++i) {
      if (kept_[i]) held_[i].Detach(store_);
    }
  }

  template <class Out>
  void Finish(Out& out) const {
    for (std::size_t i = 0; i < sums_.size(); ++i) {
      if (keepText_ && kept_[i]) {
        held_[i].Give(out, store_);
      } else {
        out.Number(sums_[i] / divisor_);
      }
    }
    out.EndRow();
  }

 private:
  NumberCells numbers_;
  float divisor_;
  bool keepText_;
  bool first_ = true;
  std::vector<float> sums_;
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
      : numbers_(setup),
        seen_(setup.columns),
        min_(setup.columns),
        max_(setup.columns),
        first_(setup.columns),
        minCell_(setup.columns),
        maxCell_(setup.columns) {}

  void Start() {
    std::fill(seen_.begin(), seen_.end(), Seen::No);
    atFirst_ = true;
    store_.clear();
  }

  template <class Rec>
  void Add(const Rec& rec) {
    if (atFirst_) {
      atFirst_ = false;
      numbers_(rec, [&](std::size_t i, const char* data, std::size_t size, const double* number) {
        first_[i].Take(data, size);
        if (number) See(i, data, size, *number);
      });
      if (!BytesStay(rec)) Detach();
      return;
    }
    numbers_(rec, [&](std::size_t i, const char* data, std::size_t size, const double* number) {
      if (!number) return;
      const double v = *number;
      if (seen_[i] == Seen::No) {
        See(i, data, size, v);
        return;
      }
      // No branch on the values, which are in no order the processor could
      // guess; a value below the least is never above the greatest.
      const bool less = v<min_[i], greater = v> max_[i];
      min_[i] = less ? v : min_[i];
      max_[i] = greater ? v : max_[i];
      minCell_[i].TakeIf(less, data, size);
      maxCell_[i].TakeIf(greater, data, size);
    });
    if (!BytesStay(rec)) Detach();
  }

  // Copies the cells this block holds; a column without a number in it
  // holds no least and greatest cell of its own (those may still view the
  // bytes of an earlier block, which may be gone or being read over).
  void Detach() {
    for (std::size_t i = 0; i < first_.size(); ++i) {
      first_[i].Detach(store_);
      if (seen_[i] == Seen::No) continue;
      minCell_[i].Detach(store_);
      maxCell_[i].Detach(store_);
    }
  }

  template <class Out>
  void Finish(Out& out) const {
    for (std::size_t i = 0; i < seen_.size(); ++i) {
      (seen_[i] == Seen::Yes ? minCell_[i] : first_[i]).Give(out, store_);
    }
    out.EndRow();
    for (std::size_t i = 0; i < seen_.size(); ++i) {
      (seen_[i] == Seen::Yes ? maxCell_[i] : first_[i]).Give(out, store_);
    }
    out.EndRow();
  }

 private:
  // The column's first number in the block.
  void See(std::size_t i, const char* data, std::size_t size, double v) {
    seen_[i] = Seen::Yes;
    min_[i] = max_[i] = v;
    minCell_[i].Take(data, size);
    maxCell_[i].Take(data, size);
  }

  NumberCells numbers_;
  bool atFirst_ = true;
  // Whether a cell of the column read as a number in this block (not a char,
  // whose stores the compiler must assume to change every other array).
  enum class Seen : std::uint8_t { No, Yes };
  std::vector<Seen> seen_;
  std::vector<double> min_, max_;
  std::vector<HeldCell> first_, minCell_, maxCell_;
  CellStore store_;
};

// What a rule holds for each column (its cells' bytes aside), and how many
// rules may then be under way at once: records of a million columns are
// thinned on fewer threads rather than in more memory.
template <class Rule>
std::size_t RuleBytesPerColumn(const RuleSetup& setup) noexcept {
  if constexpr (std::is_same_v<Rule, MinMaxRule>) {
    return 1 + 2 * sizeof(double) + 3 * sizeof(HeldCell);
  } else if constexpr (std::is_same_v<Rule, AverageRule>) {
    return sizeof(float) + 1 + (setup.thinning.keepText ? sizeof(HeldCell) : 0);
  } else {
    return 0;
  }
}
template <class Rule>
unsigned ThreadsForColumns(const RuleSetup& setup, unsigned threads) noexcept {
  constexpr std::size_t kRulesBytes = std::size_t(24) << 20;  // all the rules under way
  const std::size_t each = RuleBytesPerColumn<Rule>(setup) * setup.columns;
  if (each == 0) return threads;
  return unsigned(std::clamp<std::size_t>(kRulesBytes / each, 1, std::max(1u, threads)));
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
