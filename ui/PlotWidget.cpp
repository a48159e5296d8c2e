// Drawing the plot. The numbers come from the core (per-pixel extents or the
// real points of a view); this file maps them to pixels, in the desktop's
// palette and font. A dense series is a vertical stroke per pixel column from
// its minimum to its maximum, joined to the next column where a line is drawn.
#include "PlotWidget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRubberBand>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "PlotAxis.h"

namespace zerbilo::ui {

namespace {

constexpr double kZoomStep = 0.8;      // one wheel notch or key press closer
constexpr int kSmallestBox = 5;        // a dragged box narrower than this zooms the other axis only
constexpr double kFewestRows = 2;      // the narrowest view, in rows
constexpr int kMarkerSpacing = 8;      // real points this far apart (pixels) get a marker
constexpr double kMarkerRadius = 2.5;  // of a source or mean point
constexpr double kPointRadius = 3.5;   // of a simple thinning's point

QColor Mix(const QColor& a, const QColor& b, double towardsB) {
  const auto mix = [towardsB](int x, int y) { return int(std::lround(x + (y - x) * towardsB)); };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

// Data to pixels in a plot area.
struct Mapping {
  QRectF area;
  PlotView view;
  double X(double x) const { return area.left() + (x - view.x0) / (view.x1 - view.x0) * area.width(); }
  double Y(double y) const { return area.top() + (view.y1 - y) / (view.y1 - view.y0) * area.height(); }
  double ColumnCentre(std::size_t pixel) const { return area.left() + double(pixel) + 0.5; }
};

struct Palette {
  QColor window, base, text, grid, frame, source, result, band;
};

Palette PaletteOf(const QPalette& p) {
  Palette c;
  c.window = p.color(QPalette::Window);
  c.base = p.color(QPalette::Base);
  c.text = p.color(QPalette::Text);
  c.grid = Mix(c.base, c.text, 0.12);
  c.frame = Mix(c.base, c.text, 0.55);
  c.source = Mix(c.base, c.text, 0.5);
  c.result = p.color(QPalette::Highlight);
  c.band = Mix(c.base, c.result, 0.4);
  return c;
}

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

// Real points as lines through neighbours that are numbers. Each segment is
// stroked on its own: one polyline of a noisy signal is a polygon crossing
// itself a thousand times, many times slower to fill.
void DrawRealLine(QPainter& p, const Mapping& m, const SeriesTrace& t, double origin, double spacing, bool markers) {
  std::vector<QLineF> segments;
  std::vector<QPointF> dots;
  std::optional<QPointF> previous;
  bool alone = false;  // `previous` has no neighbour yet
  for (std::size_t i = 0; i < t.values.size(); ++i) {
    const double v = t.values[i];
    if (std::isnan(v)) {
      if (previous && alone && !markers) dots.push_back(*previous);
      previous.reset();
      continue;
    }
    const QPointF at(m.X(origin + double(t.firstItem + std::int64_t(i)) * spacing), m.Y(v));
    if (markers) dots.push_back(at);
    alone = !previous;
    if (previous) segments.emplace_back(*previous, at);
    previous = at;
  }
  if (previous && alone && !markers) dots.push_back(*previous);
  p.drawLines(segments.data(), int(segments.size()));
  for (const QPointF& at : dots) p.drawEllipse(at, kMarkerRadius, kMarkerRadius);
}

// Per-pixel extents as vertical strokes; `joined` strokes reach over to
// their neighbour's extent so that a line stays one line.
void DrawStrokes(QPainter& p, const Mapping& m, const SeriesTrace& t, bool joined) {
  std::vector<QLineF> strokes;
  strokes.reserve(t.pixels.size());
  std::vector<Extent> extents;
  for (const PixelM4& m4 : t.pixels) extents.push_back(m4.Range());
  const Extent* previous = nullptr;
  for (std::size_t i = 0; i < t.pixels.size(); ++i) {
    const Extent& e = extents[i];
    if (e.IsEmpty()) {
      previous = nullptr;
      continue;
    }
    double lo = e.min, hi = e.max;
    if (joined && previous) {
      lo = std::min(lo, previous->max);
      hi = std::max(hi, previous->min);
    }
    const double x = m.ColumnCentre(i), top = m.Y(hi), bottom = std::max(m.Y(lo), top + 1);
    strokes.emplace_back(x, top, x, bottom);
    previous = &e;
  }
  p.drawLines(strokes.data(), int(strokes.size()));
}

// The band between each block's minimum and maximum, as columns: one per
// pixel column, or one per block over the rows it took where blocks are
// wider than a pixel (real points).
struct BandColumn {
  double left, right, top, bottom;
};

std::vector<BandColumn> BandColumns(const Mapping& m, const SeriesTrace& mins, const SeriesTrace& maxs, double origin,
                                    double spacing) {
  std::vector<BandColumn> columns;
  const auto add = [&](double left, double right, const Extent& e) {
    if (e.IsEmpty()) return;
    const double top = m.Y(e.max);
    columns.push_back({left, std::max(right, left + 1), top, std::max(m.Y(e.min), top + 1)});
  };
  if (mins.realPoints) {
    const std::size_t n = std::min(mins.values.size(), maxs.values.size());
    for (std::size_t i = 0; i < n; ++i) {
      Extent e;
      for (double v : {mins.values[i], maxs.values[i]}) {
        if (!std::isnan(v)) e.Add(v);
      }
      const double centre = origin + double(mins.firstItem + std::int64_t(i)) * spacing;
      add(m.X(centre - spacing / 2), m.X(centre + spacing / 2), e);
    }
  } else {
    const std::size_t n = std::min(mins.pixels.size(), maxs.pixels.size());
    for (std::size_t i = 0; i < n; ++i) {
      Extent e = mins.pixels[i].Range();
      e.Add(maxs.pixels[i].Range());
      add(m.area.left() + double(i), m.area.left() + double(i) + 1, e);
    }
  }
  return columns;
}

// The band's inside, in an opaque colour (translucent fills of many thin
// columns cost the painter tens of ms a picture): it goes under the source.
void FillBand(QPainter& p, const std::vector<BandColumn>& columns, const QColor& fill) {
  for (const BandColumn& c : columns) p.fillRect(QRectF(c.left, c.top, c.right - c.left, c.bottom - c.top), fill);
}

// The band's upper and lower edges, stepping from column to column: they go
// over the source, which fills a band of its own blocks to the edges.
void EdgeBand(QPainter& p, const std::vector<BandColumn>& columns) {
  std::vector<QLineF> edges;
  edges.reserve(4 * columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const BandColumn& c = columns[i];
    edges.emplace_back(c.left, c.top, c.right, c.top);
    edges.emplace_back(c.left, c.bottom, c.right, c.bottom);
    if (i + 1 < columns.size() && columns[i + 1].left - c.right < 0.5) {
      const BandColumn& d = columns[i + 1];
      edges.emplace_back(c.right, c.top, d.left, d.top);
      edges.emplace_back(c.right, c.bottom, d.left, d.bottom);
    }
  }
  p.drawLines(edges.data(), int(edges.size()));
}

}  // namespace

QString ColumnLabel(const PlotInput& input, std::int32_t column) {
  constexpr int kLongestName = 24;  // characters; a longer name shows its start and "…"
  QString name;
  if (column >= 1 && std::size_t(column) <= input.columnNames.size()) {
    name = input.columnNames[std::size_t(column - 1)].trimmed();
  }
  if (name.size() > kLongestName) name = name.left(kLongestName - 1) + QChar(0x2026);
  if (name.isEmpty()) return QStringLiteral("列 %1").arg(column);
  return QStringLiteral("列 %1: %2").arg(column).arg(name);
}

PlotWidget::PlotWidget(QWidget* parent) : QWidget(parent), box_(new QRubberBand(QRubberBand::Rectangle, this)) {
  setObjectName(QStringLiteral("PlotArea"));
  setAccessibleName(QStringLiteral("グラフ"));
  setAccessibleDescription(QStringLiteral("元データの列と間引き後の結果を行番号に対して描いたグラフ"));
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setMinimumSize(240, 160);
  setAttribute(Qt::WA_OpaquePaintEvent);
  box_->hide();
}

PlotWidget::~PlotWidget() = default;

void PlotWidget::SetInput(const PlotInput& input, bool newSource) {
  // A new result of the same source keeps the source's summary.
  const bool sameSource = !newSource && source_.active && input.source == input_.source &&
                          input.decimalMark == input_.decimalMark && input.threads == input_.threads;
  input_ = input;
  const CellTable* s = input_.source;
  if (!s || !s->IsSized()) {
    column_ = 0;
  } else if (newSource || column_ < s->ColumnLower() || column_ > s->ColumnUpper()) {
    column_ = FirstNumericColumn(*s, input_.decimalMark).value_or(s->ColumnLower());
  }
  BuildSeries(!sameSource);
  if (newSource || !source_.active) view_ = Home();
  Changed();
}

void PlotWidget::SetColumn(std::int32_t column) {
  const CellTable* s = input_.source;
  if (!s || !s->IsSized() || column == column_ || column < s->ColumnLower() || column > s->ColumnUpper()) return;
  column_ = column;
  BuildSeries(true);
  view_ = FittedY(view_, VisibleExtent());
  Changed();
}

void PlotWidget::BuildOne(Series& series, const CellTable& table, const ColumnSeries& items, double origin,
                          double spacing) {
  series.active = ok(series.summary.Build(table, items, input_.decimalMark, input_.threads));
  series.origin = origin;
  series.spacing = spacing;
}

void PlotWidget::BuildSeries(bool sourceToo) {
  if (sourceToo) source_ = Series();
  result_ = Series();
  resultMax_ = Series();
  const CellTable* s = input_.source;
  if (!s || !s->IsSized()) return;
  if (sourceToo) BuildOne(source_, *s, {column_, s->RowLower(), 1, std::int64_t(s->RowCount())}, s->RowLower(), 1);

  const CellTable* r = input_.result;
  if (!source_.active || !r || !r->IsSized() || input_.interval < 1) return;
  // A result's data rows follow its empty row 0; block i began at source row
  // start + i * N.
  const std::int32_t firstRow = r->RowLower() + 1;
  const std::int64_t rows = std::int64_t(r->RowUpper()) - r->RowLower();
  const double n = input_.interval, start = s->RowLower(), middle = start + (n - 1) / 2;
  switch (input_.style) {
    case ResultStyle::Points: BuildOne(result_, *r, {column_, firstRow, 1, rows}, start, n); break;
    case ResultStyle::Line: BuildOne(result_, *r, {column_, firstRow, 1, rows}, middle, n); break;
    case ResultStyle::Band:
      BuildOne(result_, *r, {column_, firstRow, 2, rows / 2}, middle, n);
      BuildOne(resultMax_, *r, {column_, firstRow + 1, 2, rows / 2}, middle, n);
      if (!resultMax_.active) result_.active = false;
      break;
  }
}

PlotView PlotWidget::Home() const {
  PlotView v;
  if (!source_.active) return v;
  v.x0 = source_.origin - 0.5;
  v.x1 = source_.origin + double(std::max<std::int64_t>(source_.summary.Count(), 1)) - 0.5;
  Extent e = source_.summary.Whole();
  for (const Series* s : {&result_, &resultMax_}) {
    if (s->active) e.Add(s->summary.Whole());
  }
  return FittedY(v, e);
}

Extent PlotWidget::VisibleExtent() const {
  Extent e;
  for (const Series* s : {&source_, &result_, &resultMax_}) {
    if (!s->active) continue;
    const auto edges = PixelEdges(view_.x0, view_.x1, 1, s->origin, s->spacing, s->summary.Count());
    e.Add(s->summary.Range(edges[0], edges[1]));
  }
  return e;
}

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
    const double middle = lo / 2 + hi / 2;
    lo = middle - least / 2;
    hi = middle + least / 2;
  };
  widen(v.x0, v.x1, kFewestRows);
  widen(v.y0, v.y1, 1e-9 * std::max({1e-300, std::fabs(v.y0), std::fabs(v.y1)}));
  if (v == view_) return;
  view_ = v;
  Changed();
}

