// Row thinning of the window's table. Every complete block of N rows
// becomes result rows by the rule of the mode (BlockRule.h): its first row,
// the mean of each column (a 32-bit float, or a double in Precision::Double),
// or its minimum and maximum rows. A trailing
// block of fewer than N rows is dropped.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "BlockRule.h"
#include "Module1.h"
#include "NumberText.h"
#include "Progress.h"
#include "Status.h"
#include "Thinning.h"

namespace zerbilo {

// The work around a thinning of the window's table.
struct ThinHooks {
  std::function<void()> busy;      // switches the busy pointer on
  ProgressFn progress;             // rows done, rows in all
  unsigned threads = 1;            // threads the thinning may use
  const StopFlag* stop = nullptr;  // when set, the thinning ends with Status::Stopped
};

// Thins doc.SourceTable by `thinning` into doc.ResultTable (columns 0..C,
// rows 0 to floor(R/N) times the rows a block becomes, index 0 of both left
// empty) and refreshes SourceColumnUpper, SourceRowUpper and Interval. The
// result shares the source's bytes. Fails with OutOfRange (changing nothing)
// when the interval is not a valid one, and with OutOfMemory when the result
// cannot be allocated (the previous result stays). The records kept above
// the data are the source table's own: its reading took them off.
[[nodiscard]] Status ThinRows(DocumentState& doc, const Thinning& thinning, const ThinHooks& hooks = {});
// The same with the interval as the user typed it (ReadInterval, with the
// thinning's decimal mark) in place of thinning.interval.
[[nodiscard]] Status ThinRows(DocumentState& doc, std::string_view interval, Thinning thinning,
                              const ThinHooks& hooks = {});

// The data columns (numbered from 1) of `source` that a thinning in `mode`
// turns into 0 although they hold texts: averaging without keepText, a column
// none of whose first 20 data cells reads as a number and one of which is a
// text (a time stamp, a name). Empty for the other modes, which keep such
// cells.
std::vector<std::int32_t> ColumnsMadeZero(const CellTable& source, ThinMode mode, bool keepText, char decimalMark);

}  // namespace zerbilo
