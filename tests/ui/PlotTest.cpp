// The graph window. What it draws is compared with the numbers the fixture
// put in: per pixel column the extent of the rows there, or the real points
// once every row has its pixels, for the source and for a result in each
// style. Zooming and panning keep the range chosen; the window follows the
// main window's Open and Thin, and saves the picture it shows.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <functional>
#include <optional>

#include "FakeServices.h"
#include "Form1.h"
#include "Module2.h"
#include "Pipeline.h"
#include "PlotAxis.h"
#include "PlotWidget.h"
#include "PlotWindow.h"

using namespace zerbilo;
using namespace zerbilo::ui;
using namespace zerbilo::ui::testing;

// Lets QFETCH and addColumn carry a ResultStyle. The macro specializes a Qt template, so it has to
// stand outside the namespaces.
Q_DECLARE_METATYPE(zerbilo::ui::ResultStyle)

namespace {

// Row r of the fixture's second column; none for every 7th row (a text) and
// every 11th (empty). Eighths, so that the decimal text is exact.
std::optional<double> ValueAt(std::int64_t r) {
  if (r % 7 == 0 || r % 11 == 0) return std::nullopt;
  // The remainder spreads neighbouring rows over -125 to 125. Row 1: 7919 % 2001 = 1916, less 1000
  // is 916, and 916 / 8 = 114.5. An eighth needs at most three decimals, which is what Fixture()
  // writes.
  return double((r * 7919) % 2001 - 1000) / 8;
}

// A text column, the values and their negatives, `rows` rows.
QByteArray Fixture(int rows) {
  // Row 1 reads "t1,114.500,-114.500", row 7 "t7,x," and row 11 "t11,,". A row divisible by both 7
  // and 11, such as 77, gets the text. The third column is empty wherever the second has no
  // number.
  QByteArray out;
  for (int r = 1; r <= rows; ++r) {
    const std::optional<double> v = ValueAt(r);
    out += "t" + QByteArray::number(r) + ",";
    out += r % 7 == 0 ? QByteArray("x") : v ? QByteArray::number(*v, 'f', 3) : QByteArray();
    out += ",";
    if (v) out += QByteArray::number(-*v, 'f', 3);
    out += "\r\n";
  }
  return out;
}

CellTable TableOf(const QByteArray& bytes) {
  CellTable table;
  const Status s = SplitText(ByteBuffer::Copy(std::string_view(bytes.constData(), std::size_t(bytes.size()))), table);
  // The tests below have nothing to compare without a table, so a failure here ends the run.
  if (!ok(s)) qFatal("the fixture does not split");
  return table;
}

using ItemValue = std::function<std::optional<double>(std::int64_t)>;

// The extents a view's pixel columns must show, worked out item by item:
// item i stands at x = origin + i * spacing and falls into the pixel column
// under it.
std::vector<Extent> Expected(const ItemValue& value, std::int64_t count, double origin, double spacing,
                             const PlotView& view, int pixels) {
  // Starts with an empty extent for each pixel column; a column that meets only texts or empty
  // cells stays empty and has to be empty in the trace too.
  std::vector<Extent> out(static_cast<std::size_t>(pixels));
  const double perPixel = (view.x1 - view.x0) / pixels;
  for (std::int64_t i = 0; i < count; ++i) {
    // floor() and not a plain cast: an item half a pixel left of the view gives -0.5, which a cast
    // would turn into column 0, while floor gives -1 and leaves it out.
    const auto p = std::int64_t(std::floor((origin + double(i) * spacing - view.x0) / perPixel));
    const std::optional<double> v = value(i);
    if (p >= 0 && p < pixels && v) out[std::size_t(p)].Add(*v);
  }
  return out;
}

// Counts items by position, with or without a number. The left edge belongs to the view and the
// right one doesn't, so adjoining views would share no item.
std::int64_t VisibleItems(std::int64_t count, double origin, double spacing, const PlotView& view) {
  std::int64_t n = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    const double x = origin + double(i) * spacing;
    if (x >= view.x0 && x < view.x1) ++n;
  }
  return n;
}

// Checks `trace` against the fixture; empty on success, else what differs.
QString Compare(const SeriesTrace& trace, const ItemValue& value, std::int64_t count, double origin, double spacing,
                const PlotView& view, int pixels) {
  // The change-over rule: real points as soon as the visible items are no more than the pixel
  // columns, extents per column above that.
  const bool real = VisibleItems(count, origin, spacing, view) <= pixels;
  if (trace.realPoints != real) return QStringLiteral("real points: %1 instead of %2").arg(trace.realPoints).arg(real);
  if (real) {
    for (std::size_t k = 0; k < trace.values.size(); ++k) {
      // values[k] belongs to item firstItem + k, so the trace may begin before the view and end
      // after it; such extra items are checked for their value as well.
      const std::int64_t i = trace.firstItem + std::int64_t(k);
      const std::optional<double> v = value(i);
      const double got = trace.values[k];
      // An item without a number has to be NaN in the trace, and a number must match exactly,
      // since the fixture's eighths have no rounding.
      if (v ? got != *v : !std::isnan(got)) return QStringLiteral("item %1 reads %2").arg(i).arg(got);
    }
    // Every visible item is among the values.
    const std::int64_t last = trace.firstItem + std::int64_t(trace.values.size());
    for (std::int64_t i = 0; i < count; ++i) {
      const double x = origin + double(i) * spacing;
      if (x >= view.x0 && x < view.x1 && (i < trace.firstItem || i >= last)) {
        return QStringLiteral("visible item %1 missing").arg(i);
      }
    }
    return {};
  }
  const std::vector<Extent> want = Expected(value, count, origin, spacing, view, pixels);
  if (trace.pixels.size() != want.size()) return QStringLiteral("%1 pixel columns").arg(trace.pixels.size());
  for (std::size_t p = 0; p < want.size(); ++p) {
    // Compared for equality, with no tolerance: the extent has to be made of the very numbers that
    // fall into this column.
    const Extent got = trace.pixels[p].Range();
    if (!(got == want[p])) {
      return QStringLiteral("pixel %1: %2..%3 instead of %4..%5")
          .arg(p)
          .arg(got.min)
          .arg(got.max)
          .arg(want[p].min)
          .arg(want[p].max);
    }
  }
  return {};
}

// A number cell of a result, read straight from the table.
std::optional<double> ResultNumber(const CellTable& result, std::int32_t col, std::int32_t row) {
  // Gives the number a plot should take from a result cell, or nothing if the cell can't be read
  // or has none.
  CellValue cell;
  if (!ok(result.ReadCell(col, row, cell))) return std::nullopt;
  // Calculated cells hold a float; widening it to double is exact, so comparing with the trace
  // needs no tolerance.
  if (cell.IsFloat()) return double(cell.number);
  double v = 0;
  // Texts that read as a finite number count as well, while others such as "x" give no value.
  if (cell.IsText() && ReadNumber(result.TextOf(cell), v) && std::isfinite(v)) return v;
  return std::nullopt;
}

// A plot area of 700 x 400 showing the fixture's first `rows` rows whole.
struct Shown {
  explicit Shown(int rows) : source(TableOf(Fixture(rows))) {
    plot.resize(700, 400);
    // No result table and interval 0: a plot of the source alone.
    plot.SetInput({&source, nullptr, 0, ResultStyle::Line, {}, '.'}, true);
  }
  // The plot keeps a pointer to this table. Declared first, it is destroyed after the plot.
  CellTable source;
  PlotWidget plot;
};

// (0, 0) is the area's top left corner and (1, 1) its bottom right one. Fractions outside that
// range give points beside the area, such as over an axis.
QPointF InArea(const PlotWidget& plot, double fx, double fy) {
  const QRect a = plot.PlotArea();
  return {a.left() + fx * a.width(), a.top() + fy * a.height()};
}

