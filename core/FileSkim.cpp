#include "FileSkim.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "BlockRule.h"
#include "LineEnds.h"
#include "LineSkip.h"
#include "Module3.h"
#include "NumberText.h"
#include "StreamInput.h"
#include "TextFacts.h"

namespace zerbilo {

namespace {

// Simple thinning reads as fast on 8 threads as on more.
constexpr unsigned kReadingThreadsThatPay = 8;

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
// are read; where no thread can be had, at once.
class RoundWriter {
 public:
  explicit RoundWriter(std::function<void(int)> write) : write_(std::move(write)) {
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
      write_(parity);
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

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mu_);
    for (int next = 0;; next ^= 1) {
      // Rounds alternate, so their lines are due in turn.
      changed_.wait(lock, [&] { return stop_ || due_[next]; });
      if (!due_[next]) return;
      lock.unlock();
      write_(next);
      lock.lock();
      due_[next] = false;
      changed_.notify_all();
    }
  }

  std::function<void(int)> write_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool due_[2] = {false, false};
  bool stop_ = false;
};

// One thread's segment of a round and what it found there.
struct Segment {
  std::unique_ptr<char[], stream::PageFree> mem;  // the byte before the segment, then the segment
  // Round input.
  std::uint64_t start = 0, end = 0;  // file range [start, end)
  // Phase one: read and tally.
  const char* own = nullptr;  // the byte at `start`
  std::size_t length = 0;     // bytes read from `start` (short at a shrunk file's end)
  bool afterCr = false;       // the byte before `start` is a CR
  int error = 0;
  bool outOfMemory = false;
  SeparatorTally tally;
  std::unique_ptr<std::uint32_t[]> ends;  // where each separator ends, while they fit
  std::size_t room = 0;
  // Phase two input: the index of the record before the first separator here,
  // and the file offset past the separator that ends this segment's last record.
  std::uint64_t firstIndex = 0, crossEnd = 0;
  // Phase two output, two sets: one is written while the next is made.
  std::string out[2];
  std::uint64_t lines[2] = {0, 0};
  bool hasPending = false;
  std::string pending;  // first-record rules: the line of a block that goes on
  std::uint64_t pendingBlock = 0, pendingOffset = 0;
  std::string scratch, cross;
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
        crlf_(syn.record == kCrLf),
        setup_(setup),
        columns_(setup.columns),
        n_(setup.interval),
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
    // Reading scales to about 8 threads; averaging, which reads every
    // number, to as many as there are.
    const unsigned want = std::min(std::max(1u, options_.threads), kEveryRecord ? UINT32_MAX : kReadingThreadsThatPay);
    segs_.resize(want);
    for (auto& s : segs_) {
      s.mem = stream::PageAllocate(segBytes_ + 1);
      s.room = segBytes_ / 8 + 64;  // lines of 8 bytes on average
      s.ends = std::make_unique_for_overwrite<std::uint32_t[]>(s.room);
    }
    for (unsigned i = 0; i < want; ++i) {
      try {
        threads_.emplace_back([this, i] {
          go_.wait();
          Work(i);
        });
      } catch (const std::system_error&) {
        break;  // fewer threads, each round a little shorter
      }
    }
    segs_.resize(threads_.size());
    rules_.resize(segs_.size());
    pendingRules_.resize(segs_.size());
    barrier_.emplace(std::ptrdiff_t(threads_.size() + 1));
    go_.count_down();
    return !threads_.empty();
  }

  SkimStop Run(SkimState& state);

 private:
  void Work(std::size_t i) {
    for (;;) {
      barrier_->arrive_and_wait();  // a round starts
      if (stop_) return;
      Segment& s = segs_[i];
      if (s.start < s.end) Read(s, i == 0);
      barrier_->arrive_and_wait();  // tallies known
      barrier_->arrive_and_wait();  // indices known
      if (i < used_) MakeBlocks(s, i);
      barrier_->arrive_and_wait();  // lines picked
    }
  }

  void Read(Segment& s, bool first) {
    s.error = 0;
    s.outOfMemory = false;
    s.tally = {};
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
    s.tally = TallySeparators(s.own, s.own + s.length, crlf_, s.afterCr, syn_.quote, s.ends.get(), s.room);
  }

