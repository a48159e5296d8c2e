// Axis numbers that read well: ticks at whole multiples of 1, 2 or 5 times a
// power of ten, and their text with just the decimals the step needs, in the
// locale's own marks.
#pragma once

#include <QLocale>
#include <QString>

namespace zerbilo::ui {

// Ticks first, first + step, ... (count of them) within [lo, hi].
struct AxisTicks {
  double first = 0;
  double step = 1;
  int count = 0;
  int decimals = 0;  // what a tick's text needs after the decimal mark
  double At(int i) const { return first + step * i; }
};

// At most `most` ticks (at least one step of `smallestStep`, when given) in
// [lo, hi]. An empty or inverted range gives none.
AxisTicks NiceTicks(double lo, double hi, int most, double smallestStep = 0);

// The text of tick `value`: fixed decimals, or a power of ten for numbers too
// large or small to read that way.
QString TickText(double value, const AxisTicks& ticks, const QLocale& locale = QLocale());

}  // namespace zerbilo::ui
