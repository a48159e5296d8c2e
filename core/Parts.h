// The delimited-text reader: turns a whole text into a cell table, one row a
// record, one column a field, every field a text cell. The first record fixes
// the column count of a never-sized table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Module1.h"
#include "Progress.h"
#include "Status.h"
#include "TextFacts.h"

namespace zerbilo {

// Bounds a reading may not pass. The defaults are the 32-bit index range;
// tests lower them instead of building files of gigabytes.
struct ReaderLimits {
  std::int64_t maxRows = INT32_MAX;
  std::int64_t maxColumns = INT32_MAX;
  std::uint64_t maxCells = UINT64_MAX;  // a memory budget, in cells
  unsigned threads = 1;                 // threads a big text may be split on
  const StopFlag* stop = nullptr;       // when set, the reading ends with Status::Stopped
  // How the work is shared out to threads: a shorter text is read on one
  // thread; a thread takes at least `pieceBytes` of quote-free text, and
  // text with quotes in stretches of `stretchBytes`. Tests lower them.
  std::size_t threadsFrom = std::size_t(8) << 20;
  std::size_t pieceBytes = std::size_t(1) << 20;
  std::size_t stretchBytes = std::size_t(1) << 20;
};

// Splits `text` (a view into `bytes`, which the table keeps alive and its text
// cells refer to) into `table`. `result`, when given, receives the table's row
// upper bound. Fails with NoRecord when the text holds no record and the table
// was never sized (the table stays never sized); with TooLarge when a limit
// is passed or OutOfMemory when memory runs out. A never-sized table is sized
// only once the whole text has been read into it, so after a failure it is
// still never sized.
// `facts`, when given, receives the record count and the records whose extra
// fields were dropped.
[[nodiscard]] Status SplitDelimitedText(const std::shared_ptr<const ByteBuffer>& bytes, std::string_view text,
                                        CellTable& table, char fieldSeparator, std::string_view recordSeparator,
                                        char quote, std::int32_t* result = nullptr, const ReaderLimits& limits = {},
                                        const ProgressFn& progress = {}, TextFacts* facts = nullptr);

// The fields of one record (a kept line, its separator left off), as the
// reader would store them, for showing it.
std::vector<std::string> FieldsOfRecord(std::string_view record, std::string_view recordSeparator,
                                        char fieldSeparator = ',');

// The same for a text that the table does not yet own: it is copied first.
[[nodiscard]] Status SplitDelimitedText(std::string_view text, CellTable& table, char fieldSeparator,
                                        std::string_view recordSeparator, char quote, std::int32_t* result = nullptr,
                                        const ReaderLimits& limits = {});

}  // namespace zerbilo