void Wheel(PlotWidget* plot, QPointF at, int notches, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // Qt counts 120 units to a wheel notch; a positive number turns the wheel away from the user.
  QWheelEvent event(at, plot->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, modifiers,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(plot, &event);
}

// The tolerance is one part in 10^9 of `scale`, and no less than 1e-9 for small scales. Pass the
// size of the numbers or of the span they were computed from.
bool Near(double a, double b, double scale) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(scale)); }

// Signals of the shapes a dense plot meets, by row (from 1); none where the
// row holds a text.
enum class Shape { Noise, Wave, Ramp, Steps, Spikes, Gaps, Flat };

std::optional<double> ShapeAt(Shape shape, std::int64_t r) {
  switch (shape) {
    case Shape::Noise: return double((r * 7919) % 2001 - 1000) / 8;
    // Rounded to eighths like the noise, so that three decimals write it exactly and the drawn
    // numbers equal the computed ones.
    case Shape::Wave: return std::round(1000 * std::sin(double(r) / 900)) / 8;
    // Climbs from 0 to 1249.75 in quarters and falls back to 0 at each multiple of 5000.
    case Shape::Ramp: return double(r % 5000) / 4;
    case Shape::Steps: return double((r / 700) % 9) * 10;
    // Single rows jump to 500 or -300 out of a floor of 0 to 2, so dropping one row from a pixel's
    // extent loses a whole spike.
    case Shape::Spikes: return r % 997 == 0 ? 500.0 : r % 1009 == 0 ? -300.0 : double(r % 3);
    case Shape::Gaps:
      // About 1500 rows with numbers, then 1500 without, over and over; the line must break there
      // and not bridge the gap.
      if (r % 3000 >= 1500) return std::nullopt;
      // The last 99 rows before a gap stand 200 higher, so a line that ended early or ran on would
      // show.
      return double((r * 31) % 101) + (r % 3000 > 1400 ? 200 : 0);
    case Shape::Flat: return 42.0;
  }
  return std::nullopt;
}

// Two pictures differ: where, and how many pixels.
QString Difference(const QImage& a, const QImage& b) {
  // Compares over the size of `a`, so both pictures must have the same size. `a` is the picture
  // under test and `b` the expected one, as in the message. Scanning row by row makes the reported
  // point the topmost one.
  int count = 0;
  QPoint first(-1, -1);
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) != b.pixel(x, y)) {
        if (count++ == 0) first = QPoint(x, y);
      }
    }
  }
  if (count == 0) return {};
  return QStringLiteral("%1 pixels differ, the first at (%2, %3): %4 instead of %5")
      .arg(count)
      .arg(first.x())
      .arg(first.y())
      .arg(a.pixel(first) == qRgb(255, 255, 255) ? "blank" : "drawn")
      .arg(b.pixel(first) == qRgb(255, 255, 255) ? "blank" : "drawn");
}

}  // namespace

// Some tests work on a bare PlotWidget with a table built in memory, others go through Form1 and
// its graph window. In both, the expected values come from ValueAt() or ShapeAt() or are read from
// the result table, and Compare() holds the plot's traces against them.
class PlotTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void envelopeDrawsWhatEveryPointDraws_data();
  void envelopeDrawsWhatEveryPointDraws();
  void sourceIsDrawnFromEachPixelsExtentOrItsRealPoints_data();
  void sourceIsDrawnFromEachPixelsExtentOrItsRealPoints();
  void resultIsDrawnOverItsBlocks_data();
  void resultIsDrawnOverItsBlocks();
  void legendSwatchesAreTheSeriesColours_data();
  void legendSwatchesAreTheSeriesColours();
  void columnWithoutNumbersShowsItsNoticeAlone();
  void axesAndWindowAreTitledFromTheKeptLines();
  void narrowShortWindowKeepsEverythingReadable();
  void draggedBoxBecomesTheView_data();
  void draggedBoxBecomesTheView();
  void wheelKeepsThePointUnderThePointer_data();
  void wheelKeepsThePointUnderThePointer();
  void panningFollowsTheDragAndTheKeys();
  void resetShowsTheWhole();
  void startsAtTheFirstNumericColumnAndTheChooserSwitches();
  void headerAboveTheDataNamesTheColumns();
  void followsOpenAndThinOfTheMainWindow();
  void isOneNonModalResizableWindowThatExitCloses();
  void savesThePictureItShows_data();
  void savesThePictureItShows();
  void failedSaveSaysWhyAndLeavesNoFile();
  void numbersAreReadAndShownInTheLocale();
  void axisTicksReadWell_data();
  void axisTicksReadWell();

 private:
  QString Write(const QString& name, const QByteArray& bytes);
  void Open(const QString& path);
  void Thin(const QString& interval, bool average);
  PlotWindow* OpenGraph();

  // The same order as needed at the end: window first, then services, then folder.
  std::unique_ptr<QTemporaryDir> dir_;
  FakeWorld world_;
  std::unique_ptr<Form1> form_;
};

void PlotTest::init() {
  QLocale::setDefault(QLocale::c());
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  form_ = std::make_unique<Form1>(world_.Services(dir_->path()));
}

void PlotTest::cleanup() {
  form_.reset();
  QLocale::setDefault(QLocale::c());
}

QString PlotTest::Write(const QString& name, const QByteArray& bytes) {
  const QString path = dir_->filePath(name);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) qFatal("cannot write %s", qPrintable(path));
  return path;
}

void PlotTest::Open(const QString& path) {
  world_.picker->answers.push_back(path);
  form_->findChild<QAction*>("open")->trigger();
}

// Average thinning is drawn as a line and simple thinning as points, so `average` also decides the
// style a test will see.
void PlotTest::Thin(const QString& interval, bool average) {
  form_->findChild<QRadioButton*>(average ? "Option2" : "Option1")->click();
  form_->findChild<QLineEdit*>("Text1")->setText(interval);
  form_->findChild<QPushButton*>("Command1")->click();
}

// Presses the button in the main window and returns the window it made or already had, null if
// there is none. The fixed size keeps the number of pixel columns alike from test to test.
PlotWindow* PlotTest::OpenGraph() {
  form_->findChild<QPushButton*>("GraphButton")->click();
  PlotWindow* window = form_->GraphWindow();
  if (window) window->resize(800, 500);
  return window;
}

void PlotTest::envelopeDrawsWhatEveryPointDraws_data() {
  QTest::addColumn<int>("shape");
  QTest::addColumn<int>("rows");
  QTest::addColumn<double>("x0");        // the view's left edge
  QTest::addColumn<double>("perPixel");  // rows a pixel column
  QTest::addColumn<int>("width");        // of the line: the source's, or the result's
  // `width` is left at 1 except in the last two rows, which draw the result's thicker line.
  const auto row = [](const char* name, Shape shape, int rows, double x0, double perPixel, int width = 1) {
    QTest::newRow(name) << int(shape) << rows << x0 << perPixel << width;
  };
  row("noise, whole", Shape::Noise, 200000, 0.5, 200000.0 / 640);
  row("noise, a few rows a pixel", Shape::Noise, 200000, 5000.25, 3.5);
  // With 1.25 rows to a pixel column some columns hold one row and others two, close to the point
  // where real points take over.
  row("noise, just over a row a pixel", Shape::Noise, 200000, 777.75, 1.25);
  row("wave, whole", Shape::Wave, 200000, 0.5, 200000.0 / 640);
  row("wave, closer", Shape::Wave, 200000, 30000.5, 7.0);
  row("ramp with its drops", Shape::Ramp, 200000, 0.5, 97.0);
  row("steps", Shape::Steps, 200000, 0.5, 41.0);
  row("spikes", Shape::Spikes, 200000, 1000.5, 13.0);
  row("stretches of text", Shape::Gaps, 200000, 0.5, 61.0);
  row("stretches of text, closer", Shape::Gaps, 200000, 2000.5, 5.0);
  row("flat", Shape::Flat, 200000, 0.5, 150.0);
  // The view starts 20000 rows before the first and runs past row 50000, so there are empty pixel
  // columns on both sides.
  row("past both ends", Shape::Wave, 50000, -20000.5, 150.0);
  row("wave, two pixels wide", Shape::Wave, 200000, 30000.5, 7.0, 2);
  row("noise, two pixels wide", Shape::Noise, 200000, 0.5, 200000.0 / 640, 2);
}

