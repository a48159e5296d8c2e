#include "FileSkim.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "AddressWait.h"
#include "BlockRule.h"
#include "FileIO.h"
#include "LineEnds.h"
#include "NumberText.h"
#include "RecordScan.h"
#include "SavedLine.h"
#include "StreamInput.h"
#include "TextFacts.h"

namespace zerbilo {

namespace {

// Segments of a round: this many for each thread, and this many at least.
constexpr std::size_t kSegmentsPerThread = 4;
constexpr std::size_t kSegmentsPerRound = 16;
// Bytes of long records that a segment's output or rule keeps between rounds.
constexpr std::size_t kHeldBytes = std::size_t(64) << 10;

// A barrier for the rounds' steps, a millisecond or so apart. A thread that
// waits spins a while before it sleeps: waking threads that sleep costs each
// step a quarter of a millisecond on a virtual machine, a fifth of the
// step. While spinning it yields, so that a thread that shares its processor
// can get on.
class SpinBarrier {
 public:
  explicit SpinBarrier(std::ptrdiff_t count) : count_(count), left_(count) {}

  void arrive_and_wait() {
    const std::uint32_t phase = phase_.load(std::memory_order_acquire);
    if (left_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // The last to arrive starts the next phase.
      left_.store(count_, std::memory_order_relaxed);
      phase_.fetch_add(1, std::memory_order_release);
      WakeAllWaiting(phase_);
      return;
    }
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (unsigned i = 1;; ++i) {
      if (phase_.load(std::memory_order_acquire) != phase) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (i % 256 == 0) {
        if (std::chrono::steady_clock::now() > until) break;
        std::this_thread::yield();
      }
    }
    WaitWhileEqual(phase_, phase);
  }

 private:
  static constexpr std::chrono::microseconds kSpin{1000};
  const std::ptrdiff_t count_;
  std::atomic<std::ptrdiff_t> left_;
  std::atomic<std::uint32_t> phase_{0};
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

// Writes the lines of a round on a thread of its own while the next rounds
// are read; where no thread can be had, at once. `write` tells whether the
// output is still good after it; the others learn that through Good(), not
// from the output, which the writing thread may be changing.
class RoundWriter {
 public:
  explicit RoundWriter(std::function<bool(int)> write) : write_(std::move(write)) {
    try {
      thread_ = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
    }
  }
  ~RoundWriter() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Has the lines of `parity` written.
  void Post(int parity) {
    if (!thread_.joinable()) {
      good_ = write_(parity) && good_;
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    due_[parity] = true;
    changed_.notify_all();
  }
  // Returns once the lines of `parity` are written.
  void Wait(int parity) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [&] { return !due_[parity]; });
  }
  // False once a write left the output failed.
  bool Good() {
    std::lock_guard<std::mutex> lock(mu_);
    return good_;
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mu_);
    for (int next = 0;; next ^= 1) {
      // Rounds alternate, so their lines are due in turn.
      changed_.wait(lock, [&] { return stop_ || due_[next]; });
      if (!due_[next]) return;
      lock.unlock();
      const bool good = write_(next);
      lock.lock();
      good_ = good && good_;
      due_[next] = false;
      changed_.notify_all();
    }
  }

  std::function<bool(int)> write_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool due_[2] = {false, false};
  bool stop_ = false;
  bool good_ = true;
};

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
  bool hasPending = false;
  std::string pending;  // first-record rules: the line of a block that goes on
  std::uint64_t pendingBlock = 0, pendingOffset = 0;
  TextFacts facts;  // of the records that start here, when they are looked at
};

// The threaded run for the rule of one mode. A rule that reads every record
// keeps a block's state across segments and rounds: `Rule` objects move
// from the segment where a block starts to the round that ends it.
template <class Rule>
class Skimmer {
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
    rules_.resize(threads_.size());
    pendingRules_.resize(count);
    barrier_.emplace(std::ptrdiff_t(threads_.size() + 1));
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
      for (std::size_t k = nextMake_++; k < used_; k = nextMake_++) MakeBlocks(Segs()[k], k, work);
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

  // Clears segment i's output for this round. Returns whether a block
  // starts there: `first` is then the index of the first such block's first
  // record, and `hi` the index of the last record that starts there.
  bool StartPicking(Segment& s, std::size_t i, std::uint64_t& first, std::uint64_t& hi) {
    s.out[parity_].clear();
    s.lines[parity_] = 0;
    s.hasPending = false;
    const std::uint64_t lo = s.firstIndex + (i == 0 ? 0 : 1);
    hi = std::min(s.firstIndex + s.count, recEnd_ - 1);
    first = (lo + n_ - 1) / n_ * n_;
    return lo <= hi && first <= hi;
  }

