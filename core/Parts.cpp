// The whole-text reader: counts the first record's fields, sizes the table,
// then reads every record through the shared tokenizer into rows of cells.
// Cells that come straight from the text refer to it; unescaped values are
// copied into the table's side store.
#include "Parts.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "LineEnds.h"
#include "LineSkip.h"
#include "RecordReader.h"
#include "RecordRows.h"
#include "RecordScan.h"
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

// Pieces of text a thread tallies at a time, at most (offsets within a piece
// take 32 bits).
constexpr std::size_t kMaxPiece = std::size_t(256) << 20;

// Runs task(i) for i in 0 .. n - 1 on up to `threads` threads.
template <class Task>
void ForEachPiece(std::size_t n, unsigned threads, const Task& task) {
  std::atomic<std::size_t> next{0};
  RunShares(std::min<std::size_t>(std::max(1u, threads), n), [&](std::size_t) {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) task(i);
  });
}

// A piece of the text, tallied for its record separators.
struct Piece {
  std::size_t begin = 0, end = 0;
  SeparatorTally tally;
  std::size_t firstEntry = 0;  // index of the first record start its separators give
};

// Bytes of a piece whose record ends go to the index at a time: a separator
// takes at least one, so as many ends fit in the buffer.
constexpr std::size_t kFillBytes = std::size_t(256) << 10;

// Stretches of text with quotes a round has for each thread.
constexpr std::size_t kQuotedStretchesAThread = 4;

// Appends to `index` the start of every record of text[from, len), `from`
// a record start, as the tokenizer would find them one after another (a
// record that ends at len gives len too). Rounds of stretches are scanned
// side by side both ways (at a record start, inside a quoted field) and
// chained; each round starts at the last record end of the one before. A
// record longer than a round is read by the tokenizer. False when `stop`
// is set or more than `maxRecords` are found.
bool IndexQuotedRecords(const char* text, std::size_t len, std::size_t from, const Syntax& syn, unsigned threads,
                        std::uint64_t maxRecords, const ReaderLimits& limits, RecordIndex& index) {
  const StopFlag* const stop = limits.stop;
  const std::size_t stretch = std::max<std::size_t>(1, limits.stretchBytes);
  threads = std::max(1u, threads);
  // On one thread, one stretch a round: each starts at a record start and is
  // scanned one way only.
  const std::size_t count = threads == 1 ? 1 : threads * kQuotedStretchesAThread;
  std::vector<StretchScan> scans(count);
  std::vector<std::string_view> bytes(count);
  std::vector<LineState> entries;
  std::string scratch;
  index.push_back(from);
  for (std::size_t start = from; start < len;) {
    if (StopAsked(stop) || index.size() > maxRecords + 1) return false;
    std::size_t n = 0;
    for (std::size_t a = start; a < len && n < count; ++n) {
      const std::size_t b = std::min(len, a + stretch);
      bytes[n] = std::string_view(text + a, b - a);
      a = b;
    }
    ForEachPiece(n, threads, [&](std::size_t i) {
      const char* at = bytes[i].data();
      scans[i].Scan(at, bytes[i].size(), i == 0, i > 0 && at[-1] == '\r', syn);
    });
    ChainStates(std::span(scans.data(), n), std::span(bytes.data(), n), syn, entries, scratch);
    const std::size_t before = index.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t base = std::uint64_t(bytes[i].data() - text);
      RecordEnds::Cursor ends(scans[i].Ends(entries[i]), 0);
      for (std::size_t e; (e = ends.Next()) != RecordEnds::npos;) index.push_back(base + e);
    }
    if (index.size() == before) {
      // No record ends in the round: the tokenizer reads the one under way.
      std::size_t pos = start, fields = 0;
      SkipSink skip;
      ReadRecord(text, len, pos, syn, true, scratch, skip, fields);
      index.push_back(pos);
    }
    start = std::size_t(index[index.size() - 1]);
  }
  return true;
}

