// The words of the graph: what its chooser and legend call a column, the
// titles of its two axes, of its window and of a saved picture. Names and
// units come from the lines kept above the data, decoded by the caller.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "Module1.h"

namespace zerbilo::ui {

struct ColumnTitles {
  std::vector<QString> names;  // element 0 names the first column; empty when no line does
  std::vector<QString> units;  // likewise, from a line of units
  QString timeName;            // the first column's name, when it holds times
};

// `keptLines`: the fields of each line kept above the data of `source`.
ColumnTitles TitlesOf(const CellTable* source, const std::vector<std::vector<QString>>& keptLines);

// "列 2", or "列 2: 流量" when the column has a name (a long one cut short).
QString ColumnLabel(const ColumnTitles& titles, std::int32_t column);
// The value axis: the column's name, or "列 2" without one, and its unit:
// "流量 [L/min]".
QString ValueTitle(const ColumnTitles& titles, std::int32_t column);
// The rows axis: "行", or "行 (時刻)" when the first column holds times.
QString RowsTitle(const ColumnTitles& titles);

}  // namespace zerbilo::ui
