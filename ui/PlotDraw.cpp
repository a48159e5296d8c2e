// Series to pixels. A close line is drawn as separate segments: one polyline
// of a noisy signal is a polygon crossing itself a thousand times, many times
// slower to fill. A dense line is one run of pixels a pixel column, filled as
// a rectangle; a band's translucent inside is laid over the picture in one
// pass, so that it costs the same however many rows it holds.
#include "PlotDraw.h"

#include <QImage>
#include <QLineF>
#include <QPaintEngine>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <optional>

namespace zerbilo::ui {

namespace {

QColor Mix(const QColor& a, const QColor& b, double towardsB) {
  const auto mix = [towardsB](int x, int y) { return int(std::lround(x + (y - x) * towardsB)); };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

QPointF At(const Mapping& m, SeriesPlace place, const ItemNumber& n) {
  return {m.X(place.origin + double(n.item) * place.spacing), m.Y(n.value)};
}

// The band as columns: one a pixel column, or one a block over the rows it
// took where blocks are wider than a pixel (real points).
struct BandColumn {
  double left, right, top, bottom;
};

std::vector<BandColumn> BandColumns(const Mapping& m, const SeriesTrace& mins, const SeriesTrace& maxs,
                                    SeriesPlace place) {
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
      const double centre = place.origin + double(mins.firstItem + std::int64_t(i)) * place.spacing;
      add(m.X(centre - place.spacing / 2), m.X(centre + place.spacing / 2), e);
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

// Calls `run(first, end)` for each run of columns that touch.
template <typename Run>
void ForEachRun(const std::vector<BandColumn>& columns, Run run) {
  std::size_t first = 0;
  for (std::size_t i = 1; i <= columns.size(); ++i) {
    if (i == columns.size() || columns[i].left - columns[i - 1].right > 0.5) {
      if (first < i) run(first, i);
      first = i;
    }
  }
}

bool IsRaster(const QPainter& p) { return p.paintEngine() && p.paintEngine()->type() == QPaintEngine::Raster; }

// The columns in a translucent `fill`. On a raster device they are filled
// opaque into a layer of the area, which is then laid over the picture in
// one pass: the painter blends a translucent rectangle one pixel wide a row
// at a time, a hundred times slower. Other devices (SVG) take them as they
// are.
void FillTranslucent(QPainter& p, const QRectF& area, const std::vector<BandColumn>& columns, const QColor& fill) {
  const auto rectOf = [](const BandColumn& c) { return QRectF(c.left, c.top, c.right - c.left, c.bottom - c.top); };
  if (!IsRaster(p)) {
    // One polygon a run of touching columns: a viewer that smooths edges
    // would show a seam between every two rectangles.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    ForEachRun(columns, [&](std::size_t first, std::size_t end) {
      QPolygonF outline;
      for (std::size_t i = first; i < end; ++i) {
        outline << QPointF(columns[i].left, columns[i].top) << QPointF(columns[i].right, columns[i].top);
      }
      for (std::size_t i = end; i-- > first;) {
        outline << QPointF(columns[i].right, columns[i].bottom) << QPointF(columns[i].left, columns[i].bottom);
      }
      p.drawPolygon(outline);
    });
    p.restore();
    return;
  }
  const QRect box = area.toAlignedRect();
  const qreal ratio = p.device()->devicePixelRatioF();
  QImage layer((QSizeF(box.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  if (layer.isNull()) return;
  layer.setDevicePixelRatio(ratio);
  layer.fill(Qt::transparent);
  QPainter q(&layer);
  q.setCompositionMode(QPainter::CompositionMode_Source);
  q.translate(-box.left(), -box.top());
  for (const BandColumn& c : columns) q.fillRect(rectOf(c), fill);
  q.end();
  p.drawImage(box.topLeft(), layer);
}

}  // namespace

PlotColors ColorsFor(const QPalette& palette, ResultStyle style) {
  PlotColors c;
  c.window = palette.color(QPalette::Window);
  c.base = palette.color(QPalette::Base);
  c.text = palette.color(QPalette::Text);
  c.grid = Mix(c.base, c.text, 0.12);
  c.frame = Mix(c.base, c.text, 0.55);
  c.source = Mix(c.base, c.text, 0.3);
  // Okabe-Ito: blue, vermillion and bluish green on a light ground; sky blue
  // and orange where those would be too dark.
  const bool dark = c.base.lightness() < 128;
  switch (style) {
    case ResultStyle::Line: c.result = dark ? QColor(0x56, 0xB4, 0xE9) : QColor(0x00, 0x72, 0xB2); break;
    case ResultStyle::Points: c.result = dark ? QColor(0xE6, 0x9F, 0x00) : QColor(0xD5, 0x5E, 0x00); break;
    case ResultStyle::Band: c.result = QColor(0x00, 0x9E, 0x73); break;
  }
  c.fill = c.result;
  c.fill.setAlpha(72);
  return c;
}

void DrawRealLine(QPainter& p, const Mapping& m, const SeriesTrace& t, SeriesPlace place, bool markers,
                  double markerRadius) {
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
    const QPointF at = At(m, place, {t.firstItem + std::int64_t(i), v});
    if (markers) dots.push_back(at);
    alone = !previous;
    if (previous) segments.emplace_back(*previous, at);
    previous = at;
  }
  if (previous && alone && !markers) dots.push_back(*previous);
  p.drawLines(segments.data(), int(segments.size()));
  const double r = markers ? markerRadius : kLoneDotRadius;
  for (const QPointF& at : dots) p.drawEllipse(at, r, r);
}

ColumnRuns::ColumnRuns(const Mapping& m)
    : lowest_(m.area.top() - 2),
      highest_(m.area.bottom() + 2),
      first_(int(std::floor(m.area.left())) - 1),
      last_(int(std::ceil(m.area.right())) + 1) {}

int ColumnRuns::RowOf(double y) const { return int(std::floor(std::clamp(y, lowest_, highest_))); }

void ColumnRuns::Cover(int column, double ya, double yb) {
  if (column < first_ || column > last_) return;
  const int top = RowOf(std::min(ya, yb)), bottom = RowOf(std::max(ya, yb));
  if (!runs_.empty() && runs_.back().column == column) {
    runs_.back().top = std::min(runs_.back().top, top);
    runs_.back().bottom = std::max(runs_.back().bottom, bottom);
  } else {
    runs_.push_back({column, top, bottom});
  }
}

void ColumnRuns::MoveTo(QPointF at) {
  at_ = at;
  Cover(int(std::floor(std::clamp(at.x(), first_ - 1.0, last_ + 1.0))), at.y(), at.y());
}

void ColumnRuns::LineTo(QPointF to) {
  const QPointF from = at_;
  at_ = to;
  const double xa = std::clamp(from.x(), first_ - 1.0, last_ + 1.0), xb = std::clamp(to.x(), first_ - 1.0, last_ + 1.0);
  const int c0 = int(std::floor(xa)), c1 = int(std::floor(xb));
  if (c0 >= c1) {
    Cover(c1, from.y(), to.y());
    return;
  }
  // The segment's y where it crosses into each column, from its own ends so
  // that the same segment gives the same pixels whatever drew it.
  const auto yAt = [&](double x) { return from.y() + (to.y() - from.y()) * (x - from.x()) / (to.x() - from.x()); };
  for (int c = c0; c <= c1; ++c) Cover(c, c == c0 ? from.y() : yAt(c), c == c1 ? to.y() : yAt(c + 1));
}

void DrawEnvelopeLine(QPainter& p, const Mapping& m, const SeriesTrace& t, SeriesPlace place, int width) {
  ColumnRuns runs(m);
  ItemNumber previous = t.before;  // the last number of the columns so far
  if (!previous.IsNone()) runs.MoveTo(At(m, place, previous));
  for (const PixelM4& px : t.pixels) {
    if (px.IsEmpty()) continue;
    if (!previous.IsNone() && previous.item + 1 == px.first.item) {
      runs.LineTo(At(m, place, px.first));
    } else {
      runs.MoveTo(At(m, place, px.first));
    }
    // The rest of the four in the order of their items, each once.
    const bool leastFirst = px.least.item <= px.greatest.item;
    const ItemNumber order[] = {leastFirst ? px.least : px.greatest, leastFirst ? px.greatest : px.least, px.last};
    std::int64_t at = px.first.item;
    for (const ItemNumber& n : order) {
      if (n.item == at) continue;
      runs.LineTo(At(m, place, n));
      at = n.item;
    }
    previous = px.last;
  }
  if (!previous.IsNone() && !t.after.IsNone() && previous.item + 1 == t.after.item) runs.LineTo(At(m, place, t.after));
  FillRuns(p, runs.Runs(), p.pen().color(), width);
}

void DrawDenseLine(QPainter& p, const Mapping& m, const SeriesTrace& t, SeriesPlace place, int width) {
  ColumnRuns runs(m);
  bool drawing = false;
  for (std::size_t i = 0; i < t.values.size(); ++i) {
    const double v = t.values[i];
    if (std::isnan(v)) {
      drawing = false;
      continue;
    }
    const QPointF at = At(m, place, {t.firstItem + std::int64_t(i), v});
    if (drawing) {
      runs.LineTo(at);
    } else {
      runs.MoveTo(at);
    }
    drawing = true;
  }
  FillRuns(p, runs.Runs(), p.pen().color(), width);
}

void DrawPixelStrokes(QPainter& p, const Mapping& m, const SeriesTrace& t, int width) {
  const double lowest = m.area.top() - 2, highest = m.area.bottom() + 2;
  const auto rowOf = [&](double y) { return int(std::floor(std::clamp(y, lowest, highest))); };
  std::vector<PixelRun> runs;
  runs.reserve(t.pixels.size());
  for (std::size_t i = 0; i < t.pixels.size(); ++i) {
    const Extent e = t.pixels[i].Range();
    if (e.IsEmpty()) continue;
    runs.push_back({int(m.area.left()) + int(i), rowOf(m.Y(e.max)), rowOf(m.Y(e.min))});
  }
  FillRuns(p, runs, p.pen().color(), width);
}

void FillRuns(QPainter& p, const std::vector<PixelRun>& runs, const QColor& color, int width) {
  // Rectangles one pixel wide: a polygon around them crosses itself once a
  // column in a noisy signal, which the painter fills hundreds of times slower.
  // On a vector device each reaches half a pixel into the next, so that a
  // viewer that smooths edges shows no seam between them.
  if (IsRaster(p)) {
    for (const PixelRun& r : runs) p.fillRect(QRect(r.column, r.top, width, r.bottom - r.top + width), color);
  } else {
    for (const PixelRun& r : runs) p.fillRect(QRectF(r.column, r.top, width + 0.5, r.bottom - r.top + width), color);
  }
}

void DrawBand(QPainter& p, const Mapping& m, const SeriesTrace& mins, const SeriesTrace& maxs, SeriesPlace place,
              const QColor& fill) {
  const std::vector<BandColumn> columns = BandColumns(m, mins, maxs, place);
  FillTranslucent(p, m.area, columns, fill);
  // The edges: the least minimum and the greatest maximum of each column,
  // stepping from column to column.
  std::vector<QLineF> edges;
  edges.reserve(4 * columns.size());
  ForEachRun(columns, [&](std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) {
      const BandColumn& c = columns[i];
      edges.emplace_back(c.left, c.top, c.right, c.top);
      edges.emplace_back(c.left, c.bottom, c.right, c.bottom);
      if (i + 1 < end) {
        const BandColumn& d = columns[i + 1];
        edges.emplace_back(c.right, c.top, d.left, d.top);
        edges.emplace_back(c.right, c.bottom, d.left, d.bottom);
      }
    }
  });
  p.drawLines(edges.data(), int(edges.size()));
}

}  // namespace zerbilo::ui