// Draws the same rows twice, once from the extents per pixel column and once from all the numbers,
// and asks for identical pictures. The shortcut is allowed to save time but not to change a single
// pixel.
void PlotTest::envelopeDrawsWhatEveryPointDraws() {
  QFETCH(int, shape);
  QFETCH(int, rows);
  QFETCH(double, x0);
  QFETCH(double, perPixel);
  QFETCH(int, width);
  const auto value = [&](std::int64_t r) { return ShapeAt(Shape(shape), r); };
  QByteArray bytes;
  Extent all;
  for (int r = 1; r <= rows; ++r) {
    const std::optional<double> v = value(r);
    // A row without a number is written as "-", which the table reads as text and the plot as a
    // gap.
    bytes += v ? QByteArray::number(*v, 'f', 3) : QByteArray("-");
    bytes += "\r\n";
    if (v) all.Add(*v);
  }
  const CellTable source = TableOf(bytes);
  PlotWidget plot;
  plot.resize(700, 400);
  plot.SetInput({&source, nullptr, 0, ResultStyle::Line, {}, '.'}, true);
  const int pixels = plot.PlotArea().width();
  // The room below and above is what gives the flat shape a range: its least and greatest value
  // are both 42, so the view is 12.4 high instead of 0.
  plot.SetView({x0, x0 + perPixel * pixels, all.min - 7.3, all.max + 5.1});
  const SeriesTrace& envelope = plot.SourceTrace();
  // If this view showed real points, there would be no extents to draw and the comparison would
  // prove nothing.
  QVERIFY(!envelope.realPoints);

  // Every row's number, drawn as the real points are.
  SeriesTrace every;
  every.realPoints = true;
  // NaN marks a row without a number, the same sign the plot's own traces use.
  for (int r = 1; r <= rows; ++r) every.values.push_back(value(r).value_or(std::nan("")));

  const Mapping m{QRectF(plot.PlotArea()), plot.View()};
  // Gives both drawings the same white canvas, clip, pen and brush, so a difference can come only
  // from the drawing function.
  const auto draw = [&](const std::function<void(QPainter&)>& how) {
    QImage image(plot.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setClipRect(plot.PlotArea());
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::black);
    how(p);
    return image;
  };
  const QImage fromEnvelope = draw([&](QPainter& p) { DrawEnvelopeLine(p, m, envelope, plot.SourcePlace(), width); });
  const QImage fromEvery = draw([&](QPainter& p) { DrawDenseLine(p, m, every, plot.SourcePlace(), width); });
  const QString diff = Difference(fromEnvelope, fromEvery);
  QVERIFY2(diff.isEmpty(), qPrintable(diff));
  // And that is a line through the numbers: each one's pixel is drawn.
  const QRect area = plot.PlotArea();
  // A sample, as the picture comparison covers the rest. It guards against two functions that
  // agree on a wrong or empty picture.
  for (int r = 1; r <= rows; r += 97) {
    const std::optional<double> v = value(r);
    // The 0 put in for a missing number merely lets the point be computed; the test of `v` below
    // skips such rows.
    const QPoint at(int(std::floor(m.X(r))), int(std::floor(m.Y(v.value_or(0)))));
    if (v && area.contains(at)) QVERIFY2(fromEvery.pixel(at) == qRgb(0, 0, 0), qPrintable(QString::number(r)));
  }
}

void PlotTest::sourceIsDrawnFromEachPixelsExtentOrItsRealPoints_data() {
  QTest::addColumn<int>("rows");
  QTest::addColumn<double>("x0");        // the view's left edge
  QTest::addColumn<double>("perPixel");  // rows a pixel column: the view's width
  QTest::newRow("many rows a pixel") << 100000 << 0.5 << 160.0;
  QTest::newRow("some rows a pixel") << 100000 << 20000.25 << 3.5;
  QTest::newRow("a little over a row a pixel") << 100000 << 777.75 << 1.25;
  // Exactly as many rows as pixel columns, the last case that still shows real points.
  QTest::newRow("a row a pixel") << 100000 << 500.5 << 1.0;
  QTest::newRow("four pixels a row") << 100000 << 90000.5 << 0.25;
  // 1000 rows are left from here on, 125 pixel columns at 8 rows each; the columns after them must
  // be empty.
  QTest::newRow("past the last row") << 100000 << 99000.5 << 8.0;
  // Row 1 stands at (1 + 2000.5) / 16 = 125.09, in pixel column 125, so columns 0 to 124 are
  // empty.
  QTest::newRow("before the first row") << 100000 << -2000.5 << 16.0;
  QTest::newRow("small file seen whole") << 50 << 0.5 << 0.125;
}

void PlotTest::sourceIsDrawnFromEachPixelsExtentOrItsRealPoints() {
  QFETCH(int, rows);
  QFETCH(double, x0);
  QFETCH(double, perPixel);
  Shown shown(rows);
  PlotWidget& plot = shown.plot;
  // Column 1 holds just texts, so the plot starts at column 2, which is also the one ValueAt()
  // describes.
  QCOMPARE(plot.Column(), 2);
  const int pixels = plot.PlotArea().width();
  QVERIFY(pixels > 100);
  PlotView view = plot.View();
  view.x0 = x0;
  view.x1 = x0 + perPixel * pixels;
  plot.SetView(view);
  // The view must be taken as given, even where it reaches past the rows; the expected traces are
  // worked out from it.
  QVERIFY(plot.View() == view);
  // Item i is row i + 1 and stands at x = i + 1, hence origin 1 and spacing 1.
  const QString diff = Compare(
      plot.SourceTrace(), [](std::int64_t i) { return ValueAt(i + 1); }, rows, 1, 1, view, pixels);
  QVERIFY2(diff.isEmpty(), qPrintable(diff));
  QVERIFY(!plot.HasResult());
  QImage image(plot.size(), QImage::Format_RGB32);  // and draws it
  QPainter painter(&image);
  plot.Render(painter);
}

void PlotTest::resultIsDrawnOverItsBlocks_data() {
  QTest::addColumn<ResultStyle>("style");
  QTest::addColumn<int>("interval");
  QTest::addColumn<double>("x0");
  QTest::addColumn<double>("perPixel");
  for (const auto& [name, style] : {std::pair{"points", ResultStyle::Points}, std::pair{"line", ResultStyle::Line},
                                    std::pair{"band", ResultStyle::Band}}) {
    // 64 rows to a pixel column make about 21 blocks of 3, so the result is drawn from extents.
    QTest::addRow("%s, many blocks a pixel", name) << style << 3 << 0.5 << 64.0;
    QTest::addRow("%s, a few blocks a pixel", name) << style << 10 << 1000.25 << 24.5;
    // A block of 10 rows is 5 pixels wide here, so its real points are used.
    QTest::addRow("%s, some pixels a block", name) << style << 10 << 5000.5 << 2.0;
    // The longest interval allowed: 120000 rows hold three such blocks.
    QTest::addRow("%s, blocks of 32767", name) << style << 32767 << 0.5 << 256.0;
  }
}

