// The one-line texts of the status bar: what an Open read (encoding, line
// ends, kept lines, the records whose extra fields were dropped, and the lines
// that seem to lie above the data), what a Thin left over, where Save As
// wrote. Only what the user cannot see in the window otherwise.
#pragma once

#include <QString>
#include <cstdint>

#include "TextFacts.h"

namespace zerbilo::ui {

// After an Open or a new count of kept lines: `found` is how many records
// seem to lie above the data (shown when it differs from the lines kept now).
QString SourceStatus(const TextFacts& facts, std::uint32_t found);

// After a Thin of `records` data records by `interval`, `rows` result rows.
QString ThinStatus(std::uint64_t records, int interval, std::uint64_t rows, int rowsPerBlock);

QString SavedStatus(const QString& path);

QString StoppedStatus();

}  // namespace zerbilo::ui
