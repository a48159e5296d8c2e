// Fuzz target: the window's whole path, read -> ThinRows -> write. The first
// byte picks N (2 to 10) and the mode, the input's length the field
// separator and the decimal comma, the rest is the text. The result must
// have floor(R / N) data rows and the source's columns, hold the first row of
// every block (simple) or a finite float in every cell (average), and read
// back from the written text, read in the form it was written in, as the
// very same cells: a cell that holds the separator, a quote or a line end is
// written between quotes, a mean with the text's decimal mark.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "LineEnds.h"
#include "Module3.h"

namespace {

using namespace zerbilo;
using namespace zerbilo::fuzz;

std::string CellTextForm(const CellTable& table, const CellValue& v) {
  if (v.IsText()) CheckedText(table, v);
  std::string s;
  AppendCellText(table, v, s);
  return s;
}

// Whether `v` is the text form of one of the cells of column c (0-based)
// in source rows [first, first + n).
bool FromBlock(const CellTable& result, const CellValue& v, const CellTable& source, std::int32_t first, std::int32_t n,
               std::int32_t c) {
  std::vector<CellValue> made;
  for (std::int32_t r = first; r < first + n; ++r) {
    const CellValue& cell = source.Row(r, made)[c];
    if (cell.IsEmpty() ? v.IsEmpty() : v.IsText() && CheckedText(result, v) == CheckedText(source, cell)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Thinning choice = ChooseThinning(data[0]);
  ChooseForm(size, choice);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  DocumentState doc;
  const std::string written = WindowPath(text, choice, doc);
  const CellTable& source = doc.SourceTable;
  const CellTable& result = doc.ResultTable;
  const std::int32_t R = source.IsSized() ? source.RowUpper() : 0;
  const std::int32_t C = source.IsSized() ? source.ColumnUpper() : 0;
  const std::int32_t N = choice.interval;
  const std::int32_t perBlock = RowsPerBlock(choice.mode);

  FUZZ_CHECK(result.IsSized());
  FUZZ_CHECK(result.ColumnLower() == 0 && result.RowLower() == 0);
  FUZZ_CHECK(result.RowUpper() == R / N * perBlock);
  FUZZ_CHECK(result.ColumnUpper() == C);
  FUZZ_CHECK(doc.Interval == N);
  FUZZ_CHECK(result.keptLines == source.keptLines);

  std::vector<CellValue> resultRow;
  for (std::int32_t k = 0; k <= R / N * perBlock; ++k) {
    const CellValue* row = result.Row(k, resultRow);
    FUZZ_CHECK(row[0].IsEmpty());
    // The block's first row in the source: row (b - 1) * N + 1.
    const std::int32_t first = ((k - 1) / perBlock) * N + 1;
    for (std::int32_t c = 1; c <= C; ++c) {
      const CellValue& v = row[c];
      if (k == 0) {
        FUZZ_CHECK(v.IsEmpty());
        continue;
      }
      std::vector<CellValue> made;
      const CellValue head = source.Row(first, made)[c - 1];
      switch (choice.mode) {
        case ThinMode::Simple:
          FUZZ_CHECK(v.kind == head.kind);
          if (v.IsText()) FUZZ_CHECK(CheckedText(result, v) == CheckedText(source, head));
          break;
        case ThinMode::Average: {
          // A number of the chosen precision, or with keepText the block's
          // first cell when it is no number.
          const bool mean = choice.precision == Precision::Double ? v.IsDouble() : v.IsFloat();
          if (!mean) FUZZ_CHECK(choice.keepText && FromBlock(result, v, source, first, 1, c - 1));
          FUZZ_CHECK(!v.IsNumber() || std::isfinite(v.Number()));
          break;
        }
        case ThinMode::MinMax: FUZZ_CHECK(FromBlock(result, v, source, first, N, c - 1)); break;
      }
    }
  }

  if (R / N == 0 && result.keptLines.empty()) {
    FUZZ_CHECK(written.empty());
    return 0;
  }
  // Every line ends in CR LF, a BOM leads when the source had one.
  FUZZ_CHECK(written.size() >= 2 && written.compare(written.size() - 2, 2, "\r\n") == 0);
  FUZZ_CHECK((written.compare(0, 3, kUtf8Bom) == 0) == source.hasBom);

  // Read back: the same kept lines, rows, columns and text forms, whatever
  // the cells hold.
  DocumentState again;
  LoadOptions load;
  load.keepLines = std::uint32_t(result.keptLines.size());
  SetTextForm(load.thinning, result.form);  // the form it was written in
  FUZZ_CHECK(ok(SplitText(ByteBuffer::Copy(written), again.SourceTable, load)));
  const CellTable& back = again.SourceTable;
  FUZZ_CHECK(back.keptLines == result.keptLines);
  FUZZ_CHECK(back.RowCount() == std::size_t(R / N * perBlock));
  FUZZ_CHECK(back.hasBom == source.hasBom);
  if (R / N == 0) return 0;
  FUZZ_CHECK(back.ColumnUpper() == C);
  for (std::int32_t k = 1; k <= R / N * perBlock; ++k) {
    for (std::int32_t c = 1; c <= C; ++c) {
      const CellValue was = result.Row(k, resultRow)[c];
      std::vector<CellValue> made;
      const CellValue now = back.Row(k, made)[c - 1];
      FUZZ_CHECK(now.IsText());
      std::string shown = CellTextForm(result, was);
      if (was.IsNumber() && result.form.decimalComma) UseDecimalComma(shown.data(), shown.size());
      FUZZ_CHECK(CheckedText(back, now) == shown);
    }
  }
  return 0;
}