void PlotTest::resultIsDrawnOverItsBlocks() {
  QFETCH(ResultStyle, style);
  QFETCH(int, interval);
  QFETCH(double, x0);
  QFETCH(double, perPixel);
  constexpr int kRows = 120000;
  DocumentState doc;
  doc.SourceTable = TableOf(Fixture(kRows));
  // Each style belongs to one way of thinning: points to simple, the line to the average and the
  // band to minimum and maximum.
  const ThinMode mode = style == ResultStyle::Points ? ThinMode::Simple
                        : style == ResultStyle::Line ? ThinMode::Average
                                                     : ThinMode::MinMax;
  QVERIFY(ok(ThinRows(doc, {.mode = mode, .interval = std::int16_t(interval)})));
  PlotWidget plot;
  plot.resize(700, 400);
  plot.SetInput({&doc.SourceTable, &doc.ResultTable, interval, style, QStringLiteral("結果"), '.'}, true);
  QVERIFY(plot.HasResult());
  const int pixels = plot.PlotArea().width();
  PlotView view = plot.View();
  view.x0 = x0;
  view.x1 = x0 + perPixel * pixels;
  plot.SetView(view);

  // Whole blocks only. At interval 32767 the three blocks take 98301 rows and the 21699 rows after
  // them give no result.
  const std::int64_t blocks = kRows / interval;
  const double n = interval;
  // A block's first row for simple thinning; its middle for the others.
  const double origin = style == ResultStyle::Points ? 1 : 1 + (n - 1) / 2;
  // Minimum and maximum thinning writes two rows for each block, the other modes one.
  const std::int32_t step = style == ResultStyle::Band ? 2 : 1;
  // The result's row for block k, counted from 1. For the band, block 4 has its minimum in row 9
  // and its maximum in row 10.
  const auto row = [&](std::int64_t k, int which) { return std::int32_t(1 + k * step + which); };
  const ItemValue first = [&](std::int64_t k) { return ResultNumber(doc.ResultTable, 2, row(k, 0)); };
  QString diff = Compare(plot.ResultTrace(), first, blocks, origin, n, view, pixels);
  QVERIFY2(diff.isEmpty(), qPrintable(diff));
  if (style == ResultStyle::Band) {
    const ItemValue second = [&](std::int64_t k) { return ResultNumber(doc.ResultTable, 2, row(k, 1)); };
    diff = Compare(plot.ResultMaxTrace(), second, blocks, origin, n, view, pixels);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
  } else {
    // Points and lines have one value a block, so nothing may be left in the trace for the band's
    // upper edge.
    QVERIFY(plot.ResultMaxTrace().pixels.empty() && plot.ResultMaxTrace().values.empty());
  }
  QImage image(plot.size(), QImage::Format_RGB32);
  QPainter painter(&image);
  plot.Render(painter);
}

void PlotTest::legendSwatchesAreTheSeriesColours_data() {
  QTest::addColumn<ResultStyle>("style");
  QTest::addColumn<double>("perPixel");  // rows a pixel column
  for (const auto& [name, style] : {std::pair{"points", ResultStyle::Points}, std::pair{"line", ResultStyle::Line},
                                    std::pair{"band", ResultStyle::Band}}) {
    // 0 keeps the view the plot starts with; otherwise the test zooms in to that many rows per
    // pixel column.
    QTest::addRow("%s, whole", name) << style << 0.0;
    QTest::addRow("%s, close", name) << style << 0.5;
  }
}

void PlotTest::legendSwatchesAreTheSeriesColours() {
  QFETCH(ResultStyle, style);
  QFETCH(double, perPixel);
  DocumentState doc;
  doc.SourceTable = TableOf(Fixture(60000));
  const ThinMode mode = style == ResultStyle::Points ? ThinMode::Simple
                        : style == ResultStyle::Line ? ThinMode::Average
                                                     : ThinMode::MinMax;
  QVERIFY(ok(ThinRows(doc, {.mode = mode, .interval = 10})));
  PlotWidget plot;
  plot.resize(700, 400);
  plot.SetInput({&doc.SourceTable, &doc.ResultTable, 10, style, QStringLiteral("結果"), '.'}, true);
  if (perPixel > 0) {
    PlotView v = plot.View();
    v.x0 = 20000.5;
    v.x1 = v.x0 + perPixel * plot.PlotArea().width();
    plot.SetView(v);
  }
  // Its pixels are undefined until Render() has run, so the ground that is compared below has to
  // be painted by Render() itself.
  QImage image(plot.size(), QImage::Format_RGB32);
  {
    // In a scope of its own, so that painting has ended before the pixels are read.
    QPainter painter(&image);
    plot.Render(painter);
  }
  const PlotLayout layout = plot.Layout();
  const PlotColors colors = plot.Colors();
  QCOMPARE(layout.legend.size(), std::size_t(2));
  // Counts pixels of exactly this colour, so blended ones don't add to it. QRect's bottom() and
  // right() are the last pixels inside, hence <=.
  const auto count = [&](QRgb color, const QRect& in) {
    int n = 0;
    for (int y = in.top(); y <= in.bottom(); ++y) {
      for (int x = in.left(); x <= in.right(); ++x) n += image.pixel(x, y) == color;
    }
    return n;
  };
  // The colours: the source a light grey, the result strong, and each
  // swatch shows the very colour its series is drawn in.
  QVERIFY(colors.source.lightness() > 150 && colors.source.hslSaturation() == 0);
  QVERIFY(colors.result.hslSaturation() > 150);
  // Leaves out the outermost ring of pixels, where a frame may be drawn.
  const QRect area = layout.area.adjusted(1, 1, -1, -1);
  const LegendEntry& source = layout.legend[0];
  const QPoint sourceAt(source.sample.center().x(), source.sample.top() + source.sample.height() / 2);
  QCOMPARE(QColor(image.pixel(sourceAt)), colors.source);
  // (A band holds the whole source: it shows through the fill, below.)
  if (style != ResultStyle::Band) QVERIFY(count(colors.source.rgb(), area) > 100);
  const LegendEntry& result = layout.legend[1];
  const QRect& sample = result.sample;
  const QPoint middle(sample.center().x(), sample.top() + sample.height() / 2);
  switch (style) {
    case ResultStyle::Line:
    case ResultStyle::Points:
      QCOMPARE(QColor(image.pixel(middle)), colors.result);
      QVERIFY(count(colors.result.rgb(), area) > 100);
      break;
    case ResultStyle::Band: {
      // Its edges in the result's colour, its inside the fill over the
      // area's ground; the source shows through the fill.
      QCOMPARE(QColor(image.pixel(middle.x(), sample.top())), colors.result);
      QCOMPARE(QColor(image.pixel(middle.x(), sample.bottom())), colors.result);
      // The painter blends the half-transparent fill over one pixel, so the expected colour has
      // the same rounding as the plot's. The temporary painter ends with its statement, before the
      // pixel is read.
      QImage blend(1, 1, QImage::Format_RGB32);
      blend.fill(colors.base);
      QPainter(&blend).fillRect(0, 0, 1, 1, colors.fill);
      QCOMPARE(image.pixel(middle), blend.pixel(0, 0));
      QVERIFY(count(colors.result.rgb(), area) > 100);
      if (perPixel > 0) QVERIFY(count(blend.pixel(0, 0), area) > 100);  // whole, the source fills it
      // The same fill over the source's grey, the colour the source must take on where the band
      // covers it.
      QImage overSource(1, 1, QImage::Format_RGB32);
      overSource.fill(colors.source);
      QPainter(&overSource).fillRect(0, 0, 1, 1, colors.fill);
      QVERIFY(count(overSource.pixel(0, 0), area) > 100);
      break;
    }
  }
  // The legend stands above the data, not in it.
  for (const LegendEntry& e : layout.legend) QVERIFY(!e.sample.intersects(layout.area));
}

void PlotTest::columnWithoutNumbersShowsItsNoticeAlone() {
  Open(Write("a.csv", Fixture(3000)));
  Thin(QStringLiteral("10"), true);  // the mean of a text column is 0
  PlotWindow* window = OpenGraph();
  PlotWidget* plot = window->Plot();
  // The chooser counts from 0 and the plot's columns from 1, so index 0 is the text column.
  window->findChild<QComboBox*>("PlotColumn")->setCurrentIndex(0);
  QCOMPARE(plot->Column(), 1);
  // There is a result with numbers in it, the means of 0, and still the notice must win over
  // drawing them.
  QVERIFY(plot->HasResult());
  QCOMPARE(plot->Notice(), QStringLiteral("列 1 に数値がありません。"));
  QImage image(plot->size(), QImage::Format_RGB32);
  {
    QPainter painter(&image);
    plot->Render(painter);
  }
  const PlotColors colors = plot->Colors();
  // Away from the notice's own letters, in the middle of the area.
  const QRect area = plot->PlotArea().adjusted(1, 1, -1, -1);
  // The notice stands in the middle, so a strip of two line heights above and below the centre is
  // left out of the search.
  const int letters = 2 * plot->fontMetrics().height();
  for (int y = area.top(); y <= area.bottom(); ++y) {
    if (std::abs(y - area.center().y()) < letters) continue;
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb c = image.pixel(x, y);
      QVERIFY2(c != colors.source.rgb() && c != colors.result.rgb(),
               qPrintable(QStringLiteral("%1, %2").arg(x).arg(y)));
    }
  }
  // With no series drawn there is nothing for a legend to explain.
  QVERIFY(plot->Layout().legend.empty());
}

