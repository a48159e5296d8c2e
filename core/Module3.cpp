// The writer. With an empty quote each field is the cell's text form
// unchanged, appended straight from the byte store; the saved text encloses
// in quotes only the cells that need them (QuoteWhen::Needed).
#include "Module3.h"

#include <vector>

#include "LineEnds.h"
#include "NumberText.h"
#include "Threads.h"

namespace zerbilo {
namespace {

void AppendField(const CellTable& table, const CellValue& v, std::string_view quote, QuoteWhen when,
                 std::string& scratch, ByteSink& sink) {
  if (when == QuoteWhen::Needed && !(v.IsText() && CellNeedsQuotes(table.TextOf(v)))) quote = {};
  if (quote.empty()) {
    if (v.IsText()) {
      sink.Append(table.TextOf(v));
    } else if (v.IsFloat()) {
      char buf[kFloatTextMax];
      sink.Append(buf, FormatFloat(v.number, buf));
    } else if (v.IsDouble()) {
      char buf[kDoubleTextMax];
      sink.Append(buf, FormatDouble(v.wide, buf));
    }
    return;
  }
  scratch.clear();
  AppendCellText(table, v, scratch);
  std::string doubled(quote);
  doubled.append(quote);
  sink.Append(quote);
  sink.Append(ReplaceOccurrences(scratch, quote, doubled));
  sink.Append(quote);
}

// The rows and columns that are saved: all but the lower-bound ones.
struct SavedSpan {
  explicit SavedSpan(const CellTable& table) : firstRow(std::int64_t(table.RowLower()) + 1), lastRow(table.RowUpper()) {
    const std::int64_t firstCol = std::int64_t(table.ColumnLower()) + 1;
    const std::int64_t lastCol = table.ColumnUpper();
    columns = lastCol >= firstCol ? std::size_t(lastCol - firstCol + 1) : 0;
  }
  std::int64_t firstRow, lastRow;
  std::size_t columns = 0;
};

// What goes before the rows: the BOM of a table read from a text that had
// one, then the records kept above the data, as they are.
void StartText(const CellTable& table, std::string_view recordSeparator, ByteSink& sink) {
  if (table.hasBom) sink.StartWith(kUtf8Bom);
  for (const std::string_view line : table.keptLines) {
    sink.Append(line);
    sink.Append(recordSeparator);
  }
}

}  // namespace

Status JoinDelimitedText(const CellTable& table, std::string_view fieldSeparator, std::string_view recordSeparator,
                         std::string_view quote, ByteSink& sink, const ProgressFn& progress, QuoteWhen when) {
  if (!table.IsSized()) return Status::OutOfRange;
  const SavedSpan span(table);
  const std::int64_t firstRow = span.firstRow, lastRow = span.lastRow;
  const std::size_t count = span.columns;
  StartText(table, recordSeparator, sink);
  if (firstRow > lastRow) return Status::Ok;
  std::string scratch;
  std::vector<CellValue> made;  // a row's cells, for a table that makes them from records
  const std::size_t skip = 1;   // the lower-bound column
  for (std::int64_t r = firstRow; r <= lastRow; ++r) {
    const CellValue* cells = table.Row(std::int32_t(r), made) + skip;
    for (std::size_t c = 0; c < count; ++c) {
      if (c > 0) sink.Append(fieldSeparator);
      AppendField(table, cells[c], quote, when, scratch, sink);
    }
    sink.Append(recordSeparator);
    if (progress && (r & 0xFFFF) == 0) progress(std::uint64_t(r - firstRow + 1), std::uint64_t(lastRow - firstRow + 1));
  }
  return Status::Ok;
}

Status JoinSavedText(const CellTable& table, ByteSink& sink, const ProgressFn& progress, unsigned threads,
                     const StopFlag* stop) {
  if (!table.IsSized()) return Status::OutOfRange;
  const SavedSpan span(table);
  const std::int64_t firstRow = span.firstRow, lastRow = span.lastRow;
  const std::size_t count = span.columns;
  StartText(table, kCrLf, sink);
  if (firstRow > lastRow) return Status::Ok;
  // Rows are made in pieces, a round of them side by side, and written in
  // order; with threads to spare, a round is written while the next is made.
  // The texts of two rounds are the only memory it takes.
  constexpr std::int64_t kRowsAPiece = 16384;
  const std::int64_t rows = lastRow - firstRow + 1;
  const std::int64_t pieces = (rows + kRowsAPiece - 1) / kRowsAPiece;
  const auto round = std::size_t(std::min<std::int64_t>(std::max(1u, threads), pieces));
  const bool overlap = threads > 1;
  std::vector<std::string> texts[2] = {std::vector<std::string>(round), std::vector<std::string>(round)};
  auto make = [&](std::string& text, std::int64_t piece) {
    text.clear();
    LineOut out(text, table.form);
    std::vector<CellValue> made;
    const std::int64_t from = firstRow + piece * kRowsAPiece;
    const std::int64_t to = std::min(lastRow + 1, from + kRowsAPiece);
    for (std::int64_t r = from; r < to; ++r) {
      const CellValue* cells = table.Row(std::int32_t(r), made) + 1;  // the lower-bound column is not written
      for (std::size_t c = 0; c < count; ++c) {
        const CellValue& v = cells[c];
        if (v.IsFloat()) {
          out.Number(v.number);
        } else if (v.IsDouble()) {
          out.Number(v.wide);
        } else if (v.IsText()) {
          const std::string_view cell = table.TextOf(v);
          out.Text(cell.empty() ? "" : cell.data(), cell.size());
        } else {
          out.Text(nullptr, 0);
        }
      }
      out.EndRow();
    }
  };
  auto write = [&](std::vector<std::string>& set, std::size_t n) {
    for (std::size_t t = 0; t < n; ++t) sink.Append(set[t]);
  };
  std::size_t waiting = 0;  // pieces of the last round not yet written
  int set = 0;              // the set this round is made into
  for (std::int64_t done = 0; done < pieces; done += std::int64_t(round)) {
    if (StopAsked(stop)) return Status::Stopped;
    const std::size_t now = std::size_t(std::min<std::int64_t>(std::int64_t(round), pieces - done));
    std::vector<std::string>& into = texts[set];
    RunShares(now + (waiting > 0 ? 1 : 0), [&](std::size_t t) {
      if (t == now) {
        write(texts[set ^ 1], waiting);
        return;
      }
      // The text is the thread's own while it is made: the strings side by
      // side in `texts` share cache lines.
      std::string text = std::move(into[t]);
      make(text, done + std::int64_t(t));
      into[t] = std::move(text);
    });
    if (overlap) {
      waiting = now;
      set ^= 1;
    } else {
      write(into, now);
    }
    if (progress) progress(std::uint64_t(std::min(rows, done * kRowsAPiece)), std::uint64_t(rows));
  }
  write(texts[set ^ 1], waiting);
  if (progress) progress(std::uint64_t(rows), std::uint64_t(rows));
  return Status::Ok;
}

Status JoinDelimitedText(const CellTable& table, std::string_view fieldSeparator, std::string_view recordSeparator,
                         std::string_view quote, std::string& out) {
  std::string text;
  Status s;
  {
    StringSink sink(text);
    s = JoinDelimitedText(table, fieldSeparator, recordSeparator, quote, sink);
  }
  if (ok(s)) out = std::move(text);
  return s;
}

std::string ReplaceOccurrences(std::string_view text, std::string_view find, std::string_view replacement) {
  std::string w(text);
  if (find.empty()) return w;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = w.find(find, from);
    if (at == std::string::npos) return w;
    w.replace(at, find.size(), replacement);
    from = at + replacement.size();
  }
}

}  // namespace zerbilo
