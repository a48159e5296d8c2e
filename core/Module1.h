// The cell table and the document state. A table is column-first addressed
// with inclusive 32-bit bounds per dimension. Its cells live in one contiguous
// array, row after row, so appending a row is amortized constant time; or,
// for a table read from a text, they are made from the text's records when
// they are asked for (RecordRows), so the table costs one index entry a
// record beside the text. A text cell is an (offset, length) view into one of
// two immutable-by-convention byte stores shared by every table built from
// the same source: the file's bytes, and a side store for values that had to
// be unescaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RecordRows.h"
#include "Status.h"
#include "Thinning.h"
#include "Utf16.h"

namespace zerbilo {

// Big blocks of memory: huge pages where the system offers them.
void* BulkAllocate(std::size_t bytes);  // throws std::bad_alloc
void BulkFree(void* p, std::size_t bytes) noexcept;
// Makes every later allocation of 256 KiB or more a mapping of its own, whose
// memory goes back to the system when it is let go. glibc would otherwise
// raise that bound to the size of the big blocks freed and keep later ones,
// freed on any thread, in its heaps: a record index, a simple result's
// numbers, a long record's copy on each thread. The heaps grow and shrink
// 1 MiB at a time. Each program calls it first.
void KeepBigBlocksMapped() noexcept;

// An immutable block of bytes (a whole file's content). Owned through
// shared_ptr so that results outlive the table they were thinned from.
class ByteBuffer {
 public:
  static std::shared_ptr<ByteBuffer> Allocate(std::size_t size);  // uninitialised
  ~ByteBuffer() { BulkFree(data_, capacity_); }
  static std::shared_ptr<ByteBuffer> Copy(std::string_view bytes);
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  char* MutableData() noexcept { return data_; }
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::string_view view() const noexcept { return {data_, size_}; }
  // Makes room for `size` bytes, keeping the first size() of them; a big
  // buffer is moved by the kernel, not copied. Throws std::bad_alloc.
  void Grow(std::size_t size);
  // Gives up the tail beyond `size` (after a short read).
  void Shrink(std::size_t size) noexcept {
    if (size < size_) size_ = size;
  }
  // The same, and lets the memory of that tail go where the system can.
  void Trim(std::size_t size) noexcept;

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// One cell: empty, text (a view into a store of its table), or a mean: a
// 32-bit float, or a double (a mean in 64-bit floats). Twelve bytes: a gigabyte file of short fields needs less than
// twice its size in cells.
#pragma pack(push, 4)
struct CellValue {
  enum class Kind : std::uint8_t { Empty = 0, Text = 1, Float = 2, Double = 3 };
  enum class Store : std::uint8_t { Source = 0, Side = 1 };

  union {
    std::uint64_t offset = 0;  // text: offset into the store
    float number;              // float cells
    double wide;               // double cells
  };
  std::uint32_t length : 29 = 0;  // text: byte count
  Kind kind : 2 = Kind::Empty;
  Store store : 1 = Store::Source;

  static CellValue Text(Store store, std::uint64_t offset, std::uint32_t length) {
    CellValue v;
    v.kind = Kind::Text;
    v.store = store;
    v.offset = offset;
    v.length = length & kLengthMask;
    return v;
  }
  static CellValue Float(float f) {
    CellValue v;
    v.kind = Kind::Float;
    v.number = f;
    return v;
  }
  bool IsEmpty() const noexcept { return kind == Kind::Empty; }
  bool IsText() const noexcept { return kind == Kind::Text; }
  static CellValue Double(double d) {
    CellValue v;
    v.kind = Kind::Double;
    v.wide = d;
    return v;
  }
  bool IsFloat() const noexcept { return kind == Kind::Float; }
  bool IsDouble() const noexcept { return kind == Kind::Double; }
  // A float or a double cell, and its value.
  bool IsNumber() const noexcept { return kind == Kind::Float || kind == Kind::Double; }
  double Number() const noexcept { return kind == Kind::Double ? wide : double(number); }

