// Drawing one series of the graph: from the four numbers of each pixel column
// (a dense view) or from its real points (a close one). A line through the
// four numbers covers exactly the pixels a line through every number would,
// so the dense picture is the full picture, drawn in time proportional to the
// pixels. The colours are chosen to stay apart for the common colour-vision
// deficiencies (the Okabe-Ito palette), the source in a light grey under them.
#pragma once

#include <QColor>
#include <QPalette>
#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <vector>

#include "ColumnEnvelope.h"

class QPainter;

namespace zerbilo::ui {

// How a result is drawn over its source.
enum class ResultStyle {
  Points,  // each block's row, where the block starts (the first row of it)
  Line,    // a line through the blocks' middles (the means)
  Band,    // the band between each block's two rows: its minimum, then its maximum
};

// What the plot area shows: x is the row number, y the value; x0 and y0 at
// the left and bottom edge.
struct PlotView {
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
  friend bool operator==(const PlotView&, const PlotView&) = default;
};

// Data to pixels in a plot area. Pixel column p of the area holds the x from
// area.left() + p (included) to the next one, as the painter's pixels do.
struct Mapping {
  QRectF area;
  PlotView view;
  double X(double x) const { return area.left() + (x - view.x0) / (view.x1 - view.x0) * area.width(); }
  double Y(double y) const { return area.top() + (view.y1 - y) / (view.y1 - view.y0) * area.height(); }
};

// Where a series' item i stands: x = origin + i * spacing.
struct SeriesPlace {
  double origin = 0, spacing = 1;
};

// One series in the current view: the four numbers of the items in each
// pixel column of the plot area or, once every visible item has a pixel
// column of its own, the numbers of the items themselves.
struct SeriesTrace {
  bool realPoints = false;
  std::vector<PixelM4> pixels;  // one per pixel column (not real points)
  ItemNumber before, after;     // the items next to the view's, when numbers (not real points)
  std::int64_t firstItem = 0;   // the item of values[0] (real points)
  std::vector<double> values;   // NaN where an item is no number
};

struct PlotColors {
  QColor window, base, text, grid, frame;
  QColor source;  // the source's line, and the envelope it makes when dense
  QColor result;  // the result's line, points or band edges
  QColor fill;    // the inside of a band: the result's colour, translucent
};

PlotColors ColorsFor(const QPalette& palette, ResultStyle style);

// Radius of the dot drawn for a number without a neighbour that is one.
inline constexpr double kLoneDotRadius = 2.5;

// A line through the items' numbers, a segment between each two neighbours
// that are numbers; a number with neither neighbour a number is a dot. With
// `markers`, every number gets a dot of `markerRadius`.
void DrawRealLine(QPainter& p, const Mapping& m, const SeriesTrace& t, SeriesPlace place, bool markers,
                  double markerRadius);

// The pixels of `column` from row `top` to row `bottom`, both included.
struct PixelRun {
  int column, top, bottom;
};

// A dense line's pixels, column by column: in each pixel column (x from c to
// c + 1) the run from the highest to the lowest point the line reaches there.
// The run of a column depends only on the numbers in it and on the segments
// that cross its two edges, which is what lets four numbers a column stand
// for all of them. Pieces of a line that a cell without a number breaks join
// where they share a column.
class ColumnRuns {
 public:
  explicit ColumnRuns(const Mapping& m);
  void MoveTo(QPointF at);  // starts a piece (and covers its point)
  void LineTo(QPointF to);  // x never less than the point before
  const std::vector<PixelRun>& Runs() const { return runs_; }

 private:
  int RowOf(double y) const;
  void Cover(int column, double ya, double yb);

  double lowest_, highest_;  // rows beyond these are out of the area: clamped
  int first_, last_;         // the columns of the area, and one beyond each side
  QPointF at_;
  std::vector<PixelRun> runs_;
};

// Fills runs `width` pixels wide and tall (the line drawn `width` wide).
void FillRuns(QPainter& p, const std::vector<PixelRun>& runs, const QColor& color, int width);

// The line through each pixel column's four numbers, `width` pixels wide in
// the pen's colour: the same pixels as DrawDenseLine of every number. It
// joins the columns where the last item of one and the first of the next are
// neighbours; inside a column it runs through its first, least, greatest and
// last number in the order of their items.
void DrawEnvelopeLine(QPainter& p, const Mapping& m, const SeriesTrace& t, SeriesPlace place, int width = 1);

// A line through the real points `t`, drawn as a dense line is.
void DrawDenseLine(QPainter& p, const Mapping& m, const SeriesTrace& t, SeriesPlace place, int width = 1);

// Each pixel column's least to greatest number as a vertical stroke `width`
// pixels wide, in the pen's colour: points too dense to tell apart.
void DrawPixelStrokes(QPainter& p, const Mapping& m, const SeriesTrace& t, int width = 1);

// The band between a result's minimum and maximum rows, over each pixel
// column or each block where blocks are wider: its inside in `fill`, then its
// two edges in the pen's colour.
void DrawBand(QPainter& p, const Mapping& m, const SeriesTrace& mins, const SeriesTrace& maxs, SeriesPlace place,
              const QColor& fill);

}  // namespace zerbilo::ui
