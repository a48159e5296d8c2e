// The plot's numbers of a column: which cells count as numbers, where the
// pixels of a view cut a series, and each bucket's first, least, greatest and
// last number from the summary compared with a direct computation over the
// values the fixture put in.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ColumnEnvelope.h"
#include "Module2.h"
#include "Pipeline.h"
#include "TestSupport.h"

namespace zerbilo::test {
namespace {

// A column of `rows` cells in every shape a plot meets, and the number each
// one stands for (none for cells that are no finite number).
struct Column {
  Grid grid;                                // one cell a row
  std::vector<std::optional<double>> want;  // by row, from the first
};

Column MixedColumn(int rows, char decimalMark = '.') {
  Column c;
  for (int r = 1; r <= rows; ++r) {
    const double v = double((std::int64_t(r) * 7919) % 2001 - 1000);
    if (r % 7 == 0) {
      c.grid.push_back({"x"});
      c.want.push_back(std::nullopt);
    } else if (r % 11 == 0) {
      c.grid.push_back({kEmpty});
      c.want.push_back(std::nullopt);
    } else if (r % 13 == 0) {
      c.grid.push_back({"1e999"});  // beyond the double range: no point to draw
      c.want.push_back(std::nullopt);
    } else if (r % 17 == 0) {
      c.grid.push_back({F(float(v) / 4)});  // a float cell, as a mean leaves it
      c.want.push_back(double(float(v) / 4));
    } else if (r % 19 == 0) {
      c.grid.push_back({" 2" + std::string(1, decimalMark) + "5e1 "});
      c.want.push_back(25.0);
    } else {
      c.grid.push_back({std::to_string(std::int64_t(v))});
      c.want.push_back(v);
    }
  }
  return c;
}

// A column with long stretches of text: rows in [gapFrom, gapTo) of every
// `period` rows hold no number.
Column GappyColumn(int rows, int period, int gapFrom, int gapTo) {
  Column c;
  for (int r = 1; r <= rows; ++r) {
    const int at = r % period;
    if (at >= gapFrom && at < gapTo) {
      c.grid.push_back({"-"});
      c.want.push_back(std::nullopt);
    } else {
      const double v = double((std::int64_t(r) * 4111) % 997) - 500;
      c.grid.push_back({std::to_string(std::int64_t(v))});
      c.want.push_back(v);
    }
  }
  return c;
}

// The four items of [from, to) read one by one.
PixelM4 DirectM4(const std::function<std::optional<double>(std::int64_t)>& want, std::int64_t count, std::int64_t from,
                 std::int64_t to) {
  PixelM4 m;
  for (std::int64_t i = std::max<std::int64_t>(from, 0); i < std::min(to, count); ++i) {
    if (const auto v = want(i)) m.Add(i, *v);
  }
  return m;
}

std::string Text(const PixelM4& m) {
  const auto one = [](const ItemNumber& n) { return std::to_string(n.item) + ":" + std::to_string(n.value); };
  return one(m.first) + " " + one(m.least) + " " + one(m.greatest) + " " + one(m.last);
}

struct EnvelopeCase {
  const char* name;
  int rows;
  std::int32_t firstRow;  // of the series, in a table whose rows start at 1
  std::int32_t step;
  double x0, x1;  // the view, item i standing at x = i
  int pixels;
  char decimalMark;
  unsigned threads;
};

const EnvelopeCase kEnvelopeCases[] = {
    // Fewer items than pixels: a bucket holds one item or none.
    {"OneItemPerPixel", 10, 1, 1, -0.5, 9.5, 10, '.', 1},
    {"EmptyPixelsBetweenItems", 10, 1, 1, -0.5, 9.5, 40, '.', 1},
    // Buckets below two blocks are read item by item, longer ones use blocks.
    {"ShortBuckets", 1000, 1, 1, -0.5, 999.5, 37, '.', 1},
    {"BucketsOfManyBlocks", 20000, 1, 1, -0.5, 19999.5, 7, '.', 1},
    {"BucketsOnBlockEdges", 64 * 40, 1, 1, 0, 64 * 40, 20, '.', 1},
    {"BucketsOneAfterBlockEdges", 64 * 40, 1, 1, 1, 64 * 40 + 1, 20, '.', 1},
    {"ZoomedIntoTheMiddle", 20000, 1, 1, 7777.25, 12345.75, 300, '.', 1},
    {"ViewWiderThanTheData", 5000, 1, 1, -3000, 9000, 120, '.', 1},
    // Enough items for the summary and the buckets to go on the threads given.
    {"ThreadedSummaryAndBuckets", 300000, 1, 1, -0.5, 299999.5, 1000, '.', 4},
    {"ThreadedZoomed", 300000, 1, 1, 100000.5, 250000.5, 777, '.', 4},
    {"ThreadedUnevenShares", 300001, 1, 1, -0.5, 300000.5, 997, '.', 3},
    // Every other row, from the first or the second: a result's minimum and
    // maximum rows.
    {"EveryOtherRowFromTheFirst", 30000, 1, 2, -0.5, 14999.5, 213, '.', 1},
    {"EveryOtherRowFromTheSecond", 30001, 2, 2, -0.5, 14999.5, 213, '.', 1},
    {"CommaDecimalMark", 3000, 1, 1, -0.5, 2999.5, 50, ',', 1},
};

void PrintTo(const EnvelopeCase& c, std::ostream* os) { *os << c.name; }

class EnvelopeTable : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeTable, EveryBucketIsTheDirectFirstLeastGreatestAndLast) {
  const EnvelopeCase& c = GetParam();
  const Column column = MixedColumn(c.rows, c.decimalMark);
  const CellTable table = TableOf(1, 1, column.grid);
  const ColumnSeries series{1, c.firstRow, c.step, (c.rows - c.firstRow) / c.step + 1};
  // The number of item i, straight from the fixture.
  const auto want = [&](std::int64_t i) { return column.want[std::size_t(c.firstRow - 1 + i * c.step)]; };
  const auto direct = [&](std::int64_t from, std::int64_t to) { return DirectM4(want, series.count, from, to); };

