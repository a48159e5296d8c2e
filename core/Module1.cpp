// Sizing and cell-access rules of the cell table. Every operation that fails
// leaves the table exactly as it was.
#include "Module1.h"

#include <sys/mman.h>
#include <unistd.h>
#if defined(__GLIBC__) || __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "LineEnds.h"
#include "NumberText.h"

namespace zerbilo {

// The strings are literals, so the returned pointer stays good for the whole run and needs no
// freeing. The switch has no default: a value outside the named ones falls through to "unknown".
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
    case Status::DictionaryTooLarge: return "the xz data needs more than 128 MiB of memory (a larger dictionary)";
    case Status::Stopped: return "stopped";
    case Status::NotText: return "the file is not text";
    case Status::BrokenUtf16: return "the UTF-16 text is broken (a lone surrogate, or an odd byte at its end)";
  }
  return "unknown";
}

namespace {
// Blocks from this size on are mapped, so that their memory goes back to
// the system when they go, whichever thread made them.
constexpr std::size_t kMapFrom = std::size_t(256) << 10;
// The step by which heaps grow and shrink, 1 MiB, given to malloc in KeepBigBlocksMapped.
constexpr std::size_t kTopPad = std::size_t(1) << 20;
}  // namespace

// The size alone decides where a block comes from, and nothing is written down beside the block.
// BulkFree repeats the same test, so it must be given the size that was asked for here. Zero
// counts as one byte in both, so even an empty request gets a pointer of its own. Failure throws
// std::bad_alloc; null is not returned.
void* BulkAllocate(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes < kMapFrom) {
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

void KeepBigBlocksMapped() noexcept {
#ifdef M_MMAP_THRESHOLD
  // Sets the same limit for blocks that come straight from malloc. In glibc, setting it also stops
  // the limit from rising by itself when mapped blocks are freed, which would send later big
  // blocks to the heap.
  mallopt(M_MMAP_THRESHOLD, int(kMapFrom));
#endif
#ifdef M_TOP_PAD
  // A heap grows (and shrinks) 1 MiB past what it needs at once: each
  // thread's heap otherwise grew a few pages at a time, and every growth
  // holds up the page faults of all the threads (100 MB on 13 threads:
  // 330 growths, a third of the time).
  mallopt(M_TOP_PAD, int(kTopPad));
#endif
}

// `bytes` must be the size the block was allocated with, or last remapped to: it chooses between
// free and munmap, and a size on the other side of 256 KiB would hand the block to the wrong one.
void BulkFree(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (bytes == 0) bytes = 1;
  if (bytes < kMapFrom) {
    std::free(p);
  } else {
    ::munmap(p, bytes);
  }
}

std::shared_ptr<ByteBuffer> ByteBuffer::Allocate(std::size_t size) {
  auto b = std::make_shared<ByteBuffer>();
  // The capacity is kept at 1 or more, so that it matches what BulkAllocate hands out for an empty
  // buffer, while size_ stays the size asked for.
  b->capacity_ = size == 0 ? 1 : size;
  b->data_ = static_cast<char*>(BulkAllocate(b->capacity_));
  b->size_ = size;
  return b;
}

// Makes the buffer `size` bytes long, keeping the old bytes; what lies past them after a growth is
// not set here. Growing may move the data, so pointers and views into it must be taken again. When
// memory runs out it throws and the buffer is as before.
void ByteBuffer::Grow(std::size_t size) {
  if (size <= capacity_) {
    size_ = size;
    return;
  }
  // The old capacity tells how the block was made. A mapped one is remapped, which can move its
  // pages without copying their bytes; it only gets larger here, so it stays on the mapped side of
  // the limit. A smaller one is copied, and may cross over: from 200 KiB to 300 KiB goes from
  // malloc to a mapping.
  if (capacity_ >= kMapFrom) {
    void* p = ::mremap(data_, capacity_, size, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
  } else {
    char* p = static_cast<char*>(BulkAllocate(size));
    std::memcpy(p, data_, size_);
    BulkFree(data_, capacity_);
    data_ = p;
  }
  // The capacity becomes exactly the size just allocated or mapped, since the next remap or
  // BulkFree passes it on as the block's length.
  capacity_ = size_ = size;
}

// Shortens the buffer and gives the whole pages behind the new end back to the system. The mapping
// itself and capacity_ stay, so a later BulkFree still unmaps the full length.
void ByteBuffer::Trim(std::size_t size) noexcept {
  Shrink(size);
#ifdef MADV_DONTNEED
  const long page = ::sysconf(_SC_PAGESIZE);
  // Only a mapped block has its pages to itself; pages of a malloc block may also hold other
  // blocks, whose bytes would be lost.
  if (capacity_ >= kMapFrom && page > 0) {
    // Rounds the end up to a page boundary, so the page that holds the last kept bytes survives:
    // with pages of 4096 and size_ 5000, `from` is 8192.
    const std::size_t p = std::size_t(page), from = (size_ + p - 1) / p * p;
    if (from < capacity_) ::madvise(data_ + from, capacity_ - from, MADV_DONTNEED);
  }
#endif
}

std::shared_ptr<ByteBuffer> ByteBuffer::Copy(std::string_view bytes) {
  auto b = Allocate(bytes.size());
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(b->data_, bytes.data(), bytes.size());
  return b;
}

// Dimension 1 is the columns and 2 the rows. `out` is left alone when the table has no bounds yet
// or `dim` is something else.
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
  // Past this line both counts are at least 1, so the division below cannot be by zero, and a
  // result of 0 can only mean failure. Callers compare the bounds again to tell inverted ones from
  // too many cells.
  if (colHi < colLo || rowHi < rowLo) return 0;
  // Widened before subtracting: the full 32-bit range has 4294967296 values, which does not fit in
  // 32 bits.
  const auto cols = std::uint64_t(std::int64_t(colHi) - colLo + 1);
  const auto rows = std::uint64_t(std::int64_t(rowHi) - rowLo + 1);
  // Dividing the limit, instead of multiplying the counts, keeps the check itself from
  // overflowing.
  if (cols > (SIZE_MAX / sizeof(CellValue)) / rows) return 0;
  return std::size_t(cols * rows);
}
}  // namespace