  // The bytes of file range [from, to), all within this round's segments.
  void Copy(std::uint64_t from, std::uint64_t to, std::string& dst) const {
    for (std::size_t j = 0; j < used_ && from < to; ++j) {
      const Segment& s = segs_[j];
      const std::uint64_t a = std::max(from, s.start), b = std::min(to, s.start + s.length);
      if (a < b) dst.append(s.own + (a - s.start), std::size_t(b - a));
    }
  }

  // Clears segment i's output for this round. Returns whether a block
  // starts there: `first` is then the index of the first such block's first
  // record, and `hi` the index of the last record that starts there.
  bool StartPicking(Segment& s, std::size_t i, std::uint64_t& first, std::uint64_t& hi) {
    s.out[parity_].clear();
    s.lines[parity_] = 0;
    s.hasPending = false;
    const std::uint64_t lo = s.firstIndex + (i == 0 ? 0 : 1);
    hi = std::min(s.firstIndex + s.tally.count, recEnd_ - 1);
    first = (lo + n_ - 1) / n_ * n_;
    return lo <= hi && first <= hi;
  }

  // Phase two: the lines of the blocks that start in segment i.
  void MakeBlocks(Segment& s, std::size_t i) {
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
    const std::uint64_t hi = s.firstIndex + s.tally.count;
    for (std::uint64_t r = lo; r <= hi && r < recEnd_; ++r) {
      const std::string_view rec = RecordAt(i, r - s.firstIndex, s.cross);
      if (s.facts.utf8) s.facts.utf8 = IsValidUtf8(rec);
      if (CountByte(rec.data(), rec.data() + rec.size(), syn_.field) + 1 > columns_) s.facts.NoteLong(r + 1);
    }
  }

  // A rule that reads only the first record of every block that starts in
  // segment i.
  void MakeFromFirstRecords(Segment& s, std::size_t i) {
    {
      std::string& out = s.out[parity_];
      std::uint64_t b = 0, hi = 0;
      if (!StartPicking(s, i, b, hi)) return;
      const char* limit = s.tally.quote ? s.tally.quote : s.own + s.length;
      // Without every separator's end at hand, the records are found again.
      const char* rec = nullptr;
      if (!s.tally.allEnds) {
        std::uint64_t skip = b - s.firstIndex;
        rec = b == s.firstIndex ? s.own : SkipSeparators(s.afterCr ? s.own - 1 : s.own, limit, skip, crlf_);
      }
      for (;;) {
        std::string_view body;
        if (s.tally.allEnds) {
          body = RecordAt(i, b - s.firstIndex, s.cross);
        } else {
          const std::size_t at = std::size_t(rec - s.own);
          const std::size_t sep = detail::FindSeparator(s.own, at, s.length, syn_.record);
          body = sep != std::string_view::npos ? std::string_view(rec, sep - at) : CrossingRecord(s, rec, s.cross);
        }
        const bool complete = b + n_ <= recEnd_;
        LineOut line(complete ? out : s.pending);
        const Rule rule(setup_);
        rule.Finish(PlainLine{body.data(), body.data() + body.size(), syn_.field}, line);
        if (complete) {
          ++s.lines[parity_];
        } else {
          s.hasPending = true;
          s.pendingBlock = b;
        }
        if (hi - b < n_) return;
        b += n_;
        if (!s.tally.allEnds) {
          std::uint64_t skip = n_;
          rec = SkipSeparators(rec, limit, skip, crlf_);
        }
      }
    }
  }

  // The record of segment s that starts at `rec`, after the segment's last
  // separator, and ends in a later segment: its bytes, copied into `cross`.
  std::string_view CrossingRecord(const Segment& s, const char* rec, std::string& cross) const {
    cross.clear();
    Copy(s.start + std::uint64_t(rec - s.own), s.crossEnd - syn_.record.size(), cross);
    return cross;
  }

  // Record k of segment j: its bytes without the separator, copied into
  // `cross` when it runs on into later segments.
  std::string_view RecordAt(std::size_t j, std::uint64_t k, std::string& cross) const {
    const Segment& s = segs_[j];
    const char* rec = k == 0 ? s.own : s.own + s.ends[k - 1];
    if (k < s.tally.count) return {rec, std::size_t(s.own + s.ends[k] - syn_.record.size() - rec)};
    return CrossingRecord(s, rec, cross);
  }
  // Moves (j, k) on to the next record.
  void NextRecord(std::size_t& j, std::uint64_t& k) const {
    if (k < segs_[j].tally.count) {
      ++k;
      return;
    }
    do ++j;
    while (segs_[j].tally.count == 0);
    k = 1;
  }

