// The streaming thinner. Reading happens in two steps per record: a quick
// scan finds where the record ends (a line without a quote is taken whole),
// and only the records whose fields matter (every record when averaging,
// the first of each block otherwise) are split into fields, by the same
// tokenizer over the now complete record.
#include "StreamThin.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "BlockDriver.h"
#include "BlockRule.h"
#include "FieldSeparator.h"
#include "FileSkim.h"
#include "KeptLines.h"
#include "LineEnds.h"
#include "LineSkip.h"
#include "NumberText.h"
#include "RecordReader.h"
#include "RecordScan.h"
#include "SavedLine.h"
#include "StreamInput.h"
#include "TextFacts.h"
#include "Threads.h"

namespace zerbilo {
namespace {

using stream::Chunks;
using stream::HeldFile;
using stream::Input;
using stream::RecordBuffer;

// Hands the whole records of `text` to f as the rules take them.
template <class F>
void ForEachRecord(std::string_view text, const Syntax& syn, FieldList& fields, std::string& scratch, F&& f) {
  const char* base = text.data();
  const std::size_t len = text.size();
  const bool quoted = std::memchr(base, syn.quote, len) != nullptr;
  for (std::size_t pos = 0; pos < len;) {
    std::size_t end = 0;
    if (quoted) {
      // The tokenizer finds where a record with quotes ends.
      std::size_t count = 0;
      SkipSink skip;
      end = pos;
      ReadRecord(base, len, end, syn, true, scratch, skip, count);
    } else {
      // No quote at all: every line is a record.
      const std::size_t sep = detail::FindSeparator(base, pos, len, syn.record);
      end = sep == std::string_view::npos ? len : sep + syn.record.size();
    }
    AsRecord(base + pos, end - pos, syn, fields, scratch, f);
    pos = end;
  }
}

// A batch holds this many bytes at least, of whole blocks.
constexpr std::size_t kBatchBytes = std::size_t(1) << 20;
// Batches in flight hold at most about this many bytes, and so do the spare
// buffers kept for the next batches and results.
constexpr std::size_t kInFlightBytes = std::size_t(16) << 20;

// Thins batches (the bytes of whole blocks, a megabyte or so) by an
// every-record rule on worker threads, handing the output text back in the
// order the batches were read. With no workers it thins them in place.
template <class Rule>
class BatchPool {
 public:
  BatchPool(const Syntax& syn, const RuleSetup& setup, unsigned workers) : syn_(syn), setup_(setup) {
    for (unsigned i = 0; i < workers; ++i) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // with fewer workers, or none, the batches are thinned here
      }
    }
  }
  ~BatchPool() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
  }
  std::size_t Workers() const noexcept { return threads_.size(); }
  // Takes a batch; writes finished results to `out` in order.
  void Submit(std::string&& batch, ByteSink& out) {
    if (threads_.empty()) {
      std::string text;
      Thin(batch, text);
      out.Append(text);
      return;
    }
    std::unique_lock<std::mutex> lock(mu_);
    inFlight_ += batch.size();
    sizes_.push_back(batch.size());
    jobs_.push_back({nextSeq_++, std::move(batch)});
    ready_.notify_one();
    // Bounded work in flight keeps memory flat: a few batches for each
    // worker, and of large batches (blocks of long records) fewer.
    while (nextSeq_ - nextWrite_ > threads_.size() + 2 || (inFlight_ > kInFlightBytes && nextSeq_ - nextWrite_ > 1)) {
      WriteNext(lock, out);
    }
  }
  void Finish(ByteSink& out) {
    std::unique_lock<std::mutex> lock(mu_);
    while (nextWrite_ < nextSeq_) WriteNext(lock, out);
    if (failed_) throw std::bad_alloc();
  }
  // An empty buffer for the next batch: one handed back by a worker when
  // there is one. Reusing the few buffers in flight keeps the heap from
  // growing with the input.
  std::string TakeBuffer(std::size_t capacity) {
    std::string b;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!spareBatches_.empty()) {
        b = std::move(spareBatches_.back());
        spareBatches_.pop_back();
        spareBytes_ -= b.capacity();
      }
    }
    b.clear();
    b.reserve(capacity);
    return b;
  }

 private:
  struct Job {
    std::uint64_t seq;
    std::string text;
  };
  void WriteNext(std::unique_lock<std::mutex>& lock, ByteSink& out) {
    done_.wait(lock, [&] { return failed_ || results_.count(nextWrite_) > 0; });
    if (failed_) throw std::bad_alloc();
    std::string text = std::move(results_[nextWrite_]);
    results_.erase(nextWrite_++);
    inFlight_ -= sizes_.front();
    sizes_.pop_front();
    lock.unlock();
    out.Append(text);
    lock.lock();
    if (spareResults_.size() < threads_.size() + 4 && spareBytes_ + text.capacity() <= kInFlightBytes) {
      spareBytes_ += text.capacity();
      spareResults_.push_back(std::move(text));
    }
  }
  void Work() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        ready_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        std::string text;
        {
          std::lock_guard<std::mutex> lock(mu_);
          if (!spareResults_.empty()) {
            text = std::move(spareResults_.back());
            spareResults_.pop_back();
            spareBytes_ -= text.capacity();
          }
        }
        text.clear();
        Thin(job.text, text);
        std::lock_guard<std::mutex> lock(mu_);
        results_[job.seq] = std::move(text);
        if (spareBatches_.size() < threads_.size() + 4 && spareBytes_ + job.text.capacity() <= kInFlightBytes) {
          spareBytes_ += job.text.capacity();
          spareBatches_.push_back(std::move(job.text));
        }
      } catch (const std::bad_alloc&) {
        std::lock_guard<std::mutex> lock(mu_);
        failed_ = true;  // the reading thread stops at its next wait
      }
      done_.notify_all();
    }
  }
  // The batch holds whole records, a multiple of the interval of them.
  void Thin(const std::string& batch, std::string& text) const {
    BlockDriver<Rule> driver(setup_);
    LineOut out(text, FormOf(setup_.thinning));
    FieldList fields;
    std::string scratch;
    ForEachRecord(batch, syn_, fields, scratch, [&](const auto& record) { driver.Record(record, out); });
  }

  const Syntax syn_;
  const RuleSetup setup_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable ready_, done_;
  std::deque<Job> jobs_;
  std::map<std::uint64_t, std::string> results_;
  std::vector<std::string> spareBatches_, spareResults_;
  std::size_t spareBytes_ = 0;  // their capacity
  std::uint64_t nextSeq_ = 0, nextWrite_ = 0;
  std::size_t inFlight_ = 0;       // bytes of the batches not yet written
  std::deque<std::size_t> sizes_;  // their sizes, in order
  bool stop_ = false, failed_ = false;
};

// Finding records in the buffer one after another: where lines hold no
// quote, a line is a record and is found without looking at its fields.
// What the records read one by one tell (StreamOptions::factsOfEveryRecord):
// whether their bytes are valid UTF-8, and which data records have more
// fields than the columns.
struct RecordFacts {
  TextFacts* facts = nullptr;  // null: the records are not looked at
  std::size_t columns = 0;     // 0 until the first data record fixes them
  std::uint64_t next = 1;      // the number of the next data record
  std::string scratch;
  // The lines that a quote still open at the end of the input took (looked
  // for whatever `facts` is: the last record is read alone anyway).
  std::uint64_t openQuoteLines = 0;
  // Where the first records are too long to hold until the records above
  // the data are found, they are looked at as they pass: by `finder` until
  // its answer is certain (null then, or when not looking).
  std::size_t widest = 0;  // bytes of the longest record found one by one
  KeptLinesFinder* finder = nullptr;
  bool lookedAsPassing = false;  // the records above the data were looked for so
  char mark = '.';               // the decimal mark read besides the full stop
  bool madeUtf8 = false;         // the text was decoded from UTF-16: valid UTF-8 by its making

  // The record [rec, rec + size) for the finder.
  void Look(const char* rec, std::size_t size, const Syntax& syn) {
    RecordShape shape(mark);
    std::size_t at = 0, fields = 0;
    ReadRecord(rec, size, at, syn, true, scratch, shape, fields);
    finder->Add(fields, shape.hasNumber);
    if (finder->Certain()) finder = nullptr;
  }

  // The record [rec, rec + size), its separator included.
  void See(const char* rec, std::size_t size, const Syntax& syn) {
    if (facts->utf8 && !madeUtf8) facts->utf8 = IsValidUtf8({rec, size});
    if (columns == 0) return;  // a kept line
    const std::size_t fields = FieldCountOf(rec, size, syn, scratch);
    if (fields > columns) facts->NoteLong(next);
    ++next;
  }
  // The same for a long record, told by its reading.
  void SeeLong(std::size_t fields, bool utf8) {
    if (!utf8) facts->utf8 = false;
    if (columns == 0) return;
    if (fields > columns) facts->NoteLong(next);
    ++next;
  }
};