Status CellTable::ResizeDiscard(std::int32_t colLo, std::int32_t colHi, std::int32_t rowLo, std::int32_t rowHi) {
  const Status s = SizeForFilling(colLo, colHi, rowLo, rowHi);
  // SizeForFilling leaves the new cells unset, so they are made empty here before anyone can read
  // them.
  if (ok(s)) std::fill(cells_.begin(), cells_.end(), CellValue());
  return s;
}

// Only the last row may change. Cells lie row by row, so with the columns and the first row fixed
// each kept cell stays at its index, and rows are added or cut at the end. A table without bounds
// yet is sized afresh.
Status CellTable::ResizeKeep(std::int32_t colLo, std::int32_t colHi, std::int32_t rowLo, std::int32_t rowHi) {
  if (!sized_) return ResizeDiscard(colLo, colHi, rowLo, rowHi);
  if (colLo != colLo_ || colHi != colHi_ || rowLo != rowLo_) return Status::OutOfRange;
  // A table that reads its cells from records or floats has nothing in cells_ to resize, so they
  // are written out first. The values read the same afterwards, even if the resize then fails.
  if (Status s = HoldCells(); !ok(s)) return s;
  const std::size_t n = CellCount(colLo, colHi, rowLo, rowHi);
  if (n == 0) return rowHi < rowLo ? Status::OutOfRange : Status::TooLarge;
  try {
    const std::size_t old = cells_.size();
    cells_.resize(n);
    // The allocator does not clear new cells. With 3 columns, going from rows 1..2 to 1..4 makes 6
    // cells into 12, and those from index 6 on are set empty.
    if (n > old) std::fill(cells_.begin() + std::ptrdiff_t(old), cells_.end(), CellValue());
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;
  } catch (const std::length_error&) {
    return Status::TooLarge;
  }
  rowHi_ = rowHi;
  return Status::Ok;
}

// Gives the table its bounds with cells of unset content: the caller must write each one before it
// is read. The old cells go only once the new block exists, so a failed allocation changes
// nothing, at the price of holding both for a moment.
Status CellTable::SizeForFilling(std::int32_t colLo, std::int32_t colHi, std::int32_t rowLo, std::int32_t rowHi) {
  const std::size_t n = CellCount(colLo, colHi, rowLo, rowHi);
  if (n == 0) return colHi < colLo || rowHi < rowLo ? Status::OutOfRange : Status::TooLarge;
  try {
    decltype(cells_) fresh(n);  // the allocator leaves the cells as they come
    cells_.swap(fresh);
    DropKinds();
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;
  } catch (const std::length_error&) {
    return Status::TooLarge;
  }
  SetBounds(colLo, colHi, rowLo, rowHi);
  return Status::Ok;
}

