// Drawing the plot. The numbers come from the core (the four numbers of each
// pixel column, or the real points of a view); PlotDraw maps them to pixels.
// This file lays out the picture - the area, the legend in a strip above it,
// the axes' numbers and titles - and draws it step by step.
#include "PlotWidget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>

#include "PlotAxis.h"

namespace zerbilo::ui {

namespace {

// Applied as a power of the wheel's turn: two notches closer leave 0.64 of the range, one notch
// back gives 1.25 of it. The minus key uses the inverse, so plus and minus undo each other.
constexpr double kZoomStep = 0.8;      // one wheel notch or key press closer
constexpr int kSmallestBox = 5;        // a dragged box narrower than this zooms the other axis only
constexpr double kFewestRows = 2;      // the narrowest view, in rows
constexpr int kMarkerSpacing = 8;      // real points this far apart (pixels) get a marker
constexpr double kMarkerRadius = 2.5;  // of a source or mean point
constexpr double kPointRadius = 3.5;   // of a simple thinning's point
constexpr int kResultWidth = 2;        // of the result's line, in pixels

// Fits only the value range and leaves x0 and x1 as they came. The result is never of zero height,
// which the divisions by y1 - y0 rely on: values 10 to 30 give 9 to 31, a constant 100 gives 95 to
// 105, a constant 0 gives -1 to 1, and no values at all give 0 to 1.
PlotView FittedY(PlotView v, const Extent& e) {
  if (e.IsEmpty()) {
    v.y0 = 0;
    v.y1 = 1;
  } else if (e.min == e.max) {
    const double pad = std::max(1.0, std::fabs(e.min) * 0.05);
    v.y0 = e.min - pad;
    v.y1 = e.max + pad;
  } else {
    const double pad = (e.max - e.min) * 0.05;
    v.y0 = e.min - pad;
    v.y1 = e.max + pad;
  }
  return v;
}

// The ticks of both axes for an area of `width` x `height`.
struct Ticks {
  AxisTicks x, y;
};

// The number of row ticks asked for follows from the width of the number at the view's right end
// plus three line heights of air. With a 40 pixel number and 16 pixel lines that is 88 pixels
// each, so an area 880 wide asks for 10. Value ticks get three line heights each; neither axis
// asks for fewer than 2.
Ticks TicksFor(const PlotView& v, int width, int height, const QFontMetrics& fm) {
  const int wideX = fm.horizontalAdvance(TickText(v.x1, NiceTicks(v.x0, v.x1, 1, 1))) + 3 * fm.height();
  return {NiceTicks(v.x0, v.x1, std::max(2, width / std::max(wideX, 1)), 1),
          NiceTicks(v.y0, v.y1, std::max(2, height / (3 * fm.height())))};
}

}  // namespace

// The rubber band is a child of this widget, so Qt deletes it along with the widget.
PlotWidget::PlotWidget(QWidget* parent) : QWidget(parent), box_(new QRubberBand(QRubberBand::Rectangle, this)) {
  setObjectName(QStringLiteral("PlotArea"));
  setAccessibleName(QStringLiteral("グラフ"));
  setAccessibleDescription(QStringLiteral("元データの列と間引き後の結果を行番号に対して描いたグラフ"));
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, move events come only while a button is held, and pointerMoved would stay
  // silent as the pointer hovers.
  setMouseTracking(true);
  setMinimumSize(240, 160);
  // Qt no longer clears the background before a paint, so Render has to fill the whole rectangle
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  box_->hide();
}

PlotWidget::~PlotWidget() = default;

// Works in a fixed order: the input first, since building reads its decimal mark and threads; then
// the column, then the summaries, then the view. The source is compared by pointer, so a table
// whose contents changed at the same address must come with newSource set, or its old summary
// stays in use.
void PlotWidget::SetInput(const PlotInput& input, bool newSource) {
  // A new result of the same source keeps the source's summary.
  const bool sameSource = !newSource && source_.active && input.source == input_.source &&
                          input.decimalMark == input_.decimalMark && input.threads == input_.threads;
  input_ = input;
  titles_ = TitlesOf(input_.source, input_.keptLines);
  const CellTable* s = input_.source;
  if (!s || !s->IsSized()) {
    // 0 stands for no column; the next sized source finds it outside its range, or comes as new,
    // and picks a column again.
    column_ = 0;
  } else if (newSource || column_ < s->ColumnLower() || column_ > s->ColumnUpper()) {
    // A source without a numeric column still gets its lowest one, so that Notice has a column to
    // name.
    column_ = FirstNumericColumn(*s, input_.decimalMark).value_or(s->ColumnLower());
  }
  BuildSeries(!sameSource);
  // Tested after BuildSeries, so a summary that could not be built also drops the old view.
  if (newSource || !source_.active) view_ = Home();
  Changed();
}

// Does nothing for the column already shown or one outside the source. Both the source and the
// result are summarised anew, because each summary holds a single column.
void PlotWidget::SetColumn(std::int32_t column) {
  const CellTable* s = input_.source;
  if (!s || !s->IsSized() || column == column_ || column < s->ColumnLower() || column > s->ColumnUpper()) return;
  column_ = column;
  BuildSeries(true);
  // Must follow BuildSeries: VisibleExtent reads the new column's summaries over the rows still in
  // view.
  view_ = FittedY(view_, VisibleExtent());
  Changed();
}

// A failed build leaves the series inactive, and that flag is what the drawing, the extents and
// the notice go by. Item i then stands at x = origin + i * spacing, in source rows.
void PlotWidget::BuildOne(Series& series, const CellTable& table, const ColumnSeries& items, double origin,
                          double spacing) {
  series.active = ok(series.summary.Build(table, items, input_.decimalMark, input_.threads));
  series.origin = origin;
  series.spacing = spacing;
}

// The results are dropped and rebuilt on each call, while the source's summary is kept unless
// sourceToo is set. A result is built only over an active source, since its items are placed by
// the source's rows.
void PlotWidget::BuildSeries(bool sourceToo) {
  if (sourceToo) source_ = Series();
  result_ = Series();
  resultMax_ = Series();
  const CellTable* s = input_.source;
  if (!s || !s->IsSized()) return;
  // One item per source row, placed at its own row number.
  if (sourceToo) BuildOne(source_, *s, {column_, s->RowLower(), 1, std::int64_t(s->RowCount())}, s->RowLower(), 1);

  const CellTable* r = input_.result;
  if (!source_.active || !r || !r->IsSized() || input_.interval < 1) return;
  // A result's data rows follow its empty row 0; block i began at source row
  // start + i * N.
  const std::int32_t firstRow = r->RowLower() + 1;
  const std::int64_t rows = std::int64_t(r->RowUpper()) - r->RowLower();
  // The middle of block 0. With start 1 and N = 10 the block covers rows 1 to 10 and its middle is
  // 5.5; block 2 stands at 25.5. Points use the start instead, as they show each block's first
  // row.
  const double n = input_.interval, start = s->RowLower(), middle = start + (n - 1) / 2;
  switch (input_.style) {
    case ResultStyle::Points: BuildOne(result_, *r, {column_, firstRow, 1, rows}, start, n); break;
    case ResultStyle::Line: BuildOne(result_, *r, {column_, firstRow, 1, rows}, middle, n); break;
    case ResultStyle::Band:
      // A band's result alternates rows, the minimum and then the maximum of each block, so both
      // series step by 2 and hold half the rows. They share origin and spacing, so item i of each
      // belongs to the same block.
      BuildOne(result_, *r, {column_, firstRow, 2, rows / 2}, middle, n);
      BuildOne(resultMax_, *r, {column_, firstRow + 1, 2, rows / 2}, middle, n);
      // A band needs both of its edges; with the upper one missing, the result counts as absent
      // everywhere, in the legend and titles too.
      if (!resultMax_.active) result_.active = false;
      break;
  }
}

// Half a row of margin on each side keeps the first and last points off the frame: rows 1 to 100
// give 0.5 to 100.5. An empty source counts as one row, so the view keeps a width.
PlotView PlotWidget::Home() const {
  PlotView v;
  if (!source_.active) return v;
  v.x0 = source_.origin - 0.5;
  v.x1 = source_.origin + double(std::max<std::int64_t>(source_.summary.Count(), 1)) - 0.5;
  // The result's values are added as well, so that the whole of both fits.
  Extent e = source_.summary.Whole();
  for (const Series* s : {&result_, &resultMax_}) {
    if (s->active) e.Add(s->summary.Whole());
  }
  return FittedY(v, e);
}

// Asks for the edges of a single pixel column as wide as the view, which gives the range of items
// shown, and takes each active series' extent over it. Empty when no shown item has a number.
Extent PlotWidget::VisibleExtent() const {
  Extent e;
  for (const Series* s : {&source_, &result_, &resultMax_}) {
    if (!s->active) continue;
    const auto edges = PixelEdges(view_.x0, view_.x1, 1, s->origin, s->spacing, s->summary.Count());
    e.Add(s->summary.Range(edges[0], edges[1]));
  }
  return e;
}

// The gate for zooming, panning and boxes. A view that is not finite, or whose ends are equal or
// reversed, is ignored and the old one stays.
void PlotWidget::SetView(const PlotView& view) {
  PlotView v = view;
  if (!(std::isfinite(v.x0) && std::isfinite(v.x1) && std::isfinite(v.y0) && std::isfinite(v.y1)) || !(v.x1 > v.x0) ||
      !(v.y1 > v.y0)) {
    return;
  }
  // Closer than a couple of rows, or than the numbers' own precision, shows
  // nothing more: such a view widens around its middle.
  const auto widen = [](double& lo, double& hi, double least) {
    if (hi - lo >= least) return;
    // Halved before adding, so that two very large ends do not overflow.
    const double middle = lo / 2 + hi / 2;
    lo = middle - least / 2;
    hi = middle + least / 2;
  };
  // Rows 10 to 11 become 9.5 to 11.5.
  widen(v.x0, v.x1, kFewestRows);
  // The least height grows with the size of the values: around 100 it is 1e-7. The tiny floor
  // keeps it above zero.
  widen(v.y0, v.y1, 1e-9 * std::max({1e-300, std::fabs(v.y0), std::fabs(v.y1)}));
  // An unchanged view causes neither a repaint nor a viewChanged signal.
  if (v == view_) return;
  view_ = v;
  Changed();
}

// Sets the view directly instead of through SetView, so a source of a single row is shown at its
// width of one row, not widened to two.
void PlotWidget::ResetView() {
  const PlotView home = Home();
  if (home == view_) return;
  view_ = home;
  Changed();
}

// Keeps the value under the pointer by scaling the distances to both ends: at value 10 in a view
// of 0 to 20, factor 0.8 gives 2 to 18. The data point must be read before the view changes, as
// ToData uses the current one.
void PlotWidget::ZoomAt(QPointF at, double factorX, double factorY) {
  const QPointF d = ToData(at);
  PlotView v = view_;
  v.y0 = d.y() - (d.y() - v.y0) * factorY;
  v.y1 = d.y() + (v.y1 - d.y()) * factorY;
  // New values may take a wider margin for their numbers: the rows are
  // placed in the area that the new values leave.
  const QRect area = AreaFor(v);
  if (area.isEmpty()) return;
  const double width = (v.x1 - v.x0) * factorX;
  // Places the left edge so that the row falls back under the pointer. For rows 0 to 100 in 500
  // pixels, the pointer 100 pixels in is at row 20; factor 0.8 makes the width 80, and the left
  // edge 20 - 100 * 80 / 500 = 4.
  v.x0 = d.x() - (at.x() - area.left()) * width / area.width();
  v.x1 = v.x0 + width;
  SetView(v);
}

// The picture follows the given pixels, so the view moves the other way along the rows: 50 pixels
// right in an area 500 wide showing 100 rows go back by 10 rows. The values' sign is opposite
// because pixel y grows downwards.
void PlotWidget::PanBy(QPointF pixels) {
  const QRect area = PlotArea();
  if (area.isEmpty()) return;
  const double dx = pixels.x() * (view_.x1 - view_.x0) / area.width();
  const double dy = pixels.y() * (view_.y1 - view_.y0) / area.height();
  SetView({view_.x0 - dx, view_.x1 - dx, view_.y0 + dy, view_.y1 + dy});
}

// The area depends on the view, since wider value numbers push its left edge in. It is worked out
// anew on each call, so a rectangle taken before a view change may no longer match.
QRect PlotWidget::PlotArea() const { return AreaFor(view_); }

PlotLayout PlotWidget::Layout() const { return LayoutFor(view_); }

// Gives the texts and swatches only; LayoutFor fills in the positions. The source comes first,
// which DrawLegend relies on for its colours, and a band's two series share one entry. There is no
// legend while a notice takes the plot's place.
std::vector<LegendEntry> PlotWidget::LegendEntries() const {
  std::vector<LegendEntry> entries;
  if (!source_.active || !Notice().isEmpty()) return entries;
  entries.push_back({ColumnLabel(titles_, column_), LegendEntry::Swatch::Line, 1, {}, {}});
  if (result_.active) {
    const QString text = QStringLiteral("%1 (N=%2)").arg(input_.resultName).arg(input_.interval);
    switch (input_.style) {
      case ResultStyle::Line: entries.push_back({text, LegendEntry::Swatch::Line, kResultWidth, {}, {}}); break;
      case ResultStyle::Points: entries.push_back({text, LegendEntry::Swatch::Points, 0, {}, {}}); break;
      case ResultStyle::Band: entries.push_back({text, LegendEntry::Swatch::Band, 1, {}, {}}); break;
    }
  }
  return entries;
}

// Works from the left margin to the area's width, then to the legend's rows, and last to the
// area's top and height, as each needs the one before.
PlotLayout PlotWidget::LayoutFor(const PlotView& view) const {
  const QFontMetrics fm = fontMetrics();
  const int line = fm.height();
  // Left: the value axis' title (turned upright) and its widest number.
  // Bottom: the rows' numbers and the rows axis' title.
  const int bottom = 2 * line + 14;
  // The true height depends on the legend's rows, these on the area's width, and that on the
  // widest value number. An estimate with two lines above the area breaks the circle.
  const int roughHeight = std::max(0, height() - 2 * line - bottom);
  const AxisTicks ticks = NiceTicks(view.y0, view.y1, std::max(2, roughHeight / (3 * line)));
  int widest = fm.horizontalAdvance(QStringLiteral("0"));
  for (int i = 0; i < ticks.count; ++i) widest = std::max(widest, fm.horizontalAdvance(TickText(ticks.At(i), ticks)));
  const int left = line + 8 + widest + 8, right = 4 * fm.averageCharWidth();
  const int areaWidth = std::max(0, width() - left - right);

  // The legend's entries side by side above the area, on as many rows as
  // its width needs.
  PlotLayout layout;
  layout.legend = LegendEntries();
  const int sample = 2 * line, rowHeight = line + 4, gap = 2 * fm.averageCharWidth();
  int x = 0, rows = layout.legend.empty() ? 0 : 1;
  for (LegendEntry& e : layout.legend) {
    const int wide = sample + 6 + fm.horizontalAdvance(e.text);
    // With an area 300 wide and a gap of 12, entries of 180 and 150 need 192 + 150 = 342, so the
    // second starts a new row. The test for x > 0 keeps an entry wider than the area on its row
    // rather than leaving an empty one before it.
    if (x > 0 && x + wide > areaWidth) {
      x = 0;
      ++rows;
    }
    const int y = 4 + (rows - 1) * rowHeight + rowHeight / 2;
    e.sample = QRect(left + x, y - 4, sample, 9);
    // The text's baseline lies about half the ascent below the row's middle, which lines the
    // letters up with the swatch.
    e.textAt = QPoint(left + x + sample + 6, y + fm.ascent() / 2 - 1);
    x += wide + gap;
  }
  const int top = rows > 0 ? 4 + rows * rowHeight + 4 : line / 2 + 8;
  layout.legendStrip = rows > 0 ? QRect(left, 4, areaWidth, rows * rowHeight) : QRect();
  layout.area = QRect(left, top, areaWidth, std::max(0, height() - top - bottom));
  return layout;
}

PlotColors PlotWidget::Colors() const { return ColorsFor(palette(), input_.style); }

// The inverse of the drawing's mapping for the current view: the area's top is y1 and its left
// edge x0. An empty area would mean dividing by zero, so it gives the view's lower left corner.
QPointF PlotWidget::ToData(QPointF pixel) const {
  const QRect area = PlotArea();
  if (area.isEmpty()) return {view_.x0, view_.y0};
  return {view_.x0 + (pixel.x() - area.left()) * (view_.x1 - view_.x0) / area.width(),
          view_.y1 - (pixel.y() - area.top()) * (view_.y1 - view_.y0) / area.height()};
}

// Call it once the new input, column or view is in place, as viewChanged is emitted right here and
// its receivers may read them. The traces are only marked stale; UpdateTraces works them out when
// next needed, so several changes before one paint cost one computation.
void PlotWidget::Changed() {
  tracesDirty_ = true;
  update();
  emit viewChanged();
}

// Chooses by density: with no more items than pixels the real numbers are fetched, otherwise four
// numbers for each pixel column. In an area 800 wide, 500 rows in view are real points and 5000
// are not. An inactive series or an area without width gets an empty trace, so nothing of an
// earlier view remains.
void PlotWidget::Trace(Series& series, int pixels) {
  SeriesTrace t;
  if (series.active && pixels > 0) {
    const std::int64_t count = series.summary.Count();
    const auto edges = PixelEdges(view_.x0, view_.x1, pixels, series.origin, series.spacing, count);
    if (edges.back() - edges.front() <= pixels) {
      // One item beyond each edge, so that lines run on out of the area.
      t.realPoints = true;
      t.firstItem = std::max<std::int64_t>(0, edges.front() - 1);
      // On failure the trace stays without values and the plot goes on without this line.
      if (!ok(series.summary.Values(t.firstItem, std::min(count, edges.back() + 1), t.values))) t.values.clear();
    } else if (!ok(series.summary.Pixels(edges, t.pixels))) {
      t.pixels.clear();
    } else {
      // The numbers next to the view's, so that lines run on out of the area.
      const auto number = [&](std::int64_t item) {
        // In a range of one item, the first number is that item's own.
        const PixelM4 m4 = series.summary.Pixel(item, item + 1);
        return m4.first;
      };
      t.before = number(edges.front() - 1);
      t.after = number(edges.back());
    }
  }
  series.trace = std::move(t);
}

// All three series are brought up to date together, for the same width and view, so that the
// result lies exactly over the source.
void PlotWidget::UpdateTraces() {
  if (!tracesDirty_) return;
  tracesDirty_ = false;
  const int pixels = PlotArea().width();
  for (Series* s : {&source_, &result_, &resultMax_}) Trace(*s, pixels);
}

// Not const, since it may have to compute first. The reference is to the member itself, whose
// contents are replaced when the traces are next rebuilt.
const SeriesTrace& PlotWidget::SourceTrace() {
  UpdateTraces();
  return source_.trace;
}
const SeriesTrace& PlotWidget::ResultTrace() {
  UpdateTraces();
  return result_.trace;
}
const SeriesTrace& PlotWidget::ResultMaxTrace() {
  UpdateTraces();
  return resultMax_.trace;
}

// The order matters: an inactive series has no usable summary, so its state is checked before the
// extent is asked for. Any text here makes Render leave out the data and the legend.
QString PlotWidget::Notice() const {
  if (!input_.source || !input_.source->IsSized()) return QStringLiteral("ファイルが開かれていません。");
  if (!source_.active) return QStringLiteral("メモリが足りないため、グラフを描けません。");
  if (source_.summary.Whole().IsEmpty()) return QStringLiteral("列 %1 に数値がありません。").arg(column_);
  return {};
}

QString PlotWidget::ValueAxisTitle() const {
  if (!input_.source || !input_.source->IsSized()) return {};
  return ValueTitle(titles_, column_);
}

QString PlotWidget::Subject() const {
  if (!input_.source || !input_.source->IsSized()) return {};
  const QString column = ColumnLabel(titles_, column_);
  // Both texts go in with one arg call, so a "%2" inside a file name is not taken for the place of
  // the column.
  return input_.fileName.isEmpty() ? column : QStringLiteral("%1 - %2").arg(input_.fileName, column);
}

QString PlotWidget::PictureTitle() const {
  QString title = Subject();
  if (result_.active) title += QStringLiteral(" - %1 (N=%2)").arg(input_.resultName).arg(input_.interval);
  return title;
}

// The drawing steps are const and read the traces as they are, so UpdateTraces has to come first.
// The painter's state is saved and restored because RenderPicture passes in a painter of its own.
void PlotWidget::Render(QPainter& p) {
  UpdateTraces();
  const PlotLayout layout = Layout();
  const PlotColors c = Colors();
  const Mapping m{QRectF(layout.area), view_};
  p.save();
  p.setFont(font());
  // Covers the whole widget, as its opaque paint attribute demands.
  p.fillRect(rect(), c.window);
  p.fillRect(layout.area, c.base);
  DrawGrid(p, m, c);
  DrawAxisTitles(p, layout.area, c);
  const QString note = Notice();
  if (note.isEmpty()) {
    // The traces reach past the view on both sides; the clip cuts them at the area's edge. It is
    // lifted again for the legend, which stands outside the area.
    p.setClipRect(layout.area);
    DrawSource(p, m, c);
    DrawResult(p, m, c);
    p.setClipping(false);
    DrawLegend(p, layout, c);
  } else {
    // The notice alone: no line of a column that holds none.
    p.setPen(c.text);
    p.drawText(layout.area, Qt::AlignCenter | Qt::TextWordWrap, note);
  }
  p.setPen(c.frame);
  p.setBrush(Qt::NoBrush);
  // drawRect puts its right and bottom lines one pixel beyond the rectangle's size, so the frame
  // is drawn one smaller to stay inside the area. Coming last, it is not covered by the data.
  p.drawRect(layout.area.adjusted(0, 0, -1, -1));
  p.restore();
}

// Grid lines and axis numbers: rows along the bottom, values at the left.
void PlotWidget::DrawGrid(QPainter& p, const Mapping& m, const PlotColors& c) const {
  const QFontMetrics fm = fontMetrics();
  const QRectF area = m.area;
  const Ticks t = TicksFor(view_, int(area.width()), int(area.height()), fm);
  // A pen of width 0 stays one pixel wide whatever the painter's scale.
  p.setPen(QPen(c.grid, 0));
  for (int i = 0; i < t.x.count; ++i) {
    p.drawLine(QPointF(m.X(t.x.At(i)), area.top()), QPointF(m.X(t.x.At(i)), area.bottom()));
  }
  for (int i = 0; i < t.y.count; ++i) {
    p.drawLine(QPointF(area.left(), m.Y(t.y.At(i))), QPointF(area.right(), m.Y(t.y.At(i))));
  }
  p.setPen(c.text);
  for (int i = 0; i < t.x.count; ++i) {
    const QString text = TickText(t.x.At(i), t.x);
    const double x = m.X(t.x.At(i)) - fm.horizontalAdvance(text) / 2.0;
    p.drawText(QPointF(x, area.bottom() + 6 + fm.ascent()), text);
  }
  for (int i = 0; i < t.y.count; ++i) {
    const QString text = TickText(t.y.At(i), t.y);
    // Right-aligned: each number ends 7 pixels left of the area, its baseline lowered so that it
    // is centred on its grid line.
    p.drawText(QPointF(area.left() - 7 - fm.horizontalAdvance(text), m.Y(t.y.At(i)) + fm.ascent() / 2.0 - 1), text);
  }
}

// The rows axis' title under its numbers, the value axis' upright at the left
// edge; each cut short with "…" where it is longer than its axis.
void PlotWidget::DrawAxisTitles(QPainter& p, const QRect& area, const PlotColors& c) const {
  if (!input_.source || !input_.source->IsSized()) return;
  const QFontMetrics fm = fontMetrics();
  p.setPen(c.text);
  const QString rows = fm.elidedText(RowsAxisTitle(), Qt::ElideRight, area.width());
  p.drawText(
      QPointF(area.center().x() - fm.horizontalAdvance(rows) / 2.0, area.bottom() + 10 + fm.height() + fm.ascent()),
      rows);
  const QString values = fm.elidedText(ValueAxisTitle(), Qt::ElideRight, area.height());
  p.save();
  // After the turn the text runs upwards from this point, so it starts half its length below the
  // area's centre: with the centre at 200 and a text 80 long, it runs from 240 up to 160.
  p.translate(4 + fm.ascent(), area.center().y() + fm.horizontalAdvance(values) / 2.0);
  p.rotate(-90);
  p.drawText(QPointF(0, 0), values);
  p.restore();
}

// The source light and thin, under the result: a dense view as the line
// through each pixel column's four numbers, a close one as its real points.
void PlotWidget::DrawSource(QPainter& p, const Mapping& m, const PlotColors& c) const {
  if (!source_.active) return;
  const SeriesTrace& t = source_.trace;
  p.setPen(QPen(c.source, 1));
  p.setBrush(c.source);
  if (t.realPoints) {
    p.setRenderHint(QPainter::Antialiasing, true);
    // Markers appear once neighbouring rows are at least 8 pixels apart, such as 100 rows in 800
    // pixels; closer together they would run into one another.
    DrawRealLine(p, m, t, SourcePlace(), m.X(1) - m.X(0) >= kMarkerSpacing, kMarkerRadius);
    p.setRenderHint(QPainter::Antialiasing, false);
  } else {
    DrawEnvelopeLine(p, m, t, SourcePlace());
  }
}

// The result over the source in its strong colour: the means as a line, the
// first rows as points, the minima and maxima as a band.
void PlotWidget::DrawResult(QPainter& p, const Mapping& m, const PlotColors& c) const {
  if (!result_.active) return;
  const SeriesTrace& t = result_.trace;
  const SeriesPlace place{result_.origin, result_.spacing};
  // The distance between two of the result's items, not rows: at one pixel per row and N = 10 it
  // is 10 pixels, so the means get markers while the source has none.
  const double spacingPx = m.X(result_.spacing) - m.X(0);
  switch (input_.style) {
    case ResultStyle::Line:
      p.setBrush(c.result);
      if (t.realPoints) {
        p.setPen(QPen(c.result, kResultWidth));
        p.setRenderHint(QPainter::Antialiasing, true);
        DrawRealLine(p, m, t, place, spacingPx >= kMarkerSpacing, kMarkerRadius);
        p.setRenderHint(QPainter::Antialiasing, false);
      } else {
        p.setPen(QPen(c.result, 1));
        DrawEnvelopeLine(p, m, t, place, kResultWidth);
      }
      break;
    case ResultStyle::Points:
      if (t.realPoints) {
        // The outline in the ground's colour keeps points that touch apart.
        p.setPen(QPen(c.base, 1));
        p.setBrush(c.result);
        p.setRenderHint(QPainter::Antialiasing, true);
        for (std::size_t i = 0; i < t.values.size(); ++i) {
          // An item without a number is NaN and has no place on the value axis; it still counts in
          // i, so the points after it keep their rows.
          if (std::isnan(t.values[i])) continue;
          const double x = m.X(result_.origin + double(t.firstItem + std::int64_t(i)) * result_.spacing);
          p.drawEllipse(QPointF(x, m.Y(t.values[i])), kPointRadius, kPointRadius);
        }
        p.setRenderHint(QPainter::Antialiasing, false);
      } else {
        p.setPen(QPen(c.result, 1));
        DrawPixelStrokes(p, m, t, kResultWidth);
      }
      break;
    case ResultStyle::Band:
      p.setPen(QPen(c.result, 1));
      // One place serves both traces, as BuildSeries gives the minima and maxima the same origin
      // and spacing and keeps the result active only with both.
      DrawBand(p, m, t, resultMax_.trace, place, c.fill);
      break;
  }
}

// Each entry's swatch is drawn as its series is, in the same colours: a line
// of the same width, a point, a piece of band over the area's ground.
void PlotWidget::DrawLegend(QPainter& p, const PlotLayout& layout, const PlotColors& c) const {
  for (std::size_t i = 0; i < layout.legend.size(); ++i) {
    const LegendEntry& e = layout.legend[i];
    // The colour goes by position, not by swatch: entry 0 is the source, and what follows is the
    // result.
    const QColor color = i == 0 ? c.source : c.result;
    const QRect& s = e.sample;
    const int middle = s.top() + s.height() / 2;
    switch (e.swatch) {
      case LegendEntry::Swatch::Line:
        // A line of width 1 fills the middle row of pixels, one of width 2 the middle and the row
        // below it.
        p.fillRect(QRect(s.left(), middle - (e.lineWidth - 1) / 2, s.width(), e.lineWidth), color);
        break;
      case LegendEntry::Swatch::Points:
        p.setPen(QPen(c.base, 1));
        p.setBrush(color);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.drawEllipse(QPointF(s.left() + s.width() / 2.0, middle + 0.5), kPointRadius, kPointRadius);
        p.setRenderHint(QPainter::Antialiasing, false);
        break;
      case LegendEntry::Swatch::Band:
        p.fillRect(s, c.base);
        p.fillRect(s, c.fill);
        p.fillRect(QRect(s.left(), s.top(), s.width(), 1), color);
        p.fillRect(QRect(s.left(), s.bottom(), s.width(), 1), color);
        break;
    }
    p.setPen(c.text);
    p.drawText(e.textAt, e.text);
  }
}

int PlotWidget::TitleLineHeight() const { return fontMetrics().height() + 12; }

QSize PlotWidget::PictureSize() const { return {width(), height() + TitleLineHeight()}; }

// Needs a painter over an area of PictureSize. The origin is moved below the title line so that
// Render can draw in the widget's own coordinates, as on screen.
void PlotWidget::RenderPicture(QPainter& p) {
  const PlotColors c = Colors();
  const QFontMetrics fm = fontMetrics();
  const QRect line(0, 0, width(), TitleLineHeight());
  p.save();
  p.setFont(font());
  p.fillRect(line, c.window);
  p.setPen(c.text);
  p.drawText(line.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
             fm.elidedText(PictureTitle(), Qt::ElideRight, line.width() - 16));
  p.translate(0, line.height());
  Render(p);
  p.restore();
}

void PlotWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Render(p);
}

