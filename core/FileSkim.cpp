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
#include <type_traits>
#include <vector>

#include "BlockDriver.h"
#include "BlockRule.h"
#include "FileIO.h"
#include "LineEnds.h"
#include "NumberText.h"
#include "RecordScan.h"
#include "SavedLine.h"
#include "StreamInput.h"
#include "TextFacts.h"
#include "Threads.h"

namespace zerbilo {

namespace {

// Bytes of long records' lines that a slot keeps once they are written.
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
// once, not a ring's worth.
struct Scratch {
  std::string cross, unescaped;
  FieldList fields;
};

// One segment of a run and what was found there. It holds a slot of the
// ring from its reading until its lines are written.
struct Segment {
  enum class Step : std::uint8_t { Free, Reading, Scanned, Chained, Making, Made };
  std::unique_ptr<char[], stream::PageFree> mem;  // the byte before the segment, then the segment
  StretchScan scan;
  Step step = Step::Free;
  std::uint64_t seq = UINT64_MAX;    // its place in the run, from 0
  std::uint64_t start = 0, end = 0;  // file range [start, end)
  // Read and scanned.
  const char* own = nullptr;  // the byte at `start`
  std::size_t length = 0;     // bytes read from `start` (short at a shrunk file's end)
  bool afterCr = false;       // the byte before `start` is a CR
  int error = 0;
  bool outOfMemory = false;  // while it was scanned, or while its lines were made
  // Chained: the state its first line starts in, the record ends of that
  // state, their number, and the index of the record that ends first here.
  LineState entry = LineState::RecordStart;
  const RecordEnds* ends = nullptr;
  std::uint64_t count = 0, firstIndex = 0;
  bool quoteFree = false;  // not one quote in the segment
  bool ascii = false;      // nor one byte above 0x7F
  // Made: the lines of the blocks that start here.
  std::string out;
  std::uint64_t lines = 0;
  TextFacts facts;  // of the records that start here, when they are looked at
};

// The threaded run for the rule of one mode. The segments flow through a
// ring of slots: a thread that is free reads and scans the next segment
// into a free slot, or makes the lines of a segment whose records are known;
// whoever finishes a scan chains the states of the segments scanned in
// order (under the lock, a few steps a segment); the calling thread writes
// the segments' lines in file order and frees their slots. Each segment
// makes the whole blocks that start in it, reading on into the later
// segments for the last one, so that it waits only for those segments to be
// chained: a thread held up holds up one segment, not the others.
template <class Rule>
class Skimmer {
  using Driver = BlockDriver<Rule>;
  using Step = Segment::Step;
  static constexpr bool kEveryRecord = !Rule::kFirstRecordOnly;
  static constexpr std::uint64_t kNoLimit = UINT64_MAX;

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
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
      Changed();
    }
    for (auto& t : threads_) t.join();
  }

  // Starts the threads; false when not one could be had.
  bool Start() {
    // Every mode uses as many threads as it may: reading alone would not
    // gain past about 8, but a file with quotes is read field by field where
    // they are, and segments are read while others are thinned.
    const unsigned want = std::max(1u, options_.threads);
    scratch_.resize(want);
    drivers_.resize(want);
    for (unsigned i = 0; i < want; ++i) {
      try {
        threads_.emplace_back([this, i] { Work(i); });
      } catch (const std::system_error&) {
        break;  // fewer threads
      }
    }
    // Several slots for each thread: segments are read ahead of the one
    // written next, so that a thread held up (the processor shared with
    // other programs) holds up its segment alone, and a block may go on
    // over several segments.
    const std::size_t count =
        std::max<std::size_t>(threads_.size() * 2 * kSegmentsPerThread, std::max(options_.slots, kSlotsAtLeast));
    std::lock_guard<std::mutex> lock(mu_);
    const unsigned cpus = UsableThreads();
    spin_ = threads_.size() <= cpus;
    segs_.resize(count);
    for (auto& s : segs_) s.mem = stream::PageAllocate(segBytes_ + 1);
    return !threads_.empty();
  }

