// What every fuzz target shares: a check that stops the run with a message
// (libFuzzer then keeps the input as a crash), bounds-checked access to a
// table's cell bytes, and the window's load -> thin -> write path in memory.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "ByteSink.h"
#include "Module1.h"
#include "Module2.h"
#include "Pipeline.h"

namespace zerbilo::fuzz {

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(cond)                                           \
  do {                                                             \
    if (!(cond)) ::zerbilo::fuzz::Fail(#cond, __FILE__, __LINE__); \
  } while (0)

// The bytes of a text cell, after checking that they lie inside the store the
// cell names (TextOf itself trusts the cell).
inline std::string_view CheckedText(const CellTable& table, const CellValue& v) {
  FUZZ_CHECK(v.IsText());
  const CellStores& stores = table.Stores();
  if (v.length == 0) return {};
  if (v.store == CellValue::Store::Source) {
    FUZZ_CHECK(stores.source != nullptr);
    FUZZ_CHECK(v.offset <= stores.source->size() && v.length <= stores.source->size() - v.offset);
  } else {
    FUZZ_CHECK(v.store == CellValue::Store::Side);
    FUZZ_CHECK(stores.side != nullptr);
    FUZZ_CHECK(v.offset <= stores.side->size() && v.length <= stores.side->size() - v.offset);
  }
  const std::string_view text = table.TextOf(v);
  FUZZ_CHECK(text.size() == v.length);
  return text;
}

// From one byte: N from 2 to 10 (bits 0-3, whose values 9 to 15 give N 2 to
// 8 again, averaging in 64-bit floats); simple, average, minmax (the order
// of kModes) or average keeping text (bits 4-5); no kept lines, one, or as many as are found
// (bits 6-7).
inline Thinning ChooseThinning(std::uint8_t b) {
  Thinning t;
  t.interval = std::int16_t(2 + (b & 0x0F) % 9);
  t.precision = (b & 0x0F) >= 9 ? Precision::Double : Precision::Single;
  // A mode of the list in its order, or past its end average keeping text.
  const std::size_t mode = (b >> 4) & 3;
  t.mode = mode < std::size(kModes) ? kModes[mode].mode : ThinMode::Average;
  t.keepText = mode >= std::size(kModes);
  const int keep = (b >> 6) & 3;
  t.keepLines = keep == 2 ? 1 : 0;
  t.keepLinesAuto = keep == 3;
  return t;
}

// The field separator and the decimal comma, from the input's length (so
// that no byte of an input changes its meaning): the comma given (as
// before), found, or semicolon or tab given, with the decimal comma found,
// given or refused.
inline void ChooseForm(std::size_t size, Thinning& t) {
  switch (size % 7) {
    case 0: break;
    case 1:
    case 2: t.fieldAuto = true; break;
    case 3: t.field = ';'; break;
    case 4: t.field = '\t'; break;
    case 5:
      t.field = ';';
      t.decimalComma = DecimalComma::Always;
      break;
    case 6:
      t.fieldAuto = true;
      t.decimalComma = DecimalComma::Never;
      t.decimalMark = ',';  // the locale's, which only the comma may take
      break;
  }
}

// The window's path: split the bytes, thin the table, write the result.
// Leaves the document for the caller to inspect. `limits`, when given, says
// how the reading shares the text out to threads; `facts`, when given,
// receives what the reading found.
inline std::string WindowPath(std::string_view input, const Thinning& choice, DocumentState& doc,
                              const ReaderLimits* limits = nullptr, TextFacts* facts = nullptr) {
  const auto bytes = ByteBuffer::Copy(input);
  LoadOptions load;
  if (limits) load.limits = *limits;
  load.facts = facts;
  load.thinning = choice;
  load.keepLines = choice.keepLinesAuto ? 0 : choice.keepLines;
  if (choice.keepLinesAuto) {
    // As the window's Open and 自動: found with the separator the text's
    // start shows, which then stays.
    const Status first = SplitText(bytes, doc.SourceTable, load);
    FUZZ_CHECK(ok(first) || first == Status::NoRecord);
    const TextForm form = doc.SourceTable.form;
    load.keepLines = RecordsAboveData(*bytes, ReadMarkOf(form, choice.decimalMark), form.field);
    SetTextForm(load.thinning, form);
  }
  const Status split = SplitText(bytes, doc.SourceTable, load);
  FUZZ_CHECK(ok(split) || split == Status::NoRecord);
  FUZZ_CHECK(ok(ThinRows(doc, choice)));
  std::string out;
  {
    StringSink sink(out);
    FUZZ_CHECK(ok(WriteTable(doc.ResultTable, sink)));
  }
  return out;
}

// Writes all of `bytes` to `fd` (a pipe the target reads from).
inline void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    FUZZ_CHECK(w > 0);
    bytes.remove_prefix(std::size_t(w));
  }
}

}  // namespace zerbilo::fuzz