  // A rule that reads every record: the blocks that start in segment i, and
  // in the first segment the block begun in an earlier round.
  void MakeWholeBlocks(Segment& s, std::size_t i) {
    std::string& out = s.out[parity_];
    LineOut line(out);
    std::uint64_t first = 0, hi = 0;
    const bool blocksStartHere = StartPicking(s, i, first, hi);
    auto add = [&](std::size_t j, std::uint64_t k, Rule& rule) {
      const std::string_view r = RecordAt(j, k, s.cross);
      rule.Add(PlainLine{r.data(), r.data() + r.size(), syn_.field});
      if (r.data() == s.cross.data()) rule.Detach();  // the next crossing record is copied there too
    };
    if (i == 0 && carry_) {
      // Records of the earlier block, from this round's start on.
      std::size_t j = 0;
      std::uint64_t k = 0;
      for (std::uint64_t r = s.firstIndex; r < carryBlock_ + n_ && r < recEnd_; ++r) {
        add(j, k, *carry_);
        if (r + 1 < recEnd_) NextRecord(j, k);
      }
      if (carryBlock_ + n_ <= recEnd_) {
        carry_->Finish(line);
        s.lines[parity_] += Rule::kRowsPerBlock;
        carry_.reset();
      } else {
        carry_->Detach();  // this round's buffers are read again
      }
    }
    if (!blocksStartHere) return;
    for (std::uint64_t b = first; b <= hi; b += n_) {
      std::size_t j = i;
      std::uint64_t k = b - s.firstIndex;
      const std::uint64_t startOffset = s.start + (k == 0 ? 0 : s.ends[k - 1]);
      if (!rules_[i]) rules_[i].emplace(setup_);
      Rule& rule = *rules_[i];
      rule.Start();
      const std::uint64_t last = std::min(b + n_, recEnd_);
      for (std::uint64_t r = b; r < last; ++r) {
        add(j, k, rule);
        if (r + 1 < last) NextRecord(j, k);
      }
      if (b + n_ <= recEnd_) {
        rule.Finish(line);
        s.lines[parity_] += Rule::kRowsPerBlock;
      } else {
        s.hasPending = true;
        rule.Detach();  // the block goes on into the next round
        std::swap(pendingRules_[i], rules_[i]);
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
      Segment& s = segs_[j];
      if (s.lines[parity] == 0) continue;
      out_.Append(s.out[parity]);
      state.rows += s.lines[parity];
      s.lines[parity] = 0;
    }
    madeBy_[parity] = 0;
  }

  const int fd_;
  const std::uint64_t end_;
  const Syntax syn_;
  const bool crlf_;
  const RuleSetup setup_;
  const std::size_t columns_;
  const std::uint64_t n_;
  ByteSink& out_;
  const SkimOptions& options_;
  const std::size_t segBytes_;
  std::vector<Segment> segs_;
  std::vector<std::thread> threads_;
  std::latch go_{1};  // the threads wait for the barrier to be set up
  std::optional<std::barrier<>> barrier_;
  std::atomic<bool> stop_{false};
  // Set by the coordinating thread between the barriers.
  std::size_t used_ = 0;      // segments of this round that count
  std::uint64_t recEnd_ = 0;  // index of the record after the round's last separator
  int parity_ = 0;
  std::string head_[2];             // a block's line made in an earlier round, written first
  std::size_t madeBy_[2] = {0, 0};  // segments whose lines are still to be written
  std::uint64_t nextReport_ = 0;
  // Rules that read every record.
  static constexpr bool kEveryRecord = !Rule::kFirstRecordOnly;
  std::vector<std::optional<Rule>> rules_, pendingRules_;  // each thread's block under way, and its unfinished one
  std::optional<Rule> carry_;                              // a block begun in an earlier round goes on
  std::uint64_t carryBlock_ = 0;
  std::optional<Rule> carried_;  // between rounds: the state of the block under way
};

template <class Rule>
SkimStop Skimmer<Rule>::Run(SkimState& state) {
  SkimStop stop;
  const std::uint64_t from = state.offset;
  RoundWriter writer([this, &state](int parity) { Flush(parity, state); });
  const std::uint64_t seg = segBytes_;
  // Past this many bytes of output for one segment, a round is not worth
  // holding in memory: many short lines of a wide table, padded.
  const std::uint64_t outLimit =
      kEveryRecord ? Rule::kRowsPerBlock * std::max<std::uint64_t>(4 * seg, std::uint64_t(64) << 10) : 2 * seg;
  bool more = true;
  while (more) {
    if (state.offset >= end_) break;
    for (std::size_t i = 0; i < segs_.size(); ++i) {
      Segment& s = segs_[i];
      s.start = std::min(end_, state.offset + i * seg);
      s.end = std::min(end_, s.start + seg);
      s.length = 0;
    }
    barrier_->arrive_and_wait();  // the threads read
    barrier_->arrive_and_wait();  // tallies known
    // The lines made two rounds ago must be written before their buffers
    // are used again.
    writer.Wait(parity_);
    const bool sinkFailed = !out_.Good();

    // The segments that count: up to a failed read, a quote or a short read.
    std::size_t used = 0;
    std::uint64_t rec = state.record, lastEnd = 0;
    for (std::size_t i = 0; i < segs_.size() && !sinkFailed && !stop.outOfMemory; ++i) {
      Segment& s = segs_[i];
      if (s.start >= s.end) break;
      if (s.error != 0) {
        stop.error = s.error;
        more = false;
        break;
      }
      const std::uint64_t lines = s.tally.count / n_ + 2;
      // Numbers take at most kFloatTextMax bytes; cells kept as they were
      // read, at most the bytes they came from.
      const std::uint64_t made = kEveryRecord ? lines * Rule::kRowsPerBlock * (columns_ * (kFloatTextMax + 1) + 2) +
                                                    std::uint64_t(Rule::kRowsPerBlock - 1) * 2 * s.length
                                              : s.length + lines * (columns_ + 2);
      // Records found again from the ends of their separators.
      const bool needEnds = kEveryRecord || options_.facts;
      if (made > outLimit || (needEnds && !s.tally.allEnds)) {
        more = false;
        break;
      }
      s.firstIndex = rec;
      rec += s.tally.count;
      if (s.tally.count > 0) lastEnd = s.start + std::uint64_t(s.tally.last - s.own);
      used = i + 1;
      if (s.tally.quote) {
        stop.quoteAt = s.start + std::uint64_t(s.tally.quote - s.own);
        more = false;
        break;
      }
      if (s.length < s.end - s.start) {  // the file shrank while being read
        more = false;
        break;
      }
    }
    if (sinkFailed || stop.outOfMemory || stop.error != 0) {
      more = false;
      used = 0;
    }
    // A record that starts in one segment ends at the first separator of a
    // later one.
    std::uint64_t nextFirst = 0;
    for (std::size_t i = used; i-- > 0;) {
      Segment& s = segs_[i];
      s.crossEnd = nextFirst;
      if (s.tally.count > 0) nextFirst = s.start + std::uint64_t(s.tally.first - s.own);
    }
    if (rec == state.record) {
      used = 0;  // not one whole record: a line longer than the round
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
    barrier_->arrive_and_wait();  // the threads pick
    barrier_->arrive_and_wait();  // lines picked
    if (used == 0) break;

    bool failed = false;
    for (std::size_t i = 0; i < used; ++i) failed = failed || segs_[i].outOfMemory;
    if (options_.facts && !failed) {
      for (std::size_t i = 0; i < used; ++i) {
        options_.facts->utf8 = options_.facts->utf8 && segs_[i].facts.utf8;
        options_.facts->AddLong(segs_[i].facts);
      }
    }
    if (failed) {
      stop.outOfMemory = true;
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
        Segment& s = segs_[i];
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
        Segment& s = segs_[i];
        if (!s.hasPending) continue;
        state.pending = true;
        state.pendingLine.swap(s.pending);
        s.pending.clear();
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
    WithRule(options.mode, [&]<class Rule>(std::type_identity<Rule>) {
      Skimmer<Rule> skimmer(fd, end, syn, setup, out, options);
      if (skimmer.Start()) stop = skimmer.Run(state);
    });
  } catch (const std::bad_alloc&) {
    stop.outOfMemory = true;
  }
  return stop;
}

}  // namespace zerbilo
