// The grid layer: a fixed table of 50 rows and 5 columns, numbered from 0,
// with no header row or column and no editing. Commands use it as they would
// a flex grid: clear every text, pick the current row and column, set the
// current cell's text, refresh. The current cell is the grid's own cursor and
// does not move the selection or scroll the view.
#pragma once

#include <QString>
#include <QTableWidget>

namespace zerbilo::ui {

class FlexGrid : public QTableWidget {
  Q_OBJECT

 public:
  static constexpr int kRows = 50;
  static constexpr int kCols = 5;

  explicit FlexGrid(QWidget* parent = nullptr);

  // Every cell text becomes empty; the numbers of rows and columns stay.
  void ClearTexts();
  void SetRow(int row) { row_ = row; }
  void SetCol(int col) { col_ = col; }
  int Row() const { return row_; }
  int Col() const { return col_; }
  // Sets the text of the current cell.
  void SetText(const QString& text);
  // The text of cell (row, col); empty outside the grid.
  QString TextMatrix(int row, int col) const;
  // Redraws the grid at once.
  void Refresh();

 private:
  int row_ = 0;
  int col_ = 0;
};

}  // namespace zerbilo::ui
