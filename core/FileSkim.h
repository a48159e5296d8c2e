// Thinning a regular file on several threads at once. A round is many
// segments, several for each thread, taken in turn by whichever thread is
// free. Each is read and scanned for its record ends both ways (from its
// first line start at a record start, and inside a quoted field); the
// coordinating thread chains the states from the round's start, so that every
// segment knows its records and every record its index, and the threads hand
// the records of the blocks that start in each segment to a block driver (a
// block that goes on past the segment is read from the later segments, and
// past the round in the next one, to which its driver is handed) while the
// next round is read into a second set of segments and the round before is
// written. Records with quotes go to the rule as their fields, the others as
// plain lines. Only a record longer than a round stops it; the caller goes on
// from there record by record, with the block under way (SkimState::block).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "BlockDriver.h"
#include "BlockRule.h"
#include "ByteSink.h"
#include "Progress.h"
#include "RecordReader.h"
#include "Status.h"
#include "TextFacts.h"

namespace zerbilo {

// Where a run of thinning stands: always at the start of a record.
struct SkimState {
  std::uint64_t offset = 0;  // file offset of the next record
  std::uint64_t rows = 0;    // lines written
  // The records before it and the block under way (BlockDriver.h). A rule
  // that reads only the first record has made its line, which is written
  // once the block turns out complete; a rule that reads every record keeps
  // its sums within a run, which stops at that block's first record
  // (block.startOffset), not within it.
  BlockState block;
};

// Segments of a round for each thread; two rounds are held at once, one
// read while the other is thinned.
constexpr std::size_t kSegmentsPerThread = 4;

struct SkimOptions {
  unsigned threads = 1;                               // at most this many
  std::size_t segmentBytes = std::size_t(128) << 10;  // bytes of a segment: a round is several for each thread
  // The bytes of segments that each thread brings.
  std::size_t SegmentBytesPerThread() const noexcept { return 2 * kSegmentsPerThread * segmentBytes; }
  ProgressFn progress;         // bytes past `base`, total
  TextFacts* facts = nullptr;  // when given, every record is looked at for its facts
  std::uint64_t base = 0, total = 0;
};

// Why a run stopped: a failed read (error), Status::OutOfMemory, or neither
// (the end, or a record longer than a round).
struct SkimStop : Outcome {
  bool progressed = false;  // moved past at least one record
};

// Thins from state.offset (where the block under way is state.block's, or
// a new one starts) up to `end` of the file, and leaves `state` at the
// record where it stopped (for a rule that reads every record: at the start
// of the block under way): the end of the last record that a separator ends,
// or a record longer than a round. Rounds whose lines would not fit in memory
// (many short lines of a wide table, padded) are cut short.
// Every block whose first record lies before state.offset and that is known
// complete has been written to `out`.
SkimStop Skim(int fd, std::uint64_t end, const Syntax& syn, const RuleSetup& setup, ByteSink& out, SkimState& state,
              const SkimOptions& options);

}  // namespace zerbilo