// Whether bytes seen in pieces are valid UTF-8: a sequence cut by a piece's
// end is checked with the start of the next.
class Utf8Pieces {
 public:
  void Feed(const char* p, std::size_t n) {
    if (!valid_) return;
    std::string_view s(p, n);
    if (!carry_.empty()) {
      const std::size_t need = Length(carry_[0]) - carry_.size();
      const std::size_t take = std::min(need, s.size());
      carry_.append(s.substr(0, take));
      s.remove_prefix(take);
      if (take < need) return;
      valid_ = IsValidUtf8(carry_);
      carry_.clear();
    }
    // A sequence that starts in the last three bytes and runs past them.
    std::size_t cut = s.size();
    for (std::size_t i = s.size() >= 3 ? s.size() - 3 : 0; i < s.size(); ++i) {
      if (static_cast<unsigned char>(s[i]) >= 0xC0 && i + Length(s[i]) > s.size()) {
        cut = i;
        break;
      }
    }
    valid_ = valid_ && IsValidUtf8(s.substr(0, cut));
    carry_.assign(s.substr(cut));
  }
  bool Valid() const noexcept { return valid_ && carry_.empty(); }

 private:
  static std::size_t Length(char lead) noexcept {
    const auto c = static_cast<unsigned char>(lead);
    return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  }
  bool valid_ = true;
  std::string carry_;
};

class RecordWalk {
 public:
  RecordWalk(RecordBuffer& w, const Syntax& syn, int& error, RecordFacts& facts, HeldFile& held, std::size_t longBytes)
      : w_(w), syn_(syn), error_(error), facts_(facts), held_(held), longBytes_(longBytes) {}
  std::size_t keep = 0;  // start of the bytes still needed
  // A record longer than the buffers is read on without being held in
  // memory: with `hold`, the bytes from `keep` on go to the held file as
  // they pass (they are that file's bytes, then those from `keep` on of the
  // buffer); without, they are not kept at all.
  bool hold = false;
  // Next() ends (false) before a long record instead, which stays buffered.
  bool stopAtLong = false;

  // Finds the end of the next record into w.pos; false at the end of the
  // input or on a failed read. Reads more as needed. After a long record
  // (Long()), `begin` is where its bytes still in the buffer start.
  bool Next(std::size_t& begin) {
    if (!Find(begin)) return false;
    facts_.widest = std::max<std::size_t>(facts_.widest, (long_ ? held_.size() : 0) + (w_.pos - begin));
    if (facts_.finder) {
      if (long_) {
        facts_.finder = nullptr;  // the looking ends before a long record, as at the start
      } else {
        facts_.Look(w_.data() + begin, w_.pos - begin, syn_);
      }
    }
    if (facts_.facts) {
      if (long_) {
        facts_.SeeLong(longFields_, longUtf8_);
      } else {
        facts_.See(w_.data() + begin, w_.pos - begin, syn_);
      }
    }
    return true;
  }
  bool Long() const noexcept { return long_; }
  std::size_t LongFields() const noexcept { return longFields_; }

  // The bytes from `keep` to the buffer's position, the held ones first,
  // appended to `out`; the held file is emptied. 0 or an errno value.
  int TakeHeld(std::string& out) {
    if (held_.size() > 0) {
      out.reserve(out.size() + std::size_t(held_.size()) + (w_.pos - keep));  // one copy of a long record
      if (const int e = held_.TakeInto(out); e != 0) return e;
    }
    out.append(w_.data() + keep, w_.pos - keep);
    return 0;
  }
  bool Holds() const noexcept { return held_.size() > 0; }

  // Moves past up to `want` more records, in bulk where lines hold no quote
  // and no record is looked at; fewer only at the end of the input. `retain`
  // keeps the bytes from `keep` on buffered, else nothing before the current
  // record is.
  std::uint64_t Skip(std::uint64_t want, bool retain) {
    hold = retain;
    if (facts_.facts || facts_.finder) {
      std::uint64_t got = 0;
      for (std::size_t at = 0; got < want && Next(at); ++got) {
        if (!retain) keep = w_.pos;
      }
      return got;
    }
    std::uint64_t left = want;
    while (left > 0) {
      const std::size_t quote = w_.NextQuote(w_.pos, syn_.quote);
      // The separator is settled once a record has ended.
      const bool crlf = syn_.record == kCrLf;
      w_.pos = std::size_t(SkipSeparators(w_.data() + w_.pos, w_.data() + quote, left, crlf) - w_.data());
      if (left == 0) break;
      if (!retain) keep = w_.pos;
      std::size_t at = 0;
      if (!Next(at)) break;
      --left;
    }
    return want - left;
  }

  // The BOM: at most three bytes at the very start. True when it is there.
  bool SkipBom() {
    while (w_.len < 3 && !w_.eof) {
      if ((error_ = w_.Fill(keep)) != 0) return false;
    }
    if (StartsWithBom({w_.data(), w_.len})) {
      w_.pos = keep = 3;
      return true;
    }
    return false;
  }

  std::string& scratch() { return scratch_; }
  RecordFacts& facts() { return facts_; }

 private:
  bool Find(std::size_t& begin) {
    long_ = false;
    for (;;) {
      if (w_.pos == w_.len && w_.eof) return false;
      begin = w_.pos;
      // A line that ends before the next quote is a whole record.
      const std::size_t quote = w_.NextQuote(w_.pos, syn_.quote);
      const std::size_t at = detail::FindSeparator(w_.data(), w_.pos, quote, syn_.record);
      if (at != std::string_view::npos) {
        w_.pos = at + syn_.record.size();
        return true;
      }
      std::size_t fields = 0;
      OpenQuoteSink skip;
      if (ReadRecord(w_.data(), w_.len, w_.pos, syn_, w_.eof, scratch_, skip, fields) == ScanResult::Done) {
        if (skip.openLines > 0) facts_.openQuoteLines = skip.openLines;
        return true;
      }
      if (!w_.eof && w_.len - begin >= longBytes_) {
        if (stopAtLong) return false;
        return FindLong(begin);
      }
      if ((error_ = w_.Fill(keep)) != 0) return false;
    }
  }

  // The record from `begin` goes on past what the buffers hold: its end is
  // found byte by byte as the input passes, its bytes held in the file or
  // let go.
  bool FindLong(std::size_t& begin) {
    RecordEndScan scan(syn_);
    Utf8Pieces utf8;
    std::size_t at = begin;
    if (!hold) keep = begin;
    for (;;) {
      const std::size_t from = at;
      at += scan.Feed(w_.data() + at, w_.len - at);
      if (facts_.facts) utf8.Feed(w_.data() + from, at - from);
      if (scan.Done()) break;
      if (w_.eof) {
        scan.End();
        break;
      }
      if (hold && (error_ = held_.Write(w_.data() + keep, at - keep)) != 0) return false;
      keep = w_.pos = at;
      if ((error_ = w_.Fill(keep)) != 0) return false;
      at = w_.pos;
    }
    w_.pos = at;
    begin = keep;
    long_ = true;
    longFields_ = scan.Fields();
    longUtf8_ = utf8.Valid();
    if (scan.OpenLines() > 0) facts_.openQuoteLines = scan.OpenLines();
    return true;
  }

  RecordBuffer& w_;
  const Syntax& syn_;
  int& error_;
  RecordFacts& facts_;
  HeldFile& held_;
  const std::size_t longBytes_;
  std::string scratch_;
  bool long_ = false;
  std::size_t longFields_ = 0;
  bool longUtf8_ = true;
};

// The field count of the record [begin, pos) of the buffer.
std::size_t FieldCount(const RecordBuffer& w, std::size_t begin, const Syntax& syn, std::string& scratch) {
  std::size_t at = begin, fields = 0;
  NullSink count;
  ReadRecord(w.data(), w.pos, at, syn, true, scratch, count, fields);
  return fields;
}

