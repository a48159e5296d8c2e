// The plot area of the graph window: one column of the source against its row
// number, with the thinned result drawn over it. Big sources are drawn from
// each pixel column's first, least, greatest and last number, which the core
// works out from a summary of the column; once every item has a pixel of its
// own, the real points are drawn. The mouse zooms (the wheel the rows, with Ctrl the values,
// with Shift both; a dragged box) and pans (right or middle button); the keys
// do the same, and a double click goes back to the whole.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "ColumnEnvelope.h"
#include "Module1.h"
#include "PlotDraw.h"
#include "PlotTitles.h"

class QRubberBand;

namespace zerbilo::ui {

struct PlotInput {
  const CellTable* source = nullptr;  // null or never sized: nothing to draw
  const CellTable* result = nullptr;  // thinned from this source; null: none
  std::int32_t interval = 0;          // the result's N
  ResultStyle style = ResultStyle::Line;
  QString resultName;  // for the legend
  char decimalMark = '.';
  unsigned threads = 1;  // threads the summaries may use
  QString fileName{};    // the source's file name, for the titles
  // The fields of each line kept above the source's data, decoded: the
  // columns' names and units are looked for there.
  std::vector<std::vector<QString>> keptLines{};
};

// One entry of the legend, where it stands above the plot area.
struct LegendEntry {
  enum class Swatch { Line, Points, Band };
  QString text;
  Swatch swatch = Swatch::Line;
  int lineWidth = 1;  // of a Line swatch, in pixels
  QRect sample;       // the swatch
  QPoint textAt;      // the text's baseline start
};

// Where the parts of the picture go: the data in the area, the legend in a
// strip above it, the axes' numbers and titles around it.
struct PlotLayout {
  QRect area;
  std::vector<LegendEntry> legend;  // empty when there is nothing to name
  QRect legendStrip;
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
  const ColumnTitles& Titles() const { return titles_; }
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
  PlotLayout Layout() const;
  PlotColors Colors() const;
  QPointF ToData(QPointF pixel) const;

  // What the plot says instead of drawing: no file, no memory, a column
  // without numbers; empty when it draws.
  QString Notice() const;
  QString RowsAxisTitle() const { return RowsTitle(titles_); }
  QString ValueAxisTitle() const;
  // The file and the column: "a.csv - 列 2: 温度"; empty without a source.
  QString Subject() const;
  // The title line of a saved picture: the subject, the result's mode and N.
  QString PictureTitle() const;

  // The traces of the current view, for the area's current size, and where
  // their items stand.
  const SeriesTrace& SourceTrace();
  const SeriesTrace& ResultTrace();     // Band: the minimum rows
  const SeriesTrace& ResultMaxTrace();  // Band: the maximum rows, else empty
  bool HasResult() const { return result_.active; }
  SeriesPlace SourcePlace() const { return {source_.origin, source_.spacing}; }

  // Draws the whole widget's picture.
  void Render(QPainter& painter);
  // A saved picture: the title line, then the widget's picture under it.
  QSize PictureSize() const;
  void RenderPicture(QPainter& painter);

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
  PlotLayout LayoutFor(const PlotView& view) const;
  QRect AreaFor(const PlotView& view) const { return LayoutFor(view).area; }
  std::vector<LegendEntry> LegendEntries() const;
  int TitleLineHeight() const;
  Extent VisibleExtent() const;
  void Changed();
  void UpdateTraces();
  void Trace(Series& series, int pixels);

  // The steps of a picture.
  void DrawGrid(QPainter& p, const Mapping& m, const PlotColors& c) const;
  void DrawAxisTitles(QPainter& p, const QRect& area, const PlotColors& c) const;
  void DrawSource(QPainter& p, const Mapping& m, const PlotColors& c) const;
  void DrawResult(QPainter& p, const Mapping& m, const PlotColors& c) const;
  void DrawLegend(QPainter& p, const PlotLayout& layout, const PlotColors& c) const;

  PlotInput input_;
  ColumnTitles titles_;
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
