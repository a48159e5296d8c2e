// What a grid cell shows, measured the way the style lays out an item's text:
// the cell's rectangle less the focus-frame margin and one pixel on either side.
#pragma once

#include <QFontMetrics>
#include <QStyle>

#include "FlexGrid.h"

namespace zerbilo::ui::testing {

inline int TextRoom(const FlexGrid& grid, int row, int col) {
  const int margin = grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1;
  return grid.visualRect(grid.model()->index(row, col)).width() - 2 * margin;
}

// True when the text of cell (row, col) is drawn whole, not cut short.
inline bool ShowsWhole(const FlexGrid& grid, int row, int col) {
  return QFontMetrics(grid.font()).horizontalAdvance(grid.TextMatrix(row, col)) <= TextRoom(grid, row, col);
}

}  // namespace zerbilo::ui::testing
