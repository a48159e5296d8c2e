// The field separator and the decimal mark of a text, found from its first
// records when they are not given ("-d auto", 区切り文字 自動,
// "--decimal-comma=auto"). Every path settles its thinning here, from the
// same first bytes of the text, so they all read a text alike.
//
// The separator: the first kSampleRecords records (after the kept lines when
// their count is given; from the start when it is to be found) are read with
// each of comma, tab and semicolon. For each, m is the most common field
// count (the larger on a tie), c the records with m fields, and bad the
// fields of those records that hold one of the other two characters and do
// not read as a number (tab and semicolon read the decimal comma too). A
// separator qualifies when m >= 2 and c is at least half of the records
// read; of those, the fewest bad fields wins, then the larger c, then the
// order comma, tab, semicolon. When none qualifies: the comma.
//
//   Zeit;Temp / 1;20,5     comma: m 2, c 1, bad 1 ("1;20")   semicolon: m 2, c 2, bad 0
//
// The decimal comma, with a separator other than the comma: given, or (auto)
// when more of the sampled records' cells that read as numbers hold a comma
// than a full stop (none of either: the full stop).
//
// Only the text's first kSampleBytes are looked at (a record that goes on
// past them is not counted), so that a stream holds no more than that before
// it starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Thinning.h"

namespace zerbilo {

inline constexpr std::size_t kSampleRecords = 100;
inline constexpr std::size_t kSampleBytes = std::size_t(1) << 20;

// What the sample shows with one separator.
struct FieldTally {
  char field = ',';
  std::size_t records = 0;                        // records read
  std::size_t m = 0;                              // the most common field count
  std::size_t c = 0;                              // records with m fields
  std::size_t bad = 0;                            // their fields that hold another candidate and are no number
  std::size_t commaNumbers = 0, stopNumbers = 0;  // number cells with a comma, with a full stop
  bool Qualifies() const noexcept { return m >= 2 && 2 * c >= records; }
};

// The tally of `field` over `text` (no BOM; its first kSampleBytes, all of
// the text when `whole`), whose records end with `recordSeparator`, after
// `skip` records.
FieldTally TallySeparator(std::string_view text, bool whole, std::string_view recordSeparator, char field,
                          std::uint32_t skip);

// Whether SettleTextForm would look at the text at all.
inline bool NeedsSample(const Thinning& t) noexcept {
  return t.fieldAuto || (t.field != ',' && t.decimalComma == DecimalComma::Auto);
}

// Settles `t` (SetTextForm) from the start of the text: the separator when
// fieldAuto, then the decimal comma when auto. `text` as for TallySeparator;
// the records skipped are the kept lines, unless their count is to be found.
void SettleTextForm(Thinning& t, std::string_view text, bool whole, std::string_view recordSeparator);

}  // namespace zerbilo
