// Thinning a regular file on several threads at once. The file's segments
// flow through a ring of slots: whichever thread is free reads and scans
// the next segment for its record ends both ways (from its first line start
// at a record start, and inside a quoted field) or makes the lines of a
// segment whose records are known; the states are chained in file order as
// the scans come in, so that every segment knows its records and every
// record its index; each segment hands the records of the blocks that start
// in it to a block driver (the last one read on from the later segments),
// and the calling thread writes the segments' lines in file order, freeing
// their slots for the segments further on. No thread waits for all the
// others: one held up delays its own segment. Records with quotes go to the
// rule as their fields, the others as plain lines. A block or a record
// longer than the ring stops the run before it; the caller goes on from
// there record by record, with the block under way (SkimState::block).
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
  // The records before it and the block under way (BlockDriver.h). The
  // record-by-record path may hand the threads a block under way whose line
  // a rule that reads only the first record has made (written once the
  // block turns out complete); the threads hand back at a block's start,
  // since a rule that reads every record keeps its sums within a run.
  BlockState block;
};

// Slots of the ring for each thread: 2 * kSegmentsPerThread segments
// held at once, read ahead of the one written next.
constexpr std::size_t kSegmentsPerThread = 4;

struct SkimOptions {
  unsigned threads = 1;                               // at most this many
  std::size_t segmentBytes = std::size_t(128) << 10;  // bytes of a segment: the ring is several for each thread
  // The bytes of segments that each thread brings.
  std::size_t SegmentBytesPerThread() const noexcept { return 2 * kSegmentsPerThread * segmentBytes; }
  ProgressFn progress;         // bytes past `base`, total
  TextFacts* facts = nullptr;  // when given, every record is looked at for its facts
  std::uint64_t base = 0, total = 0;
};

// Why a run stopped: a failed read (error), Status::OutOfMemory, or neither
// (the end, or a block or record longer than the ring).
struct SkimStop : Outcome {
  bool progressed = false;  // moved past at least one record
};

// Thins from state.offset (where the block under way is state.block's, or
// a new one starts) up to `end` of the file, and leaves `state` at the start
// of the first block that it did not find complete: before the last records
// that a separator ends, or before a block or record longer than the ring.
// A segment whose lines would not fit in memory (many short lines of a wide
// table, padded) ends a run early, and the next goes on from there.
// Every block whose first record lies before state.offset has been written
// to `out`.
SkimStop Skim(int fd, std::uint64_t end, const Syntax& syn, const RuleSetup& setup, ByteSink& out, SkimState& state,
              const SkimOptions& options);

}  // namespace zerbilo