void PlotTest::axesAndWindowAreTitledFromTheKeptLines() {
  // A title line, the names and the units above times and numbers, UTF-8.
  QByteArray bytes = "LOGGER 7\r\n\xE6\x99\x82\xE5\x88\xBB,\xE6\xB8\xA9\xE5\xBA\xA6,flow\r\n,\xE2\x84\x83,[L/min]\r\n";
  for (int r = 1; r <= 40; ++r) {
    // The seconds run from 11 to 50, so the stamp stays two digits wide in all 40 rows.
    bytes += "2026/12/22 17:00:" + QByteArray::number(10 + r) + "," + QByteArray::number(20 + r % 5) + ",3.5\r\n";
  }
  const QString path = Write("logger.csv", bytes);
  Open(path);
  PlotWindow* window = OpenGraph();
  PlotWidget* plot = window->Plot();
  // Nothing kept yet: the title line is the first record, of one column.
  QCOMPARE(plot->RowsAxisTitle(), QStringLiteral("行"));
  QCOMPARE(plot->ValueAxisTitle(), QStringLiteral("列 1"));
  QCOMPARE(window->windowTitle(), QStringLiteral("グラフ - logger.csv - 列 1"));
  // Three kept lines: title, names and units. The titles are polled because the box waits a moment
  // before the text is split again.
  form_->findChild<QSpinBox*>("KeepLinesBox")->setValue(3);
  QTRY_COMPARE(plot->ValueAxisTitle(), QStringLiteral("温度 [℃]"));
  // The first column's name goes to the rows axis, as that column holds the times.
  QCOMPARE(plot->RowsAxisTitle(), QStringLiteral("行 (時刻)"));
  QCOMPARE(window->windowTitle(), QStringLiteral("グラフ - logger.csv - 列 2: 温度"));
  window->findChild<QComboBox*>("PlotColumn")->setCurrentIndex(2);
  // The unit has its brackets in the file already and must not get a second pair, while the bare ℃
  // above was given one.
  QCOMPARE(plot->ValueAxisTitle(), QStringLiteral("flow [L/min]"));
  QCOMPARE(window->windowTitle(), QStringLiteral("グラフ - logger.csv - 列 3: flow"));
  Thin(QStringLiteral("4"), true);
  // The picture's title adds the kind of thinning and the interval, which the window's title
  // leaves out.
  QCOMPARE(plot->PictureTitle(), QStringLiteral("logger.csv - 列 3: flow - 平均間引き (N=4)"));
}

void PlotTest::narrowShortWindowKeepsEverythingReadable() {
  Open(Write("a.csv", Fixture(20000)));
  Thin(QStringLiteral("10"), true);
  PlotWindow* window = OpenGraph();
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window));
  // Resized once the window is on screen, and polled, since a window manager may carry it out
  // later.
  window->resize(480, 320);
  QTRY_COMPARE(window->size(), QSize(480, 320));
  // If the layout asked for more than this, the size could not be reached without squeezing the
  // controls.
  QVERIFY(window->minimumSizeHint().width() <= 480 && window->minimumSizeHint().height() <= 320);
  // Every control lies inside the window, the hint on as many lines as it needs.
  for (const char* name : {"PlotColumn", "PlotReset", "PlotSave", "PlotPointer", "PlotArea"}) {
    auto* w = window->findChild<QWidget*>(name);
    // mapTo() brings each control into the window's coordinates, whatever widgets it is nested in.
    QVERIFY2(w && QRect(QPoint(), window->size()).contains(QRect(w->mapTo(window, QPoint()), w->size())), name);
  }
  auto* hint = window->findChild<QLabel*>("PlotPointer");
  QVERIFY(hint->height() >= hint->heightForWidth(hint->width()));
  // The legend above the data, the data still room to read.
  PlotWidget* plot = window->Plot();
  const PlotLayout layout = plot->Layout();
  QCOMPARE(layout.legend.size(), std::size_t(2));
  for (const LegendEntry& e : layout.legend) {
    QVERIFY(!e.sample.intersects(layout.area));
    QVERIFY(e.textAt.y() < layout.area.top());
  }
  QVERIFY(layout.area.width() >= 300 && layout.area.height() >= 100);
}

void PlotTest::draggedBoxBecomesTheView_data() {
  QTest::addColumn<QPointF>("from");  // fractions of the plot area
  QTest::addColumn<QPointF>("to");
  QTest::addColumn<bool>("alongX");
  QTest::addColumn<bool>("alongY");
  QTest::newRow("down and right") << QPointF(0.2, 0.3) << QPointF(0.6, 0.8) << true << true;
  QTest::newRow("up and left") << QPointF(0.9, 0.9) << QPointF(0.1, 0.05) << true << true;
  // In height the drag covers half a percent of the area, about two pixels at most; that is too
  // little to mean a range of values.
  QTest::newRow("flat: rows only") << QPointF(0.3, 0.5) << QPointF(0.7, 0.505) << true << false;
  // The same in the other direction: 0.002 of the width is one or two pixels, so the rows stay as
  // they are.
  QTest::newRow("narrow: values only") << QPointF(0.4, 0.1) << QPointF(0.402, 0.6) << false << true;
}

void PlotTest::draggedBoxBecomesTheView() {
  QFETCH(QPointF, from);
  QFETCH(QPointF, to);
  QFETCH(bool, alongX);
  QFETCH(bool, alongY);
  Shown shown(5000);
  PlotWidget& plot = shown.plot;
  const PlotView before = plot.View();
  const QRect area = plot.PlotArea();
  // Rounded to whole pixels, as the mouse events are. The expected ranges are computed from these
  // pixels and not from the fractions.
  const QPoint a = InArea(plot, from.x(), from.y()).toPoint(), b = InArea(plot, to.x(), to.y()).toPoint();
  // Pixel to data, worked out apart from the widget's own conversion and from the view before the
  // drag, since the drag changes it.
  const auto dataX = [&](int px) { return before.x0 + (px - area.left()) * (before.x1 - before.x0) / area.width(); };
  // Subtracts from the top value because pixels count downwards while values grow upwards.
  const auto dataY = [&](int py) { return before.y1 - (py - area.top()) * (before.y1 - before.y0) / area.height(); };
  QTest::mousePress(&plot, Qt::LeftButton, {}, a);
  QTest::mouseMove(&plot, (a + b) / 2);
  QTest::mouseMove(&plot, b);
  QTest::mouseRelease(&plot, Qt::LeftButton, {}, b);
  const PlotView v = plot.View();
  const double spanX = before.x1 - before.x0, spanY = before.y1 - before.y0;
  if (alongX) {
    // The smaller pixel becomes the left edge whichever way the box was drawn, so that x0 stays
    // below x1.
    QVERIFY(Near(v.x0, dataX(std::min(a.x(), b.x())), spanX));
    QVERIFY(Near(v.x1, dataX(std::max(a.x(), b.x())), spanX));
  } else {
    QCOMPARE(v.x0, before.x0);
    QCOMPARE(v.x1, before.x1);
  }
  if (alongY) {
    // The lower end of the values is at the larger y pixel.
    QVERIFY(Near(v.y0, dataY(std::max(a.y(), b.y())), spanY));
    QVERIFY(Near(v.y1, dataY(std::min(a.y(), b.y())), spanY));
  } else {
    // Exactly equal and not just near: an axis that isn't zoomed must not be recalculated.
    QCOMPARE(v.y0, before.y0);
    QCOMPARE(v.y1, before.y1);
  }
  // A click is no box: the view stays.
  QTest::mouseClick(&plot, Qt::LeftButton, {}, a);
  QVERIFY(plot.View() == v);
}