// The line a block's first record makes when that record is held in `held`
// (simple thinning): its first `columns` fields written as LineOut writes
// them, in two passes over the file so that no field is held whole: the
// first finds the fields that need quotes. `guardBom`: the output's first
// cell, which is quoted when it starts with a byte-order mark's bytes.
int WriteHeldLine(const HeldFile& held, const Syntax& syn, std::size_t columns, bool guardBom, ByteSink& out) {
  struct Needs {
    std::vector<bool>* quote;
    std::size_t columns;
    char sep;
    std::size_t field = 0, at = 0;  // the byte's field, and where it lies in it
    bool bomBytes = true;           // the first field starts with the mark's bytes so far
    void Byte(char c) {
      if (field == 0 && at < kUtf8Bom.size()) bomBytes = bomBytes && c == kUtf8Bom[at];
      ++at;
      if (field < columns && NeedsQuotesFor(c, sep)) (*quote)[field] = true;
    }
    void FieldEnd() {
      if (field == 0 && at < kUtf8Bom.size()) bomBytes = false;
      ++field;
      at = 0;
    }
  };
  std::vector<bool> quote(columns, false);
  {
    BasicRecordEndScan<Needs> scan(syn, Needs{&quote, columns, syn.field});
    if (const int e = held.Read([&](const char* p, std::size_t n) { scan.Feed(p, n); }); e != 0) return e;
    scan.End();
    if (guardBom && scan.value().bomBytes) quote[0] = true;
  }
  struct Emit {
    ByteSink* out;
    const std::vector<bool>* quote;
    std::size_t columns;
    char sep;
    std::string text;
    std::size_t field = 0;
    void Byte(char c) {
      if (field >= columns) return;
      if (c == '"' && (*quote)[field]) text += '"';
      text += c;
      if (text.size() >= (std::size_t(1) << 16)) Flush();
    }
    void FieldEnd() {
      if (field < columns && (*quote)[field]) text += '"';
      if (++field < columns) {
        text += sep;
        if ((*quote)[field]) text += '"';
      }
    }
    void Flush() {
      out->Append(text);
      text.clear();
    }
  };
  BasicRecordEndScan<Emit> scan(syn, Emit{&out, &quote, columns, syn.field, {}});
  if (quote[0]) scan.value().text += '"';
  if (const int e = held.Read([&](const char* p, std::size_t n) { scan.Feed(p, n); }); e != 0) return e;
  scan.End();
  Emit& emit = scan.value();
  for (std::size_t i = emit.field + 1; i < columns; ++i) emit.text += syn.field;  // fields the record lacks
  emit.text += kCrLf;
  emit.Flush();
  return 0;
}

// The bytes of records read on past the buffers: those held in the file,
// then those still in the buffer, read back a piece at a time from any
// place in them.
class HeldBytes {
 public:
  HeldBytes(const HeldFile& file, std::string_view tail) : file_(file), tail_(tail) {}
  // The bytes not yet used; empty at the end, or when a read failed (Error).
  std::string_view Piece() {
    if (error_ != 0) return {};
    const std::uint64_t fileSize = file_.size();
    if (at_ >= fileSize) {
      const std::uint64_t in = at_ - fileSize;
      return in < tail_.size() ? tail_.substr(std::size_t(in)) : std::string_view();
    }
    if (at_ < from_ || at_ >= from_ + buffer_.size()) Refill();
    if (error_ != 0) return {};
    return std::string_view(buffer_).substr(std::size_t(at_ - from_));
  }
  void Use(std::size_t n) noexcept { at_ += n; }
  // Where the next byte lies, counted from the first held byte.
  std::uint64_t At() const noexcept { return at_; }
  // Goes on from `at`, a place At() told.
  void Seek(std::uint64_t at) noexcept { at_ = at; }
  int Error() const noexcept { return error_; }

 private:
  static constexpr std::size_t kPiece = std::size_t(1) << 20;
  void Refill() {
    buffer_.resize(std::size_t(std::min<std::uint64_t>(kPiece, file_.size() - at_)));
    const ssize_t r = file_.ReadAt(at_, buffer_.data(), buffer_.size());
    if (r <= 0) {
      error_ = r < 0 ? errno : EIO;
      buffer_.clear();
      return;
    }
    buffer_.resize(std::size_t(r));
    from_ = at_;
  }
  const HeldFile& file_;
  std::string_view tail_;
  std::string buffer_;  // the file's bytes from from_ on
  std::uint64_t from_ = 0;
  std::uint64_t at_ = 0;
  int error_ = 0;
};

// The cells read back in pieces that a rule keeps whole and that are too
// long to hold (past CellCut::Most): their bytes go to a held file as they
// pass, and the rule is handed a stand-in, a text that reads as the same
// number (NumberTextReducer's short text) or as no number, padded with
// blanks to more than Most bytes and ending in the cell's place in the
// file. A rule keeps and copies it as any cell; every cell it hands on that
// is longer than Most is a stand-in, as every kept cell that long came here,
// and the rows (PassingRows) write the cell's own bytes in its place. A
// block whose rule may hold a cell that long from elsewhere (a record held
// in memory) refuses them, and its long cells are gathered whole.
class FarCells {
 public:
  FarCells(HeldFile& file, std::size_t most) : file_(file), most_(most) {}
  std::size_t Most() const noexcept { return most_; }
  // Whether a record of `size` bytes that a rule reads from memory may hold
  // a cell as long as a stand-in: then this block has none.
  void SeeHeldInMemory(std::size_t size) noexcept {
    if (size > most_ + kIndexBits) on_ = false;
  }
  bool On() const noexcept { return on_; }
  // A cell starts going to the file, its first bytes `n` from p.
  void Begin(const char* p, std::size_t n) {
    Flush();
    begin_ = file_.size();
    Add(p, n);
  }
  void Add(const char* p, std::size_t n) {
    buffer_.append(p, n);
    if (buffer_.size() >= kBuffer) Flush();
  }
  // The cell ended: its stand-in, made from `reduced` (what the cell reads
  // as), ends `bytes`.
  void End(std::string& bytes, const NumberTextReducer& reduced) {
    Flush();
    const std::uint64_t index = places_.size();
    places_.push_back({begin_, file_.size() - begin_});
    reduced.AppendTo(bytes);
    bytes.append(most_ + 1, ' ');
    for (int bit = 0; bit < kIndexBits; ++bit) bytes.push_back((index >> bit) & 1 ? '\t' : ' ');
  }
  // Whether a cell a rule hands on is a stand-in.
  bool StandsIn(std::size_t size) const noexcept { return on_ && size > most_ + kIndexBits; }
  // Hands the bytes of the cell of stand-in [data, data + size) to
  // f(data, size) in pieces; false when a read failed (Error).
  template <class F>
  bool Read(const char* data, std::size_t size, F&& f) {
    std::uint64_t index = 0;
    for (int bit = 0; bit < kIndexBits; ++bit) {
      if (data[size - kIndexBits + bit] == '\t') index |= std::uint64_t(1) << bit;
    }
    Flush();
    if (error_ != 0) return false;
    if (index >= places_.size()) {
      error_ = EINVAL;
      return false;
    }
    const Place place = places_[std::size_t(index)];
    piece_.resize(std::size_t(std::min<std::uint64_t>(kPiece, place.size)));
    for (std::uint64_t done = 0; done < place.size;) {
      const ssize_t r = file_.ReadAt(place.at + done, piece_.data(),
                                     std::size_t(std::min<std::uint64_t>(piece_.size(), place.size - done)));
      if (r <= 0) {
        error_ = r < 0 ? errno : EIO;
        return false;
      }
      f(piece_.data(), std::size_t(r));
      done += std::uint64_t(r);
    }
    return true;
  }
  // The cells of a block that was written: the file is emptied, for the
  // next block.
  void Clear() {
    on_ = true;
    buffer_.clear();
    places_.clear();
    piece_ = std::string();
    if (error_ == 0) error_ = file_.Clear();
  }
  // 0, or the errno value of a failed write or read.
  int Error() const noexcept { return error_; }

