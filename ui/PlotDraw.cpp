// Series to pixels. Lines are drawn as separate segments: one polyline of a
// noisy signal is a polygon crossing itself a thousand times, many times
// slower to fill. A dense line is mostly vertical runs of pixels, filled as
// rectangles; a band's translucent inside is laid over the picture in one
// pass, so that it costs the same however many rows it holds.
#include "PlotDraw.h"

#include <QImage>
#include <QLineF>
#include <QPaintEngine>
#include <QPainter>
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

// The columns in a translucent `fill`. On a raster device they are filled
// opaque into a layer of the area, which is then laid over the picture in
// one pass: the painter blends a translucent rectangle one pixel wide a row
// at a time, a hundred times slower. Other devices (SVG) take them as they
// are.
void FillTranslucent(QPainter& p, const QRectF& area, const std::vector<BandColumn>& columns, const QColor& fill) {
  const auto rectOf = [](const BandColumn& c) { return QRectF(c.left, c.top, c.right - c.left, c.bottom - c.top); };
  if (!p.paintEngine() || p.paintEngine()->type() != QPaintEngine::Raster) {
    for (const BandColumn& c : columns) p.fillRect(rectOf(c), fill);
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

void DrawEnvelopeLine(QPainter& p, const Mapping& m, const SeriesTrace& t, SeriesPlace place) {
  // Inside a pixel column the line runs from its first number down to the
  // least, up to the greatest and on to the last: it covers the pixel rows
  // from the greatest to the least, which are filled as one run. Between
  // columns it is a segment, left out where both runs already hold its
  // pixels (most of a noisy signal's).
  const double lowest = m.area.top() - 2, highest = m.area.bottom() + 2;
  const auto rowOf = [&](double y) { return int(std::floor(std::clamp(y, lowest, highest))); };
  std::vector<PixelRun> runs;
  runs.reserve(t.pixels.size());
  std::vector<QLineF> segments;
  std::vector<QPointF> dots;
  ItemNumber previous = t.before;  // the last number of the columns so far
  std::optional<PixelRun> previousRun;
  bool alone = false;  // `previous` has no neighbour drawn yet
  for (const PixelM4& px : t.pixels) {
    if (px.IsEmpty()) continue;
    const QPointF first = At(m, place, px.first), last = At(m, place, px.last);
    const int column = int(std::floor(first.x()));
    std::optional<PixelRun> run;
    if (int(std::floor(last.x())) == column) {
      run = PixelRun{column, rowOf(m.Y(px.greatest.value)), rowOf(m.Y(px.least.value))};
      runs.push_back(*run);
    } else {
      // Items of the column on two sides of a pixel edge: the four's segments.
      const bool leastFirst = px.least.item <= px.greatest.item;
      const ItemNumber order[] = {px.first, leastFirst ? px.least : px.greatest, leastFirst ? px.greatest : px.least,
                                  px.last};
      const ItemNumber* from = &order[0];
      for (const ItemNumber& n : order) {
        if (n.item == from->item) continue;
        segments.emplace_back(At(m, place, *from), At(m, place, n));
        from = &n;
      }
    }
    const bool joined = !previous.IsNone() && previous.item + 1 == px.first.item;
    if (!joined && alone) dots.push_back(At(m, place, previous));
    if (joined) {
      const QPointF from = At(m, place, previous);
      const int a = rowOf(from.y()), b = rowOf(first.y());
      const auto holds = [&](const std::optional<PixelRun>& r) {
        return r && r->top <= std::min(a, b) && r->bottom >= std::max(a, b);
      };
      if (!(holds(previousRun) && holds(run) && run->column - previousRun->column == 1)) {
        segments.emplace_back(from, first);
      }
    }
    alone = !joined && px.first.item == px.last.item;
    previous = px.last;
    previousRun = run;
  }
  const bool joined = !previous.IsNone() && !t.after.IsNone() && previous.item + 1 == t.after.item;
  if (joined) segments.emplace_back(At(m, place, previous), At(m, place, t.after));
  if (!joined && alone) dots.push_back(At(m, place, previous));
  FillRuns(p, runs, p.pen().color());
  p.drawLines(segments.data(), int(segments.size()));
  for (const QPointF& at : dots) p.drawEllipse(at, kLoneDotRadius, kLoneDotRadius);
}

void DrawPixelStrokes(QPainter& p, const Mapping& m, const SeriesTrace& t) {
  const double lowest = m.area.top() - 2, highest = m.area.bottom() + 2;
  const auto rowOf = [&](double y) { return int(std::floor(std::clamp(y, lowest, highest))); };
  std::vector<PixelRun> runs;
  runs.reserve(t.pixels.size());
  for (std::size_t i = 0; i < t.pixels.size(); ++i) {
    const Extent e = t.pixels[i].Range();
    if (e.IsEmpty()) continue;
    runs.push_back({int(m.area.left()) + int(i), rowOf(m.Y(e.max)), rowOf(m.Y(e.min))});
  }
  FillRuns(p, runs, p.pen().color());
}

void FillRuns(QPainter& p, const std::vector<PixelRun>& runs, const QColor& color) {
  // Rectangles one pixel wide: a polygon around them crosses itself once a
  // column in a noisy signal, which the painter fills hundreds of times slower.
  for (const PixelRun& r : runs) p.fillRect(QRect(r.column, r.top, 1, r.bottom - r.top + 1), color);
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