// Forgets the other ways of giving cells (records, picks, floats), leaving cells_, the bounds and
// the stores to the caller. Swapping with a temporary frees the memory of numbers_, which clear()
// would keep.
void CellTable::DropKinds() noexcept {
  records_.reset();
  picked_.reset();
  picks_ = CellPicks();
  floatRows_ = false;
  wide_ = false;
  decltype(numbers_)().swap(numbers_);
}

Status CellTable::SizeForCellPicks(std::shared_ptr<const RecordRows> records, std::uint32_t first,
                                   std::int32_t interval, std::int32_t rowsPerBlock, std::int32_t columns,
                                   std::int32_t rows) {
  // 65536 is as many values as two bytes can tell apart, the widest pick there is.
  if (columns < 0 || rows < 0 || interval < 1 || interval > 65536 || rowsPerBlock < 1) return Status::OutOfRange;
  CellPicks picks;
  // One byte tells 256 values apart, so an interval of 256 still takes 1 byte a pick and 257 takes
  // 2.
  picks.width = interval <= 256 ? 1 : 2;
  picks.first = first;
  picks.interval = interval;
  picks.rowsPerBlock = rowsPerBlock;
  try {
    // Room for the picks of rows 1..rows and columns 1..columns only; row 0 and column 0 read as
    // empty and have none. This is done before the table is touched, so running out of memory
    // leaves it as it was.
    picks.bytes.resize(std::size_t(rows) * std::size_t(columns) * picks.width);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;
  }
  decltype(cells_)().swap(cells_);
  DropKinds();
  records_ = std::move(records);
  picks_ = std::move(picks);
  SetBounds(0, columns, 0, rows);
  return Status::Ok;
}

Status CellTable::SizeForFloats(std::int32_t columns, std::int32_t rows, bool wide) {
  if (columns < 0 || rows < 0) return Status::OutOfRange;
  // The zero test comes first because the line after it divides by the column count.
  if (std::size_t(columns) > 0 &&
      std::size_t(rows) > SIZE_MAX / (wide ? sizeof(double) : sizeof(float)) / std::size_t(columns)) {
    return Status::TooLarge;
  }
  try {
    decltype(numbers_) fresh;
    fresh.resize(std::size_t(columns));  // each column's numbers given later
    decltype(cells_)().swap(cells_);
    DropKinds();
    // DropKinds empties numbers_, so the new columns must be swapped in after it, and floatRows_
    // set after it too.
    numbers_.swap(fresh);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;
  } catch (const std::length_error&) {
    return Status::TooLarge;
  }
  floatRows_ = true;
  wide_ = wide;
  SetBounds(0, columns, 0, rows);
  return Status::Ok;
}

// Leaves a table with bounds but no cells: each upper bound is one below its lower, as in 1..0,
// which makes the column and row counts zero.
void CellTable::SizeEmpty(std::int32_t colLo, std::int32_t rowLo) {
  decltype(cells_)().swap(cells_);
  DropKinds();
  SetBounds(colLo, colLo - 1, rowLo, rowLo - 1);
}

void CellTable::ReserveRows(std::size_t rows) {
  // Such a table reads its cells from the records, and cells_ is not in use.
  if (records_) return;
  const std::size_t cols = sized_ ? ColumnCount() : 1;
  // A request too large to express is passed over in silence, since reserving only spares later
  // growth. Before the table has bounds, one column is assumed.
  if (rows > 0 && cols <= SIZE_MAX / sizeof(CellValue) / rows) cells_.reserve(rows * cols);
}

namespace {

// The fields of record r below `columns` as cells: f(index, cell) for each
// field the record has; `stop` after the field of index `last`.
template <class F>
void RecordFields(const RecordRows& rows, std::size_t r, std::size_t last, F&& f) {
  // Offsets of Source texts count from the start of the source buffer, while rows.text begins
  // `base` bytes into it. With a base of 10, a field 5 bytes into the text gets offset 15.
  const std::string_view rec = rows.Record(r);
  const char* const source = rows.text.data() - rows.base;
  auto text = [source](const char* data, std::size_t size) {
    return CellValue::Text(CellValue::Store::Source, std::uint64_t(data - source), std::uint32_t(size));
  };
  if (!std::memchr(rec.data(), rows.syn.quote, rec.size())) {
    // A line without quotes: every field separator ends a field.
    const std::string_view line = WithoutRecordEnd(rec, rows.syn.record);
    // An empty line gives one empty field, and a separator at the very end gives an empty field
    // after it: "a," yields "a" and "". The loop ends at the line's end or after `last`, whichever
    // comes first.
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
  // Receives the fields of a record with quotes from ReadRecord. A field that lies in the text as
  // it is becomes a Source text; another is looked up among the unescaped values in the side
  // store. If it has no entry there, `f` is not called and the caller's empty cell stays.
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
      // False after the last wanted field.
      return index < last;
    }
  } sink{rows, r, last, f, text};
  std::string scratch;
  std::size_t at = 0, count = 0;
  ReadRecord(rec.data(), rec.size(), at, rows.syn, true, scratch, sink, count);
}

}  // namespace