 private:
  static constexpr int kIndexBits = 40;
  static constexpr std::size_t kBuffer = std::size_t(1) << 16, kPiece = std::size_t(1) << 20;
  struct Place {
    std::uint64_t at, size;
  };
  void Flush() {
    if (buffer_.empty()) return;
    if (error_ == 0) error_ = file_.Write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  HeldFile& file_;
  std::size_t most_;
  std::string buffer_;  // the bytes of the cell under way not yet in the file
  std::uint64_t begin_ = 0;
  std::vector<Place> places_;
  std::string piece_;
  int error_ = 0;
  bool on_ = true;
};

// Whether a cell read back in pieces is gathered whole: not once it is
// longer than `most` bytes. Where the rule keeps no text (Kept::None), its
// bytes go to a NumberTextReducer as they pass, and its short text stands
// for it: the same number, or no number, as the whole text. Where it keeps
// the text of a number only (Kept::Numbers), one that holds a byte that no
// number holds is known not to read as a number, and that one byte stands
// for it. A cell the rule may keep goes to `far` (FarCells), where there is
// one; else it is gathered whole.
class CellCut {
 public:
  enum class Kept { Every, Numbers, None };
  CellCut(Kept kept, char mark, std::size_t most, FarCells* far = nullptr)
      : kept_(kept == Kept::None && !NumberTextReducer::Reduces(mark) ? Kept::Numbers : kept),
        mark_(mark),
        most_(most),
        far_(far && far->On() && kept_ != Kept::None && NumberTextReducer::Reduces(mark) ? far : nullptr),
        reducer_(mark) {}
  // The most a cell past which it may be cut: a small part of what a
  // record may hold in memory.
  static std::size_t Most(const StreamOptions& options) noexcept {
    return std::clamp<std::size_t>(options.longRecordBytes / 16, 1, std::size_t(64) << 10);
  }
  // Whether c joins the cell's bytes, which end `bytes`; false once it is cut.
  bool Take(std::string& bytes, char c) {
    if (farOn_) {
      if (kept_ == Kept::Numbers && !IsNumberByte(c)) {
        // No number after all, and no text the rule keeps: c stands for it.
        farOn_ = false;
        cut_ = true;
        return true;
      }
      reducer_.Add(c);
      far_->Add(&c, 1);
      return false;
    }
    if (cut_) {
      if (kept_ == Kept::None) reducer_.Add(c);
      return false;
    }
    if (kept_ == Kept::Numbers && !odd_ && !IsNumberByte(c)) {
      odd_ = true;
      oddByte_ = c;
    }
    if (++size_ <= most_) return true;
    if (kept_ == Kept::Every || (kept_ == Kept::Numbers && !odd_)) {
      if (!far_) return true;
      StartFar(bytes, size_ - 1);
      reducer_.Add(c);
      far_->Add(&c, 1);
      return false;
    }
    if (kept_ == Kept::None) {
      StartReducing(bytes, size_ - 1);
      reducer_.Add(c);
      return false;
    }
    bytes.resize(bytes.size() - (size_ - 1));
    bytes.push_back(oddByte_);
    cut_ = true;
    return false;
  }
  // The same for the n bytes from p, appended to `bytes` as far as they
  // join the cell.
  void Take(std::string& bytes, const char* p, std::size_t n) {
    if (kept_ == Kept::Every && !far_) {
      bytes.append(p, n);  // never cut
      return;
    }
    if (farOn_) {
      if (kept_ == Kept::Numbers) {
        for (std::size_t i = 0; i < n; ++i) {
          if (!IsNumberByte(p[i])) {
            farOn_ = false;
            cut_ = true;
            bytes.push_back(p[i]);
            return;
          }
        }
      }
      reducer_.Add({p, n});
      far_->Add(p, n);
      return;
    }
    if (!cut_ && size_ + n <= most_) {
      for (std::size_t i = 0; i < n && !odd_ && kept_ == Kept::Numbers; ++i) {
        if (!IsNumberByte(p[i])) {
          odd_ = true;
          oddByte_ = p[i];
        }
      }
      bytes.append(p, n);
      size_ += n;
      return;
    }
    if (kept_ == Kept::None) {
      if (!cut_) StartReducing(bytes, size_);
      reducer_.Add({p, n});
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (Take(bytes, p[i])) bytes.push_back(p[i]);
    }
  }
  // The cell ended: the short text of one that was reduced, or the
  // stand-in of one in `far`, ends `bytes`.
  void End(std::string& bytes) {
    if (farOn_) {
      far_->End(bytes, reducer_);
      reducer_.Clear();
      farOn_ = false;
    } else if (cut_ && kept_ == Kept::None) {
      reducer_.AppendTo(bytes);
      reducer_.Clear();
    } else if (cut_ && far_) {
      reducer_.Clear();
    }
    size_ = 0;
    odd_ = cut_ = false;
  }
  // Lets the bytes of a cell under way go, for a copy that is never read on.
  void Forget() {
    reducer_ = NumberTextReducer(mark_);
    size_ = 0;
    odd_ = cut_ = farOn_ = false;
  }

 private:
  bool IsNumberByte(char c) const noexcept {
    return detail::IsDigit(c) || c == ' ' || c == '\t' || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e' ||
           c == mark_;
  }
  // The cell's `n` bytes that end `bytes` go to the reducer instead.
  void StartReducing(std::string& bytes, std::size_t n) {
    reducer_.Add({bytes.data() + bytes.size() - n, n});
    bytes.resize(bytes.size() - n);
    cut_ = true;
  }
  // The same, to `far` and the reducer.
  void StartFar(std::string& bytes, std::size_t n) {
    const char* const p = bytes.data() + bytes.size() - n;
    far_->Begin(p, n);
    reducer_.Add({p, n});
    bytes.resize(bytes.size() - n);
    farOn_ = true;
  }
  Kept kept_;
  char mark_;
  std::size_t most_;
  FarCells* far_;
  NumberTextReducer reducer_;
  bool odd_ = false, cut_ = false;
  bool farOn_ = false;  // the cell under way goes to far_
  char oddByte_ = 0;
  std::size_t size_ = 0;  // the cell's bytes so far
};

// Hands the cells that ended in the bytes read so far to f, numbered on
// from `given`, tells `leaving` of them and lets their bytes go (`ends`: where
// each ends in `bytes`); the cell under way stays.
template <class F, class Leaving>
void GiveEnded(std::string& bytes, std::vector<std::size_t>& ends, std::size_t& given, F& f, Leaving& leaving) {
  if (ends.empty()) return;
  const std::size_t from = given;
  std::size_t at = 0;
  for (const std::size_t e : ends) {
    f(given++, bytes.data() + at, e - at);
    at = e;
  }
  leaving(from, given);
  bytes.erase(0, at);
  ends.clear();
}

// A record read back from held bytes (HeldBytes) as it is handed over: the
// tokenizer's rules byte by byte (BasicRecordEndScan), its cells handed out
// as each piece of its bytes is read, and let go before the next. Only a
// cell that spans pieces is gathered whole: no record is held.
class HeldRecord {
 public:
  static constexpr bool kInPieces = true;
  // Past the cells wanted, the bytes read one by one (a quoted field, a
  // line end) before the next bulk skip.
  static constexpr std::size_t kByBytes = 64;
  // `cut`: which long cells need not be gathered whole (CutFor): none where
  // the rule may keep the text of a cell that reads as no number
  // (KeepsText, for the block's first record).
  HeldRecord(HeldBytes& bytes, const Syntax& syn, CellCut cut) : bytes_(bytes), syn_(syn), cut_(cut) {}
  bool BytesStay() const noexcept { return false; }

  template <class F, class Leaving>
  void Cells(std::size_t columns, F&& f, Leaving&& leaving) const {
    if (read_) return;
    read_ = true;
    struct Gather {
      std::string* bytes;  // the fields finished in this piece, then the one under way
      std::vector<std::size_t>* ends;
      std::size_t columns;
      CellCut cut;
      std::size_t field = 0;
      void Byte(char c) {
        if (field < columns && cut.Take(*bytes, c)) bytes->push_back(c);
      }
      void FieldEnd() {
        cut.End(*bytes);
        if (field++ < columns) ends->push_back(bytes->size());
      }
    };
    std::string bytes;
    std::vector<std::size_t> ends;
    BasicRecordEndScan<Gather> scan(syn_, Gather{&bytes, &ends, columns, cut_});
    std::size_t given = 0;
    for (bool end = false; !end;) {
      const std::string_view piece = bytes_.Piece();
      if (piece.empty()) {
        scan.End();  // the last record of the input
      } else if (scan.value().field >= columns) {
        // Past the cells wanted: only the record's end is looked for.
        const std::size_t skipped = scan.SkipFields(piece.data(), piece.size());
        const std::size_t rest = std::min<std::size_t>(piece.size() - skipped, kByBytes);
        bytes_.Use(skipped + scan.Feed(piece.data() + skipped, rest));
      } else {
        bytes_.Use(scan.Feed(piece.data(), piece.size()));
      }
      end = scan.Done();
      GiveEnded(bytes, ends, given, f, leaving);
    }
    for (; given < columns; ++given) f(given, nullptr, 0);
  }
  // Reads past the record when no rule read its cells.
  void Pass() const {
    Cells(
        0, [](std::size_t, const char*, std::size_t) {}, [](std::size_t, std::size_t) {});
  }

