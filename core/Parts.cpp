// The whole-text reader: counts the first record's fields, sizes the table,
// then reads every record through the shared tokenizer into rows of cells.
// Cells that come straight from the text refer to it; unescaped values are
// copied into the table's side store.
#include "Parts.h"

#include <new>
#include <string>

#include "RecordReader.h"

namespace zerbilo {
namespace {

// Stores the fields of one record into one row of the table.
class RowSink {
 public:
  RowSink(CellTable& table, const char* text, bool copyAll) : table_(table), text_(text), copyAll_(copyAll) {}
  void Start(CellValue* row, std::size_t columns) {
    row_ = row;
    columns_ = columns;
  }
  bool Field(std::size_t index, const char* data, std::size_t size, bool inText) {
    if (index >= columns_) return true;  // beyond the column count: read and dropped
    if (size > kMaxCellBytes) {
      tooLarge = true;
      return false;
    }
    if (inText && !copyAll_) {
      row_[index] = CellValue::Text(CellValue::Store::Source, std::uint64_t(data - text_), std::uint32_t(size));
    } else {
      row_[index] = table_.MakeText(std::string_view(data, size));
    }
    return true;
  }
  bool tooLarge = false;

 private:
  CellTable& table_;
  const char* text_;
  bool copyAll_;
  CellValue* row_ = nullptr;
  std::size_t columns_ = 0;
};

// Upper bound on the number of records: one more than the separators.
std::size_t CountSeparators(std::string_view text, std::string_view sep) {
  std::size_t n = 0, from = 0;
  for (;;) {
    const std::size_t at = detail::FindSeparator(text.data(), from, text.size(), sep);
    if (at == std::string_view::npos) return n;
    ++n;
    from = at + sep.size();
  }
}

}  // namespace

Status SplitDelimitedText(const std::shared_ptr<const ByteBuffer>& bytes, std::string_view text, CellTable& table,
                          char fieldSeparator, std::string_view recordSeparator, char quote, std::int32_t* result,
                          const ReaderLimits& limits, const ProgressFn& progress) {
  if (recordSeparator.empty()) return Status::OutOfRange;
  const Syntax syn{fieldSeparator, quote, recordSeparator};
  const char* base = text.data();
  const std::size_t len = text.size();
  std::string scratch;

  try {
    std::int32_t colLo = 1, colHi = 1, rowLo = 1;
    // Texts of a table that already has a source keep their own bytes.
    bool copyAll = false;
    if (table.IsSized()) {
      colLo = table.ColumnLower();
      colHi = table.ColumnUpper();
      rowLo = table.RowLower();
      copyAll = true;
    } else {
      if (len == 0) return Status::NoRecord;
      // First pass: the first record only fixes the column count.
      std::size_t pos = 0, fields = 0;
      NullSink none;
      ReadRecord(base, len, pos, syn, true, scratch, none, fields);
      if (std::int64_t(fields) > limits.maxColumns) return Status::TooLarge;
      CellTable sized;
      if (Status s = sized.ResizeDiscard(1, std::int32_t(fields), 1, 1); !ok(s)) return s;
      // Every record ends at a separator or at the end, so this many rows at
      // most; reserving them up front keeps the cell array from being copied
      // as it grows.
      std::uint64_t rows = CountSeparators(text, recordSeparator) + 1;
      if (rows > limits.maxCells / fields) rows = limits.maxCells / fields + 1;
      if (rows > std::uint64_t(limits.maxRows)) rows = std::uint64_t(limits.maxRows) + 1;
      sized.ReserveRows(std::size_t(rows));
      sized.SetStores({bytes, nullptr});
      table.Replace(std::move(sized));
      colHi = std::int32_t(fields);
      // The table holds row 1 already; the record loop below fills it.
    }

    const std::size_t columns = std::size_t(std::int64_t(colHi) - colLo + 1);
    RowSink sink(table, base, copyAll);
    std::size_t pos = 0, fields = 0;
    std::int64_t row = 1;
    std::size_t nextReport = std::size_t(1) << 24;
    bool first = !copyAll;
    while (pos < len) {
      if (row > limits.maxRows || std::uint64_t(row) * columns > limits.maxCells) return Status::TooLarge;
      if (!first) {
        if (Status s = table.ResizeKeep(colLo, colHi, rowLo, std::int32_t(row)); !ok(s)) return s;
      }
      first = false;
      sink.Start(table.RowCells(std::int32_t(row)), columns);
      if (ReadRecord(base, len, pos, syn, true, scratch, sink, fields) == ScanResult::Stopped) {
        return sink.tooLarge ? Status::TooLarge : Status::OutOfMemory;
      }
      ++row;
      if (progress && pos >= nextReport) {
        progress(pos, len);
        nextReport = pos + (std::size_t(1) << 24);
      }
    }
    if (!table.IsSized()) return Status::NoRecord;
    if (result) *result = table.RowUpper();
    return Status::Ok;
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;
  } catch (const std::length_error&) {
    return Status::TooLarge;
  }
}

Status SplitDelimitedText(std::string_view text, CellTable& table, char fieldSeparator,
                          std::string_view recordSeparator, char quote, std::int32_t* result,
                          const ReaderLimits& limits) {
  std::shared_ptr<const ByteBuffer> bytes = ByteBuffer::Copy(text);
  return SplitDelimitedText(bytes, bytes->view(), table, fieldSeparator, recordSeparator, quote, result, limits);
}

}  // namespace zerbilo
