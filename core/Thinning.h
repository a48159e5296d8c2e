// What a thinning is, said once: the modes (each with its word, its label
// and the rows a block becomes, which its rule in BlockRule.h also states),
// the interval and its bounds, the records kept above the data, and what
// averaging does with text and in which precision it sums. Every front end
// builds one Thinning from its input (the batch tool's argv, the window's
// controls, a test's row, a fuzz input) and every path takes it whole. The
// work around a thinning (threads, progress, stop) is said apart, in each
// path's options.
#pragma once

#include <cstdint>
#include <string_view>

namespace zerbilo {

enum class ThinMode : int { Simple = 0, Average = 1, MinMax = 2 };

// A mode as people name it: the batch tool's -m word and its help line, the
// window's label.
struct ModeName {
  ThinMode mode;
  std::string_view word;
  std::string_view label;
  int rowsPerBlock;
  std::string_view help;  // what a block becomes, for the usage text
};

inline constexpr ModeName kModes[] = {
    {ThinMode::Simple, "simple", "単純間引き", 1, "the first row of each block"},
    {ThinMode::Average, "average", "平均間引き", 1, "the mean of each column of the block"},
    {ThinMode::MinMax, "minmax", "最大最小間引き", 2,
     "two rows per block, the least and the greatest value of each column"},
};

inline constexpr const ModeName& NameOf(ThinMode mode) noexcept { return kModes[int(mode)]; }
static_assert(NameOf(ThinMode::Simple).mode == ThinMode::Simple &&
              NameOf(ThinMode::Average).mode == ThinMode::Average && NameOf(ThinMode::MinMax).mode == ThinMode::MinMax);

// The mode called `word`, or null.
inline constexpr const ModeName* FindMode(std::string_view word) noexcept {
  for (const ModeName& m : kModes) {
    if (m.word == word) return &m;
  }
  return nullptr;
}

// How many result rows a complete block becomes in `mode`.
inline constexpr int RowsPerBlock(ThinMode mode) noexcept { return NameOf(mode).rowsPerBlock; }

// How averaging sums and divides, and the text its means are written in.
enum class Precision : std::uint8_t {
  Single,  // 32-bit floats, the sum rounded to 32 bits after every addition; "%.7G" text
  Double,  // 64-bit floats; the shortest text that reads back as the same double
};

// A precision as the batch tool's --precision names it.
struct PrecisionName {
  Precision precision;
  std::string_view word;
};
inline constexpr PrecisionName kPrecisions[] = {{Precision::Single, "single"}, {Precision::Double, "double"}};

// The precision called `word`, or null.
inline constexpr const PrecisionName* FindPrecision(std::string_view word) noexcept {
  for (const PrecisionName& p : kPrecisions) {
    if (p.word == word) return &p;
  }
  return nullptr;
}

inline constexpr int kMinInterval = 2;
inline constexpr int kMaxInterval = 32767;

struct Thinning {
  ThinMode mode = ThinMode::Simple;
  std::int16_t interval = kMinInterval;  // records in a block, kMinInterval to kMaxInterval
  // Records above the data, copied to the top of the result as they are:
  // this many, or (keepLinesAuto) as many as seem to lie above the data.
  std::uint32_t keepLines = 0;
  bool keepLinesAuto = false;
  bool keepText = false;   // averaging: a block's first cell that is no number is kept
  char decimalMark = '.';  // the locale's decimal mark, read besides the full stop

  // averaging: the sums and the means in 32-bit (today's) or 64-bit floats
  Precision precision = Precision::Single;
};

}  // namespace zerbilo
