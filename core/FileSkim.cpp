#include "FileSkim.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "AddressWait.h"
#include "BlockDriver.h"
#include "BlockRule.h"
#include "FileIO.h"
#include "LineEnds.h"
#include "NumberText.h"
#include "RecordScan.h"
#include "SavedLine.h"
#include "StreamInput.h"
#include "TextFacts.h"
#include "ThreadTools.h"
#include "Threads.h"

namespace zerbilo {

namespace {

// Segments of a round: kSegmentsPerThread for each thread, and this many at
// least.
constexpr std::size_t kSegmentsPerRound = 16;
// Bytes of long records that a segment's output or rule keeps between rounds.
constexpr std::size_t kHeldBytes = std::size_t(64) << 10;
// Bytes of the buffers of long lines kept for the next long lines.
constexpr std::size_t kSpareBytes = std::size_t(8) << 20;

// The buffers of long lines, once written, kept for the rows that blocks
// hold until they are complete, up to kSpareBytes: a kept record of
// megabytes is then copied into memory already there, not into pages the
// system gives and takes back for every such line.
class SpareBuffers {
 public:
  // Takes `s`'s buffer when it is larger than kHeldBytes (`s` is left
  // empty), and keeps it when it fits.
  void Give(std::string& s) {
    if (s.capacity() <= kHeldBytes) return;
    std::string buffer;
    buffer.swap(s);
    buffer.clear();
    std::lock_guard<std::mutex> lock(mu_);  // released before an unkept buffer is freed
    if (count_ == std::size(kept_) || bytes_ + buffer.capacity() > kSpareBytes) return;
    bytes_ += buffer.capacity();
    kept_[count_++].swap(buffer);
  }
  // Gives `s` (empty, unless its buffer is large already) a kept buffer,
  // when there is one.
  void Take(std::string& s) {
    if (s.capacity() > kHeldBytes) return;
    std::string buffer;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (count_ == 0) return;
      buffer.swap(kept_[--count_]);
      bytes_ -= buffer.capacity();
    }
    s.swap(buffer);  // the small buffer of `s` is freed
  }

 private:
  std::mutex mu_;
  std::string kept_[kSpareBytes / kHeldBytes];
  std::size_t count_ = 0, bytes_ = 0;
};

// pread(2) of up to n bytes, going on after interrupts and short reads;
// fewer only at the end of the file. Returns the count or -1.
ssize_t ReadAt(int fd, char* dst, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, dst + got, n - got, off_t(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += std::size_t(r);
  }
  return ssize_t(got);
}

// What a thread uses while it makes the lines of a segment: the copy of a
// record that crosses segments, and the tokenizer's memory. One for each
// thread, not each segment, so that long records are copied a few times at
// once, not a round's worth.
struct Scratch {
  std::string cross, unescaped;
  FieldList fields;
};

// One segment of a round and what it found there.
struct Segment {
  std::unique_ptr<char[], stream::PageFree> mem;  // the byte before the segment, then the segment
  // Round input.
  std::uint64_t start = 0, end = 0;  // file range [start, end)
  // Phase one: read and scan.
  const char* own = nullptr;  // the byte at `start`
  std::size_t length = 0;     // bytes read from `start` (short at a shrunk file's end)
  bool afterCr = false;       // the byte before `start` is a CR
  int error = 0;
  bool outOfMemory = false;
  // Phase two input: the record ends of the state the segment starts in
  // (those that count this round), their number, and the index of the
  // record that ends first here.
  const RecordEnds* ends = nullptr;
  std::uint64_t count = 0, firstIndex = 0;
  bool quoteFree = false;   // not one quote in the segment
  Scratch* work = nullptr;  // the making thread's
  // Phase two output, two sets: one is written while the next is made.
  std::string out[2];
  std::uint64_t lines[2] = {0, 0};
  bool hasPending = false;  // the last block begun here goes on past the round
  TextFacts facts;          // of the records that start here, when they are looked at
};

// The threaded run for the rule of one mode. Each thread hands the records
// of the blocks that start in a segment to a BlockDriver; a block that goes
// on past the round moves, with its driver, from the segment where it starts
// to the first segment of the next round, which goes on with it.
template <class Rule>
class Skimmer {
  using Driver = BlockDriver<Rule>;
  static constexpr bool kEveryRecord = !Rule::kFirstRecordOnly;

