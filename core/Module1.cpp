// Sizing and cell-access rules of the cell table. Every operation that fails
// leaves the table exactly as it was.
#include "Module1.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "LineEnds.h"
#include "NumberText.h"

namespace zerbilo {

const char* Describe(Status s) noexcept {
  switch (s) {
    case Status::Ok: return "ok";
    case Status::OutOfRange: return "index out of range";
    case Status::NoRecord: return "no record";
    case Status::TooLarge: return "too large";
    case Status::OutOfMemory: return "out of memory";
    case Status::IoError: return "input/output error";
    case Status::CorruptData: return "the compressed data is corrupt";
    case Status::TruncatedData: return "the compressed data ends too early (a truncated file)";
    case Status::WindowTooLarge: return "the zstd data needs a larger window than 128 MiB (it was made with --long)";
    case Status::Stopped: return "stopped";
  }
  return "unknown";
}

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
}

void* BulkAllocate(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes < 4 * kHugePage) {
    void* p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    return p;
  }
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}

void BulkFree(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (bytes == 0) bytes = 1;
  if (bytes < 4 * kHugePage) {
    std::free(p);
  } else {
    ::munmap(p, bytes);
  }
}

std::shared_ptr<ByteBuffer> ByteBuffer::Allocate(std::size_t size) {
  auto b = std::make_shared<ByteBuffer>();
  b->capacity_ = size == 0 ? 1 : size;
  b->data_ = static_cast<char*>(BulkAllocate(b->capacity_));
  b->size_ = size;
  return b;
}

std::shared_ptr<ByteBuffer> ByteBuffer::Copy(std::string_view bytes) {
  auto b = Allocate(bytes.size());
  if (!bytes.empty()) std::memcpy(b->data_, bytes.data(), bytes.size());
  return b;
}

Status CellTable::ReadLower(int dim, std::int32_t& out) const noexcept {
  if (!sized_ || (dim != 1 && dim != 2)) return Status::OutOfRange;
  out = dim == 1 ? colLo_ : rowLo_;
  return Status::Ok;
}

Status CellTable::ReadUpper(int dim, std::int32_t& out) const noexcept {
  if (!sized_ || (dim != 1 && dim != 2)) return Status::OutOfRange;
  out = dim == 1 ? colHi_ : rowHi_;
  return Status::Ok;
}

namespace {
// Cell count of the given bounds, or 0 when they are inverted or the count
// does not fit in memory's address range.
std::size_t CellCount(std::int32_t colLo, std::int32_t colHi, std::int32_t rowLo, std::int32_t rowHi) {
  if (colHi < colLo || rowHi < rowLo) return 0;
  const auto cols = std::uint64_t(std::int64_t(colHi) - colLo + 1);
  const auto rows = std::uint64_t(std::int64_t(rowHi) - rowLo + 1);
  if (cols > (SIZE_MAX / sizeof(CellValue)) / rows) return 0;
  return std::size_t(cols * rows);
}
}  // namespace

Status CellTable::ResizeDiscard(std::int32_t colLo, std::int32_t colHi, std::int32_t rowLo, std::int32_t rowHi) {
  const Status s = SizeForFilling(colLo, colHi, rowLo, rowHi);
  if (ok(s)) std::fill(cells_.begin(), cells_.end(), CellValue());
  return s;
}

Status CellTable::ResizeKeep(std::int32_t colLo, std::int32_t colHi, std::int32_t rowLo, std::int32_t rowHi) {
  if (!sized_) return ResizeDiscard(colLo, colHi, rowLo, rowHi);
  if (colLo != colLo_ || colHi != colHi_ || rowLo != rowLo_) return Status::OutOfRange;
  if (Status s = HoldCells(); !ok(s)) return s;
  const std::size_t n = CellCount(colLo, colHi, rowLo, rowHi);
  if (n == 0) return rowHi < rowLo ? Status::OutOfRange : Status::TooLarge;
  try {
    const std::size_t old = cells_.size();
    cells_.resize(n);
    if (n > old) std::fill(cells_.begin() + std::ptrdiff_t(old), cells_.end(), CellValue());
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;
  } catch (const std::length_error&) {
    return Status::TooLarge;
  }
  rowHi_ = rowHi;
  return Status::Ok;
}