void PlotWidget::ResetView() {
  const PlotView home = Home();
  if (home == view_) return;
  view_ = home;
  Changed();
}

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
  v.x0 = d.x() - (at.x() - area.left()) * width / area.width();
  v.x1 = v.x0 + width;
  SetView(v);
}

void PlotWidget::PanBy(QPointF pixels) {
  const QRect area = PlotArea();
  if (area.isEmpty()) return;
  const double dx = pixels.x() * (view_.x1 - view_.x0) / area.width();
  const double dy = pixels.y() * (view_.y1 - view_.y0) / area.height();
  SetView({view_.x0 - dx, view_.x1 - dx, view_.y0 + dy, view_.y1 + dy});
}

QRect PlotWidget::PlotArea() const { return AreaFor(view_); }

QRect PlotWidget::AreaFor(const PlotView& view) const {
  const QFontMetrics fm = fontMetrics();
  const int top = fm.height() / 2 + 8, bottom = fm.height() + 12;
  const int height = std::max(0, this->height() - top - bottom);
  // The widest number on the value axis decides the left margin.
  const AxisTicks ticks = NiceTicks(view.y0, view.y1, std::max(2, height / (3 * fm.height())));
  int widest = fm.horizontalAdvance(QStringLiteral("0"));
  for (int i = 0; i < ticks.count; ++i) widest = std::max(widest, fm.horizontalAdvance(TickText(ticks.At(i), ticks)));
  const int left = widest + 14, right = 4 * fm.averageCharWidth();
  return {left, top, std::max(0, width() - left - right), height};
}

