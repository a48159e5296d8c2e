// The plot area of the graph window: one column of the source against its row
// number, with the thinned result drawn over it. Big sources are drawn from
// each pixel column's minimum and maximum, which the core works out from a
// summary of the column; once every item has a pixel of its own, the real
// points are drawn. The mouse zooms (the wheel the rows, with Ctrl the values,
// with Shift both; a dragged box) and pans (right or middle button); the keys
// do the same, and a double click goes back to the whole.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "ColumnEnvelope.h"
#include "Module1.h"

class QRubberBand;

namespace zerbilo::ui {

// How a result is drawn over its source.
enum class ResultStyle {
  Points,  // each block's row, where the block starts (the first row of it)
  Line,    // a line through the blocks' middles (the means)
  Band,    // the band between each block's two rows: its minimum, then its maximum
};

struct PlotInput {
  const CellTable* source = nullptr;  // null or never sized: nothing to draw
  const CellTable* result = nullptr;  // thinned from this source; null: none
  std::int32_t interval = 0;          // the result's N
  ResultStyle style = ResultStyle::Line;
  QString resultName;  // for the legend
  char decimalMark = '.';
  unsigned threads = 1;  // threads the summaries may use
  // The source's column names, from a header line kept above the data:
  // element 0 names the first column; empty when there is none.
  std::vector<QString> columnNames{};
};

// How the chooser and the legend name a source column: "列 2", or
// "列 2: 流量" when the column has a name.
QString ColumnLabel(const PlotInput& input, std::int32_t column);

// What the plot area shows: x is the row number, y the value; x0 and y0 at
// the left and bottom edge.
struct PlotView {
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
  friend bool operator==(const PlotView&, const PlotView&) = default;
};

// One series in the current view: the extent of the items in each pixel
// column of the plot area or, once every visible item has a pixel column of
// its own, the numbers of the items themselves.
struct SeriesTrace {
  bool realPoints = false;
  std::vector<PixelM4> pixels;  // one per pixel column (not real points)
  std::int64_t firstItem = 0;   // the item of values[0] (real points)
  std::vector<double> values;   // NaN where an item is no number
};

class PlotWidget : public QWidget {
  Q_OBJECT

 public:
  explicit PlotWidget(QWidget* parent = nullptr);
  ~PlotWidget() override;

  // Shows `input`. A new source starts at its first numeric column, seen
  // whole; otherwise (the source shown before, unchanged, with another
  // result) the column and the view stay as they are.
  void SetInput(const PlotInput& input, bool newSource);
  const PlotInput& Input() const { return input_; }
  std::int32_t Column() const { return column_; }
  // Another column: the rows shown stay, the values are fitted to it.
  void SetColumn(std::int32_t column);

  const PlotView& View() const { return view_; }
  void SetView(const PlotView& view);
  void ResetView();  // the whole source and result
  // Zooms by the factors (below 1: closer) keeping the data at `at` in place.
  void ZoomAt(QPointF at, double factorX, double factorY);
  void PanBy(QPointF pixels);

  // The rectangle the data is drawn in, inside the axes.
  QRect PlotArea() const;
  QPointF ToData(QPointF pixel) const;

  // The traces of the current view, for the area's current size.
  const SeriesTrace& SourceTrace();
  const SeriesTrace& ResultTrace();     // Band: the minimum rows
  const SeriesTrace& ResultMaxTrace();  // Band: the maximum rows, else empty
  bool HasResult() const { return result_.active; }

  // Draws the whole widget's picture (also for saving it as an image).
  void Render(QPainter& painter);

 signals:
  void viewChanged();
  // The data under the pointer, or NaN for both when it left the area.
  void pointerMoved(double row, double value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  // A column read as items at x = origin + i * spacing.
  struct Series {
    bool active = false;
    ColumnSummary summary;
    double origin = 0, spacing = 1;
    SeriesTrace trace;
  };
  enum class Drag { None, Box, Pan };

  void BuildSeries(bool sourceToo);
  void BuildOne(Series& series, const CellTable& table, const ColumnSeries& items, double origin, double spacing);
  PlotView Home() const;
  QRect AreaFor(const PlotView& view) const;
  Extent VisibleExtent() const;
  void Changed();
  void UpdateTraces();
  void Trace(Series& series, int pixels);

  PlotInput input_;
  std::int32_t column_ = 0;
  Series source_, result_, resultMax_;
  PlotView view_;
  bool tracesDirty_ = true;
  Drag drag_ = Drag::None;
  QPoint dragStart_;
  PlotView dragView_;
  QRubberBand* box_ = nullptr;
};

}  // namespace zerbilo::ui