 private:
  HeldBytes& bytes_;
  const Syntax& syn_;
  CellCut cut_;
  mutable bool read_ = false;
};

// The cells of one slice of columns, columns `from` to `to` - 1, as a
// record read back from held bytes passes: their bytes, and where each ends.
struct SliceCells {
  std::string* bytes = nullptr;  // the cells finished in this piece, then the one under way
  std::vector<std::size_t>* ends = nullptr;
  std::size_t from = 0, to = 0;
  CellCut cut{CellCut::Kept::Every, '.', 0};
  std::size_t field = 0;  // the field under way
  void Byte(char c) {
    if (field >= from && field < to && cut.Take(*bytes, c)) bytes->push_back(c);
  }
  void Bytes(const char* p, std::size_t n) {
    if (field >= from && field < to) cut.Take(*bytes, p, n);
  }
  void FieldEnd() {
    cut.End(*bytes);
    if (field >= from && field < to) ends->push_back(bytes->size());
    ++field;
  }
};
using SliceScan = BasicRecordEndScan<SliceCells>;

// Where a record read back a slice of columns at a time goes on for its
// next slice: a place in the held bytes and the reading as it stood there,
// a little before that slice's first field. No reading: the record ended
// before it (its cells there are empty).
struct SliceMark {
  std::uint64_t at = 0;
  std::optional<SliceScan> scan;
};

// A record of held bytes (HeldBytes) handed to a rule one slice of its
// columns at a time: the cells from column `first` on, read from where the
// previous slice left its mark (the record's start for the first slice),
// which is moved on for the next. The first slice reads on to the record's
// end, where the next record starts; the others stop past their columns.
class SlicedRecord {
 public:
  static constexpr bool kInPieces = true;
  // `step`: the most bytes read at once while in the slice's columns, which
  // the next slice may read again.
  // `cut`: which long cells need not be gathered whole (as HeldRecord's).
  SlicedRecord(HeldBytes& bytes, SliceMark& mark, std::size_t first, bool toTheEnd, std::size_t step, CellCut cut)
      : bytes_(bytes), mark_(mark), first_(first), toTheEnd_(toTheEnd), step_(step), cut_(cut) {}
  bool BytesStay() const noexcept { return false; }

  template <class F, class Leaving>
  void Cells(std::size_t columns, F&& f, Leaving&& leaving) const {
    if (read_) return;
    read_ = true;
    std::size_t given = 0;
    if (mark_.scan) {
      std::string bytes;
      std::vector<std::size_t> ends;
      SliceScan scan = *mark_.scan;
      const std::size_t to = first_ + columns;
      scan.value() = SliceCells{&bytes, &ends, first_, to, cut_, scan.value().field};
      mark_.scan.reset();
      bytes_.Seek(mark_.at);
      for (bool end = false; !end;) {
        const std::string_view piece = bytes_.Piece();
        const std::uint64_t at = bytes_.At();
        if (scan.value().field >= to) {
          if (!toTheEnd_ || piece.empty()) {
            if (piece.empty()) scan.End();
            break;
          }
          // Past the cells wanted: only the record's end is looked for.
          const std::size_t skipped = scan.SkipFields(piece.data(), piece.size());
          const std::size_t rest = std::min<std::size_t>(piece.size() - skipped, HeldRecord::kByBytes);
          bytes_.Use(skipped + scan.Feed(piece.data() + skipped, rest));
        } else {
          // In steps, so that the next slice reads again little of this one.
          const SliceScan before = scan;
          if (piece.empty()) {
            scan.End();  // the last record of the input
          } else {
            // Runs of plain fields in bulk, the bytes that end them one by one.
            const std::size_t len = std::min(piece.size(), step_);
            std::size_t used = scan.FeedFields(piece.data(), len);
            used += scan.Feed(piece.data() + used, std::min(len - used, HeldRecord::kByBytes));
            bytes_.Use(used);
          }
          if (scan.value().field >= to) {
            mark_.at = at;
            mark_.scan.emplace(before);
            mark_.scan->value().cut.Forget();  // the next slice reads on with a cut of its own
          }
        }
        end = scan.Done();
        GiveEnded(bytes, ends, given, f, leaving);
      }
    }
    for (; given < columns; ++given) f(given, nullptr, 0);
  }
  // Reads on past the record when no rule read its cells.
  void Pass() const {
    if (toTheEnd_) {
      Cells(
          0, [](std::size_t, const char*, std::size_t) {}, [](std::size_t, std::size_t) {});
    }
  }

 private:
  HeldBytes& bytes_;
  SliceMark& mark_;
  std::size_t first_;
  bool toTheEnd_;
  std::size_t step_;
  CellCut cut_;
  mutable bool read_ = false;
};

// What a run of thinning carries from one stretch of the input to the next.
struct Run {
  Syntax& syn;       // its field separator settled by the first records (SettleForm)
  RuleSetup& setup;  // its column count fixed by the first data record
  ByteSink& out;
  SkimState& st;
  bool& started;  // the first data record has been read
  const StreamOptions& options;
  std::uint64_t& kept;       // records kept above the data
  std::uint32_t& aboveData;  // records that seem to lie above the data
  RecordFacts& facts;
  bool& bom;  // the input began with a byte-order mark
  HeldFile& held;
  KeptLinesFinder& passing;  // the records above the data, looked for as the records pass
  HeldFile& lookedAt;        // the first records, looked at to find how many lie above the data
  HeldFile& rows;            // the later rows of a block thinned a slice of columns at a time
  FarCells& far;             // the long cells that rules keep from records read back in pieces
};

// The cut of the cells of a record read back in pieces: `first`, the first
// record of its block, whose text the rule may keep (KeepsText).
template <class Rule>
CellCut CutFor(const Run& run, bool first) {
  const Thinning& t = run.setup.thinning;
  const CellCut::Kept kept = first && KeepsText<Rule>(t) ? CellCut::Kept::Every
                             : KeepsNumberText<Rule>()   ? CellCut::Kept::Numbers
                                                         : CellCut::Kept::None;
  return CellCut(kept, t.decimalMark, CellCut::Most(run.options), &run.far);
}

// When a stretch read record by record gives the rest of a file back to the
// threads: at a block start at or past file offset `from`, with at least
// `minSkim` bytes of the file left.
struct HandBack {
  std::uint64_t base = 0;  // file offset of the input's start
  std::uint64_t from = UINT64_MAX;
  std::uint64_t fileEnd = 0;
  std::uint64_t minSkim = 0;