 public:
  Skimmer(int fd, std::uint64_t end, const Syntax& syn, const RuleSetup& setup, ByteSink& out,
          const SkimOptions& options)
      : fd_(fd),
        end_(end),
        syn_(syn),
        setup_(setup),
        columns_(setup.columns),
        n_(std::uint64_t(setup.thinning.interval)),
        out_(out),
        options_(options),
        segBytes_(std::max<std::size_t>(1, options.segmentBytes)) {}

  ~Skimmer() {
    if (!threads_.empty()) {
      stop_ = true;
      barrier_->arrive_and_wait();
      for (auto& t : threads_) t.join();
    }
  }

  // Starts the threads; false when not one could be had.
  bool Start() {
    // Every mode uses as many threads as it may: reading alone would not
    // gain past about 8, but a file with quotes is read field by field where
    // they are, and the next round is read while one is thinned.
    const unsigned want = std::max(1u, options_.threads);
    for (unsigned i = 0; i < want; ++i) {
      try {
        threads_.emplace_back([this, i] {
          WaitWhileEqual(go_, 0);
          Work(i);
        });
      } catch (const std::system_error&) {
        break;  // fewer threads, each round a little shorter
      }
    }
    // Several segments for each thread, taken in turn by whichever thread is
    // free: a thread held up (the processor shared with other programs) holds
    // up one segment, not a round's share; and a round of a few threads is
    // still long enough for long records.
    // Two sets of them: one round is read into one while the round before is
    // thinned from the other.
    const std::size_t count = std::max<std::size_t>(threads_.size() * kSegmentsPerThread, kSegmentsPerRound);
    for (int set = 0; set < 2; ++set) {
      sets_[set].resize(count);
      for (auto& s : sets_[set]) s.mem = stream::PageAllocate(segBytes_ + 1);
      scans_[set].resize(count);
    }
    scratch_.resize(threads_.size());
    drivers_.resize(threads_.size());
    pending_.resize(count);
    // The coordinating thread mostly waits: the workers spin where each has
    // a processor of its own.
    barrier_.emplace(std::ptrdiff_t(threads_.size() + 1), threads_.size() <= UsableThreads());
    go_.store(1, std::memory_order_release);
    WakeAllWaiting(go_);
    return !threads_.empty();
  }

  SkimStop Run(SkimState& state);

 private:
  void Work(std::size_t worker) {
    Scratch& work = scratch_[worker];
    for (;;) {
      barrier_->arrive_and_wait();  // a step starts
      if (stop_) return;
      // The lines of the round read before, then the reading of the next.
      for (std::size_t k = nextMake_++; k < used_; k = nextMake_++) MakeSegment(Segs()[k], k, work);
      std::vector<Segment>& next = sets_[parity_ ^ 1];
      for (std::size_t k = nextRead_++; k < toRead_; k = nextRead_++) {
        Segment& s = next[k];
        if (s.start < s.end) Read(s, scans_[parity_ ^ 1][k], k == 0);
      }
      barrier_->arrive_and_wait();  // the step is done
    }
  }

  void Read(Segment& s, StretchScan& scan, bool first) {
    s.error = 0;
    s.outOfMemory = false;
    const std::size_t front = s.start > 0 ? 1 : 0;
    const ssize_t r = ReadAt(fd_, s.mem.get() + 1 - front, std::size_t(s.end - s.start) + front, s.start - front);
    if (r < 0) {
      s.error = errno ? errno : EIO;
      s.length = 0;
      return;
    }
    s.own = s.mem.get() + 1;
    s.length = std::size_t(r) >= front ? std::size_t(r) - front : 0;
    // A round starts at a record: a CR before it cannot pair with an LF in it.
    s.afterCr = !first && front == 1 && s.own[-1] == '\r';
    try {
      scan.Scan(s.own, s.length, first, s.afterCr, syn_);
    } catch (const std::bad_alloc&) {
      s.outOfMemory = true;
    }
  }