  static constexpr std::uint32_t kLengthMask = (std::uint32_t(1) << 29) - 1;
};
#pragma pack(pop)
static_assert(sizeof(CellValue) <= 16, "a cell takes at most 16 bytes");

// Largest text a cell can hold (512 MiB less one byte); a longer field makes
// the reading fail with TooLarge.
inline constexpr std::size_t kMaxCellBytes = CellValue::kLengthMask;

// Storage for big arrays that their owner fills itself: no zeroing on
// construction, and on Linux the memory is asked to come in huge pages, which
// makes first touching a gigabyte cheap.
template <class T>
struct BulkAllocator {
  using value_type = T;
  BulkAllocator() = default;
  template <class U>
  BulkAllocator(const BulkAllocator<U>&) noexcept {}
  T* allocate(std::size_t n);
  void deallocate(T* p, std::size_t n) noexcept;
  template <class U>
  void construct(U*) noexcept {}  // left for the owner to fill
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  template <class U>
  bool operator==(const BulkAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
T* BulkAllocator<T>::allocate(std::size_t n) {
  if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
  return static_cast<T*>(BulkAllocate(n * sizeof(T)));
}
template <class T>
void BulkAllocator<T>::deallocate(T* p, std::size_t n) noexcept {
  BulkFree(p, n * sizeof(T));
}

// The byte stores a table's text cells refer to.
struct CellStores {
  std::shared_ptr<const ByteBuffer> source;  // may be null: no source bytes
  std::shared_ptr<std::string> side;         // append-only; offsets stay valid
};

class CellTable {
 public:
  CellTable() = default;

  bool IsSized() const noexcept { return sized_; }

  // Bounds: dim 1 is the column, dim 2 the row. Fail on a never-sized table.
  [[nodiscard]] Status ReadLower(int dim, std::int32_t& out) const noexcept;
  [[nodiscard]] Status ReadUpper(int dim, std::int32_t& out) const noexcept;

  // Unchecked bounds of a sized table (callers test IsSized first).
  std::int32_t ColumnLower() const noexcept { return colLo_; }
  std::int32_t ColumnUpper() const noexcept { return colHi_; }
  std::int32_t RowLower() const noexcept { return rowLo_; }
  std::int32_t RowUpper() const noexcept { return rowHi_; }
  std::size_t ColumnCount() const noexcept { return sized_ ? std::size_t(std::int64_t(colHi_) - colLo_ + 1) : 0; }
  std::size_t RowCount() const noexcept { return sized_ ? std::size_t(std::int64_t(rowHi_) - rowLo_ + 1) : 0; }

  // Gives both dimensions new bounds; every cell becomes empty. Fails (and
  // changes nothing) when an upper bound lies below its lower bound or memory
  // runs out.
  [[nodiscard]] Status ResizeDiscard(std::int32_t colLo, std::int32_t colHi, std::int32_t rowLo, std::int32_t rowHi);
  // Changes the row upper bound only; the other three must equal the current
  // ones. Kept rows keep their cells, new rows are empty. On a never-sized
  // table it sizes the table.
  [[nodiscard]] Status ResizeKeep(std::int32_t colLo, std::int32_t colHi, std::int32_t rowLo, std::int32_t rowHi);

  [[nodiscard]] Status ReadCell(std::int32_t col, std::int32_t row, CellValue& out) const noexcept;
  // A table whose cells are made from records is first turned into one that
  // holds them (which may fail with OutOfMemory).
  [[nodiscard]] Status WriteCell(std::int32_t col, std::int32_t row, const CellValue& value) noexcept;

  // Takes over the state, bounds, cells and stores of `other`.
  void Replace(CellTable&& other) noexcept;

  // Text of a text cell of this table (empty view for other kinds).
  std::string_view TextOf(const CellValue& v) const noexcept;
  // Makes a text cell holding a copy of `text` in this table's side store.
  CellValue MakeText(std::string_view text);

  // Row access for the core's hot loops: the cells of row `row`, column
  // lower bound first. Precondition: sized, holding its cells (not
  // FromRecords) and row within bounds.
  const CellValue* RowCells(std::int32_t row) const noexcept {
    return cells_.data() + std::size_t(std::int64_t(row) - rowLo_) * ColumnCount();
  }
  CellValue* RowCells(std::int32_t row) noexcept {
    return cells_.data() + std::size_t(std::int64_t(row) - rowLo_) * ColumnCount();
  }
  // The cells of row `row`, column lower bound first, for a table of either
  // kind: its own, or made into `scratch`. Precondition: sized and row within
  // bounds.
  const CellValue* Row(std::int32_t row, std::vector<CellValue>& scratch) const;

  // Makes the table one whose rows are the records of `rows` (columns 1 to
  // `columns`, rows 1 to its record count), its cells made when asked for.
  void FromRecords(std::shared_ptr<const RecordRows> rows, std::int32_t columns);
  // The records behind the rows, or null for a table that holds its cells.
  const RecordRows* Records() const noexcept { return records_.get(); }
  std::shared_ptr<const RecordRows> SharedRecords() const noexcept { return records_; }

  // Makes the table one of columns 0 to `columns` and rows 0 to the count of
  // `picked`, whose row i (from 1) is record picked[i - 1] of `rows` (from
  // 0); row 0 and column 0 stay empty. A simple thinning's result: four
  // bytes a row beside the source's records, its cells made when asked for.
  void PickRecords(std::shared_ptr<const RecordRows> rows, std::vector<std::uint32_t> picked, std::int32_t columns);
  // Whether the rows are picked records.
  bool PicksRecords() const noexcept { return picked_ && records_; }

  // Sizes the table as columns 0 to `columns` and rows 0 to `rows` whose
  // cells 1.. are fields of the records of `records`: rows come in blocks of
  // `rowsPerBlock`, block b (from 0) made from the `interval` records from
  // `first` + b * interval on, and cell (j, i) is field j - 1 of the record
  // Pick(j, i) of its block. One byte a cell (two for an interval above
  // 256) beside the source's records: a minmax thinning's result, whose
  // cells are cells of the block. The caller sets every pick (SetPick)
  // before the table is used; row 0 and column 0 stay empty.
  [[nodiscard]] Status SizeForCellPicks(std::shared_ptr<const RecordRows> records, std::uint32_t first,
                                        std::int32_t interval, std::int32_t rowsPerBlock, std::int32_t columns,
                                        std::int32_t rows);
  bool PicksCells() const noexcept { return picks_.width != 0; }
  // The first record of the block that row `row` (from 1) is made from, and
  // the records in a block.
  std::size_t PickBlockStart(std::int32_t row) const noexcept { return picks_.Record(row, 0); }
  std::int32_t PickInterval() const noexcept { return picks_.interval; }
  void SetPick(std::int32_t col, std::int32_t row, std::uint32_t pick) noexcept {
    const std::size_t at = picks_.Index(colHi_, col, row);
    if (picks_.width == 1) {
      picks_.bytes[at] = std::uint8_t(pick);
    } else {
      picks_.bytes[2 * at] = std::uint8_t(pick);
      picks_.bytes[2 * at + 1] = std::uint8_t(pick >> 8);
    }
  }

  // Sizes the table as columns 0 to `columns` and rows 0 to `rows` whose
  // cells are 32-bit floats (or, with wide, doubles), but for row 0 and
  // column 0, which stay empty: an average's result. Each column keeps its
  // numbers, four bytes each (eight for doubles), or, when every row has the
  // same one, that number alone (a text column made 0). The caller gives
  // every column one or the other (StoreNumbers, SameNumbers) before the
  // table is used.
  [[nodiscard]] Status SizeForFloats(std::int32_t columns, std::int32_t rows, bool wide = false);
  bool HoldsFloats() const noexcept { return floatRows_; }  // of either width
  bool HoldsDoubles() const noexcept { return floatRows_ && wide_; }
  // Room for the numbers of column `col` (from 1) of such a table, rows 1..
  // one after another, left as they come; float or double as the table's
  // width. Throws std::bad_alloc.
  template <class T>
  T* StoreNumbers(std::int32_t col);
  // Every row of column `col` has `value`.
  template <class T>
  void SameNumbers(std::int32_t col, T value) noexcept {
    NumberColumn& c = numbers_[std::size_t(col - 1)];
    if constexpr (sizeof(T) == sizeof(float)) {
      c.same = double(value);
    } else {
      c.same = value;
    }
  }

  // Reserves room for `rows` rows at the current column count.
  void ReserveRows(std::size_t rows);
  // Sizes the table like ResizeDiscard but leaves the cells unwritten: the
  // caller must write every cell of every row before the table is used.
  [[nodiscard]] Status SizeForFilling(std::int32_t colLo, std::int32_t colHi, std::int32_t rowLo, std::int32_t rowHi);

  const CellStores& Stores() const noexcept { return stores_; }
  void SetStores(CellStores stores) noexcept { stores_ = std::move(stores); }
  std::string& SideStore();  // creates the side store on first use

  // Copies every text of this table that lies in its source bytes (cells and
  // kept lines) into a store of its own and lets the source bytes go: what a
  // result does when the source it was thinned from is replaced. Fails with
  // OutOfMemory, changing nothing.
  [[nodiscard]] Status OwnTexts() noexcept;

  // Sizes the table with no cells at all: each upper bound one below its
  // lower bound. For a text whose records all lie above its data.
  void SizeEmpty(std::int32_t colLo, std::int32_t rowLo);

  // Whether the text this table came from began with a UTF-8 byte-order mark.
  bool hasBom = false;
  // The field separator and decimal mark of that text, which its saved text
  // has too.
  TextForm form;
  // The byte order of a UTF-16 file this table's text was decoded from (its
  // bytes here are UTF-8, its mark the UTF-8 one): what a save encodes back.
  Utf16 utf16 = Utf16::None;
  // Records of that text above its data, kept as they are: each one's bytes
  // up to its separator, in the source bytes (Stores().source).
  std::vector<std::string_view> keptLines;

 private:
  void SetBounds(std::int32_t colLo, std::int32_t colHi, std::int32_t rowLo, std::int32_t rowHi) noexcept {
    sized_ = true;
    colLo_ = colLo;
    colHi_ = colHi;
    rowLo_ = rowLo;
    rowHi_ = rowHi;
  }
  bool InBounds(std::int32_t col, std::int32_t row) const noexcept {
    return sized_ && col >= colLo_ && col <= colHi_ && row >= rowLo_ && row <= rowHi_;
  }

  // Turns a table made from records into one that holds its cells.
  [[nodiscard]] Status HoldCells() noexcept;

  bool sized_ = false;
  std::int32_t colLo_ = 0, colHi_ = 0, rowLo_ = 0, rowHi_ = 0;
  std::vector<CellValue, BulkAllocator<CellValue>> cells_;
  std::shared_ptr<const RecordRows> records_;  // when set, cells_ is empty and rows are these records
  // When set, rows 1.. are these records of records_, row 0 and column 0 empty.
  std::shared_ptr<const std::vector<std::uint32_t>> picked_;
  // When set, the cells of rows 1.. and columns 1.. are numbers: floats
  // (with wide_, doubles), a column at a time, and cells_ is empty.
  bool floatRows_ = false;
  bool wide_ = false;
  struct NumberColumn {
    std::vector<float, BulkAllocator<float>> floats;
    std::vector<double, BulkAllocator<double>> doubles;
    double same = 0;  // every row's number when none are stored (a float's exactly)
  };
  std::vector<NumberColumn> numbers_;
  // The number cell of data row `row`, column `col` (both from 1).
  CellValue NumberAt(std::int32_t col, std::int32_t row) const noexcept {
    const NumberColumn& c = numbers_[std::size_t(col - 1)];
    const std::size_t at = std::size_t(row - 1);
    if (wide_) return CellValue::Double(c.doubles.empty() ? c.same : c.doubles[at]);
    return CellValue::Float(c.floats.empty() ? float(c.same) : c.floats[at]);
  }
  // When width is set, the cells of rows 1.. and columns 1.. are picks of
  // records_ (SizeForCellPicks), row after row, and cells_ is empty.
  struct CellPicks {
    std::vector<std::uint8_t, BulkAllocator<std::uint8_t>> bytes;
    std::uint32_t first = 0;
    std::int32_t interval = 0, rowsPerBlock = 1;
    std::uint8_t width = 0;  // bytes a pick
    static std::size_t Index(std::int32_t columns, std::int32_t col, std::int32_t row) noexcept {
      return std::size_t(row - 1) * std::size_t(columns) + std::size_t(col - 1);
    }
    std::uint32_t Pick(std::int32_t columns, std::int32_t col, std::int32_t row) const noexcept {
      const std::size_t at = Index(columns, col, row);
      return width == 1 ? bytes[at] : std::uint32_t(bytes[2 * at]) | std::uint32_t(bytes[2 * at + 1]) << 8;
    }
    // The record of row `row` (from 1) whose pick is `pick`.
    std::size_t Record(std::int32_t row, std::uint32_t pick) const noexcept {
      return first + std::size_t((row - 1) / rowsPerBlock) * std::size_t(interval) + pick;
    }
  } picks_;
  void DropKinds() noexcept;  // no records, picks or floats
  // Gives the result bytes of its own: the kept lines and the records its
  // rows or cells pick, one after another, moved to the start of the bytes
  // they lie in when nothing else holds those, else copied.
  [[nodiscard]] Status OwnPickedRecords() noexcept;
  // Which records of records_ the cells of a minmax result pick.
  std::vector<bool> PickedByCells() const;
  CellStores stores_;
};

template <class T>
T* CellTable::StoreNumbers(std::int32_t col) {
  NumberColumn& c = numbers_[std::size_t(col - 1)];
  const std::size_t rows = std::size_t(rowHi_);
  if constexpr (sizeof(T) == sizeof(float)) {
    c.floats.resize(rows);
    return c.floats.data();
  } else {
    c.doubles.resize(rows);
    return c.doubles.data();
  }
}

// Text cells made on several threads at once: each thread puts their bytes
// into a store of its own, and JoinSideTexts then moves every store behind
// the table's side store and the cells with it.
class SideTexts {
 public:
  // Makes *at a text cell holding a copy of [data, data + size).
  void Put(CellValue* at, const char* data, std::size_t size) {
    *at = CellValue::Text(CellValue::Store::Side, bytes_.size(), std::uint32_t(size));
    bytes_.append(data, size);
    cells_.push_back(at);
  }

 private:
  friend void JoinSideTexts(CellTable& table, std::vector<SideTexts>& parts);
  std::string bytes_;
  std::vector<CellValue*> cells_;
};
void JoinSideTexts(CellTable& table, std::vector<SideTexts>& parts);

// The one set of document data the main window's commands share.
struct DocumentState {
  CellTable SourceTable;
  CellTable ResultTable;
  std::optional<std::int32_t> SourceColumnUpper;  // unset: shown as "", counts as 0
  std::optional<std::int32_t> SourceRowUpper;
  std::int16_t Interval = 0;
};

// Makes `fresh` the document's source. A result that refers to the bytes of
// the source being replaced keeps its own copy of its texts first, so those
// bytes go with that source (a result outlives its source, not the source's
// memory). When that copy cannot be made the result keeps the old bytes and
// OutOfMemory is returned; the source is replaced in any case.
[[nodiscard]] Status ReplaceSource(DocumentState& doc, CellTable&& fresh) noexcept;

// Text of an unset-or-set bound: "" or its decimal digits.
std::string BoundText(const std::optional<std::int32_t>& bound);

// The text form of a cell as it goes into a file: empty, the text itself, or
// the number in its text form (NumberText: a float in the shape of C's
// "%.7G", a double's shortest text) with a full stop as decimal mark.
// Appends to `out`.
void AppendCellText(const CellTable& table, const CellValue& v, std::string& out);

}  // namespace zerbilo
