// The whole-text reader: counts the first record's fields, sizes the table,
// then reads every record through the shared tokenizer into rows of cells.
// Cells that come straight from the text refer to it; unescaped values are
// copied into the table's side store.
#include "Parts.h"

#include <algorithm>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "RecordReader.h"
#include "Threads.h"

namespace zerbilo {
namespace {

// Stores the fields of one record into one row of the table. Values that
// had to be unescaped go to `side` (a worker's own until the workers are
// done), or without one straight into the table's side store.
class RowSink {
 public:
  RowSink(CellTable& table, const char* text, bool copyAll, SideTexts* side)
      : table_(table), text_(text), copyAll_(copyAll), side_(side) {}
  void Start(CellValue* row, std::size_t columns) {
    row_ = row;
    columns_ = columns;
    dropped = false;
  }
  bool Field(std::size_t index, const char* data, std::size_t size, bool inText) {
    if (index >= columns_) {  // beyond the column count: read and dropped
      dropped = true;
      return true;
    }
    if (size > kMaxCellBytes) {
      tooLarge = true;
      return false;
    }
    if (inText && !copyAll_) {
      row_[index] = CellValue::Text(CellValue::Store::Source, std::uint64_t(data - text_), std::uint32_t(size));
    } else if (side_) {
      side_->Put(row_ + index, data, size);
    } else {
      row_[index] = table_.MakeText(std::string_view(data, size));
    }
    return true;
  }
  bool tooLarge = false;
  bool dropped = false;  // the record had more fields than the columns