  ColumnSummary summary;
  ASSERT_EQ(summary.Build(table, series, c.decimalMark, c.threads), Status::Ok);
  EXPECT_EQ(summary.Whole(), direct(0, series.count).Range());

  const std::vector<std::int64_t> edges = PixelEdges(c.x0, c.x1, c.pixels, 0, 1, series.count);
  ASSERT_EQ(edges.size(), std::size_t(c.pixels) + 1);
  std::vector<PixelM4> pixels;
  ASSERT_EQ(summary.Pixels(edges, pixels), Status::Ok);
  ASSERT_EQ(pixels.size(), std::size_t(c.pixels));
  for (int p = 0; p < c.pixels; ++p) {
    // The items whose x lies in the pixel, found without PixelEdges.
    const double left = c.x0 + (c.x1 - c.x0) * p / c.pixels, right = c.x0 + (c.x1 - c.x0) * (p + 1) / c.pixels;
    const auto from = std::int64_t(std::ceil(std::max(left, -1.0)));
    const auto to = std::int64_t(std::ceil(std::max(right, -1.0)));
    EXPECT_EQ(edges[std::size_t(p)], std::clamp<std::int64_t>(from, 0, series.count)) << "pixel " << p;
    const PixelM4 got = pixels[std::size_t(p)], d = direct(from, to);
    EXPECT_EQ(got, d) << "pixel " << p << ": " << Text(got) << " instead of " << Text(d);
  }

