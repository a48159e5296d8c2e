// The graph window's speed on a big source: the time from a loaded table to
// the first picture of the plot (its first numeric column whole), to the
// picture with a Thin's result over it, to each picture of a zoom by the
// mouse wheel down to the real points, and for a change of column. Drawn off
// screen into an image of the window's plot size; every measured picture is
// checked against a direct computation of one of its pixel columns (its
// first, least, greatest and last number). With a FOLDER, the pictures of
// the whole, of the first zoom with 100 rows a pixel column or fewer, and of
// the real points are written there as PNG files.
//   zerbilo-plot-view INPUT [N] [simple|average|minmax] [WIDTHxHEIGHT] [FOLDER]
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ColumnEnvelope.h"
#include "Module2.h"
#include "OpenSource.h"
#include "Pipeline.h"
#include "PlotWidget.h"
#include "Threads.h"

using namespace zerbilo;
using namespace zerbilo::ui;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// One picture, as a paint of the window makes it.
void Draw(PlotWidget& plot, QImage& image) {
  QPainter painter(&image);
  plot.Render(painter);
}

// Pixel column `p` of the source trace against reading its rows one by one:
// its first, least, greatest and last number, or the real points there.
bool Checked(PlotWidget& plot, const CellTable& source, int p) {
  const SeriesTrace& t = plot.SourceTrace();
  const PlotView v = plot.View();
  const int pixels = plot.PlotArea().width();
  const double perPixel = (v.x1 - v.x0) / pixels;
  PixelM4 want;
  for (std::int64_t r = std::max<std::int64_t>(1, std::int64_t(std::floor(v.x0 + p * perPixel)) - 1);
       r <= source.RowUpper() && double(r) < v.x0 + (p + 1) * perPixel + 1; ++r) {
    const double x = double(r);
    if (x < v.x0 + p * perPixel || x >= v.x0 + (p + 1) * perPixel) continue;
    double value;
    if (ReadPlotNumber(source, plot.Column(), std::int32_t(r), '.', value)) want.Add(r - source.RowLower(), value);
  }
  if (!t.realPoints) return t.pixels.size() == std::size_t(pixels) && t.pixels[std::size_t(p)] == want;
  Extent got;
  for (std::size_t i = 0; i < t.values.size(); ++i) {
    const double x = double(t.firstItem + std::int64_t(i) + 1);
    if (x >= v.x0 + p * perPixel && x < v.x0 + (p + 1) * perPixel && !std::isnan(t.values[i])) got.Add(t.values[i]);
  }
  return got == want.Range();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zerbilo-plot-view INPUT [N] [simple|average|minmax] [WIDTHxHEIGHT] [FOLDER]\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::string interval = argc > 2 ? argv[2] : "10";
  const std::string modeName = argc > 3 ? argv[3] : "average";
  const ThinMode mode = modeName == "simple"   ? ThinMode::Simple
                        : modeName == "minmax" ? ThinMode::MinMax
                                               : ThinMode::Average;
  int width = 1200, height = 700;
  if (argc > 4 && std::sscanf(argv[4], "%dx%d", &width, &height) != 2) return 2;
  const QString folder = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QString();
  const auto keep = [&](const QImage& picture, const char* name) {
    if (folder.isEmpty()) return;
    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
    if (!picture.save(path, "PNG")) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  };

  const unsigned threads = UsableThreads();
  DocumentState doc;
  const auto t0 = Clock::now();
  if (!bench::OpenSource(argv[1], doc, threads)) return 1;
  const auto t1 = Clock::now();
  std::printf("source: %d rows, %d columns, loaded in %.2f s; %u threads\n", doc.SourceTable.RowUpper(),
              doc.SourceTable.ColumnUpper(), Seconds(t0, t1), threads);

  PlotWidget plot;
  plot.resize(width, height);
  QImage image(plot.size(), QImage::Format_ARGB32_Premultiplied);
  bool right = true;

  // Open: the first numeric column, whole.
  const auto a0 = Clock::now();
  plot.SetInput({&doc.SourceTable, nullptr, 0, ResultStyle::Line, {}, '.', threads}, true);
  Draw(plot, image);
  const auto a1 = Clock::now();
  right = right && Checked(plot, doc.SourceTable, plot.PlotArea().width() / 3);
  std::printf("plot opened (column %d, %d pixel columns): %.1f ms\n", plot.Column(), plot.PlotArea().width(),
              1e3 * Seconds(a0, a1));

  // Thin, then the result over the same view.
  ThinHooks hooks;
  hooks.threads = threads;
  if (!ok(ThinRows(doc, interval, {mode}, hooks))) return 1;
  const auto b0 = Clock::now();
  const ResultStyle style = mode == ThinMode::Simple   ? ResultStyle::Points
                            : mode == ThinMode::MinMax ? ResultStyle::Band
                                                       : ResultStyle::Line;
  plot.SetInput({&doc.SourceTable, &doc.ResultTable, doc.Interval, style, QStringLiteral("result"), '.', threads},
                false);
  Draw(plot, image);
  const auto b1 = Clock::now();
  keep(image, "whole");
  std::printf("result of N=%d (%d rows) drawn over it: %.1f ms\n", int(doc.Interval), doc.ResultTable.RowUpper(),
              1e3 * Seconds(b0, b1));

  // Wheel zoom at a third of the width, notch by notch, down to real points.
  const QRect area = plot.PlotArea();
  const QPointF at(area.left() + area.width() / 3.0, area.center().y());
  double total = 0, slowest = 0;
  int steps = 0, firstReal = -1;
  bool keptZoom = false;
  while (!plot.SourceTrace().realPoints && steps < 200) {
    const auto z0 = Clock::now();
    plot.ZoomAt(at, 0.8, 1);
    Draw(plot, image);
    const double s = Seconds(z0, Clock::now());
    total += s;
    slowest = std::max(slowest, s);
    ++steps;
    if (std::getenv("ZERBILO_BENCH_STEPS"))
      std::printf("  %.0f rows: %.2f ms\n", plot.View().x1 - plot.View().x0, 1e3 * s);
    right = right && Checked(plot, doc.SourceTable, area.width() / 3);
    if (plot.SourceTrace().realPoints) firstReal = steps;
    if (!keptZoom && plot.View().x1 - plot.View().x0 <= 100.0 * area.width()) {
      keep(image, "zoomed");
      keptZoom = true;
    }
  }
  keep(image, "real-points");
  std::printf("zoom: %d wheel notches to real points (%.0f rows in view): mean %.2f ms, slowest %.2f ms a picture\n",
              steps, plot.View().x1 - plot.View().x0, 1e3 * total / std::max(steps, 1), 1e3 * slowest);
  // And back out to the whole.
  total = slowest = 0;
  for (int i = 0; i < steps; ++i) {
    const auto z0 = Clock::now();
    plot.ZoomAt(at, 1 / 0.8, 1);
    Draw(plot, image);
    const double s = Seconds(z0, Clock::now());
    total += s;
    slowest = std::max(slowest, s);
  }
  right = right && Checked(plot, doc.SourceTable, area.width() / 2);
  std::printf("zoom out again: mean %.2f ms, slowest %.2f ms a picture\n", 1e3 * total / std::max(steps, 1),
              1e3 * slowest);

  // Another column.
  const auto c0 = Clock::now();
  plot.SetColumn(plot.Column() == doc.SourceTable.ColumnUpper() ? 1 : plot.Column() + 1);
  Draw(plot, image);
  const auto c1 = Clock::now();
  right = right && Checked(plot, doc.SourceTable, area.width() / 4);
  std::printf("column %d shown: %.1f ms\n", plot.Column(), 1e3 * Seconds(c0, c1));
  if (firstReal < 0 || !right) {
    std::fprintf(stderr, "wrong picture: a pixel column differs from its rows\n");
    return 1;
  }
  std::printf("checked: every measured picture's sampled pixel column equals its rows\n");
  return 0;
}