void PlotTest::wheelKeepsThePointUnderThePointer_data() {
  QTest::addColumn<QPointF>("at");  // fractions of the plot area; outside it: over an axis
  QTest::addColumn<int>("notches");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<bool>("zoomsX");
  QTest::addColumn<bool>("zoomsY");
  QTest::newRow("rows closer") << QPointF(0.3, 0.7) << 1 << int(Qt::NoModifier) << true << false;
  // Two notches back widen the range by 0.8^-2 = 1.5625.
  QTest::newRow("rows farther") << QPointF(0.8, 0.2) << -2 << int(Qt::NoModifier) << true << false;
  QTest::newRow("shift: both") << QPointF(0.6, 0.3) << 1 << int(Qt::ShiftModifier) << true << true;
  QTest::newRow("ctrl: values only") << QPointF(0.5, 0.5) << 1 << int(Qt::ControlModifier) << false << true;
  QTest::newRow("over the row axis") << QPointF(0.4, 1.05) << 1 << int(Qt::NoModifier) << true << false;
  // Left of the area the wheel works on the values without a key held.
  QTest::newRow("over the value axis") << QPointF(-0.02, 0.4) << 1 << int(Qt::NoModifier) << false << true;
}

void PlotTest::wheelKeepsThePointUnderThePointer() {
  QFETCH(QPointF, at);
  QFETCH(int, notches);
  QFETCH(int, modifiers);
  QFETCH(bool, zoomsX);
  QFETCH(bool, zoomsY);
  Shown shown(5000);
  PlotWidget& plot = shown.plot;
  const PlotView before = plot.View();
  const QPointF pointer = InArea(plot, at.x(), at.y());
  // Read before the wheel turns; afterwards the same pixel has to show the same data.
  const QPointF under = plot.ToData(pointer);
  Wheel(&plot, pointer, notches, Qt::KeyboardModifiers(modifiers));
  const PlotView v = plot.View();
  // One notch forward shrinks the range to 0.8 of it, and a negative count enlarges it by the same
  // steps.
  const double factor = std::pow(0.8, notches);
  const double wantX = zoomsX ? factor : 1, wantY = zoomsY ? factor : 1;
  QVERIFY(Near((v.x1 - v.x0) / (before.x1 - before.x0), wantX, 1));
  QVERIFY(Near((v.y1 - v.y0) / (before.y1 - before.y0), wantY, 1));
  const QPointF still = plot.ToData(pointer);
  QVERIFY(Near(still.x(), under.x(), before.x1 - before.x0));
  QVERIFY(Near(still.y(), under.y(), before.y1 - before.y0));
}

// The right button drags the content along with the pointer; the keyboard moves and zooms the same
// view.
void PlotTest::panningFollowsTheDragAndTheKeys() {
  Shown shown(5000);
  PlotWidget& plot = shown.plot;
  const PlotView before = plot.View();
  const QRect area = plot.PlotArea();
  // 70 pixels to the right and 40 up.
  const QPoint a = InArea(plot, 0.5, 0.5).toPoint(), b = a + QPoint(70, -40);
  QTest::mousePress(&plot, Qt::RightButton, {}, a);
  QTest::mouseMove(&plot, b);
  QTest::mouseRelease(&plot, Qt::RightButton, {}, b);
  const PlotView v = plot.View();
  const double dx = 70.0 * (before.x1 - before.x0) / area.width(), dy = 40.0 * (before.y1 - before.y0) / area.height();
  // Content pulled to the right brings in earlier rows, so both edges go down by dx and the span
  // is kept. Pulled up, it brings in smaller values in the same way.
  QVERIFY(Near(v.x0, before.x0 - dx, before.x1));
  QVERIFY(Near(v.x1, before.x1 - dx, before.x1));
  QVERIFY(Near(v.y0, before.y0 - dy, before.y1));
  QVERIFY(Near(v.y1, before.y1 - dy, before.y1));

  // The keys move by a tenth of the area; + and - zoom about the middle.
  QTest::keyClick(&plot, Qt::Key_Right);
  // A tenth of the panned view's span, counted from where the drag left it.
  QVERIFY(Near(plot.View().x0, v.x0 + (v.x1 - v.x0) / 10, v.x1));
  QTest::keyClick(&plot, Qt::Key_Plus);
  QVERIFY(Near(plot.View().x1 - plot.View().x0, 0.8 * (v.x1 - v.x0), v.x1));
  QTest::keyClick(&plot, Qt::Key_Home);
  // Home undoes the drag, the step and the zoom together, back to the view the plot started with.
  QVERIFY(plot.View() == before);
}

void PlotTest::resetShowsTheWhole() {
  const QString path = Write("a.csv", Fixture(3000));
  Open(path);
  PlotWindow* window = OpenGraph();
  QVERIFY(window);
  PlotWidget* plot = window->Plot();
  const PlotView home = plot->View();
  // Half a row of room before the first row and after the last, so that neither lies on the edge.
  QCOMPARE(home.x0, 0.5);
  QCOMPARE(home.x1, 3000.5);
  // The values fit in, with a margin.
  Extent all;
  for (int r = 1; r <= 3000; ++r) {
    if (const auto v = ValueAt(r)) all.Add(*v);
  }
  QVERIFY(home.y0 < all.min && home.y1 > all.max);
  // Caps the margins, which together must stay under a fifth of the values' span.
  QVERIFY(home.y1 - home.y0 < 1.2 * (all.max - all.min));

  // A view far from the whole, set again before the double click so that each way back is tested
  // by itself.
  plot->SetView({100, 200, 0, 1});
  window->findChild<QPushButton*>("PlotReset")->click();
  QVERIFY(plot->View() == home);
  plot->SetView({100, 200, 0, 1});
  QTest::mouseDClick(plot, Qt::LeftButton, {}, InArea(*plot, 0.5, 0.5).toPoint());
  QVERIFY(plot->View() == home);
}

