// Items are made once, so filling the grid only changes texts. Widths are
// measured by the grid's own delegate, so a fitted column draws its text whole.
#include "FlexGrid.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <algorithm>

#include "DisplayText.h"

namespace zerbilo::ui {

FlexGrid::FlexGrid(QWidget* parent) : QTableWidget(kRows, kCols, parent) {
  horizontalHeader()->hide();
  verticalHeader()->hide();
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setTabKeyNavigation(false);        // Tab leaves the grid, as the focus order expects
  setTextElideMode(Qt::ElideRight);  // a text past the cap shows its start
  horizontalHeader()->setDefaultSectionSize(kColumnWidth);
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(20);
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) setItem(r, c, new QTableWidgetItem);
  }
}

void FlexGrid::ClearTexts() {
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      item(r, c)->setText(QString());
      item(r, c)->setToolTip(QString());
      item(r, c)->setData(Qt::ForegroundRole, QVariant());
    }
  }
  for (int c = 0; c < kCols; ++c) setColumnWidth(c, kColumnWidth);
}

void FlexGrid::SetMuted(bool muted) {
  if (QTableWidgetItem* cell = item(row_, col_)) {
    cell->setData(Qt::ForegroundRole,
                  muted ? QVariant(palette().brush(QPalette::Disabled, QPalette::Text)) : QVariant());
  }
}

bool FlexGrid::Muted(int row, int col) const {
  const QTableWidgetItem* cell = item(row, col);
  return cell && cell->data(Qt::ForegroundRole).isValid();
}

void FlexGrid::SetText(const QString& text) {
  if (QTableWidgetItem* cell = item(row_, col_)) {
    cell->setText(text);
    cell->setToolTip(text);
  }
}

QString FlexGrid::TextMatrix(int row, int col) const {
  const QTableWidgetItem* cell = item(row, col);
  return cell ? cell->text() : QString();
}

void FlexGrid::Refresh() {
  FitColumns();
  viewport()->repaint();
}

int FlexGrid::ColumnCap() const { return maximumViewportSize().width() - verticalScrollBar()->sizeHint().width(); }

int FlexGrid::WidthFor(int row, int col) const {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QModelIndex index = model()->index(row, col);
  // The grid line takes the last pixel of every column.
  return itemDelegateForIndex(index)->sizeHint(option, index).width() + (showGrid() ? 1 : 0);
}

void FlexGrid::FitColumns() {
  const int cap = ColumnCap();
  for (int c = 0; c < kCols; ++c) {
    int width = kColumnWidth;
    for (int r = 0; r < kRows; ++r) {
      const QString text = TextMatrix(r, c);
      if (text.isEmpty()) continue;
      const int needed = WidthFor(r, c);
      width = std::max(width, ReadsAsNumber(text) ? needed : std::min(needed, cap));
    }
    setColumnWidth(c, width);
  }
}

}  // namespace zerbilo::ui
