// Items are made once, so filling the grid only changes texts.
#include "FlexGrid.h"

#include <QHeaderView>

namespace zerbilo::ui {

FlexGrid::FlexGrid(QWidget* parent) : QTableWidget(kRows, kCols, parent) {
  horizontalHeader()->hide();
  verticalHeader()->hide();
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setTabKeyNavigation(false);  // Tab leaves the grid, as the focus order expects
  horizontalHeader()->setDefaultSectionSize(64);
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(20);
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) setItem(r, c, new QTableWidgetItem);
  }
}

void FlexGrid::ClearTexts() {
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) item(r, c)->setText(QString());
  }
}

void FlexGrid::SetText(const QString& text) {
  if (QTableWidgetItem* cell = item(row_, col_)) cell->setText(text);
}

QString FlexGrid::TextMatrix(int row, int col) const {
  const QTableWidgetItem* cell = item(row, col);
  return cell ? cell->text() : QString();
}

void FlexGrid::Refresh() { viewport()->repaint(); }

}  // namespace zerbilo::ui