Status CellTable::SizeForFilling(std::int32_t colLo, std::int32_t colHi, std::int32_t rowLo, std::int32_t rowHi) {
  const std::size_t n = CellCount(colLo, colHi, rowLo, rowHi);
  if (n == 0) return colHi < colLo || rowHi < rowLo ? Status::OutOfRange : Status::TooLarge;
  try {
    decltype(cells_) fresh(n);  // the allocator leaves the cells as they come
    cells_.swap(fresh);
    records_.reset();
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;
  } catch (const std::length_error&) {
    return Status::TooLarge;
  }
  sized_ = true;
  colLo_ = colLo;
  colHi_ = colHi;
  rowLo_ = rowLo;
  rowHi_ = rowHi;
  return Status::Ok;
}

void CellTable::SizeEmpty(std::int32_t colLo, std::int32_t rowLo) {
  decltype(cells_)().swap(cells_);
  records_.reset();
  sized_ = true;
  colLo_ = colLo;
  colHi_ = colLo - 1;
  rowLo_ = rowLo;
  rowHi_ = rowLo - 1;
}

void CellTable::ReserveRows(std::size_t rows) {
  if (records_) return;
  const std::size_t cols = sized_ ? ColumnCount() : 1;
  if (rows > 0 && cols <= SIZE_MAX / sizeof(CellValue) / rows) cells_.reserve(rows * cols);
}

namespace {

// The fields of record r below `columns` as cells: f(index, cell) for each
// field the record has; `stop` after the field of index `last`.
template <class F>
void RecordFields(const RecordRows& rows, std::size_t r, std::size_t last, F&& f) {
  const std::string_view rec = rows.Record(r);
  const char* const source = rows.text.data() - rows.base;
  auto text = [source](const char* data, std::size_t size) {
    return CellValue::Text(CellValue::Store::Source, std::uint64_t(data - source), std::uint32_t(size));
  };
  if (!std::memchr(rec.data(), rows.syn.quote, rec.size())) {
    // A line without quotes: every field separator ends a field.
    std::string_view line = rec;
    if (EndsWithSeparator(line, rows.syn.record)) line.remove_suffix(rows.syn.record.size());
    const char* p = line.data();
    const char* const end = p + line.size();
    for (std::size_t i = 0; i <= last; ++i) {
      const char* q = static_cast<const char*>(std::memchr(p, rows.syn.field, std::size_t(end - p)));
      if (!q) q = end;
      f(i, text(p, std::size_t(q - p)));
      if (q == end) return;
      p = q + 1;
    }
    return;
  }
  struct Sink {
    const RecordRows& rows;
    std::size_t r, last;
    F& f;
    decltype(text)& makeText;
    bool Field(std::size_t index, const char* data, std::size_t size, bool inText) {
      if (inText) {
        f(index, makeText(data, size));
      } else if (const auto* u = rows.FindUnescaped(std::uint32_t(r), std::uint32_t(index))) {
        f(index, CellValue::Text(CellValue::Store::Side, u->offset, u->length));
      }
      return index < last;
    }
  } sink{rows, r, last, f, text};
  std::string scratch;
  std::size_t at = 0, count = 0;
  ReadRecord(rec.data(), rec.size(), at, rows.syn, true, scratch, sink, count);
}

}  // namespace

const RecordRows::Unescaped* RecordRows::FindUnescaped(std::uint32_t row, std::uint32_t field) const noexcept {
  const auto it = std::lower_bound(unescaped.begin(), unescaped.end(), std::pair{row, field},
                                   [](const Unescaped& u, const std::pair<std::uint32_t, std::uint32_t>& key) {
                                     return u.row < key.first || (u.row == key.first && u.field < key.second);
                                   });
  return it != unescaped.end() && it->row == row && it->field == field ? &*it : nullptr;
}

Status CellTable::ReadCell(std::int32_t col, std::int32_t row, CellValue& out) const noexcept {
  if (!InBounds(col, row)) return Status::OutOfRange;
  if (!records_) {
    out = RowCells(row)[std::int64_t(col) - colLo_];
    return Status::Ok;
  }
  try {
    const std::size_t want = std::size_t(std::int64_t(col) - colLo_);
    out = CellValue();
    RecordFields(*records_, std::size_t(std::int64_t(row) - rowLo_), want, [&](std::size_t i, const CellValue& v) {
      if (i == want) out = v;
    });
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;
  }
  return Status::Ok;
}