  std::vector<double> values;
  const std::int64_t from = series.count / 3, to = std::min<std::int64_t>(series.count, from + 500);
  ASSERT_EQ(summary.Values(from, to, values), Status::Ok);
  ASSERT_EQ(values.size(), std::size_t(to - from));
  for (std::int64_t i = from; i < to; ++i) {
    const double got = values[std::size_t(i - from)];
    if (const auto v = want(i)) {
      EXPECT_EQ(got, *v) << "item " << i;
    } else {
      EXPECT_TRUE(std::isnan(got)) << "item " << i << " is no number but reads " << got;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ColumnSummary, EnvelopeTable, ::testing::ValuesIn(kEnvelopeCases), CaseName<EnvelopeCase>);

TEST(ColumnSummary, RangesOfEveryLengthNearBlockEdges) {
  // Mixed cells, and stretches of several blocks without a number that the
  // first and last number are looked for across.
  for (const Column& column : {MixedColumn(1000), GappyColumn(1000, 400, 40, 330), GappyColumn(1000, 1000, 1, 999)}) {
    const CellTable table = TableOf(1, 1, column.grid);
    ColumnSummary summary;
    ASSERT_EQ(summary.Build(table, {1, 1, 1, 1000}, '.'), Status::Ok);
    const auto want = [&](std::int64_t i) { return column.want[std::size_t(i)]; };
    for (std::int64_t from : {0, 1, 63, 64, 65, 127, 128, 500}) {
      for (std::int64_t to = from; to <= 1000; to += 7) {
        const PixelM4 got = summary.Pixel(from, to), d = DirectM4(want, 1000, from, to);
        ASSERT_EQ(got, d) << "items " << from << " to " << to << ": " << Text(got) << " instead of " << Text(d);
        ASSERT_EQ(summary.Range(from, to), d.Range());
      }
    }
  }
}

TEST(ColumnSummary, ColumnWithoutNumbersHasOnlyEmptyExtents) {
  const CellTable table = TableOf(1, 1, {{"a", "1"}, {kEmpty, "2"}, {"1e999", "3"}, {"-", "4"}});
  ColumnSummary summary;
  ASSERT_EQ(summary.Build(table, {1, 1, 1, 4}, '.'), Status::Ok);
  EXPECT_TRUE(summary.Whole().IsEmpty());
  std::vector<PixelM4> pixels;
  ASSERT_EQ(summary.Pixels(std::vector<std::int64_t>{0, 1, 4}, pixels), Status::Ok);
  ASSERT_EQ(pixels.size(), 2u);
  EXPECT_TRUE(pixels[0].IsEmpty() && pixels[0].Range().IsEmpty());
  EXPECT_TRUE(pixels[1] == PixelM4());
  ASSERT_EQ(summary.Build(table, {2, 1, 1, 4}, '.'), Status::Ok);
  EXPECT_EQ(summary.Whole(), (Extent{1, 4}));
}

TEST(ColumnSummary, SeriesOutsideTheTableIsRefused) {
  const CellTable table = TableOf(0, 0, {{kEmpty, kEmpty}, {kEmpty, "1"}, {kEmpty, "2"}});
  ColumnSummary summary;
  EXPECT_EQ(summary.Build(table, {1, 1, 1, 2}, '.'), Status::Ok);
  EXPECT_EQ(summary.Whole(), (Extent{1, 2}));
  EXPECT_EQ(summary.Build(table, {1, 1, 1, 3}, '.'), Status::OutOfRange);  // one row too many
  EXPECT_EQ(summary.Count(), 0);
  EXPECT_EQ(summary.Build(table, {2, 1, 1, 1}, '.'), Status::OutOfRange);  // no such column
  EXPECT_EQ(summary.Build(table, {1, -1, 1, 1}, '.'), Status::OutOfRange);
  EXPECT_EQ(summary.Build(table, {1, 1, 0, 1}, '.'), Status::OutOfRange);
  EXPECT_EQ(summary.Build(CellTable(), {1, 1, 1, 1}, '.'), Status::OutOfRange);
  EXPECT_EQ(summary.Build(CellTable(), {1, 1, 1, 0}, '.'), Status::Ok);  // nothing to read
  EXPECT_TRUE(summary.Whole().IsEmpty());
}

struct EdgesCase {
  const char* name;
  double x0, x1;
  int pixels;
  double origin, spacing;
  std::int64_t count;
  std::vector<std::int64_t> edges;
};

const EdgesCase kEdgesCases[] = {
    {"RowPerPixel", 0.5, 5.5, 5, 1, 1, 5, {0, 1, 2, 3, 4, 5}},
    {"TwoRowsPerPixel", 0.5, 10.5, 5, 1, 1, 10, {0, 2, 4, 6, 8, 10}},
    {"PixelsBetweenRows", 0.5, 2.5, 8, 1, 1, 2, {0, 0, 0, 1, 1, 1, 1, 2, 2}},
    {"ViewBeforeTheData", -100, -50, 2, 1, 1, 10, {0, 0, 0}},
    {"ViewAfterTheData", 100, 150, 2, 1, 1, 10, {10, 10, 10}},
    {"FarViewDoesNotOverflow", -1e300, 1e300, 2, 1, 1, 10, {0, 0, 10}},
    // Block means of N = 10 at 5.5, 15.5, 25.5.
    {"BlocksOfTen", 0.5, 30.5, 3, 5.5, 10, 3, {0, 1, 2, 3}},
    {"BlocksOfTenHalfView", 10.5, 30.5, 4, 5.5, 10, 3, {1, 1, 2, 2, 3}},
    {"NoPixels", 0, 1, 0, 0, 1, 3, {}},
};

void PrintTo(const EdgesCase& c, std::ostream* os) { *os << c.name; }

class EdgesTable : public ::testing::TestWithParam<EdgesCase> {};

TEST_P(EdgesTable, CutsTheSeries) {
  const EdgesCase& c = GetParam();
  EXPECT_EQ(PixelEdges(c.x0, c.x1, c.pixels, c.origin, c.spacing, c.count), c.edges);
}

INSTANTIATE_TEST_SUITE_P(PixelEdges, EdgesTable, ::testing::ValuesIn(kEdgesCases), CaseName<EdgesCase>);

TEST(ReadPlotNumber, NumbersTextsAndCellsOutsideTheTable) {
  const CellTable table =
      TableOf(1, 1, {{"1.5", "3,5", " -2e3 ", "abc", "", kEmpty, F(0.25f), "nan", "inf", "1e400", D(1766394000.5)}});
  const struct {
    std::int32_t col;
    char mark;
    std::optional<double> want;
  } cases[] = {{1, '.', 1.5},           {2, '.', std::nullopt}, {2, ',', 3.5},           {3, '.', -2000.0},
               {4, '.', std::nullopt},  {5, '.', std::nullopt}, {6, '.', std::nullopt},  {7, '.', 0.25},
               {8, '.', std::nullopt},  {9, '.', std::nullopt}, {10, '.', std::nullopt}, {11, '.', 1766394000.5},
               {12, '.', std::nullopt}, {0, '.', std::nullopt}};
  for (const auto& c : cases) {
    double v = -1;
    const bool got = ReadPlotNumber(table, c.col, 1, c.mark, v);
    EXPECT_EQ(got, c.want.has_value()) << "column " << c.col;
    if (got && c.want) {
      EXPECT_EQ(v, *c.want) << "column " << c.col;
    }
  }
  double v = 0;
  EXPECT_FALSE(ReadPlotNumber(table, 1, 2, '.', v));
  EXPECT_FALSE(ReadPlotNumber(CellTable(), 1, 1, '.', v));
}

// The graph draws a result's means as the thinning made them: the 32-bit
// ones as floats, the 64-bit ones with every digit of the double.
TEST(ColumnSummary, MeansInTheThinningsPrecision) {
  std::string text;
  for (int k = 0; k < 6; ++k) text += std::to_string(1766394000 + k) + ".5\r\n";
  for (const Precision precision : {Precision::Single, Precision::Double}) {
    DocumentState doc;
    ASSERT_EQ(SplitText(ByteBuffer::Copy(text), doc.SourceTable), Status::Ok);
    ASSERT_EQ(ThinRows(doc, {.mode = ThinMode::Average, .interval = 3, .precision = precision}), Status::Ok);
    ColumnSummary summary;
    ASSERT_EQ(summary.Build(doc.ResultTable, {1, 1, 1, 2}, '.'), Status::Ok);
    if (precision == Precision::Double) {
      EXPECT_EQ(summary.Whole(), (Extent{1766394001.5, 1766394004.5}));
    } else {
      // Floats, 128 apart at this size: the half seconds are gone.
      const Extent whole = summary.Whole();
      EXPECT_EQ(double(float(whole.min)), whole.min);
      EXPECT_EQ(double(float(whole.max)), whole.max);
      EXPECT_NE(whole.min, 1766394001.5);
    }
  }
}

TEST(FirstNumericColumn, SkipsTextColumnsAndHeaders) {
  const struct {
    const char* name;
    Grid grid;
    std::optional<std::int32_t> want;
  } cases[] = {
      {"Timestamp then numbers", {{"2024/01/01 00:00", "1"}, {"2024/01/01 00:01", "2"}}, 2},
      {"Header row over numbers", {{"time", "temp"}, {"a", "1"}, {"b", "2"}}, 2},
      {"Mostly empty before mostly numbers", {{"5", kEmpty, kEmpty}, {kEmpty, "1", "3"}, {kEmpty, "2", kEmpty}}, 2},
      {"One number only", {{"a", "b"}, {"c", "7"}, {"d", "e"}}, 2},
      {"No number at all", {{"a", "b"}}, 1},
      {"Float cells count", {{kEmpty, F(1)}, {kEmpty, F(2)}}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstNumericColumn(TableOf(1, 1, c.grid), '.'), c.want) << c.name;
  EXPECT_EQ(FirstNumericColumn(CellTable(), '.'), std::nullopt);
}

}  // namespace
}  // namespace zerbilo::test