// Where every record of text[0, len) starts, and text's end after them.
// Pieces are tallied side by side; where lines hold no quote, each
// separator ends a record, so the starts are written side by side too. From
// the first quote on, stretches are scanned for record ends side by side.
// False, before the index is made, when there are more than `maxRecords`,
// and when `stop` is set.
bool IndexRecords(const char* text, std::size_t len, const Syntax& syn, unsigned threads, std::uint64_t maxRecords,
                  const ReaderLimits& limits, RecordIndex& index) {
  const StopFlag* const stop = limits.stop;
  const bool crlf = syn.record == kCrLf;
  std::vector<Piece> pieces;
  const std::size_t want = std::max<std::size_t>(1, threads) * 4;
  const std::size_t size =
      std::clamp<std::size_t>(len / want + 1, std::clamp<std::size_t>(limits.pieceBytes, 1, kMaxPiece), kMaxPiece);
  for (std::size_t a = 0; a < len;) {
    const std::size_t b = std::min(len, a + size);
    pieces.push_back({a, b, {}, 0});
    a = b;
  }
  auto afterCr = [&](const Piece& p) { return p.begin > 0 && text[p.begin - 1] == '\r'; };
  ForEachPiece(pieces.size(), threads, [&](std::size_t i) {
    if (StopAsked(stop)) return;
    Piece& p = pieces[i];
    p.tally = TallySeparators(text + p.begin, text + p.end, crlf, afterCr(p), syn.quote, nullptr, 0);
  });
  if (StopAsked(stop)) return false;
  // The pieces before the first quote, and that one up to its quote.
  std::size_t clean = 0, entries = 1;  // record 0 starts at 0
  for (; clean < pieces.size(); ++clean) {
    pieces[clean].firstEntry = entries;
    entries += pieces[clean].tally.count;
    if (pieces[clean].tally.quote) break;
  }
  const std::size_t counted = std::min(clean + 1, pieces.size());
  if (entries - 1 > maxRecords + 1) return false;  // a separator at the end starts no record
  {
    // Each piece's ends go through a buffer of its own into the index.
    RecordIndex::Filler filler(index, entries);
    const std::uint32_t zero = 0;
    filler.Fill(0, 0, &zero, 1);
    std::atomic<bool> failed{false};
    ForEachPiece(counted, threads, [&](std::size_t i) {
      const Piece& p = pieces[i];
      if (p.tally.count == 0) return;
      try {
        // A bit of the piece at a time, so that the buffer stays small.
        std::vector<std::uint32_t, BulkAllocator<std::uint32_t>> ends(kFillBytes);  // mapped: it goes back when done
        std::size_t entry = p.firstEntry;
        for (std::size_t a = p.begin; a < p.end && entry < p.firstEntry + p.tally.count;) {
          const std::size_t b = std::min(p.end, a + kFillBytes);
          const SeparatorTally t = TallySeparators(text + a, text + b, crlf, a > 0 && text[a - 1] == '\r', syn.quote,
                                                   ends.data(), ends.size());
          filler.Fill(entry, a, ends.data(), std::size_t(t.count));
          entry += std::size_t(t.count);
          if (t.quote) break;
          a = b;
        }
      } catch (const std::bad_alloc&) {
        failed = true;
      }
    });
    if (failed) throw std::bad_alloc();
  }
  // From the record the first quote lies in on, the record ends of stretches
  // scanned side by side.
  if (clean < pieces.size()) {
    const std::uint64_t from = index[index.size() - 1];
    index.pop_back();
    if (!IndexQuotedRecords(text, len, std::size_t(from), syn, threads, maxRecords, limits, index)) return false;
  }
  // A separator at the very end ends the last record and starts none.
  if (index.size() > 1 && index[index.size() - 1] == len) index.pop_back();
  if (index.size() > maxRecords) return false;
  index.push_back(len);
  return true;
}

// What a share of the records holds beside their cells: the values that had
// to be unescaped, the records with more fields than the columns, and
// whether its bytes are valid UTF-8.
struct ShareFound {
  std::string side;
  std::vector<RecordRows::Unescaped> unescaped;
  TextFacts facts;
  bool tooLarge = false;
};

