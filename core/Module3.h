// The delimited-text writer: a table back to text, one record a row, fields
// joined by the field separator, every record ended by the record separator,
// every field enclosed in the quote (doubled inside). Index 0 of both
// dimensions (the lower bounds) is not written.
#pragma once

#include <string>
#include <string_view>

#include "ByteSink.h"
#include "Module1.h"
#include "Progress.h"
#include "SavedLine.h"
#include "Status.h"

namespace zerbilo {

// When a written cell is enclosed in quotes: with an empty quote never (every
// cell as it is), always, or only when it needs them to read back as itself.
enum class QuoteWhen { Always, Needed };

// Writes the table into `sink`. Fails with OutOfRange, writing nothing, on a
// never-sized table. A table read from a text that began with a UTF-8
// byte-order mark is written with one, unless it writes no bytes at all. The
// table's kept lines come first, each followed by the record separator.
// `progress`, when given, hears rows written so far and rows in all.
[[nodiscard]] Status JoinDelimitedText(const CellTable& table, std::string_view fieldSeparator,
                                       std::string_view recordSeparator, std::string_view quote, ByteSink& sink,
                                       const ProgressFn& progress = {}, QuoteWhen when = QuoteWhen::Always);

// The table as the saved text: JoinDelimitedText with the comma, CR LF and
// quotes only around the cells that need them, its rows made on up to
// `threads` threads and written in order.
[[nodiscard]] Status JoinSavedText(const CellTable& table, ByteSink& sink, const ProgressFn& progress = {},
                                   unsigned threads = 1, const StopFlag* stop = nullptr);

// The same into a string; `out` is set only when the call succeeds.
[[nodiscard]] Status JoinDelimitedText(const CellTable& table, std::string_view fieldSeparator,
                                       std::string_view recordSeparator, std::string_view quote, std::string& out);

// `text` with every occurrence of `find` replaced by `replacement`, left to
// right, never searching inserted text again. An empty `find` changes nothing.
std::string ReplaceOccurrences(std::string_view text, std::string_view find, std::string_view replacement);

}  // namespace zerbilo
