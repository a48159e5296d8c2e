// What the lines kept above the data say about the columns: which line names
// them and which gives their units, and whether the first column holds times
// (the rows are then moments). Texts are UTF-8, as the window decodes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Module1.h"

namespace zerbilo {

// A unit as loggers write one: "V", "mA", "degC", "℃", "%RH", "m/s", "[kPa]",
// "(°C)" - at most 12 characters of Latin letters, digits, spaces and unit
// signs, and not a number alone.
bool LooksLikeUnit(std::string_view utf8);

// A date, a time of day or both: "2026/12/22", "2026-12-22T17:00:00",
// "17:00", "17:00:00.001" (spaces around are allowed).
bool LooksLikeTime(std::string_view text);

// Of `lines` (the fields of each kept line, in order), the ones that have a
// field for each of `columns` columns, not all empty, may name the columns or
// give their units. A line gives units when every field but the first is empty or looks
// like a unit and one of them is not empty; the last such line is the units'
// when another line of that width is left to name the columns: the last of
// the others. A single line of that width names the columns.
struct TitleLines {
  std::optional<std::size_t> names, units;
};
TitleLines FindTitleLines(const std::vector<std::vector<std::string>>& lines, std::size_t columns);

// Whether most of the leading cells (up to 20) of `column` that are not
// empty look like times, and there is one.
bool HoldsTimes(const CellTable& table, std::int32_t column);

}  // namespace zerbilo
