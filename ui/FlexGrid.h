// The grid layer: a fixed table of 50 rows and 5 columns, numbered from 0,
// with no header row or column and no editing. Commands use it as they would
// a flex grid: clear every text, pick the current row and column, set the
// current cell's text, refresh. The current cell is the grid's own cursor and
// does not move the selection or scroll the view. Every text can be read: a
// column is as wide as its widest text, up to what the grid shows at once
// (past that a text shows its start, and the grid scrolls sideways); a number
// is never cut, so it widens its column as far as it needs, and where the
// grid's edge cuts it, it ends in "…"; and every cell's tooltip holds its
// whole text. Kept lines are drawn in a muted colour that still reads at a
// contrast of 4.5:1 or more.
#pragma once

#include <QColor>
#include <QString>
#include <QTableWidget>

namespace zerbilo::ui {

class FlexGrid : public QTableWidget {
  Q_OBJECT

 public:
  static constexpr int kRows = 50;
  static constexpr int kCols = 5;
  static constexpr int kColumnWidth = 64;  // at start, and the narrowest a column gets

  explicit FlexGrid(QWidget* parent = nullptr);

  // Every cell text becomes empty, every column its width at start; the
  // numbers of rows and columns stay.
  void ClearTexts();
  void SetRow(int row) { row_ = row; }
  void SetCol(int col) { col_ = col; }
  int Row() const { return row_; }
  int Col() const { return col_; }
  // Sets the text of the current cell, and its tooltip to the same.
  void SetText(const QString& text);
  // Draws the current cell's text in a muted colour (a line kept above the
  // data), until the grid is cleared.
  void SetMuted(bool muted);
  bool Muted(int row, int col) const;
  // The text of cell (row, col); empty outside the grid.
  QString TextMatrix(int row, int col) const;
  // Fits the columns to their texts and redraws the grid at once.
  void Refresh();
  // The widest a column grows for a text that is not a number: the width the
  // grid shows beside its vertical scroll bar.
  int ColumnCap() const;
  // The text of cell (row, col) as it is drawn: whole, or, where the edge of
  // the grid's view cuts the cell, as much as shows, ending in "…".
  QString ShownText(int row, int col) const;
  // The colour of a muted cell's text on `base`, from the normal `text`
  // colour: as far towards the base as a contrast of 4.5:1 allows.
  static QColor MutedColour(const QColor& text, const QColor& base);
  static double Contrast(const QColor& a, const QColor& b);

 private:
  void FitColumns();
  // The column width that shows the text of cell (row, col) whole.
  int WidthFor(int row, int col) const;

  int row_ = 0;
  int col_ = 0;
};

}  // namespace zerbilo::ui