  // True, with st.offset set, when the block starting at w.pos is the place.
  bool Here(const Run& run, RecordBuffer& w) const {
    if (!run.started || run.facts.finder) return false;  // the threads do not look at records' shapes
    const std::uint64_t at = base + w.Offset(w.pos);
    if (at < from || at >= fileEnd || fileEnd - at < minSkim || (w.pos == w.len && w.eof)) return false;
    run.st.offset = at;
    return true;
  }
};

// At the very start of the input, skips its BOM, which then starts the
// output; false when reading failed.
bool SkipBomAtStart(Run& run, RecordWalk& walk, const int& error) {
  if (!run.started && walk.SkipBom()) {
    run.out.StartWith(kUtf8Bom);
    run.bom = true;
  }
  return error == 0;
}

// The bytes of the first records held to look at them when only a warning
// depends on it: past them the records are looked at as they pass.
constexpr std::size_t kLookedAtBytes = std::size_t(1) << 20;

// How many records lie above the data, by looking at the first ones (which
// stay buffered); the buffer is left where it was. False on a failed read.
bool LookAtFirstRecords(Run& run, RecordWalk& walk, RecordBuffer& w, int& error, KeptLinesFinder& finder) {
  walk.keep = w.pos;
  // These records are read again: they are looked at then.
  TextFacts* const looking = std::exchange(walk.facts().facts, nullptr);
  // A long record ends the looking before it is read: the records looked
  // at must stay buffered.
  walk.hold = false;
  walk.stopAtLong = true;
  while (!finder.Certain()) {
    if (w.pos - walk.keep > kLookedAtBytes) {
      if (run.options.thinning.keepLinesAuto) {
        // Their count decides where the data starts: the records looked
        // at wait in a file of their own, to be read again from there.
        if ((error = run.lookedAt.Write(w.data() + walk.keep, w.pos - walk.keep)) != 0) return false;
        walk.keep = w.pos;
      } else {
        // Only the warning depends on it: they are looked at again, from
        // the first, as they pass.
        walk.facts().finder = &run.passing;
        walk.facts().lookedAsPassing = true;
        walk.facts().mark = run.setup.thinning.decimalMark;
        break;
      }
    }
    std::size_t begin = 0;
    if (!walk.Next(begin)) break;
    RecordShape shape(run.setup.thinning.decimalMark);
    std::size_t at = begin, fields = 0;
    ReadRecord(w.data(), w.pos, at, run.syn, true, walk.scratch(), shape, fields);
    finder.Add(fields, shape.hasNumber);
  }
  walk.facts().facts = looking;
  walk.stopAtLong = false;
  if (error != 0) return false;
  if (run.lookedAt.size() > 0) {
    // The rest of the buffer joins the records in the file, which is read
    // again before the rest of the input.
    if ((error = run.lookedAt.Write(w.data() + walk.keep, w.len - walk.keep)) != 0) return false;
    w.Replay(run.lookedAt);
    walk.keep = w.pos;
    return true;
  }
  w.pos = walk.keep;  // every record looked at is still there
  return true;
}

// Settles the thinning's field separator and decimal mark at the start of the
// input, from its first bytes (FieldSeparator.h), which stay buffered. False
// on a failed read.
bool SettleForm(Run& run, RecordBuffer& w, int& error) {
  Thinning& thinning = run.setup.thinning;
  if (NeedsSample(thinning)) {
    while (!w.eof && w.len - w.pos < kSampleBytes) {
      std::size_t keep = w.pos;
      if ((error = w.Fill(keep)) != 0) return false;
    }
  }
  SettleTextForm(thinning, {w.data() + w.pos, w.len - w.pos}, w.eof, run.syn.record);
  run.syn.field = thinning.field;
  run.out.QuoteLeadingBomCell(thinning.field);  // before any cell
  return true;
}

// Copies the records above the data at the start of the input, each as its
// bytes up to its separator and CR LF. False at the end of the input or on a
// failed read.
bool CopyKeptLines(Run& run, RecordWalk& walk, RecordBuffer& w, int& error) {
  if (!SettleForm(run, w, error)) return false;
  std::uint32_t count = run.options.thinning.keepLines;
  if (run.options.thinning.keepLinesAuto || run.options.lookAtStart) {
    KeptLinesFinder finder;
    if (!LookAtFirstRecords(run, walk, w, error, finder)) return false;
    run.aboveData = finder.Count();
    if (run.options.thinning.keepLinesAuto) count = run.aboveData;
  }
  for (; run.kept < count; ++run.kept) {
    std::size_t begin = 0;
    walk.keep = w.pos;
    walk.hold = true;
    if (!walk.Next(begin)) return false;
    if (walk.Long()) {
      // Copied from the file a piece at a time; the last two bytes, which
      // hold the separator, wait for the end.
      HeldBytes bytes(run.held, {w.data() + walk.keep, w.pos - walk.keep});
      std::string last;
      for (std::string_view piece; !(piece = bytes.Piece()).empty(); bytes.Use(piece.size())) {
        if (piece.size() >= 2) {
          run.out.Append(last);
          run.out.Append(piece.substr(0, piece.size() - 2));
          last = piece.substr(piece.size() - 2);
        } else {
          last += piece;
          if (last.size() > 2) {
            run.out.Append(std::string_view(last).substr(0, last.size() - 2));
            last.erase(0, last.size() - 2);
          }
        }
      }
      if ((error = bytes.Error()) != 0 || (error = run.held.Clear()) != 0) return false;
      run.out.Append(WithoutRecordEnd(last, run.syn.record));
    } else {
      run.out.Append(WithoutRecordEnd({w.data() + begin, w.pos - begin}, run.syn.record));
    }
    run.out.Append(kCrLf);
    walk.keep = w.pos;
  }
  return run.out.Good();
}

// Reads the first data record at the start of the input, after the kept
// lines; its field count fixes the columns. False at the end of the input,
// on a failed read or output.
bool StartColumns(Run& run, RecordWalk& walk, RecordBuffer& w, std::size_t& begin, int& error) {
  if (!CopyKeptLines(run, walk, w, error)) return false;
  walk.hold = true;
  if (!walk.Next(begin)) return false;
  run.setup.columns = walk.Long() ? walk.LongFields() : FieldCount(w, begin, run.syn, walk.scratch());
  run.started = true;
  // The first data record, number 1, has the columns by definition.
  run.facts.columns = run.setup.columns;
  run.facts.next = 2;
  return true;
}

// Thinning by a rule that reads only each block's first record, record by
// record through the buffer from st.offset, or from the start of the input
// when no record has been read yet: the first record's line is made at
// once, the rest of the block skipped in bulk. The driver is made once the
// first data record fixes the columns. It stops where `handBack` says, so
// that the threads can take over (true); false means it stopped for good:
// the input ended, a read or the output failed.
template <class Rule>
bool ThinByFirstRecords(Run& run, RecordBuffer& w, std::optional<BlockDriver<Rule>>& driver, int& error,
                        const HandBack& handBack) {
  RecordWalk walk(w, run.syn, error, run.facts, run.held, run.options.longRecordBytes);
  if (!SkipBomAtStart(run, walk, error)) return false;
  FieldList fields;
  std::string made;       // the block's line, once it is complete
  bool lineHeld = false;  // the block's first record is in the held file
  for (;;) {
    if (!driver || !driver->UnderWay()) {
      // A block starts here.
      if (handBack.Here(run, w)) return true;
      std::size_t begin = 0;
      walk.hold = true;
      if (!run.started ? !StartColumns(run, walk, w, begin, error) : !walk.Next(begin)) return false;
      if (!driver) driver.emplace(run.setup);  // the text's form is settled now
      lineHeld = walk.Long();
      if (lineHeld) {
        // A long record waits in the held file until its block turns out
        // to be complete; its line is made from there.
        if ((error = run.held.Write(w.data() + begin, w.pos - begin)) != 0) return false;
        driver->Skip(1);
      } else {
        LineOut line(made, FormOf(run.setup.thinning));
        AsRecord(w.data() + begin, w.pos - begin, run.syn, fields, walk.scratch(),
                 [&](const auto& record) { driver->Record(record, line); });
      }
      walk.keep = w.pos;
    }
    // ... and its line is written once the rest of the block turns out to exist.
    const std::uint64_t need = driver->Skippable();
    const std::uint64_t got = walk.Skip(need, false);
    LineOut line(made, FormOf(run.setup.thinning));
    driver->Skip(got, line);
    if (got < need) return false;
    if (lineHeld) {
      // The rule's line, made from the file: simple thinning copies the
      // record's cells.
      static_assert(std::is_same_v<Rule, SimpleRule>);
      const bool guardBom = !run.bom && run.out.Total() == 0;
      if ((error = WriteHeldLine(run.held, run.syn, run.setup.columns, guardBom, run.out)) != 0 ||
          (error = run.held.Clear()) != 0) {
        return false;
      }
      lineHeld = false;
    }
    run.out.Append(made);
    made.clear();
    ++run.st.rows;
    if (!run.out.Good()) return false;
    walk.keep = w.pos;
  }
}

// The rows of a block made as its records pass, handed to the output a
// piece at a time as they are made: a row of a million cells is not held
// whole.
class PassingRows {
 public:
  // `far`: the cells that rules hold as stand-ins, written in their place.
  PassingRows(ByteSink& out, TextForm form, FarCells* far = nullptr)
      : out_(out), field_(form.field), far_(far), line_(text_, form) {}
  void Text(const char* data, std::size_t size) {
    if (far_ && data && far_->StandsIn(size)) [[unlikely]] {
      FarCell(data, size);
      return;
    }
    line_.Text(data, size);
    FlushSome();
  }
  void NumberAsRead(const char* data, std::size_t size, char mark) {
    if (far_ && data && far_->StandsIn(size)) [[unlikely]] {
      FarCell(data, size);  // quoted only where it needs it, as Text does
      return;
    }
    line_.NumberAsRead(data, size, mark);
    FlushSome();
  }
  template <class Value>
  void Number(Value value) {
    line_.Number(value);
    FlushSome();
  }
  void EndRow() { line_.EndRow(); }
  void Flush() {
    out_.Append(text_);
    text_.clear();
  }

 private:
  static constexpr std::size_t kPiece = std::size_t(256) << 10;
  void FlushSome() {
    if (text_.size() >= kPiece) [[unlikely]]
      Flush();
  }
  // The cell a stand-in stands for, read from the file twice: whether it
  // needs quotes, then its bytes.
  void FarCell(const char* data, std::size_t size) {
    bool quotes = false;
    far_->Read(data, size, [&](const char* p, std::size_t n) { quotes = quotes || CellNeedsQuotes({p, n}, field_); });
    line_.StartCell();
    if (quotes) text_.push_back('"');
    far_->Read(data, size, [&](const char* p, std::size_t n) {
      if (quotes) {
        AppendQuotesDoubled(text_, {p, n});
      } else {
        text_.append(p, n);
      }
      FlushSome();
    });
    if (quotes) text_.push_back('"');
  }
  ByteSink& out_;
  char field_;
  FarCells* far_;
  std::string text_;
  LineOut line_;
};

// A sink that keeps what it is handed in a held file.
class HeldFileSink final : public ByteSink {
 public:
  explicit HeldFileSink(HeldFile& file) : ByteSink(std::size_t(1) << 16), file_(file) {}

 protected:
  int Drain(const char* data, std::size_t n) override { return file_.Write(data, n); }