const CellValue* CellTable::Row(std::int32_t row, std::vector<CellValue>& scratch) const {
  if (!records_) return RowCells(row);
  const std::size_t columns = ColumnCount();
  scratch.assign(columns, CellValue());
  if (columns > 0) {
    RecordFields(*records_, std::size_t(std::int64_t(row) - rowLo_), columns - 1,
                 [&](std::size_t i, const CellValue& v) { scratch[i] = v; });
  }
  return scratch.data();
}

void CellTable::FromRecords(std::shared_ptr<const RecordRows> rows, std::int32_t columns) {
  decltype(cells_)().swap(cells_);
  const auto count = std::int32_t(rows->Records());
  records_ = std::move(rows);
  sized_ = true;
  colLo_ = 1;
  colHi_ = columns;
  rowLo_ = 1;
  rowHi_ = count;
}

Status CellTable::HoldCells() noexcept {
  if (!records_) return Status::Ok;
  try {
    decltype(cells_) held(CellCount(colLo_, colHi_, rowLo_, rowHi_));
    std::vector<CellValue> scratch;
    const std::size_t columns = ColumnCount();
    for (std::int64_t r = rowLo_; r <= rowHi_; ++r) {
      const CellValue* row = Row(std::int32_t(r), scratch);
      std::copy(row, row + columns, held.begin() + std::ptrdiff_t(std::size_t(r - rowLo_) * columns));
    }
    cells_.swap(held);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;
  }
  records_.reset();
  return Status::Ok;
}

Status CellTable::WriteCell(std::int32_t col, std::int32_t row, const CellValue& value) noexcept {
  if (!InBounds(col, row)) return Status::OutOfRange;
  if (Status s = HoldCells(); !ok(s)) return s;
  RowCells(row)[std::int64_t(col) - colLo_] = value;
  return Status::Ok;
}

void CellTable::Replace(CellTable&& other) noexcept {
  if (this == &other) return;
  sized_ = other.sized_;
  colLo_ = other.colLo_;
  colHi_ = other.colHi_;
  rowLo_ = other.rowLo_;
  rowHi_ = other.rowHi_;
  cells_ = std::move(other.cells_);
  records_ = std::move(other.records_);
  stores_ = std::move(other.stores_);
  hasBom = other.hasBom;
  keptLines = std::move(other.keptLines);
  other = CellTable();
}

std::string_view CellTable::TextOf(const CellValue& v) const noexcept {
  if (v.kind != CellValue::Kind::Text || v.length == 0) return {};
  if (v.store == CellValue::Store::Source) {
    if (!stores_.source) return {};
    return {stores_.source->data() + v.offset, v.length};
  }
  if (!stores_.side) return {};
  return {stores_.side->data() + v.offset, v.length};
}

std::string& CellTable::SideStore() {
  if (!stores_.side) stores_.side = std::make_shared<std::string>();
  return *stores_.side;
}

CellValue CellTable::MakeText(std::string_view text) {
  std::string& side = SideStore();
  const std::uint64_t offset = side.size();
  side.append(text);
  return CellValue::Text(CellValue::Store::Side, offset, std::uint32_t(text.size()));
}

void JoinSideTexts(CellTable& table, std::vector<SideTexts>& parts) {
  for (SideTexts& part : parts) {
    if (part.bytes_.empty()) continue;
    std::string& side = table.SideStore();
    const std::uint64_t offset = side.size();
    side.append(part.bytes_);
    for (CellValue* c : part.cells_) c->offset += offset;
    part = SideTexts();
  }
}

std::string BoundText(const std::optional<std::int32_t>& bound) {
  return bound ? std::to_string(*bound) : std::string();
}

void AppendCellText(const CellTable& table, const CellValue& v, std::string& out) {
  switch (v.kind) {
    case CellValue::Kind::Empty: return;
    case CellValue::Kind::Text: out.append(table.TextOf(v)); return;
    case CellValue::Kind::Float: {
      char buf[kFloatTextMax];
      out.append(buf, FormatFloat(v.number, buf));
      return;
    }
  }
}

}  // namespace zerbilo
