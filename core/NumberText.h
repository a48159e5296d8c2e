// The number-to-text form of a 32-bit float: the shape of C's "%.7G" (at most
// seven significant digits, no trailing zeros, exponent form "1E+07" for very
// large and very small magnitudes), always with a full stop as decimal mark.
#pragma once

#include <cstddef>

namespace zerbilo {

inline constexpr std::size_t kFloatTextMax = 24;

// Writes the text form of `value` into `buf` (at least kFloatTextMax bytes)
// and returns its length. No terminating NUL.
std::size_t FormatFloat(float value, char* buf) noexcept;

}  // namespace zerbilo