// The number of pixel columns changes with the width, so the traces are stale; the view stays and
// no viewChanged is sent. Qt itself asks for the repaint.
void PlotWidget::resizeEvent(QResizeEvent* event) {
  tracesDirty_ = true;
  QWidget::resizeEvent(event);
}

void PlotWidget::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  // An ordinary wheel reports 120 for each notch; finer devices give fractions, so 60 zooms by
  // about 0.89. The sideways turn is used when there is no upright one.
  const double notches = (delta.y() != 0 ? delta.y() : delta.x()) / 120.0;
  if (notches == 0) return;
  const double factor = std::pow(kZoomStep, notches);
  const QPointF at = event->position();
  const QRect area = PlotArea();
  // The rows zoom; with Ctrl or over the value axis the values do, with
  // Shift both.
  double fx = factor, fy = 1;
  if (event->modifiers() & Qt::ShiftModifier) {
    fy = factor;
  } else if ((event->modifiers() & Qt::ControlModifier) || at.x() < area.left()) {
    fx = 1;
    fy = factor;
  }
  ZoomAt(at, fx, fy);
  event->accept();
}

void PlotWidget::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  // A box starts only inside the area, a pan anywhere on the widget.
  if (event->button() == Qt::LeftButton && PlotArea().contains(at)) {
    drag_ = Drag::Box;
    dragStart_ = at;
    box_->setGeometry(QRect(at, QSize()));
    box_->show();
  } else if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
    drag_ = Drag::Pan;
    dragStart_ = at;
    // The view at the start of the drag is what mouseMoveEvent pans from.
    dragView_ = view_;
    setCursor(Qt::ClosedHandCursor);
  } else {
    QWidget::mousePressEvent(event);
  }
}

