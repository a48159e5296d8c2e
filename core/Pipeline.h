// The window's load -> thin -> save path over whole tables, shared by the
// window and the tests that compare it with the batch tool's streaming path.
#pragma once

#include <cstdint>
#include <string>

#include "FileIO.h"
#include "Module1.h"
#include "Module2.h"
#include "NotText.h"
#include "Parts.h"
#include "TextFacts.h"

namespace zerbilo {

// What a load did, and what a file refused with NotText looks like.
struct LoadOutcome : Outcome {
  NotText looks = NotText::None;
};

struct LoadOptions {
  ReaderLimits limits;  // memory budget filled in from the machine when left at its default
  ProgressFn progress;  // bytes done, bytes in all (reading, then splitting)
  // Records above the data (table.keptLines): the table's rows start after
  // them, and the first of those fixes the column count.
  std::uint32_t keepLines = 0;
  // The field separator and decimal mark, as a thinning gives them (field,
  // fieldAuto, decimalComma, and the locale's decimalMark): found from the
  // text's first records after the kept lines when asked (FieldSeparator.h),
  // the table's form.
  Thinning thinning;
  TextFacts* facts = nullptr;  // receives what the reading found, when given
  // The most bytes of text held: of the file, of its decompressed text, or
  // of what a pipe or device gives; past them the load fails (EFBIG, or
  // TooLarge for a decompressed text) at once. 0: TextBudget().
  std::uint64_t maxTextBytes = 0;
  // The text held of the file open before, when there is one: a file whose
  // bytes are that text again is compared with it as it is read, and the
  // table then shares it, so that reading a file again does not hold it
  // twice (ReadWholeFileUnlessHeld). LoadTable only.
  std::shared_ptr<const ByteBuffer> held;
  // For SplitText: the byte order of the UTF-16 file the text was decoded
  // from (the table and the facts keep it). LoadTable finds it itself.
  Utf16 utf16 = Utf16::None;
};

// Reads the file at `path` (decompressing gzip, zstd, xz and bzip2 data, see
// Compression.h), refuses a file that is plainly not text (NotText, with
// what it looks like in `looks`), decodes UTF-16 text into UTF-8 (Utf16.h;
// BrokenUtf16 when it is broken), removes a byte-order mark, chooses the record separator and
// the field separator and splits it (double quote) into `table`, which is replaced only on
// success. A text whose records all lie above its data gives a table without
// cells (CellTable::SizeEmpty) that holds just those.
LoadOutcome LoadTable(const std::string& path, CellTable& table, const LoadOptions& options = {});

// Splits a text already in memory the same way.
[[nodiscard]] Status SplitText(const std::shared_ptr<const ByteBuffer>& bytes, CellTable& table,
                               const LoadOptions& options = {});

// How many records above the data the text seems to have (KeptLines.h),
// read with field separator `field` and `decimalMark`.
std::uint32_t RecordsAboveData(const ByteBuffer& bytes, char decimalMark = '.', char field = ',');

// Writes the table as the saved file is written: its field separator
// (table.form), CR LF after every line, and quotes only around a cell that
// holds that separator, a quote or a line end (or a first cell that starts with the bytes of a byte-order mark when
// none is written); `progress` hears rows written and rows in all. Fails with
// OutOfRange on a never-sized table.
[[nodiscard]] Status WriteTable(const CellTable& table, ByteSink& sink, const ProgressFn& progress = {},
                                unsigned threads = 1, const StopFlag* stop = nullptr);

// Saves the table to `path` (see SaveFileSafely), in UTF-16 when its text
// was decoded from UTF-16, compressed when the name ends in .gz, .zst, .xz
// or .bz2 (OutputNames.h). A never-sized table gives OutOfRange
// and touches nothing.
Outcome SaveTable(const std::string& path, const CellTable& table, const ProgressFn& progress = {},
                  unsigned threads = 1, const StopFlag* stop = nullptr);

// The bytes of text the window may hold: three quarters of the memory this
// process may have (the machine's, or an address-space or data limit).
std::uint64_t TextBudget();

// The number of records whose index this process can afford beside
// `reservedBytes`, from its memory limits.
std::uint64_t RecordBudget(std::uint64_t reservedBytes);

}  // namespace zerbilo