void PlotTest::startsAtTheFirstNumericColumnAndTheChooserSwitches() {
  Open(Write("a.csv", Fixture(2000)));
  PlotWindow* window = OpenGraph();
  auto* chooser = window->findChild<QComboBox*>("PlotColumn");
  QVERIFY(chooser);
  QCOMPARE(chooser->count(), 3);
  QCOMPARE(chooser->itemText(0), QStringLiteral("列 1"));
  QCOMPARE(chooser->currentText(), QStringLiteral("列 2"));
  PlotWidget* plot = window->Plot();
  QCOMPARE(plot->Column(), 2);

  // From 400.5 to 900.5, which holds the rows 401 to 900.
  const PlotView zoomed{400.5, 900.5, 0, 50};
  plot->SetView(zoomed);
  chooser->setCurrentIndex(2);
  QCOMPARE(plot->Column(), 3);
  // The rows stay; the values fit the negatives of rows 401 to 900.
  QCOMPARE(plot->View().x0, zoomed.x0);
  QCOMPARE(plot->View().x1, zoomed.x1);
  Extent shown;
  for (int r = 401; r <= 900; ++r) {
    if (const auto v = ValueAt(r)) shown.Add(-*v);
  }
  // The margin under the least value is more than nothing and less than a tenth of the span shown;
  // the line after it checks the same at the top.
  QVERIFY(plot->View().y0 < shown.min && plot->View().y0 > shown.min - 0.1 * (shown.max - shown.min));
  QVERIFY(plot->View().y1 > shown.max && plot->View().y1 < shown.max + 0.1 * (shown.max - shown.min));
  // The third column holds the negatives, so the trace is compared with -ValueAt(), and rows
  // without a number must stay without one.
  const QString diff = Compare(
      plot->SourceTrace(),
      [](std::int64_t i) -> std::optional<double> {
        const auto v = ValueAt(i + 1);
        return v ? std::optional<double>(-*v) : std::nullopt;
      },
      2000, 1, 1, plot->View(), plot->PlotArea().width());
  QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void PlotTest::headerAboveTheDataNamesTheColumns() {
  // A line of metadata, then the header 時刻,温度,電圧 in Shift_JIS.
  QByteArray bytes =
      "\"RATE\",\"100\"\r\n\x8E\x9E\x8D\x8F,\x89\xB7\x93x,\x93"
      "d\x88\xB3\r\n";
  // "2" is joined to the row's number: row 1 reads 1,21,3 and row 40 reads 40,240,3.
  for (int r = 1; r <= 40; ++r) bytes += QByteArray::number(r) + ",2" + QByteArray::number(r) + ",3\r\n";
  Open(Write("named.csv", bytes));
  PlotWindow* window = OpenGraph();
  auto* chooser = window->findChild<QComboBox*>("PlotColumn");
  const auto items = [&] {
    QStringList texts;
    for (int i = 0; i < chooser->count(); ++i) texts << chooser->itemText(i);
    return texts;
  };
  // The list stands in parentheses because the macro would take its comma for one between
  // arguments.
  QCOMPARE(items(), (QStringList{"列 1", "列 2"}));  // the first record's width
  form_->findChild<QPushButton*>("KeepLinesAuto")->click();
  QTRY_COMPARE(items(), (QStringList{"列 1: 時刻", "列 2: 温度", "列 3: 電圧"}));
  // A kept line of another width names nothing.
  form_->findChild<QSpinBox*>("KeepLinesBox")->setValue(1);
  QTRY_COMPARE(items(), (QStringList{"列 1", "列 2", "列 3"}));

  ColumnTitles titles;
  titles.names = {QStringLiteral("  "), QString(30, QChar('x'))};
  QCOMPARE(ColumnLabel(titles, 1), QStringLiteral("列 1"));
  // A long name is cut to 23 characters and an ellipsis, 24 in all.
  QCOMPARE(ColumnLabel(titles, 2), QStringLiteral("列 2: ") + QString(23, QChar('x')) + QChar(0x2026));
  // The titles hold two names, so a column beyond them falls back to its number, as does one whose
  // name is blank.
  QCOMPARE(ColumnLabel(titles, 3), QStringLiteral("列 3"));
}

void PlotTest::followsOpenAndThinOfTheMainWindow() {
  Open(Write("a.csv", Fixture(6000)));
  PlotWindow* window = OpenGraph();
  PlotWidget* plot = window->Plot();
  QVERIFY(!plot->HasResult());

  // A Thin draws its result over the view as it is.
  const PlotView zoomed{1000.5, 1800.5, -50, 60};
  plot->SetView(zoomed);
  Thin(QStringLiteral("10"), true);
  QVERIFY(plot->HasResult());
  QCOMPARE(plot->Input().style, ResultStyle::Line);
  QCOMPARE(plot->Input().interval, 10);
  QCOMPARE(plot->Input().resultName, QStringLiteral("平均間引き"));
  // A new result must not throw the user out of the part being looked at.
  QVERIFY(plot->View() == zoomed);
  Thin(QStringLiteral("25"), false);
  QCOMPARE(plot->Input().style, ResultStyle::Points);
  QCOMPARE(plot->Input().interval, 25);
  QVERIFY(plot->View() == zoomed);
  // Block k starts at row 1 + 25k, so the 240 results stand at 1, 26, 51 and so on, and each is
  // the source's own number there.
  const QString diff = Compare(
      plot->ResultTrace(), [](std::int64_t k) { return ValueAt(1 + 25 * k); }, 6000 / 25, 1, 25, plot->View(),
      plot->PlotArea().width());
  QVERIFY2(diff.isEmpty(), qPrintable(diff));
  // A rejected interval changes nothing.
  Thin(QStringLiteral("1"), true);
  QCOMPARE(plot->Input().style, ResultStyle::Points);

  // An Open shows the new file whole, without the earlier file's result.
  QByteArray other = "when,level\r\n";
  for (int r = 1; r < 40; ++r) other += "d" + QByteArray::number(r) + "," + QByteArray::number(r * r) + "\r\n";
  Open(Write("b.csv", other));
  // The result still in memory belongs to a.csv and would be drawn over the wrong rows.
  QVERIFY(!plot->HasResult());
  QCOMPARE(plot->Column(), 2);
  QCOMPARE(plot->View().x0, 0.5);
  QCOMPARE(plot->View().x1, 40.5);
  QCOMPARE(window->findChild<QComboBox*>("PlotColumn")->count(), 2);
  // A failed Open leaves the graph as it was.
  Open(dir_->filePath("missing.csv"));
  QCOMPARE(plot->View().x1, 40.5);
  QCOMPARE(plot->Input().source->RowUpper(), 40);
}

void PlotTest::isOneNonModalResizableWindowThatExitCloses() {
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  QVERIFY(!form_->GraphWindow());
  PlotWindow* window = OpenGraph();  // before any file: an empty graph
  QVERIFY(window);
  QVERIFY(QTest::qWaitForWindowExposed(window));
  QCOMPARE(window->windowTitle(), QStringLiteral("グラフ"));
  QVERIFY(window->isWindow());
  QVERIFY(!window->isModal());
  // A window of fixed size would have the two equal.
  QVERIFY(window->minimumSize() != window->maximumSize());
  // Before any file the trace holds neither real points nor pixel extents.
  QVERIFY(!window->Plot()->SourceTrace().realPoints && window->Plot()->SourceTrace().pixels.empty());
  form_->findChild<QAction*>("graph")->trigger();  // the menu's entry: the same window
  QCOMPARE(form_->GraphWindow(), window);
  // Finds the window among the form's children, which also shows that the form owns it.
  QCOMPARE(form_->findChildren<PlotWindow*>().size(), 1);
  // The main window stays usable beside it.
  Open(Write("a.csv", Fixture(100)));
  QCOMPARE(window->Plot()->View().x1, 100.5);

  // A QPointer turns null when its object is destroyed, so the test can see the deletion without
  // touching a dead pointer.
  QPointer<PlotWindow> watch = window;
  window->close();  // closed, it is gone; the next command makes a new one
  // Polled, since the window may be deleted by the event loop after close() has returned.
  QTRY_VERIFY(!watch);
  window = OpenGraph();
  QVERIFY(window);
  // The new window takes over the file already open, with no further Open.
  QCOMPARE(window->Plot()->View().x1, 100.5);
  watch = window;
  form_->findChild<QPushButton*>("Command2")->click();
  QCOMPARE(world_.ends, 1);
  // Leaving the program may destroy the window or just hide it; either will do.
  QTRY_VERIFY(!watch || !watch->isVisible());
}

void PlotTest::savesThePictureItShows_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("svg");
  QTest::newRow("png") << "graph.png" << false;
  // The format is chosen by the ending, in capitals as well.
  QTest::newRow("upper-case png") << "GRAPH.PNG" << false;
  // The row is left out where the program can't write SVG; the test below checks that its filter
  // isn't offered there either.
  if (PlotWindow::CanSaveSvg()) QTest::newRow("svg") << "graph.svg" << true;
}