void PlotWidget::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const QRect area = PlotArea();
  if (drag_ == Drag::Box) {
    // Made normal so that the box may be dragged in any direction, and cut to the area when the
    // pointer leaves it.
    box_->setGeometry(QRect(dragStart_, at).normalized() & area);
  } else if (drag_ == Drag::Pan && !area.isEmpty()) {
    // Reckoned from the drag's start, not from the last move, so small rounding errors do not add
    // up and going back to the start restores the view.
    const double dx = (at.x() - dragStart_.x()) * (dragView_.x1 - dragView_.x0) / area.width();
    const double dy = (at.y() - dragStart_.y()) * (dragView_.y1 - dragView_.y0) / area.height();
    SetView({dragView_.x0 - dx, dragView_.x1 - dx, dragView_.y0 + dy, dragView_.y1 + dy});
  }
  if (area.contains(at)) {
    // Read after the pan above, so the signal carries the data now under the pointer.
    const QPointF d = ToData(at);
    emit pointerMoved(d.x(), d.y());
  } else {
    emit pointerMoved(std::nan(""), std::nan(""));
  }
}

void PlotWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (drag_ == Drag::Pan) {
    drag_ = Drag::None;
    unsetCursor();
    return;
  }
  if (drag_ != Drag::Box || event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  drag_ = Drag::None;
  box_->hide();
  // The box's corners, kept inside the area, become the view's edges.
  const QRect area = PlotArea();
  const QPoint end = event->position().toPoint();
  const auto inside = [&](const QPoint& q) {
    // The limit is left + width rather than right(), which is one pixel less: in an area from 60,
    // 500 wide, pixel 560 is exactly x1, so a box dragged past the edge reaches the view's end.
    return QPoint(std::clamp(q.x(), area.left(), area.left() + area.width()),
                  std::clamp(q.y(), area.top(), area.top() + area.height()));
  };
  const QPoint a = inside(dragStart_), b = inside(end);
  const bool alongX = std::abs(b.x() - a.x()) >= kSmallestBox, alongY = std::abs(b.y() - a.y()) >= kSmallestBox;
  // A plain click, or a drag of under 5 pixels both ways, leaves the view alone. One of 12 by 3
  // pixels zooms the rows and keeps the values.
  if (!alongX && !alongY) return;
  // Pixel y grows downwards, so the lowest value belongs to the greatest y.
  const QPointF low = ToData(QPointF(std::min(a.x(), b.x()), std::max(a.y(), b.y())));
  const QPointF high = ToData(QPointF(std::max(a.x(), b.x()), std::min(a.y(), b.y())));
  PlotView v = view_;
  if (alongX) {
    v.x0 = low.x();
    v.x1 = high.x();
  }
  if (alongY) {
    v.y0 = low.y();
    v.y1 = high.y();
  }
  SetView(v);
}