  // The records of the round in order, from one that starts at byte `at` of
  // segment j: each with its separator, copied into `cross` when it runs on
  // into later segments. The caller asks for no record past the round's last.
  class Walk {
   public:
    Walk(const Skimmer& skimmer, std::size_t j, std::size_t at)
        : segs_(skimmer.Segs()), used_(skimmer.used_), j_(j), at_(at), ends_(*segs_[j].ends, at) {}
    // File offset of the next record.
    std::uint64_t Offset() const noexcept { return segs_[j_].start + at_; }
    std::string_view Next(std::string& cross) {
      const Segment* s = &segs_[j_];
      std::size_t e = ends_.Next();
      if (e != RecordEnds::npos) {
        const std::string_view r(s->own + at_, e - at_);
        at_ = e;
        plain_ = s->quoteFree;
        return r;
      }
      plain_ = false;
      cross.assign(s->own + at_, s->length - at_);
      for (;;) {
        if (++j_ >= used_) return cross;  // not asked for
        s = &segs_[j_];
        e = s->ends->First();
        if (e != RecordEnds::npos) break;
        cross.append(s->own, s->length);
      }
      cross.append(s->own, e);
      at_ = e;
      ends_ = RecordEnds::Cursor(*s->ends, e);
      return cross;
    }
    // Whether the record last handed out lies in a segment without quotes.
    bool Plain() const noexcept { return plain_; }
    // Moves past k records that end in the current segment.
    void SkipInSegment(std::uint64_t k) {
      if (k == 0) return;
      ends_.Skip(k - 1);
      at_ = ends_.Next();
    }

   private:
    const std::vector<Segment>& segs_;
    std::size_t used_, j_, at_;
    RecordEnds::Cursor ends_;
    bool plain_ = false;
  };

  // A walk from the first record that starts in segment i at or after
  // record `index` (at least the first that starts there).
  Walk WalkFrom(std::size_t i, std::uint64_t index) const {
    const Segment& s = Segs()[i];
    if (i == 0 && index == s.firstIndex) return Walk(*this, 0, 0);
    Walk w(*this, i, 0);
    w.SkipInSegment(index - s.firstIndex);
    return w;
  }

  // Whether a block starts in segment i: `first` is then the index of the
  // first such block's first record, and `end` the index of the record after
  // the last block that starts there (or after the round's last record).
  bool BlocksStartIn(const Segment& s, std::size_t i, const Driver& driver, std::uint64_t& first,
                     std::uint64_t& end) const {
    const std::uint64_t lo = s.firstIndex + (i == 0 ? 0 : 1);
    const std::uint64_t hi = std::min(s.firstIndex + s.count, recEnd_ - 1);
    first = (lo + n_ - 1) / n_ * n_;
    if (lo > hi || first > hi) return false;
    end = std::min(driver.BlockEndOf(hi), recEnd_);
    return true;
  }

  // Phase two: the lines of the blocks that start in segment i (and in the
  // first segment, of the block begun in an earlier round).
  void MakeSegment(Segment& s, std::size_t i, Scratch& work) {
    s.work = &work;
    s.out[parity_].clear();
    s.lines[parity_] = 0;
    s.hasPending = false;
    try {
      if (options_.facts) SeeRecords(s, i);
      LineOut line(s.out[parity_], FormOf(setup_.thinning));
      if (i == 0 && carry_) GoOn(s, line);
      MakeBlocks(s, i, line);
      s.lines[parity_] = line.rows;
    } catch (const std::bad_alloc&) {
      s.outOfMemory = true;
    }
  }