 private:
  HeldFile& file_;
};

// How many columns one slice of `setup`'s table takes: all of them when the
// rule's state for them stays within `most` bytes (StreamOptions::
// sliceRuleBytes).
template <class Rule>
std::size_t SliceWidth(const RuleSetup& setup, std::size_t most) noexcept {
  if (RuleBytes<Rule>(setup) <= most) return setup.columns;
  RuleSetup one = setup;
  one.columns = 1;
  return std::max<std::size_t>(1, most / std::max<std::size_t>(1, RuleBytes<Rule>(one)));
}

// The rows of one slice of columns: the first row's cells go on to the
// output, a later row's to the held rows that wait for it; a row ends only
// with the last slice.
template <class First, class Later>
class SliceRows {
 public:
  SliceRows(First& first, Later& later, bool last) : first_(first), later_(later), last_(last) {}
  void Text(const char* data, std::size_t size) {
    Each([&](auto& out) { out.Text(data, size); });
  }
  void NumberAsRead(const char* data, std::size_t size, char mark) {
    Each([&](auto& out) { out.NumberAsRead(data, size, mark); });
  }
  template <class Value>
  void Number(Value value) {
    Each([&](auto& out) { out.Number(value); });
  }
  void EndRow() {
    if (last_) Each([](auto& out) { out.EndRow(); });
    ++row_;
  }

 private:
  template <class G>
  void Each(G&& g) {
    if (row_ == 0) {
      g(first_);
    } else {
      g(later_);
    }
  }
  First& first_;
  Later& later_;
  bool last_;
  int row_ = 0;
};

// Thins the block of `count` records in `bytes` (the held file, then the
// buffer) a slice of columns at a time, each slice by a rule of its own
// over the records read back from where the previous slice left them: the
// rule's state stays within StreamOptions::sliceRuleBytes however wide the table is. The
// first row goes to the output slice by slice; a later row waits in
// run.rows until the first is whole. False on a failed read or write.
template <class Rule>
bool ThinBySlices(Run& run, HeldBytes& bytes, std::uint64_t count, int& error) {
  static_assert(Rule::kRowsPerBlock <= 2);
  const std::size_t columns = run.setup.columns;
  const std::size_t width = SliceWidth<Rule>(run.setup, run.options.sliceRuleBytes);
  const TextForm form = FormOf(run.setup.thinning);
  std::vector<SliceMark> marks(count);
  const std::size_t step = CellCut::Most(run.options);
  run.far.Clear();  // every record of the block is read back
  PassingRows first(run.out, form, &run.far);
  HeldFileSink laterSink(run.rows);
  PassingRows later(laterSink, form, &run.far);
  std::optional<Rule> rule;
  for (std::size_t from = 0; from < columns; from += width) {
    const std::size_t n = std::min(width, columns - from);
    RuleSetup setup = run.setup;
    setup.columns = n;
    rule.reset();
    rule.emplace(setup);
    rule->Start();
    bytes.Seek(0);
    for (std::uint64_t k = 0; k < count; ++k) {
      SliceMark& mark = marks[k];
      if (from == 0) {
        // The first slice reads the records in order, each from where the
        // one before ended.
        mark.at = bytes.At();
        mark.scan.emplace(run.syn);
      }
      const SlicedRecord record(bytes, mark, from, from == 0, step, CutFor<Rule>(run, k == 0));
      rule->Add(record);
      record.Pass();
      if ((error = bytes.Error()) != 0) return false;
    }
    SliceRows<PassingRows, PassingRows> rows(first, later, from + n >= columns);
    rule->Finish(rows);
  }
  rule.reset();
  first.Flush();
  later.Flush();
  laterSink.Flush();
  run.far.Clear();  // the block's rows are made
  if ((error = laterSink.Error()) != 0 || (error = run.far.Error()) != 0) return false;
  if (run.rows.size() > 0) {
    if ((error = run.rows.Read([&](const char* p, std::size_t n) { run.out.Append(p, n); })) != 0 ||
        (error = run.rows.Clear()) != 0) {
      return false;
    }
  }
  return run.out.Good();
}

// Thinning by a rule that reads every record, as ThinByFirstRecords goes:
// the driver only counts the records into blocks, and the bytes of whole
// blocks go in batches to the workers of `pool` (started once the first
// record fixes the column count); every block they hold is written before
// it hands back.
template <class Rule>
bool ThinByWholeBlocks(Run& run, RecordBuffer& w, std::optional<BlockDriver<Rule>>& driver,
                       std::optional<BatchPool<Rule>>& pool, unsigned workers, int& error, const HandBack& handBack) {
  SkimState& st = run.st;
  RecordWalk walk(w, run.syn, error, run.facts, run.held, run.options.longRecordBytes);
  if (!SkipBomAtStart(run, walk, error)) return false;
  std::string batch;
  batch.reserve(kBatchBytes + kBatchBytes / 8);
  std::uint64_t blocksInBatch = 0;
  auto submit = [&] {
    if (blocksInBatch == 0) return;
    st.rows += blocksInBatch * Rule::kRowsPerBlock;
    blocksInBatch = 0;
    pool->Submit(std::move(batch), run.out);
    batch = pool->TakeBuffer(kBatchBytes + kBatchBytes / 8);  // room for the block that passes the mark
  };
  // `count` records held in the file and then buffered from walk.keep on,
  // handed to the driver as they are read back; the file is emptied. False
  // on a failed read.
  auto handHeld = [&](std::uint64_t count, PassingRows& line) {
    HeldBytes bytes(run.held, {w.data() + walk.keep, w.pos - walk.keep});
    for (std::uint64_t k = 0; k < count && bytes.Error() == 0; ++k) {
      const bool first = !driver->UnderWay();
      const HeldRecord record(bytes, run.syn, CutFor<Rule>(run, first));
      driver->Record(record, line);
      record.Pass();
    }
    run.far.Clear();  // the block's row is made
    return (error = bytes.Error()) == 0 && (error = run.far.Error()) == 0 && (error = run.held.Clear()) == 0;
  };
  // A block too large to hand over whole is thinned here as its records
  // pass, the first one buffered from walk.keep (or held) on; false at the
  // end of the input (the block incomplete) or on a failed read or output.
  auto thinHere = [&] {
    submit();
    pool->Finish(run.out);  // the blocks before it are written first
    PassingRows line(run.out, FormOf(run.setup.thinning), &run.far);
    FieldList fields;
    run.far.Clear();
    for (;;) {
      if (walk.Holds()) {
        // A record too long to hold: the rest of the block joins it in the
        // held file, read back a piece at a time only once the block turns
        // out complete.
        const std::uint64_t need = driver->ToBlockEnd() - 1;
        const std::uint64_t got = walk.Skip(need, true);
        if (got < need) {
          driver->Skip(1 + got);
          return false;
        }
        if (!handHeld(1 + got, line)) return false;
        break;
      }
      run.far.SeeHeldInMemory(w.pos - walk.keep);
      AsRecord(w.data() + walk.keep, w.pos - walk.keep, run.syn, fields, walk.scratch(),
               [&](const auto& record) { driver->Record(record, line); });
      if (!driver->UnderWay()) break;
      driver->Detach();  // the buffer moves on
      walk.keep = w.pos;
      walk.hold = true;
      std::size_t begin = 0;
      if (!walk.Next(begin)) return false;
    }
    st.rows += Rule::kRowsPerBlock;
    line.Flush();
    return run.out.Good();
  };
  // A block of a table too wide for one rule's state: its records gather
  // in the held file (those past kBatchBytes of the buffer too) and are
  // thinned from there a slice of columns at a time; the first one is
  // buffered from walk.keep (or held) on. False at the end of the input
  // (the block incomplete) or on a failed read or output.
  auto thinBySlices = [&] {
    submit();
    pool->Finish(run.out);
    const std::uint64_t want = driver->ToBlockEnd();
    std::uint64_t got = 1;
    for (; got < want; ++got) {
      if (w.pos - walk.keep >= kBatchBytes) {
        if ((error = run.held.Write(w.data() + walk.keep, w.pos - walk.keep)) != 0) return false;
        walk.keep = w.pos;
      }
      if (walk.Skip(1, true) == 0) break;
    }
    driver->Skip(got);
    if (got < want) return false;
    HeldBytes bytes(run.held, {w.data() + walk.keep, w.pos - walk.keep});
    if (!ThinBySlices<Rule>(run, bytes, got, error) || (error = run.held.Clear()) != 0) return false;
    st.rows += Rule::kRowsPerBlock;
    return run.out.Good();
  };
  bool handedBack = false;
  for (;;) {
    // A block starts here.
    if (handBack.Here(run, w)) {
      handedBack = true;
      break;
    }
    walk.keep = w.pos;  // the block stays buffered
    // Its first record.
    if (!run.started) {
      std::size_t begin = 0;
      if (!StartColumns(run, walk, w, begin, error)) break;
      driver.emplace(run.setup);
      // Each worker holds a rule, a batch and the text it makes of it: for
      // blocks of the first record's size that pass a batch, twice a block.
      const std::uint64_t block = std::uint64_t(w.pos - begin) * driver->Interval();
      const std::size_t each = RuleBytes<Rule>(run.setup) + (block > kBatchBytes ? std::size_t(2 * block) : 0);
      pool.emplace(run.syn, run.setup, workers == 0 ? 0 : ThreadsWithin(each, 0, workers));
      walk.keep = begin;
    } else if (walk.Skip(1, true) == 0) {
      break;
    }
    if (SliceWidth<Rule>(run.setup, run.options.sliceRuleBytes) < run.setup.columns) {
      if (!thinBySlices()) break;
      continue;
    }
    // Records of this size would make a block too large for a batch; or
    // larger than one where no worker would take it from this thread. A
    // first record too long to hold is read back as its block passes.
    const std::uint64_t block = (w.pos - walk.keep) * driver->Interval();
    if (walk.Holds() || block > kBatchBytes * 8 || (block > kBatchBytes && pool->Workers() == 0)) {
      if (!thinHere()) break;
      continue;
    }
    const std::uint64_t need = driver->ToBlockEnd() - 1;
    const std::uint64_t got = walk.Skip(need, true);
    if (got < need) {
      driver->Skip(1 + got);
      break;
    }
    if (walk.Holds()) {
      // A later record too long to hold: the block is read back from the
      // file as it is handed over.
      submit();
      pool->Finish(run.out);
      PassingRows line(run.out, FormOf(run.setup.thinning), &run.far);
      run.far.Clear();  // every record of the block is read back
      if (!handHeld(1 + got, line)) break;
      st.rows += Rule::kRowsPerBlock;
      line.Flush();
      if (!run.out.Good()) break;
      continue;
    }
    driver->Skip(1 + got);
    // A complete block: its bytes join the batch.
    if ((error = walk.TakeHeld(batch)) != 0) break;
    ++blocksInBatch;
    if (batch.size() >= kBatchBytes) {
      submit();
      if (!run.out.Good()) break;
    }
  }
  if (pool) {
    submit();
    pool->Finish(run.out);
  }
  return handedBack && error == 0 && run.out.Good();
}

}  // namespace

