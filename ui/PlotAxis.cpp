#include "PlotAxis.h"

#include <algorithm>
#include <cmath>

namespace zerbilo::ui {

AxisTicks NiceTicks(double lo, double hi, int most, double smallestStep) {
  AxisTicks ticks;
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || most < 1) return ticks;
  // The smallest step of 1, 2 or 5 times a power of ten that leaves at most
  // `most` ticks in the range.
  const int power = int(std::floor(std::log10((hi - lo) / most)));
  const auto count = [&](double step) { return std::floor(hi / step + 1e-9) - std::ceil(lo / step - 1e-9) + 1; };
  double step = std::pow(10.0, power + 2);
  for (int p = power - 1; p <= power + 1 && step == std::pow(10.0, power + 2); ++p) {
    for (double m : {1.0, 2.0, 5.0}) {
      const double candidate = m * std::pow(10.0, p);
      if (candidate >= smallestStep && count(candidate) <= most) {
        step = candidate;
        break;
      }
    }
  }
  step = std::max(step, smallestStep);
  ticks.step = step;
  ticks.first = std::ceil(lo / step - 1e-9) * step;
  ticks.count = int(std::max(0.0, count(step)));
  ticks.decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
  return ticks;
}

QString TickText(double value, const AxisTicks& ticks, const QLocale& locale) {
  if (std::fabs(value) < ticks.step * 1e-6) value = 0;  // no "-0" from rounding
  const double largest = std::max(std::fabs(ticks.first), std::fabs(ticks.At(std::max(ticks.count - 1, 0))));
  if (largest >= 1e15 || ticks.decimals > 6) {
    // Significant digits enough to tell neighbouring ticks apart.
    const int digits = std::clamp(int(std::ceil(std::log10(largest / ticks.step))) + 1, 1, 15);
    return locale.toString(value, 'g', digits);
  }
  return locale.toString(value, 'f', ticks.decimals);
}

}  // namespace zerbilo::ui