  // The block begun in an earlier round: its records from this round's
  // start on.
  void GoOn(Segment& s, LineOut& line) {
    Walk walk(*this, 0, 0);
    Feed(*carry_, s, walk, line, std::min(carry_->State().blockEnd, recEnd_));
    if (!carry_->UnderWay()) {
      carry_.reset();
    } else {
      carry_->Detach();  // this round's buffers are read again
    }
  }

  // The blocks that start in segment i, with this thread's driver; the last
  // may go on past the round, and then its driver is the segment's.
  void MakeBlocks(Segment& s, std::size_t i, LineOut& line) {
    std::optional<Driver>& mine = drivers_[Worker(*s.work)];
    if (!mine) mine.emplace(setup_);
    std::uint64_t first = 0, end = 0;
    if (!BlocksStartIn(s, i, *mine, first, end)) return;
    Walk walk = WalkFrom(i, first);
    mine->StartAt(first);
    mine->KnowUpTo(recEnd_);
    // The row of a block that goes on past the round is held: in a buffer
    // of a long line written before, when there is one, which goes back
    // when no row was held.
    std::string& held = mine->State().heldRow;
    if constexpr (!kEveryRecord) spare_.Take(held);
    Feed(*mine, s, walk, line, end);
    if (!mine->UnderWay()) {
      if constexpr (!kEveryRecord) spare_.Give(held);
      return;
    }
    mine->Detach();  // the block goes on into the next round
    s.hasPending = true;
    std::swap(pending_[i], mine);
  }

  // Hands the records from driver.Next() up to `end` to the driver, found by
  // `walk`, which stands at driver.Next(). Records a first-record rule does
  // not read are passed over in bulk, and not walked at all after the last
  // record that is read.
  void Feed(Driver& driver, Segment& s, Walk& walk, LineOut& line, std::uint64_t end) {
    while (driver.Next() < end) {
      if constexpr (kEveryRecord) {
        if (!driver.UnderWay()) driver.State().startOffset = walk.Offset();
      } else if (const std::uint64_t k = driver.Skippable()) {
        const std::uint64_t left = end - driver.Next();
        if (k >= left) {
          driver.Skip(left, line);
          return;
        }
        walk.SkipInSegment(k);  // the next block starts in this segment
        driver.Skip(k, line);
        continue;
      }
      const std::string_view r = walk.Next(s.work->cross);
      AsRule(s, walk, r, [&](const auto& record) { driver.Record(record, line); });
      if (r.data() == s.work->cross.data()) driver.Detach();  // the next crossing record is copied there too
    }
  }

  // The facts of the records that start in segment i: their bytes valid
  // UTF-8, and which have more fields than the columns.
  void SeeRecords(Segment& s, std::size_t i) {
    s.facts = TextFacts();
    const std::uint64_t lo = s.firstIndex + (i == 0 ? 0 : 1);
    const std::uint64_t hi = std::min(s.firstIndex + s.count, recEnd_ - 1);
    if (lo > hi) return;
    Walk walk = WalkFrom(i, lo);
    for (std::uint64_t r = lo; r <= hi; ++r) {
      const std::string_view rec = walk.Next(s.work->cross);
      if (s.facts.utf8) s.facts.utf8 = IsValidUtf8(rec);
      if (FieldCountOf(rec.data(), rec.size(), syn_, s.work->unescaped) > columns_) s.facts.NoteLong(r + 1);
    }
  }

  // Hands the record `walk` gave to f as the rule takes it: a PlainLine, or
  // its fields.
  template <class F>
  void AsRule(Segment& s, const Walk& walk, std::string_view rec, F&& f) {
    if (walk.Plain()) {
      f(PlainLine{rec.data(), rec.data() + WithoutRecordEnd(rec, syn_.record).size(), syn_.field});
      return;
    }
    AsRecord(rec.data(), rec.size(), syn_, s.work->fields, s.work->unescaped, f);
  }

  // The steps of Run.