const RecordRows::Unescaped* RecordRows::FindUnescaped(std::uint32_t row, std::uint32_t field) const noexcept {
  // The binary search needs `unescaped` sorted by row, then by field. OwnPickedRecords keeps that
  // order when it builds a new list.
  const auto it = std::lower_bound(unescaped.begin(), unescaped.end(), std::pair{row, field},
                                   [](const Unescaped& u, const std::pair<std::uint32_t, std::uint32_t>& key) {
                                     return u.row < key.first || (u.row == key.first && u.field < key.second);
                                   });
  // The search gives the first entry not below the key, which may belong to another field, so both
  // numbers are compared again.
  return it != unescaped.end() && it->row == row && it->field == field ? &*it : nullptr;
}

// The kinds are tested in a fixed order: floats, stored cells, picks per cell, picked records,
// whole records. The last case is what remains, so a new kind must be tested before it. A cell
// from a record costs a split of that record up to the field, so reading whole rows goes better
// through Row.
Status CellTable::ReadCell(std::int32_t col, std::int32_t row, CellValue& out) const noexcept {
  if (!InBounds(col, row)) return Status::OutOfRange;
  if (floatRows_) {
    out = row == 0 || col == 0 ? CellValue() : NumberAt(col, row);
    return Status::Ok;
  }
  if (!records_) {
    out = RowCells(row)[std::int64_t(col) - colLo_];
    return Status::Ok;
  }
  if (PicksCells()) {
    out = CellValue();
    if (row == 0 || col == 0) return Status::Ok;
    try {
      // Column 0 is the empty one, so column 1 shows field 0.
      const std::size_t want = std::size_t(col - 1);
      RecordFields(*records_, picks_.Record(row, picks_.Pick(colHi_, col, row)), want,
                   [&](std::size_t i, const CellValue& v) {
                     // The earlier fields are passed in too and skipped. A record with too few
                     // fields leaves `out` empty, as set above.
                     if (i == want) out = v;
                   });
    } catch (const std::bad_alloc&) {
      return Status::OutOfMemory;
    }
    return Status::Ok;
  }
  if (picked_) {
    out = CellValue();
    if (row == 0 || col == 0) return Status::Ok;
    try {
      const std::size_t want = std::size_t(col - 1);
      RecordFields(*records_, (*picked_)[std::size_t(row - 1)], want, [&](std::size_t i, const CellValue& v) {
        if (i == want) out = v;
      });
    } catch (const std::bad_alloc&) {
      return Status::OutOfMemory;
    }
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

// Returns the row's cells, the first column first. For stored cells it points into the table and
// `scratch` is not used; otherwise the cells are built in `scratch` and last until it is used
// again. The row must be within the bounds, which are not checked here.
const CellValue* CellTable::Row(std::int32_t row, std::vector<CellValue>& scratch) const {
  if (floatRows_) {
    scratch.assign(std::size_t(colHi_) + 1, CellValue());
    if (row > 0) {
      for (std::int32_t c = 1; c <= colHi_; ++c) scratch[std::size_t(c)] = NumberAt(c, row);
    }
    return scratch.data();
  }
  if (!records_) return RowCells(row);
  const std::size_t columns = ColumnCount();
  scratch.assign(columns, CellValue());
  if (PicksCells()) {
    if (row > 0) {
      // Each record the row takes cells from is split once, up to the last
      // column it gives; most rows take from a few records.
      std::pair<std::uint32_t, std::int32_t> few[16];  // pick, last column
      std::vector<std::pair<std::uint32_t, std::int32_t>> many;
      std::size_t count = 0;
      // Columns are visited in rising order, so the latest one seen for a pick is also its last.
      // Columns 1..3 with picks 7, 2, 7 give the reads {7, 3} and {2, 2}.
      for (std::int32_t j = 1; j <= colHi_; ++j) {
        const std::uint32_t pick = picks_.Pick(colHi_, j, row);
        // Taken anew for each column: the list may have moved from the array to the vector, or the
        // vector may have grown.
        auto* const begin = many.empty() ? few : many.data();
        auto* const end = begin + count;
        auto* it = std::find_if(begin, end, [pick](const auto& r) { return r.first == pick; });
        if (it != end) {
          it->second = j;
          continue;
        }
        // The seventeenth different pick moves the list to the vector; from then on a non-empty
        // `many` marks it as the list in use.
        if (count == std::size(few) && many.empty()) many.assign(few, few + count);
        if (many.empty()) {
          few[count] = {pick, j};
        } else {
          many.emplace_back(pick, j);
        }
        ++count;
      }
      const auto* const reads = many.empty() ? few : many.data();
      for (std::size_t k = 0; k < count; ++k) {
        const auto [pick, last] = reads[k];
        RecordFields(*records_, picks_.Record(row, pick), std::size_t(last - 1),
                     [&, pick = pick](std::size_t i, const CellValue& v) {
                       const auto j = std::int32_t(i + 1);
                       // The split also passes fields of columns that belong to other records.
                       // With picks 7, 2, 7, record 7 gives fields 0 to 2, but only columns 1 and
                       // 3 are taken from it.
                       if (picks_.Pick(colHi_, j, row) == pick) scratch[i + 1] = v;
                     });
      }
    }
    return scratch.data();
  }
  if (picked_) {
    // With column 0 alone, columns - 2 would wrap round to a huge index. With columns 0..4 the
    // last field is 3, which goes to scratch[4].
    if (row > 0 && columns > 1) {
      RecordFields(*records_, (*picked_)[std::size_t(row - 1)], columns - 2,
                   [&](std::size_t i, const CellValue& v) { scratch[i + 1] = v; });
    }
    return scratch.data();
  }
  if (columns > 0) {
    RecordFields(*records_, std::size_t(std::int64_t(row) - rowLo_), columns - 1,
                 [&](std::size_t i, const CellValue& v) { scratch[i] = v; });
  }
  return scratch.data();
}

// Row r shows record picked[r - 1], and column c its field c - 1; row 0 and column 0 are empty.
void CellTable::PickRecords(std::shared_ptr<const RecordRows> rows, std::vector<std::uint32_t> picked,
                            std::int32_t columns) {
  decltype(cells_)().swap(cells_);
  DropKinds();
  const auto count = std::int32_t(picked.size());
  records_ = std::move(rows);
  picked_ = std::make_shared<std::vector<std::uint32_t>>(std::move(picked));  // its numbers may be rewritten
  SetBounds(0, columns, 0, count);
}

void CellTable::FromRecords(std::shared_ptr<const RecordRows> rows, std::int32_t columns) {
  decltype(cells_)().swap(cells_);
  DropKinds();
  // Counted before `rows` is moved from. Here the bounds start at 1, with no empty row or column
  // in front.
  const auto count = std::int32_t(rows->Records());
  records_ = std::move(rows);
  SetBounds(1, columns, 1, count);
}

// Turns a table that reads from records or floats into one that stores its cells, with the same
// bounds and values. Texts stay offsets into the same stores, so those must remain. Nothing to do
// when the cells are stored already.
Status CellTable::HoldCells() noexcept {
  if (!records_ && !floatRows_) return Status::Ok;
  try {
    decltype(cells_) held(CellCount(colLo_, colHi_, rowLo_, rowHi_));
    std::vector<CellValue> scratch;
    const std::size_t columns = ColumnCount();
    // A 64-bit counter, since a 32-bit one could not step past a last row of 2147483647.
    for (std::int64_t r = rowLo_; r <= rowHi_; ++r) {
      const CellValue* row = Row(std::int32_t(r), scratch);
      std::copy(row, row + columns, held.begin() + std::ptrdiff_t(std::size_t(r - rowLo_) * columns));
    }
    // Swapped in only when all rows are read, and the kinds dropped after that, because Row still
    // reads through them.
    cells_.swap(held);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;
  }
  DropKinds();
  return Status::Ok;
}

// Marks the records that cells take values from, by asking for the pick of each cell in the whole
// blocks.
std::vector<bool> CellTable::PickedByCells() const {
  std::vector<bool> used(records_->Records(), false);
  const std::int32_t blocks = rowHi_ / picks_.rowsPerBlock;
  for (std::int32_t b = 0; b < blocks; ++b) {
    for (std::int32_t i = 1; i <= picks_.rowsPerBlock; ++i) {
      // Rows count from 1 over all blocks: with 2 rows a block, block 1 holds rows 3 and 4.
      const std::int32_t row = b * picks_.rowsPerBlock + i;
      for (std::int32_t j = 1; j <= colHi_; ++j) used[picks_.Record(row, picks_.Pick(colHi_, j, row))] = true;
    }
  }
  return used;
}

// Gives the table its own copy of just the kept lines and the records it uses, laid out one after
// the other, and points everything at it. It plans the offsets and makes all allocations first,
// then moves the bytes and swaps in the new state.
Status CellTable::OwnPickedRecords() noexcept {
  try {
    const RecordRows& rows = *records_;
    // A simple result's rows become its own records, numbered from 0; the
    // records a minmax result's cells pick keep their numbers, the others
    // become empty.
    const bool renumber = picked_ != nullptr;
    const std::vector<bool> used = renumber ? std::vector<bool>() : PickedByCells();
    const std::size_t count = renumber ? picked_->size() : rows.Records();
    auto recordOf = [&](std::size_t i) { return renumber ? std::size_t((*picked_)[i]) : i; };
    auto stays = [&](std::size_t i) { return renumber || used[i]; };

    // First where everything goes, which may fail; then the bytes move,
    // which cannot.
    const char* const from = stores_.source->data();
    const char* const fromEnd = from + stores_.source->size();
    std::size_t bytes = 0;
    std::vector<std::size_t> keptAt;
    keptAt.reserve(keptLines.size());
    // The bytes may move towards the start of the buffer they lie in when
    // nothing else holds it and everything moved lies in it in order.
    bool inPlace = stores_.source.use_count() == 1 && records_.use_count() == 1;
    const char* last = from;
    for (const std::string_view line : keptLines) {
      keptAt.push_back(bytes);
      bytes += line.size();
      inPlace = inPlace && line.data() >= last && line.data() + line.size() <= fromEnd;
      last = line.data() + line.size();
    }
    // The records must also lie behind all kept lines, since the new layout puts those lines
    // first.
    inPlace = inPlace && rows.text.data() >= last && rows.text.data() + rows.text.size() <= fromEnd;
    const std::size_t base = bytes;
    auto fresh = std::make_shared<RecordRows>();
    fresh->syn = rows.syn;
    // One start more than there are records: a record's end is the next one's start.
    fresh->starts.reserve(count + 1);
    for (std::size_t i = 0; i < count; ++i) {
      // Starts count from the first record, not from the buffer. A record that is not used adds no
      // bytes, so its start equals the next: sizes 4, 6 and 5 with the middle one unused give 0,
      // 4, 4, 9.
      fresh->starts.push_back(bytes - base);
      if (stays(i)) bytes += rows.Record(recordOf(i)).size();
    }
    fresh->starts.push_back(bytes - base);
    // The values that had to be unescaped stay in the side store; their
    // entries follow their records to the records' new numbers.
    if (renumber) {
      // `u` only moves forward, so the picked numbers must not descend. `v` scans ahead without
      // moving it, so a record picked twice in a row gets its entries both times.
      std::size_t u = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t r = (*picked_)[i];
        while (u < rows.unescaped.size() && rows.unescaped[u].row < r) ++u;
        for (std::size_t v = u; v < rows.unescaped.size() && rows.unescaped[v].row == r; ++v) {
          RecordRows::Unescaped e = rows.unescaped[v];
          e.row = std::uint32_t(i);
          fresh->unescaped.push_back(e);
        }
      }
    } else {
      for (const RecordRows::Unescaped& e : rows.unescaped) {
        if (used[e.row]) fresh->unescaped.push_back(e);
      }
    }
    // The rows' numbers become 0, 1, ...: in place when nothing else holds them.
    std::shared_ptr<const std::vector<std::uint32_t>> identity;
    // The list may be shared with another holder, who must not see it change, so a new one is
    // made, and made here, where failing still does no harm.
    if (renumber && picked_.use_count() > 1) {
      std::vector<std::uint32_t> numbers(count);
      for (std::size_t i = 0; i < count; ++i) numbers[i] = std::uint32_t(i);
      identity = std::make_shared<std::vector<std::uint32_t>>(std::move(numbers));
    }
    std::vector<std::string_view> kept;
    kept.reserve(keptLines.size());
    std::shared_ptr<ByteBuffer> own =
        inPlace ? std::const_pointer_cast<ByteBuffer>(stores_.source) : ByteBuffer::Allocate(bytes);

    // Nothing can fail from here on. Runs of consecutive bytes move at once,
    // each towards the start: never over bytes that are still to move.
    char* const to = own->MutableData();
    std::size_t at = 0;  // where the run goes
    const char* run = nullptr;
    std::size_t runSize = 0;
    // Joins pieces that touch and moves a run only when the next piece does not follow on. Records
    // at 10..14, 14..20 and 30..35 become two moves: 10 bytes to 0, then 5 bytes to 10. It needs
    // memmove, since source and target may overlap in place.
    auto place = [&](const char* p, std::size_t n) {
      if (run && run + runSize == p) {
        runSize += n;
        return;
      }
      if (runSize > 0) std::memmove(to + at, run, runSize);
      at += runSize;
      run = p;
      runSize = n;
    };
    // The same order in which the offsets were worked out above; the two loops must stay in step.
    for (const std::string_view line : keptLines) place(line.data(), line.size());
    for (std::size_t i = 0; i < count; ++i) {
      if (!stays(i)) continue;
      const std::string_view rec = rows.Record(recordOf(i));
      place(rec.data(), rec.size());
    }
    // The last run is still waiting, as no further piece came to push it out.
    if (runSize > 0) std::memmove(to + at, run, runSize);
    for (std::size_t i = 0; i < keptLines.size(); ++i) kept.emplace_back(to + keptAt[i], keptLines[i].size());
    fresh->base = base;
    fresh->text = std::string_view(to + base, bytes - base);
    // Only the reused buffer has a tail left over; a new one was allocated at exactly this size.
    if (inPlace) own->Trim(bytes);
    keptLines = std::move(kept);
    // `rows` refers to the old object, which this may destroy, so it must not be used from here
    // on.
    records_ = std::move(fresh);
    if (renumber && identity) {
      picked_ = std::move(identity);
    } else if (renumber) {
      // Nothing else holds the list here, and PickRecords made the vector itself non-const, so
      // writing through the cast is allowed.
      auto& numbers = const_cast<std::vector<std::uint32_t>&>(*picked_);
      for (std::size_t i = 0; i < count; ++i) numbers[i] = std::uint32_t(i);
    }
    stores_.source = std::move(own);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;
  }
  return Status::Ok;
}

// Makes the table independent of the source bytes it may share with another table. Picked records
// get a buffer of their own; other tables have their texts copied to the side store and let go of
// the source. On failure the texts are still readable through the stores held.
Status CellTable::OwnTexts() noexcept {
  if (!stores_.source) return Status::Ok;
  if (PicksRecords()) return OwnPickedRecords();
  if (PicksCells()) {
    const std::size_t held = stores_.source->size();
    if (Status s = OwnPickedRecords(); !ok(s)) return s;
    // A minmax result of few rows for its blocks' records (a long interval)
    // holds its cells instead, when they take less than half of those
    // records' bytes (12 bytes a cell and about as many of text) and the
    // two fit in what the old bytes held; else the records stay.
    const std::size_t kept = stores_.source->size();
    // Counts each cell twice, once for itself and once for its text. 1000 cells of 12 bytes count
    // as 24000, so they are held only if the records kept take at least 48002 bytes and both
    // together fit in the old size.
    const std::size_t cells = CellCount(colLo_, colHi_, rowLo_, rowHi_) * sizeof(CellValue) * 2;
    if (cells >= kept / 2 || cells + kept > held) return Status::Ok;
    if (!ok(HoldCells())) return Status::Ok;  // the picked records are its own already
  }
  // Floats hold no texts: only the kept lines are copied below.
  if (!floatRows_) {
    if (Status s = HoldCells(); !ok(s)) return s;
  }
  // Taken only now, because OwnPickedRecords may have put another buffer in place of the old one.
  const std::string_view source = stores_.source->view();
  // The side store may be shared with the source table: this table takes a
  // copy, then the texts from the source bytes behind it, all in one
  // allocation made first, so that nothing fails once cells are changed.
  std::size_t bytes = stores_.side ? stores_.side->size() : 0;
  for (const std::string_view line : keptLines) bytes += line.size();
  for (const CellValue& c : cells_) {
    if (c.IsText() && c.store == CellValue::Store::Source) bytes += c.length;
  }
  std::shared_ptr<std::string> own;
  std::vector<std::size_t> keptAt;
  try {
    own = std::make_shared<std::string>();
    // Reserving the whole sum means the appends below do not reallocate, so they cannot throw.
    own->reserve(bytes);
    keptAt.reserve(keptLines.size());
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;
  }
  // The old side bytes go first and keep their offsets, so cells that already point there need no
  // change. With 100 of them and one kept line of 20, the first text from the source lands at 120.
  if (stores_.side) own->append(*stores_.side);
  for (const std::string_view line : keptLines) {
    keptAt.push_back(own->size());
    own->append(line);
  }
  for (CellValue& c : cells_) {
    if (!c.IsText() || c.store != CellValue::Store::Source) continue;
    const std::uint64_t at = own->size();
    own->append(source.substr(std::size_t(c.offset), c.length));
    c = CellValue::Text(CellValue::Store::Side, at, c.length);
  }
  // The views are made after the last append, when the string has its final content and place.
  for (std::size_t i = 0; i < keptLines.size(); ++i) {
    keptLines[i] = std::string_view(*own).substr(keptAt[i], keptLines[i].size());
  }
  stores_.side = std::move(own);
  stores_.source.reset();
  return Status::Ok;
}

Status ReplaceSource(DocumentState& doc, CellTable&& fresh) noexcept {
  // A reference into the source table: after Replace it shows the new table's source. That is why
  // `owns` is settled beforehand.
  const std::shared_ptr<const ByteBuffer>& old = doc.SourceTable.Stores().source;
  Status status = Status::Ok;
  // The result needs its own bytes only if it reads from the old source and the new table does not
  // bring that same buffer back.
  const bool owns = old && doc.ResultTable.Stores().source == old && fresh.Stores().source != old;
  // The source goes first, so that the result may be the only holder of
  // its bytes, which then move in place.
  doc.SourceTable.Replace(std::move(fresh));
  // If this fails, the source has been replaced all the same, and the result still holds the old
  // buffer and reads from it.
  if (owns) status = doc.ResultTable.OwnTexts();
  return status;
}

// The first write to a table that reads from records or floats stores all its cells. A text value
// is only an offset, so it must refer to this table's own stores.
Status CellTable::WriteCell(std::int32_t col, std::int32_t row, const CellValue& value) noexcept {
  if (!InBounds(col, row)) return Status::OutOfRange;
  if (Status s = HoldCells(); !ok(s)) return s;
  RowCells(row)[std::int64_t(col) - colLo_] = value;
  return Status::Ok;
}

void CellTable::Replace(CellTable&& other) noexcept {
  // Without this test the reset at the end would wipe the table when it is given itself.
  if (this == &other) return;
  sized_ = other.sized_;
  colLo_ = other.colLo_;
  colHi_ = other.colHi_;
  rowLo_ = other.rowLo_;
  rowHi_ = other.rowHi_;
  cells_ = std::move(other.cells_);
  records_ = std::move(other.records_);
  picked_ = std::move(other.picked_);
  picks_ = std::move(other.picks_);
  floatRows_ = other.floatRows_;
  wide_ = other.wide_;
  numbers_ = std::move(other.numbers_);
  stores_ = std::move(other.stores_);
  hasBom = other.hasBom;
  form = other.form;
  utf16 = other.utf16;
  keptLines = std::move(other.keptLines);
  // Moving leaves the plain members, such as the bounds and flags, at their old values; this makes
  // `other` an empty table again.
  other = CellTable();
}

// The view points into a store and is good only while that stays in place: adding to the side
// store may move its bytes. An empty text, or one whose store is gone, gives an empty view.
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
  // Read before the append, as this is where the new text will begin.
  const std::uint64_t offset = side.size();
  side.append(text);
  return CellValue::Text(CellValue::Store::Side, offset, std::uint32_t(text.size()));
}

