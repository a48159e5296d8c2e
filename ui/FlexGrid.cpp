// Items are made once, so filling the grid only changes texts. Widths are
// measured by the grid's own delegate, so a fitted column draws its text whole.
#include "FlexGrid.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>

#include "DisplayText.h"

namespace zerbilo::ui {

namespace {

// Draws a cell that the view's edge cuts within what shows, so that the
// style ends its text in "…" there instead of cutting it unmarked.
class EdgeDelegate final : public QStyledItemDelegate {
 public:
  explicit EdgeDelegate(FlexGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem within(option);
    const int right = grid_->viewport()->width() - 1;
    if (within.rect.right() > right && within.rect.left() < right) within.rect.setRight(right);
    QStyledItemDelegate::paint(painter, within, index);
  }

 private:
  FlexGrid* grid_;
};

double Luminance(const QColor& c) {
  const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}  // namespace

double FlexGrid::Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor FlexGrid::MutedColour(const QColor& text, const QColor& base) {
  // From the text colour towards the base in small steps, the last that
  // still reads at 4.5:1 (a little above, so rounding cannot take it under).
  QColor muted = text;
  for (int step = 1; step <= 20; ++step) {
    const double t = step / 20.0;
    const QColor mix = QColor::fromRgbF(float(text.redF() + (base.redF() - text.redF()) * t),
                                        float(text.greenF() + (base.greenF() - text.greenF()) * t),
                                        float(text.blueF() + (base.blueF() - text.blueF()) * t));
    if (Contrast(mix, base) < 4.6) break;
    muted = mix;
  }
  return muted;
}

FlexGrid::FlexGrid(QWidget* parent) : QTableWidget(kRows, kCols, parent) {
  setItemDelegate(new EdgeDelegate(this));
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
                  muted
                      ? QVariant(QBrush(MutedColour(palette().color(QPalette::Text), palette().color(QPalette::Base))))
                      : QVariant());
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

QString FlexGrid::ShownText(int row, int col) const {
  const QString text = TextMatrix(row, col);
  const QRect cell = visualRect(model()->index(row, col));
  const int right = viewport()->width() - 1;
  if (text.isEmpty() || cell.right() <= right || cell.left() >= right) return text;
  // The room the style leaves for the text: the cell's less its margins.
  const int margins = WidthFor(row, col) - fontMetrics().horizontalAdvance(text);
  return fontMetrics().elidedText(text, Qt::ElideRight, right - cell.left() + 1 - margins);
}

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