QPointF PlotWidget::ToData(QPointF pixel) const {
  const QRect area = PlotArea();
  if (area.isEmpty()) return {view_.x0, view_.y0};
  return {view_.x0 + (pixel.x() - area.left()) * (view_.x1 - view_.x0) / area.width(),
          view_.y1 - (pixel.y() - area.top()) * (view_.y1 - view_.y0) / area.height()};
}

void PlotWidget::Changed() {
  tracesDirty_ = true;
  update();
  emit viewChanged();
}

void PlotWidget::Trace(Series& series, int pixels) {
  SeriesTrace t;
  if (series.active && pixels > 0) {
    const std::int64_t count = series.summary.Count();
    const auto edges = PixelEdges(view_.x0, view_.x1, pixels, series.origin, series.spacing, count);
    if (edges.back() - edges.front() <= pixels) {
      // One item beyond each edge, so that lines run on out of the area.
      t.realPoints = true;
      t.firstItem = std::max<std::int64_t>(0, edges.front() - 1);
      if (!ok(series.summary.Values(t.firstItem, std::min(count, edges.back() + 1), t.values))) t.values.clear();
    } else if (!ok(series.summary.Pixels(edges, t.pixels))) {
      t.pixels.clear();
    }
  }
  series.trace = std::move(t);
}