// Adds texts gathered apart from the table to its side store, part by part. The cells named by a
// part must still be where its pointers say, so the cells must not be resized before this has run.
void JoinSideTexts(CellTable& table, std::vector<SideTexts>& parts) {
  for (SideTexts& part : parts) {
    if (part.bytes_.empty()) continue;
    std::string& side = table.SideStore();
    const std::uint64_t offset = side.size();
    side.append(part.bytes_);
    // The offsets counted from the part's own start: with 50 bytes already in the side store,
    // offset 8 becomes 58.
    for (CellValue* c : part.cells_) c->offset += offset;
    part = SideTexts();
  }
}

// A missing bound gives an empty string, which keeps it apart from a bound of 0.
std::string BoundText(const std::optional<std::int32_t>& bound) {
  return bound ? std::to_string(*bound) : std::string();
}

// Appends to `out` and keeps what it holds; an empty cell adds nothing. Numbers are written to a
// buffer on the stack, and the formatter's result is the length to append, so no terminating zero
// is needed.
void AppendCellText(const CellTable& table, const CellValue& v, std::string& out) {
  switch (v.kind) {
    case CellValue::Kind::Empty: return;
    case CellValue::Kind::Text: out.append(table.TextOf(v)); return;
    case CellValue::Kind::Float: {
      char buf[kFloatTextMax];
      out.append(buf, FormatFloat(v.number, buf));
      return;
    }
    case CellValue::Kind::Double: {
      char buf[kDoubleTextMax];
      out.append(buf, FormatDouble(v.wide, buf));
      return;
    }
  }
}

}  // namespace zerbilo