  // A block that the run begins within (a first-record rule's, whose line is
  // made) goes on in the first round's first segment.
  void TakeBlockUnderWay(SkimState& state) {
    if (!state.block.UnderWay()) return;
    carried_.emplace(setup_);
    carried_->State() = state.block;
  }

  // Where the run stops: the state of the block under way. A rule that reads
  // every record goes on from that block's first record, read again.
  void GiveBlockUnderWay(SkimState& state, std::uint64_t record) {
    if (!carried_) {
      state.block = BlockState();
      state.block.next = state.block.blockEnd = record;
      return;
    }
    state.block = std::move(carried_->State());
    carried_.reset();
    if constexpr (kEveryRecord) {
      state.offset = state.block.startOffset;
      state.block.next = state.block.blockEnd = state.block.BlockFirst(n_);
    }
  }

  // The segments of the round of parity `set` from file offset `at` on, to
  // be read in the next step.
  void Assign(int set, std::uint64_t at) {
    const std::uint64_t seg = segBytes_;
    for (std::size_t i = 0; i < sets_[set].size(); ++i) {
      Segment& s = sets_[set][i];
      s.start = std::min(end_, at + i * seg);
      s.end = std::min(end_, s.start + seg);
      s.length = 0;
    }
    toRead_ = sets_[set].size();
  }

  // A step: the threads make the lines of this round's `used_` segments and
  // read the next round's `toRead_`.
  void Step() {
    nextMake_ = 0;
    nextRead_ = 0;
    barrier_->arrive_and_wait();
    barrier_->arrive_and_wait();
    toRead_ = 0;
  }

  // The first round is read as the next of one of the other parity.
  void ReadFirstRound(std::uint64_t at) {
    used_ = 0;
    parity_ ^= 1;
    Assign(parity_ ^ 1, at);
    Step();
    parity_ ^= 1;
  }

  // How many of this round's segments count: up to a failed read or a
  // short one, which `stop` then tells.
  std::size_t SegmentsRead(SkimStop& stop) const {
    std::size_t used = 0;
    for (std::size_t i = 0; i < Segs().size(); ++i) {
      const Segment& s = Segs()[i];
      if (s.start >= s.end) break;
      if (s.outOfMemory) {
        stop.status = Status::OutOfMemory;
        break;
      }
      if (s.error != 0) {
        stop.error = s.error;
        break;
      }
      if (s.length < s.end - s.start) {  // the file became shorter while it was read
        stop.error = kFileShrank;
        break;
      }
      used = i + 1;
    }
    return used;
  }

  // Chains the states of the first `used` segments: each takes the record
  // ends of the state the one before it leaves, and its records get their
  // indices from `record` on. A segment whose lines would not fit in memory
  // ends the round (and `more` is set). Returns the segments that count,
  // none when not one record ends in them; sets recEnd_, and `lastEnd` to
  // the file offset after the round's last record.
  std::size_t NumberRecords(std::size_t used, std::uint64_t record, bool& more, std::uint64_t& lastEnd) {
    // Past this many bytes of output for one segment, a round is cut short
    // rather than held in memory: many short lines of a wide table, padded.
    const std::uint64_t seg = segBytes_;
    const std::uint64_t outLimit =
        kEveryRecord ? Rule::kRowsPerBlock * std::max<std::uint64_t>(4 * seg, std::uint64_t(64) << 10) : 2 * seg;
    bytes_.clear();
    for (std::size_t i = 0; i < used; ++i) bytes_.emplace_back(Segs()[i].own, Segs()[i].length);
    ChainStates(std::span<const StretchScan>(scans_[parity_].data(), used), bytes_, syn_, entries_, crossing_);
    std::uint64_t rec = record;
    for (std::size_t i = 0; i < used; ++i) {
      Segment& s = Segs()[i];
      StretchScan& scan = scans_[parity_][i];
      s.firstIndex = rec;
      s.quoteFree = scan.QuoteFree();
      s.count = scan.HasLineStart() ? scan.Count(entries_[i]) : 0;
      s.ends = scan.HasLineStart() ? &scan.Ends(entries_[i]) : &noEnds_;
      // Too much output for memory: the round ends within this segment.
      bool cut = false;
      if (s.count > 1 && Made(s.count, s.length) > outLimit) {
        std::uint64_t keep = s.count;
        while (keep > 1 && Made(keep, s.length / s.count * keep) > outLimit) keep /= 2;
        scan.Keep(entries_[i], keep);
        s.count = keep;
        cut = true;
      }
      rec += s.count;
      if (s.count > 0) lastEnd = s.start + s.ends->Last();
      if (cut) {
        used = i + 1;
        more = true;
        break;
      }
    }
    if (rec == record) {
      used = 0;  // not one whole record: a record longer than the round
      more = false;
    }
    recEnd_ = rec;
    return used;
  }