// Looks at records [from, to): their unescaped values (of the first
// `columns` fields) go into `found`, offsets within found.side.
void LookAtRecords(const RecordRows& rows, std::size_t from, std::size_t to, std::size_t columns, bool checkUtf8,
                   ShareFound& found) {
  std::string scratch;
  const Syntax& syn = rows.syn;
  for (std::size_t r = from; r < to; ++r) {
    const std::string_view rec = rows.Record(r);
    std::size_t fields = 0;
    if (!std::memchr(rec.data(), syn.quote, rec.size())) {
      fields = CountByte(rec.data(), rec.data() + rec.size(), syn.field) + 1;
    } else {
      struct Sink {
        ShareFound& found;
        std::size_t r, columns;
        bool Field(std::size_t index, const char* data, std::size_t size, bool inText) {
          if (index >= columns || inText) return true;
          if (size > kMaxCellBytes) {
            found.tooLarge = true;
            return false;
          }
          found.unescaped.push_back({std::uint32_t(r), std::uint32_t(index), found.side.size(), std::uint32_t(size)});
          found.side.append(data, size);
          return true;
        }
        // Only the last record can end inside quotes.
        void QuoteLeftOpen(std::size_t lines) noexcept {
          found.facts.openQuoteRecord = r + 1;
          found.facts.openQuoteLines = lines;
        }
      } sink{found, r, columns};
      std::size_t at = 0;
      if (ReadRecord(rec.data(), rec.size(), at, syn, true, scratch, sink, fields) == ScanResult::Stopped) return;
    }
    if (fields > columns) found.facts.NoteLong(r + 1);
  }
  if (checkUtf8 && from < to) {
    const std::uint64_t a = rows.starts[from], b = rows.starts[to];
    found.facts.utf8 = IsValidUtf8(rows.text.substr(a, b - a));
  }
}

// Reads a never-sized table: the first record fixes the columns, the
// records are indexed, and a pass over shares of them side by side makes
// the values that had to be unescaped and the facts. The table's rows are
// then the records themselves.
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

  const unsigned threads = len < limits.threadsFrom ? 1 : std::max(1u, limits.threads);
  auto rows = std::make_shared<RecordRows>();
  rows->text = text;
  rows->base = std::uint64_t(base - bytes->data());
  rows->syn = syn;
  const std::uint64_t maxRecords = std::min<std::uint64_t>(std::uint64_t(limits.maxRows), limits.maxCells / columns);
  if (!IndexRecords(base, len, syn, threads, maxRecords, limits, rows->starts)) {
    return StopAsked(limits.stop) ? Status::Stopped : Status::TooLarge;
  }
  const std::uint64_t records = rows->Records();
  if (progress) progress(len / 2, len);

  // Shares of the records, looked at side by side.
  const std::size_t shares = threads == 1 ? 1 : std::size_t(threads) * 4;
  std::vector<ShareFound> found(std::min<std::size_t>(shares, std::max<std::uint64_t>(records, 1)));
  auto bound = [&](std::size_t t) { return std::size_t(records * t / found.size()); };
  ForEachPiece(found.size(), threads, [&](std::size_t t) {
    if (!StopAsked(limits.stop)) LookAtRecords(*rows, bound(t), bound(t + 1), columns, facts != nullptr, found[t]);
  });
  if (StopAsked(limits.stop)) return Status::Stopped;
  CellTable fresh;
  std::string* side = nullptr;
  TextFacts seen;
  seen.records = records;
  for (ShareFound& f : found) {
    if (f.tooLarge) return Status::TooLarge;
    seen.utf8 = seen.utf8 && f.facts.utf8;
    seen.AddLong(f.facts);
    if (f.facts.openQuoteLines > 0) {
      seen.openQuoteRecord = f.facts.openQuoteRecord;
      seen.openQuoteLines = f.facts.openQuoteLines;
    }
    if (f.side.empty()) continue;
    if (!side) side = &fresh.SideStore();
    const std::uint64_t offset = side->size();
    side->append(f.side);
    for (RecordRows::Unescaped& u : f.unescaped) {
      u.offset += offset;
      rows->unescaped.push_back(u);
    }
    f = ShareFound();
  }
  if (facts) *facts = seen;
  fresh.FromRecords(std::move(rows), std::int32_t(columns));
  fresh.SetStores({bytes, fresh.Stores().side});
  if (progress) progress(len, len);
  table.Replace(std::move(fresh));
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

std::vector<std::string> FieldsOfRecord(std::string_view record, std::string_view recordSeparator,
                                        char fieldSeparator) {
  struct Sink {
    std::vector<std::string> fields;
    bool Field(std::size_t, const char* data, std::size_t size, bool) {
      fields.emplace_back(data, size);
      return true;
    }
  } sink;
  std::string scratch;
  std::size_t at = 0, count = 0;
  ReadRecord(record.data(), record.size(), at, Syntax{fieldSeparator, '"', recordSeparator}, true, scratch, sink,
             count);
  return std::move(sink.fields);
}

}  // namespace zerbilo
