// Fuzz target: the window's whole path, read -> ThinRows -> write. The first
// byte picks N (2 to 10) and the mode, the rest is the text. The result must
// have floor(R / N) data rows and the source's columns, hold the first row of
// every block (simple) or a finite float in every cell (average), and, when
// no cell's text form holds a comma, quote or line end, read back from the
// written text as the very same cells.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "LineEnds.h"
#include "Module3.h"

namespace {

using namespace zerbilo;
using namespace zerbilo::fuzz;

std::string TextForm(const CellTable& table, const CellValue& v) {
  if (v.IsText()) CheckedText(table, v);
  std::string s;
  AppendCellText(table, v, s);
  return s;
}

bool Plain(std::string_view s) { return s.find_first_of(",\"\r\n") == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ThinChoice choice = ChooseThinning(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  DocumentState doc;
  const std::string written = WindowPath(text, choice, doc);
  const CellTable& source = doc.SourceTable;
  const CellTable& result = doc.ResultTable;
  const std::int32_t R = source.IsSized() ? source.RowUpper() : 0;
  const std::int32_t C = source.IsSized() ? source.ColumnUpper() : 0;
  const std::int32_t N = choice.interval;

  FUZZ_CHECK(result.IsSized());
  FUZZ_CHECK(result.ColumnLower() == 0 && result.RowLower() == 0);
  FUZZ_CHECK(result.RowUpper() == R / N);
  FUZZ_CHECK(result.ColumnUpper() == C);
  FUZZ_CHECK(doc.Interval == N);

  bool plain = true;
  for (std::int32_t k = 0; k <= R / N; ++k) {
    const CellValue* row = result.RowCells(k);
    FUZZ_CHECK(row[0].IsEmpty());
    for (std::int32_t c = 1; c <= C; ++c) {
      const CellValue& v = row[c];
      if (k == 0) {
        FUZZ_CHECK(v.IsEmpty());
        continue;
      }
      if (choice.mode == ThinMode::Simple) {
        // Column c of the block's first row, source row (k - 1) * N + 1.
        const CellValue& from = source.RowCells((k - 1) * N + 1)[c - 1];
        FUZZ_CHECK(v.kind == from.kind);
        if (v.IsText()) FUZZ_CHECK(CheckedText(result, v) == CheckedText(source, from));
      } else {
        FUZZ_CHECK(v.IsFloat() && std::isfinite(v.number));
      }
      plain = plain && Plain(TextForm(result, v));
    }
  }

  if (R / N == 0) {
    FUZZ_CHECK(written.empty());
    return 0;
  }
  // Every line ends in CR LF, a BOM leads when the source had one.
  FUZZ_CHECK(written.size() >= 2 && written.compare(written.size() - 2, 2, "\r\n") == 0);
  const bool startsWithBom = written.compare(0, 3, kUtf8Bom) == 0;
  if (source.hasBom) FUZZ_CHECK(startsWithBom);
  // A first cell that itself begins with the BOM's bytes (a quoted value in a
  // text without a BOM: "\xEF\xBB\xBFa") is written unquoted and so reads
  // back as a byte-order mark; such a result cannot round-trip.
  if (!plain || (startsWithBom && !source.hasBom)) return 0;

  // Read back: the same rows, columns and text forms.
  DocumentState again;
  FUZZ_CHECK(ok(SplitText(ByteBuffer::Copy(written), again.SourceTable)));
  const CellTable& back = again.SourceTable;
  FUZZ_CHECK(back.RowUpper() == R / N && back.ColumnUpper() == C);
  FUZZ_CHECK(back.hasBom == source.hasBom);
  for (std::int32_t k = 1; k <= R / N; ++k) {
    for (std::int32_t c = 1; c <= C; ++c) {
      const CellValue& was = result.RowCells(k)[c];
      const CellValue& now = back.RowCells(k)[c - 1];
      FUZZ_CHECK(now.IsText());
      FUZZ_CHECK(CheckedText(back, now) == TextForm(result, was));
    }
  }
  return 0;
}