  SkimStop Run(SkimState& state) {
    SkimStop stop;
    const std::uint64_t from = state.offset;
    // A run ends early only where a segment's lines would not fit in
    // memory; it goes on from there.
    for (;;) {
      const std::uint64_t at = state.offset;
      if (!Flow(state, stop) || !stop.ok() || state.offset == at || state.offset >= end_) break;
    }
    stop.progressed = state.offset != from;
    return stop;
  }

 private:
  static constexpr std::chrono::microseconds kSpin{1000};

  Segment& Seg(std::uint64_t seq) noexcept { return segs_[seq % segs_.size()]; }
  const Segment& Seg(std::uint64_t seq) const noexcept { return segs_[seq % segs_.size()]; }
  std::uint64_t StartOf(std::uint64_t seq) const noexcept {
    const std::uint64_t at = from_ + seq * std::uint64_t(segBytes_);
    return at < from_ ? end_ : std::min(at, end_);
  }

  void Work(std::size_t worker) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (quit_) return;
      if (active_ && !abort_) {
        // The lines of the first segment whose blocks are known, where
        // there is one: it frees a slot soonest.
        if (issued_ < chained_ && (final_ || Need(issued_) <= records_)) {
          const std::uint64_t seq = issued_++;
          Segment& s = Seg(seq);
          s.step = Step::Making;
          const std::uint64_t limit = final_ ? limit_ : kNoLimit;
          const std::uint64_t through = chained_;
          ++inFlight_;
          lock.unlock();
          MakeSegment(s, seq, limit, through, worker);
          lock.lock();
          s.step = Step::Made;
          --inFlight_;
          WakeWriter();
          continue;
        }
        // Else the next segment into a free slot.
        if (!final_ && assigned_ < written_ + segs_.size() && StartOf(assigned_) < end_) {
          const std::uint64_t seq = assigned_++;
          Segment& s = Seg(seq);
          s.seq = seq;
          s.start = StartOf(seq);
          s.end = std::min(end_, s.start + segBytes_);
          s.step = Step::Reading;
          ++inFlight_;
          lock.unlock();
          Read(s, seq == 0);
          lock.lock();
          s.step = Step::Scanned;
          --inFlight_;
          ChainScanned();
          Changed();
          WakeWriter();
          continue;
        }
        // Every slot chained, and the first still waits for records past
        // them: a block or a record longer than the ring. The run ends
        // before that block.
        if (!final_ && chained_ == written_ + segs_.size() && issued_ == written_) {
          SetFinal();
          Changed();
          WakeWriter();
          continue;
        }
      }
      Await(lock, spin_);
    }
  }

  // Under the lock: wakes the calling thread where it has lines to write
  // (several segments' at once, unless the run ends or every slot is taken:
  // each wake costs it and the thread that wakes it), or where the run ends.
  void WakeWriter() {
    if (writerSleeps_ && (active_ ? WriterDue() : inFlight_ == 0)) wrote_.notify_one();
  }
  bool WriterDue() const noexcept {
    if (abort_) return true;
    const bool next = written_ < issued_ && Seg(written_).step == Step::Made;
    if (final_) return next || written_ == chained_;
    if (!next) return false;
    if (assigned_ == written_ + segs_.size()) return true;
    const std::uint64_t batch = std::max<std::size_t>(1, segs_.size() / 8);
    std::uint64_t q = written_;
    while (q < issued_ && q < written_ + batch && Seg(q).step == Step::Made) ++q;
    return q == written_ + batch;
  }

  // Under the lock: tells the threads waiting that the run's state changed.
  void Changed() {
    gen_.fetch_add(1, std::memory_order_release);
    if (sleepers_ > 0) changed_.notify_all();
  }

  // Under the lock, which it lets go meanwhile: returns once the run's
  // state changed (or now and then without). A thread spins a while before
  // it sleeps, as waking a thread that sleeps costs a segment's work a
  // tenth on a virtual machine; it yields while it spins, so that a thread
  // that shares its processor can get on, and sleeps at once where there
  // are more threads than processors to spin on (`spin` false).
  void Await(std::unique_lock<std::mutex>& lock, bool spin) {
    const std::uint32_t gen = gen_.load(std::memory_order_acquire);
    if (spin) {
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + kSpin;
      for (unsigned i = 1; gen_.load(std::memory_order_acquire) == gen; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (i % 256 == 0) {
          if (std::chrono::steady_clock::now() > until) break;
          std::this_thread::yield();
        }
      }
      lock.lock();
    }
    if (gen_.load(std::memory_order_acquire) != gen) return;
    ++sleepers_;
    changed_.wait(lock);
    --sleepers_;
  }

  void Read(Segment& s, bool first) {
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
    // A run starts at a record: a CR before it cannot pair with an LF in it.
    s.afterCr = !first && front == 1 && s.own[-1] == '\r';
    try {
      s.scan.Scan(s.own, s.length, first, s.afterCr, syn_);
    } catch (const std::bad_alloc&) {
      s.outOfMemory = true;
    }
  }

  // Chains the segments scanned, in order from the first not chained. A
  // failed or short read, a segment whose lines would not fit in memory and
  // the last segment end the run (SetFinal). True when one was chained.
  bool ChainScanned() {
    bool chained = false;
    while (!final_ && chained_ < assigned_ && Seg(chained_).step == Step::Scanned) {
      Segment& s = Seg(chained_);
      if (s.outOfMemory) {
        flowStop_.status = Status::OutOfMemory;
      } else if (s.error != 0) {
        flowStop_.error = s.error;
      } else if (s.length < s.end - s.start) {  // the file became shorter while it was read
        flowStop_.error = kFileShrank;
      }
      if (!flowStop_.ok()) {
        SetFinal();
        break;
      }
      bool cut = false;
      try {
        cut = ChainOne(s, chained_);
      } catch (const std::bad_alloc&) {
        flowStop_.status = Status::OutOfMemory;
        SetFinal();
        break;
      }
      s.step = Step::Chained;
      ++chained_;
      chained = true;
      if (cut) cut_ = true;
      if (cut || s.end >= end_) SetFinal();
    }
    return chained;
  }

  // One step of chaining the states (as ChainStates does for a whole text):
  // the state segment `seq` starts in, from the line that crosses into it,
  // and its records' indices. True when its lines would not fit in memory:
  // it keeps only its first records, and the run ends there.
  bool ChainOne(Segment& s, std::uint64_t seq) {
    const StretchScan& scan = s.scan;
    if (seq == 0) {
      s.entry = LineState::RecordStart;
    } else if (!scan.HasLineStart()) {
      s.entry = chState_;
      chQuoted_ = chQuoted_ || scan.QuoteInHead();
    } else {
      // The line from segment chOwner_ ends at this one's first line start.
      chQuoted_ = chQuoted_ || scan.QuoteInHead();
      if (chQuoted_) {
        crossing_.clear();
        const Segment& owner = Seg(chOwner_);
        crossing_.append(owner.own + chFrom_, owner.length - chFrom_);
        for (std::uint64_t q = chOwner_ + 1; q < seq; ++q) crossing_.append(Seg(q).own, Seg(q).length);
        crossing_.append(s.own, scan.FirstLine());
        const std::size_t n =
            crossing_.size() >= syn_.record.size() ? WithoutRecordEnd(crossing_, syn_.record).size() : 0;
        chState_ = LineExit(crossing_.data(), crossing_.data() + n, chState_, syn_);
      }
      s.entry = chState_;
    }
    if (seq == 0 || scan.HasLineStart()) {
      chState_ = scan.AtLastLine(s.entry);
      chQuoted_ = scan.QuoteInTail();
      chFrom_ = scan.LastLine();
      chOwner_ = seq;
    }
    s.firstIndex = records_;
    s.quoteFree = scan.QuoteFree();
    s.ascii = scan.PlainAscii();
    s.count = scan.HasLineStart() ? scan.Count(s.entry) : 0;
    s.ends = scan.HasLineStart() ? &scan.Ends(s.entry) : &noEnds_;
    // Past this many bytes of output for one segment, a run ends rather
    // than hold it in memory: many short lines of a wide table, padded.
    const std::uint64_t seg = segBytes_;
    const std::uint64_t outLimit =
        kEveryRecord ? Rule::kRowsPerBlock * std::max<std::uint64_t>(4 * seg, std::uint64_t(64) << 10) : 2 * seg;
    bool cut = false;
    if (s.count > 1 && Made(s.count, s.length) > outLimit) {
      std::uint64_t keep = s.count;
      while (keep > 1 && Made(keep, s.length / s.count * keep) > outLimit) keep /= 2;
      s.scan.Keep(s.entry, keep);
      s.count = keep;
      cut = true;
    }
    records_ += s.count;
    return cut;
  }

  // The records that must be known before segment `seq` makes its lines:
  // up to the end of the block of the last record that starts in it (the
  // one after its last record end); none for a later segment in which no
  // record ends, which holds no record's start.
  std::uint64_t Need(std::uint64_t seq) const noexcept {
    const Segment& s = Seg(seq);
    if (seq > 0 && s.count == 0) return 0;
    return (s.firstIndex + s.count) / n_ * n_ + n_;
  }

  // The run ends at the records chained so far: their blocks are made, and
  // it goes on from the first block that is not complete among them (the
  // block it began within, when that one is not).
  void SetFinal() {
    final_ = true;
    if (carryEnd_ > records_) {
      limit_ = first_;
    } else {
      limit_ = std::max(first_, records_ / n_ * n_);
    }
  }

  // The records of the run in order, from one that starts at byte `at` of
  // segment `seq`: each with its separator, copied into `cross` when it
  // runs on into later segments. The caller asks for no record past those
  // of the first `through` segments, which are chained.
  class Walk {
   public:
    Walk(const Skimmer& skimmer, std::uint64_t seq, std::size_t at, std::uint64_t through)
        : skimmer_(skimmer), through_(through), j_(seq), at_(at), ends_(*skimmer.Seg(seq).ends, at) {}
    // File offset of the next record.
    std::uint64_t Offset() const noexcept { return skimmer_.Seg(j_).start + at_; }
    std::string_view Next(std::string& cross) {
      const Segment* s = &skimmer_.Seg(j_);
      std::size_t e = ends_.Next();
      if (e != RecordEnds::npos) {
        const std::string_view r(s->own + at_, e - at_);
        at_ = e;
        plain_ = s->quoteFree;
        ascii_ = s->ascii;
        return r;
      }
      plain_ = false;
      ascii_ = s->ascii;
      cross.assign(s->own + at_, s->length - at_);
      for (;;) {
        if (++j_ >= through_) return cross;  // not asked for
        s = &skimmer_.Seg(j_);
        ascii_ = ascii_ && s->ascii;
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
    // Whether it lies in segments of ASCII bytes without quotes: valid
    // UTF-8 without a look at it.
    bool Ascii() const noexcept { return ascii_; }
    // Moves past k records that end in the current segment.
    void SkipInSegment(std::uint64_t k) {
      if (k == 0) return;
      ends_.Skip(k - 1);
      at_ = ends_.Next();
    }

   private:
    const Skimmer& skimmer_;
    std::uint64_t through_, j_;
    std::size_t at_;
    RecordEnds::Cursor ends_;
    bool plain_ = false, ascii_ = false;
  };

  // A walk from the record `index`, which starts in segment `seq`.
  Walk WalkFrom(std::uint64_t seq, std::uint64_t index, std::uint64_t through) const {
    const Segment& s = Seg(seq);
    if (seq == 0 && index == s.firstIndex) return Walk(*this, 0, 0, through);
    Walk w(*this, seq, 0, through);
    w.SkipInSegment(index - s.firstIndex);
    return w;
  }

  // The lines of the blocks that start in segment `seq` (and in the first,
  // of the block the run began within), and the facts of its records: of
  // those before `limit` when the run ends (kNoLimit while it goes on, when
  // every record of those blocks is known).
  void MakeSegment(Segment& s, std::uint64_t seq, std::uint64_t limit, std::uint64_t through, std::size_t worker) {
    Scratch& work = scratch_[worker];
    s.out.clear();
    s.lines = 0;
    s.facts = TextFacts();
    try {
      if constexpr (!kEveryRecord) spare_.Take(s.out);
      LineOut line(s.out, FormOf(setup_.thinning));
      // The records that start here: lo to hi.
      const std::uint64_t lo = s.firstIndex + (seq == 0 ? 0 : 1);
      std::uint64_t hi = s.firstIndex + s.count;
      bool any = seq == 0 || s.count > 0;
      if (limit != kNoLimit) {
        if (limit <= lo) any = false;
        hi = std::min(hi, limit - 1);
      }
      if constexpr (!kEveryRecord) {
        if (seq == 0 && carry_ && carryEnd_ <= limit) carry_->Skip(carry_->Left(), line);
      }
      if (any) {
        TextFacts* const facts = options_.facts ? &s.facts : nullptr;
        if constexpr (kEveryRecord) {
          // Each block is made by the segment it starts in, which learns
          // the facts of its records while it splits them. The records of
          // a block the run began within are looked at apart.
          const std::uint64_t first = (lo + n_ - 1) / n_ * n_;
          if (facts && seq == 0 && first > lo) SeeRecords(s, seq, lo, std::min(hi, first - 1), through, work);
          MakeBlocks(seq, lo, hi, through, line, worker, facts, limit);
        } else {
          // Records a first-record rule skips are looked at apart.
          if (facts) SeeRecords(s, seq, lo, hi, through, work);
          MakeBlocks(seq, lo, hi, through, line, worker, nullptr, limit);
        }
      }
      s.lines = line.rows;
    } catch (const std::bad_alloc&) {
      s.outOfMemory = true;
    }
  }

  // The blocks that start at records lo to hi, with this thread's driver;
  // every record of them is known. With `facts`, the facts of their records
  // before `limit` go there.
  void MakeBlocks(std::uint64_t seq, std::uint64_t lo, std::uint64_t hi, std::uint64_t through, LineOut& line,
                  std::size_t worker, TextFacts* facts, std::uint64_t limit) {
    const std::uint64_t first = (lo + n_ - 1) / n_ * n_;
    if (first > hi) return;
    const std::uint64_t end = (hi / n_ + 1) * n_;
    std::optional<Driver>& driver = drivers_[worker];
    if (!driver) driver.emplace(setup_);
    driver->StartAt(first);
    driver->KnowUpTo(end);
    Walk walk = WalkFrom(seq, first, through);
    if (facts) {
      Feed<true>(*driver, walk, line, end, scratch_[worker], facts, limit);
    } else {
      Feed<false>(*driver, walk, line, end, scratch_[worker], nullptr, limit);
    }
  }

  // Hands the records from driver.Next() up to `end` to the driver, found by
  // `walk`, which stands at driver.Next(). Records a first-record rule does
  // not read are passed over in bulk, and not walked at all after the last
  // record that is read. With kFacts (a rule that reads every record), the
  // facts of the records before `limit` go to `facts` on the way: which
  // have more fields than the columns, as the rule's split of a record
  // without quotes finds.
  template <bool kFacts>
  void Feed(Driver& driver, Walk& walk, LineOut& line, std::uint64_t end, Scratch& work, TextFacts* facts,
            std::uint64_t limit) {
    while (driver.Next() < end) {
      if constexpr (!kEveryRecord) {
        if (const std::uint64_t k = driver.Skippable()) {
          const std::uint64_t left = end - driver.Next();
          if (k >= left) {
            driver.Skip(left, line);
            return;
          }
          walk.SkipInSegment(k);  // the next block starts in this segment
          driver.Skip(k, line);
          continue;
        }
      }
      const std::uint64_t index = driver.Next();
      const std::string_view r = walk.Next(work.cross);
      AsRule(walk, r, work, [&](const auto& record) {
        driver.Record(record, line);
        if constexpr (kFacts && kEveryRecord) {
          if (index < limit) {
            if constexpr (std::is_same_v<std::decay_t<decltype(record)>, PlainLine>) {
              See(*facts, walk, r, index, driver.Wider() ? Width::Wider : Width::Within, work);
            } else {
              See(*facts, walk, r, index, Width::Unknown, work);
            }
          }
        }
      });
      if (r.data() == work.cross.data()) driver.Detach();  // the next crossing record is copied there too
    }
  }

  // What a path knows of a record's field count against the columns.
  enum class Width : std::uint8_t { Unknown, Within, Wider };

  // Learns the facts of record `index`, which `walk` gave: its bytes valid
  // UTF-8 (known without a look in a segment of ASCII bytes), and whether
  // it has more fields than the columns (counted where `width` is Unknown).
  void See(TextFacts& facts, const Walk& walk, std::string_view rec, std::uint64_t index, Width width,
           Scratch& work) const {
    if (facts.utf8 && !walk.Ascii()) facts.utf8 = IsValidUtf8(rec);
    if (width == Width::Unknown) {
      const std::size_t fields = walk.Plain() ? CountByte(rec.data(), rec.data() + rec.size(), syn_.field) + 1
                                              : FieldCountOf(rec.data(), rec.size(), syn_, work.unescaped);
      width = fields > columns_ ? Width::Wider : Width::Within;
    }
    if (width == Width::Wider) facts.NoteLong(index + 1);
  }

  // The facts of the records lo to hi: their bytes valid UTF-8, and which
  // have more fields than the columns.
  void SeeRecords(Segment& s, std::uint64_t seq, std::uint64_t lo, std::uint64_t hi, std::uint64_t through,
                  Scratch& work) {
    if (lo > hi) return;
    Walk walk = WalkFrom(seq, lo, through);
    for (std::uint64_t r = lo; r <= hi; ++r) See(s.facts, walk, walk.Next(work.cross), r, Width::Unknown, work);
  }

  // Hands the record `walk` gave to f as the rule takes it: a PlainLine, or
  // its fields.
  template <class F>
  void AsRule(const Walk& walk, std::string_view rec, Scratch& work, F&& f) {
    if (walk.Plain()) {
      f(PlainLine{rec.data(), rec.data() + WithoutRecordEnd(rec, syn_.record).size(), syn_.field});
      return;
    }
    AsRecord(rec.data(), rec.size(), syn_, work.fields, work.unescaped, f);
  }

  // One run of the flow from state.offset: the segments' lines written in
  // order until the run ends. Leaves `state` at the first block not made
  // and returns whether the run ended early to go on (a segment's lines
  // that would not fit in memory).
  bool Flow(SkimState& state, SkimStop& stop) {
    if (state.offset >= end_) return false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      from_ = state.offset;
      first_ = state.block.next;
      carry_.reset();
      carryEnd_ = 0;
      // A block that the run begins within (a first-record rule's, whose
      // line is made) is ended in the first segment.
      if constexpr (!kEveryRecord) {
        if (state.block.UnderWay()) {
          carry_.emplace(setup_);
          carry_->State() = state.block;
          carryEnd_ = state.block.blockEnd;
        }
      }
      for (Segment& s : segs_) s.seq = UINT64_MAX;
      assigned_ = chained_ = issued_ = written_ = 0;
      records_ = first_;
      final_ = abort_ = cut_ = false;
      limit_ = kNoLimit;
      flowStop_ = SkimStop();
      chState_ = LineState::RecordStart;
      chQuoted_ = false;
      chFrom_ = 0;
      chOwner_ = 0;
      active_ = true;
      Changed();
    }
    for (;;) {
      std::unique_lock<std::mutex> lock(mu_);
      if (!(written_ < issued_ && Seg(written_).step == Step::Made)) {
        writerSleeps_ = true;
        wrote_.wait(lock, [&] { return WriterDue(); });
        writerSleeps_ = false;
      }
      if (abort_ || written_ == chained_) break;
      Segment& s = Seg(written_);
      lock.unlock();
      if (s.outOfMemory) {
        lock.lock();
        flowStop_.status = Status::OutOfMemory;
        abort_ = true;
        break;
      }
      Write(s, state);
      const bool good = out_.Good();
      lock.lock();
      s.step = Step::Free;
      ++written_;
      if (!good) abort_ = true;
      Changed();
    }
    // The threads finish what they took: the slots are used again.
    std::unique_lock<std::mutex> lock(mu_);
    active_ = false;
    writerSleeps_ = true;
    wrote_.wait(lock, [&] { return inFlight_ == 0; });
    writerSleeps_ = false;
    if (!flowStop_.ok()) static_cast<Outcome&>(stop) = flowStop_;
    if (abort_) return false;
    if (limit_ > first_) {
      state.offset = OffsetOf(limit_);
      state.block = BlockState();
      state.block.next = state.block.blockEnd = limit_;
    }
    carry_.reset();
    return cut_;
  }

  // The file offset of record `index` (past the first of the run), one of
  // those chained: just past the end of the record before.
  std::uint64_t OffsetOf(std::uint64_t index) const {
    const std::uint64_t last = index - 1;
    for (const Segment& s : segs_) {
      if (s.seq < chained_ && s.count > 0 && s.firstIndex <= last && last < s.firstIndex + s.count)
        return s.start + s.ends->Select(last - s.firstIndex);
    }
    return end_;  // not reached: the record was chained
  }

  // Writes a segment's lines.
  void Write(Segment& s, SkimState& state) {
    if (s.lines > 0) {
      out_.Append(s.out);
      state.rows += s.lines;
    }
    if (s.out.capacity() > kHeldBytes) {  // lines of long records
      if constexpr (kEveryRecord) {
        std::string().swap(s.out);  // no long row is made again soon
      } else {
        spare_.Give(s.out);
      }
    }
    if (options_.facts) {
      options_.facts->utf8 = options_.facts->utf8 && s.facts.utf8;
      options_.facts->AddLong(s.facts);
    }
    if (options_.progress && s.end >= nextReport_) {
      options_.progress(s.end - options_.base, options_.total);
      nextReport_ = s.end + (std::uint64_t(1) << 24);
    }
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
  std::vector<Segment> segs_;  // the ring's slots
  std::vector<std::thread> threads_;
  std::vector<Scratch> scratch_;                // one for each thread
  std::vector<std::optional<Driver>> drivers_;  // one for each thread
  SpareBuffers spare_;
  RecordEnds noEnds_;
  std::uint64_t nextReport_ = 0;  // the calling thread's

  // Held under mu_.
  std::mutex mu_;
  std::condition_variable changed_;    // where threads sleep until the run's state changes
  std::atomic<std::uint32_t> gen_{0};  // changed by each change
  unsigned sleepers_ = 0;
  bool spin_ = false;              // a thread for each processor at most
  std::condition_variable wrote_;  // where the calling thread sleeps until it has lines to write
  bool writerSleeps_ = false;
  bool quit_ = false, active_ = false;
  bool final_ = false;        // no segment is read or chained any more
  bool abort_ = false;        // the output failed, or memory ran out making lines
  bool cut_ = false;          // the run ended where a segment's lines would not fit in memory
  std::size_t inFlight_ = 0;  // tasks the threads work on
  // The segments read (assigned_), chained, given to be made and written,
  // each count from the run's start.
  std::uint64_t assigned_ = 0, chained_ = 0, issued_ = 0, written_ = 0;
  std::uint64_t records_ = 0;       // index of the record after the last chained
  std::uint64_t limit_ = kNoLimit;  // once final_: the first record of the block the run ends before
  std::uint64_t from_ = 0;          // file offset of the run's first record
  std::uint64_t first_ = 0;         // its index
  std::optional<Driver> carry_;     // the block the run begins within
  std::uint64_t carryEnd_ = 0;      // the record after it
  SkimStop flowStop_;
  // The chaining: the state at the start of the line under way, whether
  // that line holds a quote so far, and where it starts.
  LineState chState_ = LineState::RecordStart;
  bool chQuoted_ = false;
  std::size_t chFrom_ = 0;
  std::uint64_t chOwner_ = 0;
  std::string crossing_;
};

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