StreamOutcome StreamThin(int fd, ByteSink& out, const StreamOptions& options) {
  StreamOutcome result;
  const std::size_t chunk = std::max<std::size_t>(1, options.chunkBytes);
  if (options.thinning.interval < kMinInterval) {
    result.status = Status::OutOfRange;
    return result;
  }
  std::uint64_t fileEnd = 0;
  struct stat st {};
  const bool regular = !options.decoder && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) fileEnd = std::uint64_t(st.st_size);

  try {
    // A regular file is read to the size it has now.
    const std::uint64_t readEnd = regular && fileEnd > 0 ? fileEnd : Input::kNoEnd;
    Input input(fd, options.decoder, readEnd);
    // Settled by the first LF read (RecordBuffer).
    Syntax syn;
    syn.record = kCrLf;
    const off_t at = regular ? ::lseek(fd, 0, SEEK_CUR) : -1;
    const std::uint64_t base = at > 0 ? std::uint64_t(at) : 0;
    const std::uint64_t total = fileEnd > base ? fileEnd - base : 0;
    // One thread alone reads, finds and sums; two or more share that out. A
    // decoder decompresses (and decodes UTF-16) on the thread that reads ahead.
    const unsigned threads = std::max(1u, options.threads);
    const unsigned workers = threads >= 2 ? threads : 0;
    const bool decoded = options.decoder && options.decoder->Changes();
    const bool readAhead = (total > 0 || decoded) && threads >= 2;

    SkimState state;
    state.offset = base;
    RuleSetup setup{options.thinning, 1};
    bool started = false;
    RecordFacts facts;
    if (options.factsOfEveryRecord) facts.facts = &result.facts;
    facts.madeUtf8 = options.decoder && options.decoder->utf16() != Utf16::None;
    bool bom = false;
    stream::HeldFile held(options.holdFolder), lookedAt(options.holdFolder), rows(options.holdFolder),
        farFile(options.holdFolder);
    FarCells far(farFile, CellCut::Most(options));
    KeptLinesFinder passing;
    Run run{syn,   setup, out,  state,   started,  options, result.kept, result.aboveData,
            facts, bom,   held, passing, lookedAt, rows,    far};
    HandBack handBack;
    handBack.base = base;
    handBack.fileEnd = fileEnd;
    handBack.minSkim = options.skimMinBytes;
    // A regular file is read on threads.
    const bool skim = regular && at >= 0;
    SkimOptions skimOptions;
    skimOptions.threads = threads;
    if (options.skimSegmentBytes > 0) skimOptions.segmentBytes = options.skimSegmentBytes;
    skimOptions.progress = options.progress;
    skimOptions.base = base;
    skimOptions.total = total;
    skimOptions.facts = facts.facts;
    // After a stop, this much is read record by record before the threads
    // try again; it doubles while they make little headway.
    const std::uint64_t round = std::uint64_t(skimOptions.segmentBytes) * 8;
    std::uint64_t stretch = 0;
    if (skim) handBack.from = base;

    WithRule(options.thinning.mode, [&]<class Rule>(std::type_identity<Rule>) {
      std::optional<BlockDriver<Rule>> driver;  // made once the first data record fixes the columns
      std::optional<BatchPool<Rule>> pool;
      // Record by record from state.offset until the input ends, or until
      // the threads can take over (true).
      auto byRecord = [&](RecordBuffer& w) {
        if constexpr (Rule::kFirstRecordOnly) {
          return ThinByFirstRecords<Rule>(run, w, driver, result.error, handBack);
        } else {
          return ThinByWholeBlocks<Rule>(run, w, driver, pool, workers, result.error, handBack);
        }
      };
      for (bool first = true;; first = false) {
        bool handedBack;
        if (first) {
          Chunks chunks(input, chunk, readAhead);
          RecordBuffer w(chunks, options.progress, total, 0, &syn.record);
          handedBack = byRecord(w);
        } else {
          if (::lseek(fd, off_t(state.offset), SEEK_SET) < 0) {
            result.error = errno;
            break;
          }
          Input rest(fd, nullptr, readEnd);
          Chunks chunks(rest, chunk, readAhead);
          RecordBuffer w(chunks, options.progress, total, state.offset - base);
          handedBack = byRecord(w);
        }
        if (!handedBack || result.error != 0 || !out.Good()) break;
        const std::uint64_t from = state.offset;
        // Each thread keeps a rule and a copy of a record that crosses its
        // segments, besides its segments; two rules are carried between rounds.
        const std::size_t rule = RuleBytes<Rule>(setup);
        skimOptions.threads =
            ThreadsWithin(rule + facts.widest + skimOptions.SegmentBytesPerThread(), 2 * rule, threads);
        // The ring takes what the threads' own state leaves of their memory,
        // up to kSlotsAtMost slots.
        const std::size_t own = skimOptions.threads * (rule + facts.widest) + 2 * rule;
        skimOptions.slots = std::clamp<std::size_t>(
            own < kThreadsMemory ? (kThreadsMemory - own) / skimOptions.segmentBytes : 0, kSlotsAtLeast, kSlotsAtMost);
        if (skimOptions.threads == 0) {
          handBack.from = UINT64_MAX;  // too wide for the threads: record by record to the end
          continue;
        }
        // The block under way goes to the threads and comes back.
        state.block = std::move(driver->State());
        const SkimStop stop = Skim(fd, fileEnd, syn, setup, out, state, skimOptions);
        driver->State() = std::move(state.block);
        // Record by record again, the records' numbers go on from the
        // threads' last.
        facts.next = driver->State().next + 1;
        result.status = stop.status;
        if ((result.error = stop.error) != 0 || !stop.ok() || !out.Good()) break;
        // Threads that went less than a round before a stop (blocks or
        // records longer than their ring) are tried again ever more rarely.
        stretch = state.offset - from >= round ? round : std::max<std::uint64_t>(round, 2 * stretch);
        handBack.from = state.offset + stretch;
      }
      if (driver) state.block = std::move(driver->State());
    });
    if (facts.lookedAsPassing) result.aboveData = passing.Count();
    result.records = state.block.next;
    result.rows = state.rows;
    result.facts.form = FormOf(setup.thinning);
    result.facts.bom = bom;
    result.facts.crlf = syn.record == kCrLf;
    result.facts.kept = result.kept;
    result.facts.records = result.records;
    if (facts.openQuoteLines > 0) {
      // Only the last record can end inside quotes.
      result.facts.openQuoteRecord = result.kept + result.records;
      result.facts.openQuoteLines = facts.openQuoteLines;
    }
  } catch (const std::bad_alloc&) {
    result.status = Status::OutOfMemory;
  }
  return result;
}

}  // namespace zerbilo