  // Has the threads make the lines of the round's first `used` segments,
  // the block under way going on in the first, while the next round is read
  // from file offset `next` on (none at the end).
  void MakeRound(std::size_t used, std::uint64_t next) {
    used_ = used;
    if (used > 0) {
      carry_.reset();
      carry_.swap(carried_);
    }
    if (next < end_) Assign(parity_ ^ 1, next);
    Step();
  }

  // What the round made besides its lines: the facts of its records, and
  // the block that goes on past it, which the next round's first segment
  // takes. False when a thread ran out of memory (`stop` tells).
  bool TakeRound(std::size_t used, SkimStop& stop) {
    bool failed = false;
    for (std::size_t i = 0; i < used; ++i) failed = failed || Segs()[i].outOfMemory;
    if (options_.facts && !failed) {
      for (std::size_t i = 0; i < used; ++i) {
        options_.facts->utf8 = options_.facts->utf8 && Segs()[i].facts.utf8;
        options_.facts->AddLong(Segs()[i].facts);
      }
    }
    if (failed) {
      stop.status = Status::OutOfMemory;
      return false;
    }
    // The first segment finished the earlier block, or it goes on.
    carried_.swap(carry_);
    carry_.reset();
    for (std::size_t i = 0; i < used; ++i) {
      if (!Segs()[i].hasPending) continue;
      carried_.swap(pending_[i]);
      pending_[i].reset();
    }
    return true;
  }

  // Writes what a round made, in file order.
  void Flush(int parity, SkimState& state) {
    for (std::size_t j = 0; j < madeBy_[parity]; ++j) {
      Segment& s = sets_[parity][j];
      if (s.lines[parity] == 0) continue;
      out_.Append(s.out[parity]);
      state.rows += s.lines[parity];
      s.lines[parity] = 0;
      if (s.out[parity].capacity() > kHeldBytes) {  // lines of long records
        if constexpr (kEveryRecord) {
          std::string().swap(s.out[parity]);  // no row is held: the buffer would not be used
        } else {
          spare_.Give(s.out[parity]);
        }
      }
    }
    madeBy_[parity] = 0;
  }

  // An upper bound of the bytes that `records` records of `bytes` bytes
  // make: numbers take at most kFloatTextMax bytes, cells kept as they were
  // read at most the bytes they came from, a short line of a wide table the
  // padding of its missing cells.
  std::uint64_t Made(std::uint64_t records, std::uint64_t bytes) const {
    const std::uint64_t lines = records / n_ + 2;
    if constexpr (kEveryRecord) {
      return lines * Rule::kRowsPerBlock * (columns_ * (kFloatTextMax + 1) + 2) +
             std::uint64_t(Rule::kRowsPerBlock - 1) * 2 * bytes;
    }
    return bytes + lines * (columns_ + 2);
  }