  // Phase two: the lines of the blocks that start in segment i.
  void MakeBlocks(Segment& s, std::size_t i, Scratch& work) {
    s.work = &work;
    try {
      if (options_.facts) SeeRecords(s, i);
      if constexpr (kEveryRecord) {
        MakeWholeBlocks(s, i);
      } else {
        MakeFromFirstRecords(s, i);
      }
    } catch (const std::bad_alloc&) {
      s.outOfMemory = true;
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

  // A rule that reads only the first record of every block that starts in
  // segment i.
  void MakeFromFirstRecords(Segment& s, std::size_t i) {
    std::string& out = s.out[parity_];
    std::uint64_t b = 0, hi = 0;
    if (!StartPicking(s, i, b, hi)) return;
    Walk walk = WalkFrom(i, b);
    for (;;) {
      const bool complete = b + n_ <= recEnd_;
      LineOut line(complete ? out : s.pending, FormOf(setup_.thinning));
      const Rule rule(setup_);
      const std::string_view rec = walk.Next(s.work->cross);
      AsRule(s, walk, rec, [&](const auto& record) { rule.Finish(record, line); });
      if (complete) {
        ++s.lines[parity_];
      } else {
        s.hasPending = true;
        s.pendingBlock = b;
      }
      if (hi - b < n_) return;
      b += n_;
      walk.SkipInSegment(n_ - 1);
    }
  }

  // A rule that reads every record: the blocks that start in segment i, and
  // in the first segment the block begun in an earlier round.
  void MakeWholeBlocks(Segment& s, std::size_t i) {
    std::string& out = s.out[parity_];
    LineOut line(out, FormOf(setup_.thinning));
    std::uint64_t first = 0, hi = 0;
    const bool blocksStartHere = StartPicking(s, i, first, hi);
    auto add = [&](Walk& walk, Rule& rule) {
      const std::string_view r = walk.Next(s.work->cross);
      AsRule(s, walk, r, [&](const auto& record) { rule.Add(record); });
      if (r.data() == s.work->cross.data()) rule.Detach();  // the next crossing record is copied there too
    };
    if (i == 0 && carry_) {
      // Records of the earlier block, from this round's start on.
      Walk walk(*this, 0, 0);
      for (std::uint64_t r = s.firstIndex; r < carryBlock_ + n_ && r < recEnd_; ++r) add(walk, *carry_);
      if (carryBlock_ + n_ <= recEnd_) {
        carry_->Finish(line);
        s.lines[parity_] += Rule::kRowsPerBlock;
        carry_.reset();
      } else {
        carry_->Detach();  // this round's buffers are read again
      }
    }
    if (!blocksStartHere) return;
    Walk walk = WalkFrom(i, first);
    for (std::uint64_t b = first; b <= hi; b += n_) {
      const std::uint64_t startOffset = walk.Offset();
      std::optional<Rule>& mine = rules_[Worker(*s.work)];
      if (!mine) mine.emplace(setup_);
      Rule& rule = *mine;
      rule.Start();
      const std::uint64_t last = std::min(b + n_, recEnd_);
      for (std::uint64_t r = b; r < last; ++r) add(walk, rule);
      if (b + n_ <= recEnd_) {
        rule.Finish(line);
        s.lines[parity_] += Rule::kRowsPerBlock;
      } else {
        s.hasPending = true;
        rule.Detach();  // the block goes on into the next round
        std::swap(pendingRules_[i], mine);
        s.pendingBlock = b;
        s.pendingOffset = startOffset;
      }
    }
  }

  // Writes what a round made, in file order.
  void Flush(int parity, SkimState& state) {
    if (!head_[parity].empty()) {
      out_.Append(head_[parity]);
      ++state.rows;
      head_[parity].clear();
    }
    for (std::size_t j = 0; j < madeBy_[parity]; ++j) {
      Segment& s = sets_[parity][j];
      if (s.lines[parity] == 0) continue;
      out_.Append(s.out[parity]);
      state.rows += s.lines[parity];
      s.lines[parity] = 0;
      if (s.out[parity].capacity() > kHeldBytes) std::string().swap(s.out[parity]);  // lines of long records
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
  std::string head_[2];             // a block's line made in an earlier round, written first
  std::size_t madeBy_[2] = {0, 0};  // segments whose lines are still to be written
  std::uint64_t nextReport_ = 0;
  // Chaining the segments' states.
  std::vector<StretchScan> scans_[2];  // one for each segment
  RecordEnds noEnds_;
  std::vector<std::string_view> bytes_;
  std::vector<LineState> entries_;
  std::string crossing_;
  // Rules that read every record.
  static constexpr bool kEveryRecord = !Rule::kFirstRecordOnly;
  std::vector<std::optional<Rule>> rules_;         // each thread's block under way
  std::vector<std::optional<Rule>> pendingRules_;  // each segment's unfinished one
  std::size_t Worker(const Scratch& work) const noexcept { return std::size_t(&work - scratch_.data()); }
  std::optional<Rule> carry_;  // a block begun in an earlier round goes on
  std::uint64_t carryBlock_ = 0;
  std::optional<Rule> carried_;  // between rounds: the state of the block under way
};

template <class Rule>
SkimStop Skimmer<Rule>::Run(SkimState& state) {
  SkimStop stop;
  const std::uint64_t from = state.offset;
  RoundWriter writer([this, &state](int parity) {
    Flush(parity, state);
    return out_.Good();
  });
  const std::uint64_t seg = segBytes_;
  // Past this many bytes of output for one segment, a round is cut short
  // rather than held in memory: many short lines of a wide table, padded.
  const std::uint64_t outLimit =
      kEveryRecord ? Rule::kRowsPerBlock * std::max<std::uint64_t>(4 * seg, std::uint64_t(64) << 10) : 2 * seg;
  // The segments of the round of parity `set` from file offset `at` on, to
  // be read in the next step.
  auto assign = [&](int set, std::uint64_t at) {
    for (std::size_t i = 0; i < sets_[set].size(); ++i) {
      Segment& s = sets_[set][i];
      s.start = std::min(end_, at + i * seg);
      s.end = std::min(end_, s.start + seg);
      s.length = 0;
    }
    toRead_ = sets_[set].size();
  };
  // A step: the threads make the lines of this round's `used_` segments and
  // read the next round's `toRead_`.
  auto step = [&] {
    nextMake_ = 0;
    nextRead_ = 0;
    barrier_->arrive_and_wait();
    barrier_->arrive_and_wait();
    toRead_ = 0;
  };
  bool more = state.offset < end_;
  if (more) {
    // The first round is read as the next of one of the other parity.
    used_ = 0;
    parity_ ^= 1;
    assign(parity_ ^ 1, state.offset);
    step();
    parity_ ^= 1;
  }
  while (more) {
    if (state.offset >= end_) break;
    // The lines made two rounds ago must be written before their buffers
    // are used again.
    writer.Wait(parity_);
    const bool sinkFailed = !writer.Good();

    // The segments that count: up to a failed read or a short one.
    std::size_t used = 0;
    for (std::size_t i = 0; i < Segs().size() && !sinkFailed; ++i) {
      Segment& s = Segs()[i];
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
    if (sinkFailed || !stop.ok()) {
      more = false;
      used = 0;
    }
    // Each segment takes the record ends of the state the one before it
    // leaves; its records get their indices.
    bytes_.clear();
    for (std::size_t i = 0; i < used; ++i) bytes_.emplace_back(Segs()[i].own, Segs()[i].length);
    ChainStates(std::span<const StretchScan>(scans_[parity_].data(), used), bytes_, syn_, entries_, crossing_);
    std::uint64_t rec = state.record, lastEnd = 0;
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
    if (rec == state.record) {
      used = 0;  // not one whole record: a record longer than the round
      more = false;
    }
    used_ = used;
    recEnd_ = rec;
    if (kEveryRecord && used > 0) {
      carry_.reset();
      if (state.pending) {
        carry_.swap(carried_);
        carryBlock_ = state.pendingBlock;
      }
    }
    // While the lines are made, the next round is read from where this
    // one ends.
    if (more && used > 0 && lastEnd < end_) assign(parity_ ^ 1, lastEnd);
    step();
    if (used == 0) break;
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
      break;
    }
    if constexpr (kEveryRecord) {
      // The first segment finished the earlier block, or it goes on.
      if (carry_) {
        carried_.swap(carry_);
        carry_.reset();
      } else {
        state.pending = false;
      }
      for (std::size_t i = 0; i < used; ++i) {
        Segment& s = Segs()[i];
        if (!s.hasPending) continue;
        state.pending = true;
        carried_.swap(pendingRules_[i]);
        pendingRules_[i].reset();
        state.pendingBlock = s.pendingBlock;
        state.pendingOffset = s.pendingOffset;
      }
    } else {
      // A block begun in an earlier round, now complete, comes first.
      if (state.pending && state.pendingBlock + n_ <= recEnd_) {
        head_[parity_] = std::move(state.pendingLine);
        state.pendingLine.clear();
        state.pending = false;
      }
      for (std::size_t i = 0; i < used; ++i) {
        Segment& s = Segs()[i];
        if (!s.hasPending) continue;
        state.pending = true;
        state.pendingLine.swap(s.pending);
        std::string().swap(s.pending);
        state.pendingBlock = s.pendingBlock;
      }
    }
    madeBy_[parity_] = used;
    writer.Post(parity_);
    parity_ ^= 1;
    state.record = recEnd_;
    state.offset = lastEnd;
    if (options_.progress && state.offset >= nextReport_) {
      options_.progress(state.offset - options_.base, options_.total);
      nextReport_ = state.offset + (std::uint64_t(1) << 24);
    }
  }
  writer.Wait(0);
  writer.Wait(1);
  if (kEveryRecord && state.pending) {
    // The block under way is read again from its start by whoever goes on.
    state.offset = state.pendingOffset;
    state.record = state.pendingBlock;
    state.pending = false;
  }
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
