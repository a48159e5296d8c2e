// Names and units of columns from the lines kept above the data, and the
// first column's times: which texts count as a unit or a time, and which
// line is taken for which in the shapes logger exports have.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ColumnTitles.h"
#include "TestSupport.h"

namespace zerbilo::test {
namespace {

TEST(LooksLikeUnit, SignsOfUnitsAndOtherTexts) {
  // Surrounding spaces and one pair of round or square brackets don't stop a text from being a
  // unit. The escapes cover the single-character signs for degrees Celsius and kilogram, and a
  // degree or micro sign joined to a letter.
  for (const char* unit : {"V", "mA", "degC", "\u2103", "\u00B0C", "%RH", "m/s", "[kPa]", "(V)", " Pa ", "m^3/h",
                           "\u03BCm", "kg*m/s^2", "\u338F"}) {
    EXPECT_TRUE(LooksLikeUnit(unit)) << unit;
  }
  // Near misses: brackets around a bare digit make no unit, one ideograph after a valid "V" spoils
  // it, and "\xFF" is not valid UTF-8.
  for (const char* other :
       {"", " ", "1", "-1.5", "[1]", "\u6E29\u5EA6", "V\u6E29", "a very long name", "V,A", "x=1", "\xFF"}) {
    EXPECT_FALSE(LooksLikeUnit(other)) << other;
  }
}

TEST(LooksLikeTime, DatesTimesAndNumbers) {
  for (const char* time : {"2026/12/22 17:00:00.001", "2026-12-22T17:00:00", "2026/12/22", "17:00", "7:05:09",
                           " 17:00:00,5 ", "22.12.2026 17:00"}) {
    EXPECT_TRUE(LooksLikeTime(time)) << time;
  }
  // Each text breaks one rule of the shapes above: minutes take exactly two digits, a date needs
  // three parts with the same separator, and nothing may stand before or after the time.
  for (const char* other :
       {"", "17", "1.5", "17:0", "17:000", "2026/12", "12345/1/1", "17:00 x", "2026/12-22", "t17:00", "1e3"}) {
    EXPECT_FALSE(LooksLikeTime(other)) << other;
  }
}

TEST(FindTitleLines, NamesAndUnitsInTheShapesExportsHave) {
  using Lines = std::vector<std::vector<std::string>>;
  // The expected values are indexes into `lines`, so 0 is the topmost kept line and nullopt means
  // that no line qualified.
  const struct {
    const char* name;
    Lines lines;
    std::optional<std::size_t> names, units;
  } cases[] = {
      {"no kept line", {}, std::nullopt, std::nullopt},
      {"a names line", {{"time", "temp", "volt"}}, 0, std::nullopt},
      {"a names line that could be units", {{"t", "V", "A"}}, 0, std::nullopt},
      {"names, then units", {{"\u6642\u523B", "\u6E29\u5EA6", "\u96FB\u5727"}, {"", "\u2103", "V"}}, 0, 1},
      {"units, then names", {{"s", "degC", "V"}, {"\u6642\u523B", "\u6E29\u5EA6", "\u96FB\u5727"}}, 1, 0},
      {"both short: the later gives units", {{"Time", "Temp", "Volt"}, {"s", "C", "V"}}, 0, 1},
      {"a title line, channels, names and units",
       {{"LOGGER 7"}, {"CH", "CH1", "CH2"}, {"Name", "temp", "pressure"}, {"Unit", "degC", "kPa"}},
       2,
       3},
      {"a line of another width names nothing", {{"time", "temp"}}, std::nullopt, std::nullopt},
      {"an empty line is neither", {{"time", "temp", "volt"}, {"", " ", ""}}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    // The 3 is the column count a line has to match: the one-cell "LOGGER 7" is passed over, and
    // of the two lines that could be names, the one next to the units wins.
    const TitleLines t = FindTitleLines(c.lines, 3);
    EXPECT_EQ(t.names, c.names) << c.name;
    EXPECT_EQ(t.units, c.units) << c.name;
  }
}

TEST(HoldsTimes, MostLeadingCellsLookLikeTimes) {
  EXPECT_TRUE(HoldsTimes(TableOf(1, 1, {{"2026/12/22 17:00:00.001", "1"}, {"2026/12/22 17:00:00.002", "2"}}), 1));
  EXPECT_FALSE(HoldsTimes(TableOf(1, 1, {{"2026/12/22 17:00:00.001", "1"}, {"2026/12/22 17:00:00.002", "2"}}), 2));
  // One empty cell among three leaves the column a time column; below, one time against two other
  // texts does not.
  EXPECT_TRUE(HoldsTimes(TableOf(1, 1, {{"17:00", "1"}, {kEmpty, "2"}, {"17:02", "3"}}), 1));
  EXPECT_FALSE(HoldsTimes(TableOf(1, 1, {{"17:00", "1"}, {"x", "2"}, {"y", "3"}}), 1));
  // A column with no filled cell holds no times, nor does one beyond the table's last.
  EXPECT_FALSE(HoldsTimes(TableOf(1, 1, {{kEmpty, "1"}}), 1));
  EXPECT_FALSE(HoldsTimes(TableOf(1, 1, {{"17:00", "1"}}), 3));
  EXPECT_FALSE(HoldsTimes(CellTable(), 1));
}

}  // namespace
}  // namespace zerbilo::test
