// The batch tool's streaming thinner: reads a file descriptor a record at a
// time through the same tokenizer as the whole-text reader and keeps only the
// current block (its first row, or one running sum per column), so memory
// does not grow with the input. Its output is byte for byte what the window's
// path (load the table, thin it, write it) saves for the same input.
#pragma once

#include <cstdint>
#include <string>

#include "ByteSink.h"
#include "Compression.h"
#include "Module2.h"
#include "Progress.h"
#include "Status.h"
#include "TextFacts.h"
#include "Thinning.h"

namespace zerbilo {

struct StreamOptions {
  // The thinning; its records above the data are copied to the output as
  // they are before the thinned rows (with keepLinesAuto, as many as
  // KeptLinesFinder finds).
  Thinning thinning;
  // Also look at the first records as -k auto does, also when the kept
  // lines are given, for StreamOutcome::aboveData.
  bool lookAtStart = false;
  // Also look at every record for StreamOutcome::facts: whether its bytes
  // are valid UTF-8 and whether it has more fields than the columns. Costs
  // a little time; without it those facts stay at their defaults.
  bool factsOfEveryRecord = false;
  ProgressFn progress;  // bytes read, total (0 when unknown)
  // Threads the run may use: with two or more, the input is read ahead and
  // averaged on that many workers, and a regular file is read on up to that
  // many threads at once.
  unsigned threads = 1;
  std::size_t chunkBytes = std::size_t(1) << 20;  // size of each read
  // A regular file with at least this many bytes left is read on several
  // threads at once (see FileSkim.h).
  std::uint64_t skimMinBytes = std::uint64_t(16) << 20;
  std::size_t skimSegmentBytes = 0;  // 0: the default
  // A record whose bytes pass this many while it is read is read on without
  // being held in memory: it is held in an unnamed file in `holdFolder`
  // (empty: $TMPDIR, else /tmp) when its fields may be needed, else its end
  // is only found.
  std::size_t longRecordBytes = std::size_t(16) << 20;
  std::string holdFolder;
  // A rule that reads every record keeps at most this many bytes of state
  // for the columns (RuleBytes): a block of a wider table is thinned a slice
  // of its columns at a time, its records held in a file in `holdFolder`
  // and read back once for each slice.
  std::size_t sliceRuleBytes = std::size_t(8) << 20;
  // When set, the input is read through it (a decompressed or a piped
  // stream, see DecodingReader::Open), never on threads.
  DecodingReader* decoder = nullptr;
};

// What a stream did: an Outcome (the errno of a failed read), and what it
// read and wrote.
struct StreamOutcome : Outcome {
  std::uint64_t kept = 0;     // records kept above the data
  std::uint64_t records = 0;  // records read after them
  std::uint64_t rows = 0;     // rows written after them
  TextFacts facts;            // what the input turned out to be
  // How many records seem to lie above the data (with lookAtStart or
  // keepLinesAuto), as -k auto finds them.
  std::uint32_t aboveData = 0;
};

// Thins what `fd` delivers until its end into `out`. `fd` may be a pipe.
StreamOutcome StreamThin(int fd, ByteSink& out, const StreamOptions& options);

}  // namespace zerbilo