 private:
  CellTable& table_;
  const char* text_;
  bool copyAll_;
  SideTexts* side_;
  CellValue* row_ = nullptr;
  std::size_t columns_ = 0;
};

// Where a share of the records starts: its byte position and row number.
struct Share {
  std::size_t pos = 0;
  std::int64_t row = 1;
};

// A text below this size is split on one thread: starting more costs more.
constexpr std::size_t kSplitOnThreadsFrom = std::size_t(8) << 20;

// Reads a never-sized table: the first record fixes the columns, a quick
// pass finds how many records there are and where each share of them
// starts, the table is sized once, and the shares are split into their rows
// side by side.
Status SplitFresh(const std::shared_ptr<const ByteBuffer>& bytes, std::string_view text, CellTable& table,
                  const Syntax& syn, const ReaderLimits& limits, const ProgressFn& progress, TextFacts* facts) {
  const char* base = text.data();
  const std::size_t len = text.size();
  std::string scratch;
  std::size_t pos = 0, fields = 0;
  NullSink none;
  ReadRecord(base, len, pos, syn, true, scratch, none, fields);
  if (std::int64_t(fields) > limits.maxColumns) return Status::TooLarge;
  const std::size_t columns = fields;

  const unsigned threads = len < kSplitOnThreadsFrom ? 1 : std::max(1u, limits.threads);
  std::vector<Share> shares(1);
  pos = 0;
  std::int64_t records = 0;
  SkipSink skip;
  while (pos < len) {
    if (shares.size() < threads && pos >= len / threads * shares.size()) shares.push_back({pos, records + 1});
    ReadRecord(base, len, pos, syn, true, scratch, skip, fields);
    ++records;
    if (records > limits.maxRows || std::uint64_t(records) > limits.maxCells / columns) return Status::TooLarge;
  }
  if (progress) progress(len / 4, len);

  CellTable sized;
  if (Status s = sized.SizeForFilling(1, std::int32_t(columns), 1, std::int32_t(records)); !ok(s)) return s;
  sized.SetStores({bytes, nullptr});

  // Share t covers rows shares[t].row .. shares[t+1].row - 1.
  std::vector<SideTexts> sides(shares.size());
  std::vector<TextFacts> found(shares.size());
  std::vector<Status> outcome(shares.size(), Status::Ok);
  auto work = [&](std::size_t t, bool report) {
    try {
      const std::size_t end = t + 1 < shares.size() ? shares[t + 1].pos : len;
      std::size_t at = shares[t].pos, n = 0;
      std::int64_t row = shares[t].row;
      std::string localScratch;
      RowSink sink(sized, bytes->data(), false, &sides[t]);
      std::size_t nextReport = at + (std::size_t(1) << 24);
      while (at < end) {
        // Every cell of the row is written: empty first, then the fields.
        CellValue* cells = sized.RowCells(std::int32_t(row++));
        std::fill(cells, cells + columns, CellValue());
        sink.Start(cells, columns);
        if (ReadRecord(base, len, at, syn, true, localScratch, sink, n) == ScanResult::Stopped) {
          outcome[t] = sink.tooLarge ? Status::TooLarge : Status::OutOfMemory;
          return;
        }
        if (sink.dropped) found[t].NoteLong(std::uint64_t(row - 1));
        if (report && at >= nextReport) {
          // This share is one of shares.size(); report as if all went alike.
          const std::uint64_t done = std::uint64_t(at) * shares.size();
          progress(len / 4 + std::min<std::uint64_t>(done, len) * 3 / 4, len);
          nextReport = at + (std::size_t(1) << 24);
        }
      }
    } catch (const std::bad_alloc&) {
      outcome[t] = Status::OutOfMemory;
    }
  };
  {
    RunShares(shares.size(), [&](std::size_t t) { work(t, t == 0 && progress); });
  }
  for (Status s : outcome) {
    if (!ok(s)) return s;
  }
  // One side store for the table: each share's values move behind the
  // previous shares', and its cells follow them there.
  JoinSideTexts(sized, sides);
  if (facts) {
    facts->records = std::uint64_t(records);
    facts->longRecords = 0;
    for (const TextFacts& f : found) facts->AddLong(f);
  }
  table.Replace(std::move(sized));
  return Status::Ok;
}

}  // namespace

Status SplitDelimitedText(const std::shared_ptr<const ByteBuffer>& bytes, std::string_view text, CellTable& table,
                          char fieldSeparator, std::string_view recordSeparator, char quote, std::int32_t* result,
                          const ReaderLimits& limits, const ProgressFn& progress, TextFacts* facts) {
  // Text cells refer to `bytes`, so the text must lie within them.
  if (recordSeparator.empty() || !bytes || text.data() < bytes->data() ||
      text.data() + text.size() > bytes->data() + bytes->size()) {
    return Status::OutOfRange;
  }
  const Syntax syn{fieldSeparator, quote, recordSeparator};
  const char* base = text.data();
  const std::size_t len = text.size();
  std::string scratch;

  try {
    if (!table.IsSized()) {
      if (len == 0) return Status::NoRecord;
      const Status s = SplitFresh(bytes, text, table, syn, limits, progress, facts);
      if (ok(s) && result) *result = table.RowUpper();
      return s;
    }
    // A table that is already sized keeps its columns and row lower bound;
    // its rows are read from row 1 on, its texts copied into its side store.
    const std::int32_t colLo = table.ColumnLower(), colHi = table.ColumnUpper(), rowLo = table.RowLower();
    const std::size_t columns = table.ColumnCount();
    RowSink sink(table, base, true, nullptr);
    std::size_t pos = 0, fields = 0;
    std::int64_t row = 1;
    while (pos < len) {
      if (row > limits.maxRows || std::uint64_t(row) * columns > limits.maxCells) return Status::TooLarge;
      if (Status s = table.ResizeKeep(colLo, colHi, rowLo, std::int32_t(row)); !ok(s)) return s;
      sink.Start(table.RowCells(std::int32_t(row)), columns);
      if (ReadRecord(base, len, pos, syn, true, scratch, sink, fields) == ScanResult::Stopped) {
        return sink.tooLarge ? Status::TooLarge : Status::OutOfMemory;
      }
      ++row;
    }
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