// The second press of a double click arrives here instead of in mousePressEvent. Ending the drag
// makes the release that follows zoom nothing.
void PlotWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    drag_ = Drag::None;
    box_->hide();
    ResetView();
  }
}

void PlotWidget::keyPressEvent(QKeyEvent* event) {
  const QRect area = PlotArea();
  const QPointF centre = QRectF(area).center();
  switch (event->key()) {
    // The picture moves right by a tenth of the area, bringing earlier rows into view; the right
    // key does the opposite.
    case Qt::Key_Left: PanBy({area.width() / 10.0, 0}); break;
    case Qt::Key_Right: PanBy({-area.width() / 10.0, 0}); break;
    case Qt::Key_Up: PanBy({0, area.height() / 10.0}); break;
    case Qt::Key_Down: PanBy({0, -area.height() / 10.0}); break;
    case Qt::Key_Plus:
    // The equals key counts as plus, which shares its key on many keyboards and would need Shift.
    case Qt::Key_Equal: ZoomAt(centre, kZoomStep, kZoomStep); break;
    case Qt::Key_Minus: ZoomAt(centre, 1 / kZoomStep, 1 / kZoomStep); break;
    case Qt::Key_Home:
    case Qt::Key_0: ResetView(); break;
    case Qt::Key_Escape:
      // Escape is used up only to drop a box being dragged, and the button's later release then
      // does nothing. At other times it falls through to the base class, so that a parent can act
      // on it.
      if (drag_ == Drag::Box) {
        drag_ = Drag::None;
        box_->hide();
        break;
      }
      [[fallthrough]];
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

void PlotWidget::leaveEvent(QEvent* event) {
  // Once the pointer is outside the widget no move event reports it, so the NaN pair has to be
  // sent from here.
  emit pointerMoved(std::nan(""), std::nan(""));
  QWidget::leaveEvent(event);
}

}  // namespace zerbilo::ui
