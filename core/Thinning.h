// What a thinning is, said once: the modes (each with its word, its label
// and the rows a block becomes, which its rule in BlockRule.h also states),
// the interval and its bounds, the records kept above the data, what
// averaging does with text and in which precision it sums, the field
// separator and the decimal mark. Every front end builds one Thinning from
// its input (the batch tool's argv, the window's controls, a test's row, a
// fuzz input) and every path takes it whole. The work around a thinning
// (threads, progress, stop) is said apart, in each path's options.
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

// The field separators a text may have, as people name them: the batch
// tool's -d word, the window's menu label and the name the status gives it.
// The vertical bar is none of them: its byte is a trail byte of Shift_JIS.
struct SeparatorName {
  char field;
  std::string_view word;
  std::string_view label;
  std::string_view name;
};

inline constexpr SeparatorName kSeparators[] = {
    {',', ",", "カンマ", "comma"},
    {'\t', "tab", "タブ", "tab"},
    {';', ";", "セミコロン", "semicolon"},
};

// The separator called `word` (-d), or null.
inline constexpr const SeparatorName* FindSeparatorWord(std::string_view word) noexcept {
  for (const SeparatorName& s : kSeparators) {
    if (s.word == word) return &s;
  }
  return nullptr;
}
inline constexpr const SeparatorName& NameOfSeparator(char field) noexcept {
  for (const SeparatorName& s : kSeparators) {
    if (s.field == field) return s;
  }
  return kSeparators[0];
}

// Whether numbers with a decimal comma are read and written, in a text
// whose separator is not the comma (with the comma, never).
enum class DecimalComma : std::uint8_t {
  Auto,    // when the first records' number cells hold more commas than full stops
  Never,   // full stops only
  Always,  // commas (and full stops) read, commas written
};

// How a text writes its cells: its field separator, and whether its numbers
// have a decimal comma. A saved text has the form its source was read in.
struct TextForm {
  char field = ',';
  bool decimalComma = false;  // never with the comma as separator
  friend bool operator==(const TextForm&, const TextForm&) = default;
};

struct Thinning {
  ThinMode mode = ThinMode::Simple;
  std::int16_t interval = kMinInterval;  // records in a block, kMinInterval to kMaxInterval
  // Records above the data, copied to the top of the result as they are:
  // this many, or (keepLinesAuto) as many as seem to lie above the data.
  std::uint32_t keepLines = 0;
  bool keepLinesAuto = false;
  bool keepText = false;  // averaging: a block's first cell that is no number is kept
  // Read besides the full stop: with the comma as separator the locale's
  // decimal mark, with another the comma or nothing more ('.'), as
  // SetTextForm settles it.
  char decimalMark = '.';

  // averaging: the sums and the means in 32-bit (today's) or 64-bit floats
  Precision precision = Precision::Single;
  char field = ',';        // the field separator: ',', '\t' or ';'
  bool fieldAuto = false;  // ... or the one the text's first records show (FieldSeparator.h)
  DecimalComma decimalComma = DecimalComma::Auto;
};

// The decimal mark read besides the full stop in a text of `form`, where the
// locale's is `localeMark`.
inline constexpr char ReadMarkOf(TextForm form, char localeMark) noexcept {
  return form.field == ',' ? localeMark : form.decimalComma ? ',' : '.';
}

// The form a settled thinning reads and writes.
inline constexpr TextForm FormOf(const Thinning& t) noexcept {
  return {t.field, t.field != ',' && t.decimalMark == ','};
}

// Settles the thinning for a text of `form`: its separator, and with a
// separator other than the comma its decimal mark, which then no longer
// depends on the locale. With the comma the locale's mark stays read.
inline constexpr void SetTextForm(Thinning& t, TextForm form) noexcept {
  t.field = form.field;
  t.fieldAuto = false;
  if (form.field == ',') return;
  t.decimalMark = ReadMarkOf(form, t.decimalMark);
  t.decimalComma = form.decimalComma ? DecimalComma::Always : DecimalComma::Never;
}

}  // namespace zerbilo