void PlotWidget::UpdateTraces() {
  if (!tracesDirty_) return;
  tracesDirty_ = false;
  const int pixels = PlotArea().width();
  for (Series* s : {&source_, &result_, &resultMax_}) Trace(*s, pixels);
}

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

void PlotWidget::Render(QPainter& p) {
  UpdateTraces();
  const Palette c = PaletteOf(palette());
  const QFontMetrics fm = fontMetrics();
  const QRect area = PlotArea();
  const Mapping m{QRectF(area), view_};
  p.save();
  p.setFont(font());
  p.fillRect(rect(), c.window);
  p.fillRect(area, c.base);

  // Grid lines and axis numbers: rows along the bottom, values at the left.
  const int wideX = fm.horizontalAdvance(TickText(view_.x1, NiceTicks(view_.x0, view_.x1, 1, 1))) + 3 * fm.height();
  const AxisTicks xt = NiceTicks(view_.x0, view_.x1, std::max(2, area.width() / std::max(wideX, 1)), 1);
  const AxisTicks yt = NiceTicks(view_.y0, view_.y1, std::max(2, area.height() / (3 * fm.height())));
  p.setPen(QPen(c.grid, 0));
  for (int i = 0; i < xt.count; ++i)
    p.drawLine(QPointF(m.X(xt.At(i)), area.top()), QPointF(m.X(xt.At(i)), area.bottom()));
  for (int i = 0; i < yt.count; ++i)
    p.drawLine(QPointF(area.left(), m.Y(yt.At(i))), QPointF(area.right(), m.Y(yt.At(i))));
  p.setPen(c.text);
  for (int i = 0; i < xt.count; ++i) {
    const QString text = TickText(xt.At(i), xt);
    const double x = m.X(xt.At(i)) - fm.horizontalAdvance(text) / 2.0;
    p.drawText(QPointF(x, area.bottom() + 6 + fm.ascent()), text);
  }
  for (int i = 0; i < yt.count; ++i) {
    const QString text = TickText(yt.At(i), yt);
    p.drawText(QPointF(area.left() - 7 - fm.horizontalAdvance(text), m.Y(yt.At(i)) + fm.ascent() / 2.0 - 1), text);
  }

  QString note;
  if (!input_.source || !input_.source->IsSized()) {
    note = QStringLiteral("ファイルが開かれていません。");
  } else if (!source_.active) {
    note = QStringLiteral("メモリが足りないため、グラフを描けません。");
  } else if (source_.summary.Whole().IsEmpty()) {
    note = QStringLiteral("列 %1 に数値がありません。").arg(column_);
  }

  p.setClipRect(area);
  // A band's inside lies under the source, which it holds; its edges, lines
  // and points lie over it.
  const bool band = result_.active && input_.style == ResultStyle::Band;
  std::vector<BandColumn> bandColumns;
  if (band) {
    bandColumns = BandColumns(m, result_.trace, resultMax_.trace, result_.origin, result_.spacing);
    FillBand(p, bandColumns, c.band);
  }
  if (source_.active) {
    const SeriesTrace& t = source_.trace;
    p.setPen(QPen(c.source, 1));
    if (t.realPoints) {
      p.setRenderHint(QPainter::Antialiasing, true);
      p.setBrush(c.source);
      DrawRealLine(p, m, t, source_.origin, source_.spacing, m.X(1) - m.X(0) >= kMarkerSpacing);
      p.setRenderHint(QPainter::Antialiasing, false);
    } else {
      DrawStrokes(p, m, t, true);
    }
  }
  if (band) {
    p.setPen(QPen(c.result, 0));
    EdgeBand(p, bandColumns);
  } else if (result_.active) {
    const SeriesTrace& t = result_.trace;
    const double spacingPx = m.X(result_.spacing) - m.X(0);
    p.setRenderHint(QPainter::Antialiasing, t.realPoints);
    switch (input_.style) {
      case ResultStyle::Line:
        p.setPen(QPen(c.result, 2));
        p.setBrush(c.result);
        if (t.realPoints) {
          DrawRealLine(p, m, t, result_.origin, result_.spacing, spacingPx >= kMarkerSpacing);
        } else {
          DrawStrokes(p, m, t, true);
        }
        break;
      case ResultStyle::Points:
        if (t.realPoints) {
          p.setPen(QPen(c.base, 1));
          p.setBrush(c.result);
          for (std::size_t i = 0; i < t.values.size(); ++i) {
            if (std::isnan(t.values[i])) continue;
            const double x = m.X(result_.origin + double(t.firstItem + std::int64_t(i)) * result_.spacing);
            p.drawEllipse(QPointF(x, m.Y(t.values[i])), kPointRadius, kPointRadius);
          }
        } else {
          p.setPen(QPen(c.result, 2));
          DrawStrokes(p, m, t, false);
        }
        break;
      case ResultStyle::Band: break;
    }
    p.setRenderHint(QPainter::Antialiasing, false);
  }
  p.setClipping(false);

  // The legend, in the area's top left corner.
  if (source_.active && note.isEmpty()) {
    struct Entry {
      QString text;
      QColor color;
      int width;
    };
    std::vector<Entry> entries{{ColumnLabel(input_, column_), c.source, 1}};
    if (result_.active) {
      entries.push_back({QStringLiteral("%1 (N=%2)").arg(input_.resultName).arg(input_.interval), c.result, 2});
    }
    const int sample = 2 * fm.height(), line = fm.height() + 2;
    int wide = 0;
    for (const Entry& e : entries) wide = std::max(wide, fm.horizontalAdvance(e.text));
    const QRect box(area.left() + 8, area.top() + 8, sample + wide + 18, int(entries.size()) * line + 8);
    QColor back = c.base;
    back.setAlpha(220);
    p.fillRect(box, back);
    p.setPen(c.frame);
    p.setBrush(Qt::NoBrush);
    p.drawRect(box.adjusted(0, 0, -1, -1));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const int y = box.top() + 4 + int(i) * line + line / 2;
      const Entry& e = entries[i];
      if (i > 0 && input_.style == ResultStyle::Band) {
        p.fillRect(QRect(box.left() + 6, y - 4, sample, 8), c.band);
        p.setPen(QPen(c.result, 0));
        p.drawLine(box.left() + 6, y - 4, box.left() + 5 + sample, y - 4);
        p.drawLine(box.left() + 6, y + 4, box.left() + 5 + sample, y + 4);
      } else if (i > 0 && input_.style == ResultStyle::Points) {
        p.setPen(Qt::NoPen);
        p.setBrush(e.color);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.drawEllipse(QPointF(box.left() + 6 + sample / 2.0, y), kPointRadius, kPointRadius);
        p.setRenderHint(QPainter::Antialiasing, false);
      } else {
        p.setPen(QPen(e.color, e.width));
        p.drawLine(box.left() + 6, y, box.left() + 6 + sample, y);
      }
      p.setPen(c.text);
      p.drawText(QPointF(box.left() + 12 + sample, y + fm.ascent() / 2.0 - 1), e.text);
    }
  }
  if (!note.isEmpty()) {
    p.setPen(c.text);
    p.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, note);
  }
  p.setPen(c.frame);
  p.setBrush(Qt::NoBrush);
  p.drawRect(area.adjusted(0, 0, -1, -1));
  p.restore();
}

void PlotWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Render(p);
}

void PlotWidget::resizeEvent(QResizeEvent* event) {
  tracesDirty_ = true;
  QWidget::resizeEvent(event);
}

void PlotWidget::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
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
  if (event->button() == Qt::LeftButton && PlotArea().contains(at)) {
    drag_ = Drag::Box;
    dragStart_ = at;
    box_->setGeometry(QRect(at, QSize()));
    box_->show();
  } else if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
    drag_ = Drag::Pan;
    dragStart_ = at;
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
    box_->setGeometry(QRect(dragStart_, at).normalized() & area);
  } else if (drag_ == Drag::Pan && !area.isEmpty()) {
    const double dx = (at.x() - dragStart_.x()) * (dragView_.x1 - dragView_.x0) / area.width();
    const double dy = (at.y() - dragStart_.y()) * (dragView_.y1 - dragView_.y0) / area.height();
    SetView({dragView_.x0 - dx, dragView_.x1 - dx, dragView_.y0 + dy, dragView_.y1 + dy});
  }
  if (area.contains(at)) {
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
    return QPoint(std::clamp(q.x(), area.left(), area.left() + area.width()),
                  std::clamp(q.y(), area.top(), area.top() + area.height()));
  };
  const QPoint a = inside(dragStart_), b = inside(end);
  const bool alongX = std::abs(b.x() - a.x()) >= kSmallestBox, alongY = std::abs(b.y() - a.y()) >= kSmallestBox;
  if (!alongX && !alongY) return;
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
    case Qt::Key_Left: PanBy({area.width() / 10.0, 0}); break;
    case Qt::Key_Right: PanBy({-area.width() / 10.0, 0}); break;
    case Qt::Key_Up: PanBy({0, area.height() / 10.0}); break;
    case Qt::Key_Down: PanBy({0, -area.height() / 10.0}); break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: ZoomAt(centre, kZoomStep, kZoomStep); break;
    case Qt::Key_Minus: ZoomAt(centre, 1 / kZoomStep, 1 / kZoomStep); break;
    case Qt::Key_Home:
    case Qt::Key_0: ResetView(); break;
    case Qt::Key_Escape:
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
  emit pointerMoved(std::nan(""), std::nan(""));
  QWidget::leaveEvent(event);
}

}  // namespace zerbilo::ui