  const int fd_;
  const std::uint64_t end_;
  const Syntax syn_;
  const RuleSetup setup_;
  const std::size_t columns_;
  const std::uint64_t n_;
  ByteSink& out_;
  const SkimOptions& options_;
  const std::size_t segBytes_;
  std::vector<Segment> sets_[2];                                    // the segments of the rounds of parity 0 and 1
  std::vector<Segment>& Segs() noexcept { return sets_[parity_]; }  // this round's
  const std::vector<Segment>& Segs() const noexcept { return sets_[parity_]; }
  std::vector<std::thread> threads_;
  std::vector<Scratch> scratch_;      // one for each thread
  std::atomic<std::uint32_t> go_{0};  // the threads wait for the barrier to be set up
  std::optional<SpinBarrier> barrier_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> nextRead_{0}, nextMake_{0};  // the segments still to be taken
  std::size_t toRead_ = 0;                              // segments of the next round to read
  // Set by the coordinating thread between the barriers.
  std::size_t used_ = 0;      // segments of this round that count
  std::uint64_t recEnd_ = 0;  // index of the record after the round's last separator
  int parity_ = 0;
  std::size_t madeBy_[2] = {0, 0};  // segments whose lines are still to be written
  std::uint64_t nextReport_ = 0;
  // Chaining the segments' states.
  std::vector<StretchScan> scans_[2];  // one for each segment
  RecordEnds noEnds_;
  std::vector<std::string_view> bytes_;
  std::vector<LineState> entries_;
  std::string crossing_;
  // The blocks under way.
  std::vector<std::optional<Driver>> drivers_;  // each thread's
  std::vector<std::optional<Driver>> pending_;  // each segment's block that goes on past the round
  std::size_t Worker(const Scratch& work) const noexcept { return std::size_t(&work - scratch_.data()); }
  std::optional<Driver> carry_;    // a block begun in an earlier round, which segment 0 goes on with
  std::optional<Driver> carried_;  // between rounds: the block under way
  SpareBuffers spare_;
};

template <class Rule>
SkimStop Skimmer<Rule>::Run(SkimState& state) {
  SkimStop stop;
  const std::uint64_t from = state.offset;
  TakeBlockUnderWay(state);
  RoundWriter writer([this, &state](int parity) {
    Flush(parity, state);
    return out_.Good();
  });
  std::uint64_t record = state.block.next;  // the index of the record at state.offset
  bool more = state.offset < end_;
  if (more) ReadFirstRound(state.offset);
  while (more && state.offset < end_) {
    // The lines made two rounds ago must be written before their buffers
    // are used again.
    writer.Wait(parity_);
    std::size_t used = writer.Good() ? SegmentsRead(stop) : 0;
    if (used == 0 || !stop.ok()) {
      more = false;
      used = 0;
    }
    std::uint64_t lastEnd = 0;
    used = NumberRecords(used, record, more, lastEnd);
    // While the lines are made, the next round is read from where this
    // one ends.
    MakeRound(used, more && used > 0 && lastEnd < end_ ? lastEnd : end_);
    if (used == 0) break;
    if (!TakeRound(used, stop)) break;
    madeBy_[parity_] = used;
    writer.Post(parity_);
    parity_ ^= 1;
    record = recEnd_;
    state.offset = lastEnd;
    if (options_.progress && state.offset >= nextReport_) {
      options_.progress(state.offset - options_.base, options_.total);
      nextReport_ = state.offset + (std::uint64_t(1) << 24);
    }
  }
  writer.Wait(0);
  writer.Wait(1);
  GiveBlockUnderWay(state, record);
  stop.progressed = state.offset != from;
  return stop;
}

}  // namespace

SkimStop Skim(int fd, std::uint64_t end, const Syntax& syn, const RuleSetup& setup, ByteSink& out, SkimState& state,
              const SkimOptions& options) {
  SkimStop stop;
  try {
    WithRule(setup.thinning.mode, [&]<class Rule>(std::type_identity<Rule>) {
      Skimmer<Rule> skimmer(fd, end, syn, setup, out, options);
      if (skimmer.Start()) stop = skimmer.Run(state);
    });
  } catch (const std::bad_alloc&) {
    stop.status = Status::OutOfMemory;
  }
  return stop;
}

}  // namespace zerbilo