void PlotTest::savesThePictureItShows() {
  QFETCH(QString, name);
  QFETCH(bool, svg);
  Open(Write("a.csv", Fixture(20000)));
  Thin(QStringLiteral("50"), true);
  PlotWindow* window = OpenGraph();
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window));
  const QString path = dir_->filePath(name);
  world_.imagePicker->answers.push_back(path);
  window->findChild<QPushButton*>("PlotSave")->click();

  QCOMPARE(world_.imagePicker->requests.size(), std::size_t(1));
  // Refers into the list of requests, so it must not be used after the next save has added to that
  // list.
  const FileDialogRequest& asked = world_.imagePicker->requests[0];
  QCOMPARE(asked.mode, FileDialogMode::Save);
  QCOMPARE(asked.title, QStringLiteral("画像として保存"));
  QCOMPARE(asked.defaultSuffix, QStringLiteral("png"));
  QCOMPARE(asked.nameFilters.value(0), QStringLiteral("PNG (*.png)"));
  QCOMPARE(asked.nameFilters.contains(QStringLiteral("SVG (*.svg)")), PlotWindow::CanSaveSvg());
  QVERIFY(world_.messages->texts.isEmpty());
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  const QString title = window->Plot()->PictureTitle();
  QCOMPARE(title, QStringLiteral("a.csv - 列 2 - 平均間引き (N=50)"));
  if (svg) {
    QVERIFY(bytes.startsWith("<?xml"));
    QVERIFY(bytes.contains("<svg"));
    const QString text = QString::fromUtf8(bytes);
    QVERIFY(text.contains(QStringLiteral("<title>%1</title>").arg(title)));
    // The title line and the axes' titles are texts of the picture, in the
    // face the window draws with, then a generic one.
    for (const QString& words : {title, QStringLiteral("行"), QStringLiteral("列 2")}) {
      QVERIFY2(text.contains(QStringLiteral(">%1<").arg(words)), qPrintable(words));
    }
    // QFontInfo names the face really in use, which can differ from the one the font asks for.
    const QString face = QFontInfo(window->Plot()->font()).family();
    const QString families = QStringLiteral("font-family=\"&apos;%1&apos;, sans-serif\"").arg(face);
    // Equal counts mean that each font-family in the file is exactly this list.
    QVERIFY2(text.count(QStringLiteral("font-family=")) == text.count(families), qPrintable(families));
    QVERIFY(text.count(families) > 0);
  } else {
    QVERIFY(bytes.startsWith("\x89PNG"));
    // The title line, then the picture shown.
    const QImage saved = QImage::fromData(bytes, "PNG").convertToFormat(QImage::Format_RGB32);
    const QImage shown = window->Plot()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The saved picture is higher than the plot by the title line and by nothing else, as the copy
    // below it must match exactly.
    const int titleHeight = saved.height() - shown.height();
    QCOMPARE(saved.width(), shown.width());
    QVERIFY(titleHeight >= window->Plot()->fontMetrics().height());
    QVERIFY(saved.copy(0, titleHeight, shown.width(), shown.height()) == shown);
    // The title line holds the title's letters.
    QVERIFY(saved.copy(0, 0, shown.width(), titleHeight) != QImage(shown.width(), titleHeight, saved.format()));
    // Dark pixels in the title strip stand for its letters; an empty strip would have next to
    // none.
    int inked = 0;
    for (int y = 0; y < titleHeight; ++y) {
      for (int x = 0; x < saved.width(); ++x) inked += QColor(saved.pixel(x, y)).lightness() < 128;
    }
    QVERIFY(inked > 50);
  }
  // The next save starts from this name.
  world_.imagePicker->answers.push_back(std::nullopt);
  window->findChild<QPushButton*>("PlotSave")->click();
  QCOMPARE(world_.imagePicker->requests.back().fileName, path);
}

void PlotTest::failedSaveSaysWhyAndLeavesNoFile() {
  Open(Write("a.csv", Fixture(100)));
  PlotWindow* window = OpenGraph();
  // None of the folders in between exist, so the file can't be created.
  const QString path = dir_->filePath("no/such/folder/graph.png");
  QVERIFY(!window->SaveImage(path));
  QCOMPARE(world_.messages->texts.size(), 1);
  // The message has three lines: what failed, the path and the reason.
  const QStringList lines = world_.messages->texts[0].split(u'\n');
  QCOMPARE(lines.value(0), QStringLiteral("画像を保存できませんでした。"));
  QCOMPARE(lines.value(1), path);
  QVERIFY(!lines.value(2).isEmpty());
  // Hidden names are listed too, so a temporary file left behind would be found.
  QStringList left = QDir(dir_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  QCOMPARE(left, QStringList({"a.csv"}));
}

void PlotTest::numbersAreReadAndShownInTheLocale() {
  // Set after init() has built the window, so the plot has to ask for the locale when it reads and
  // draws. cleanup() sets it back.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // The decimal comma is also the field separator, so such numbers are quoted. The last record has
  // a decimal point and must read as 0.5 all the same.
  Open(Write("komma.csv", "a,\"2,5\"\r\nb,\"-1,25\"\r\nc,3\r\nd,0.5\r\n"));
  PlotWidget* plot = OpenGraph()->Plot();
  QCOMPARE(plot->Column(), 2);
  const SeriesTrace& t = plot->SourceTrace();
  QVERIFY(t.realPoints);
  QCOMPARE(t.values, std::vector<double>({2.5, -1.25, 3, 0.5}));
  const AxisTicks ticks = NiceTicks(-1, 1, 5);
  // The ticks are -1, -0.5, 0, 0.5 and 1, so number 3 is 0.5, and without a locale given its text
  // follows the default one.
  QCOMPARE(TickText(ticks.At(3), ticks), QStringLiteral("0,5"));
}

void PlotTest::axisTicksReadWell_data() {
  QTest::addColumn<double>("lo");
  QTest::addColumn<double>("hi");
  QTest::addColumn<int>("most");
  QTest::addColumn<double>("smallestStep");
  QTest::addColumn<QStringList>("texts");
  const auto row = [](const char* name, double lo, double hi, int most, double smallest, QStringList texts) {
    QTest::newRow(name) << lo << hi << most << smallest << texts;
  };
  // A step of 1 would give ten ticks where five are allowed, so the step is 2.
  row("units", 0.5, 10.5, 5, 0, {"2", "4", "6", "8", "10"});
  row("fives", -12, 13, 5, 0, {"-10", "-5", "0", "5", "10"});
  // The step of 0.5 needs one decimal, which the whole number 20.0 gets as well, so the labels
  // line up.
  row("tenths", 19.02, 20.5, 4, 0, {"19.5", "20.0", "20.5"});
  row("ten-thousandths", 21.5736, 21.5768, 6, 0, {"21.5740", "21.5745", "21.5750", "21.5755", "21.5760", "21.5765"});
  row("millions of rows", 0.5, 13251024.5, 6, 1, {"2000000", "4000000", "6000000", "8000000", "10000000", "12000000"});
  // Up to ten ticks would leave room for steps of a half, but the smallest step of 1 keeps to
  // whole rows.
  row("rows never split", 100.25, 103.75, 10, 1, {"101", "102", "103"});
  row("huge values", 0, 3e15, 4, 0, {"0", "1e+15", "2e+15", "3e+15"});
  row("tiny values", 1e-8, 5e-8, 5, 0, {"1e-08", "2e-08", "3e-08", "4e-08", "5e-08"});
  // With both ends equal there is no step to choose, and no tick is given.
  row("no range", 3, 3, 5, 0, {});
}

void PlotTest::axisTicksReadWell() {
  QFETCH(double, lo);
  QFETCH(double, hi);
  QFETCH(int, most);
  QFETCH(double, smallestStep);
  QFETCH(QStringList, texts);
  const AxisTicks ticks = NiceTicks(lo, hi, most, smallestStep);
  QStringList got;
  for (int i = 0; i < ticks.count; ++i) {
    // The slack is relative to each end, so a tick computed a rounding error outside the range
    // still passes.
    QVERIFY(ticks.At(i) >= lo - 1e-9 * std::fabs(lo) && ticks.At(i) <= hi + 1e-9 * std::fabs(hi));
    // The C locale is passed in, so these texts don't hang on the default one.
    got << TickText(ticks.At(i), ticks, QLocale::c());
  }
  QCOMPARE(got, texts);
  QVERIFY(ticks.count <= most);
}

// Gives this file its own main(), so it is built as a program apart from the other tests.
QTEST_MAIN(PlotTest)
#include "PlotTest.moc"
