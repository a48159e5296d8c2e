// The one place that keeps the block under way. Every path that thins (the
// window's table, the batch tool's stream and its workers, a regular file on
// threads) only finds records and hands them to a BlockDriver, which counts
// them into blocks of N, calls the mode's rule (BlockRule.h) in the shape the
// rule has, and hands the rule's rows to an output once a block is complete;
// a trailing incomplete block makes no row.
//
//  * A rule that reads every record gets Start(), Add(record) for each of the
//    block's records, then Finish(out). Before the bytes of records already
//    handed over go away, the path calls Detach().
//  * A rule that reads only the first record (kFirstRecordOnly) makes its row
//    from the block's first record; the path then moves past the rest of the
//    block without reading it (Skippable(), Skip()). Where the path already
//    knows that the block is complete (KnowUpTo), the row goes to the output
//    at once; else it is held in the block's state and written when the last
//    record of the block has been passed.
//
// Where the driver stands between two records is a BlockState, a value apart
// from the rule: what one stretch of input hands the next (a segment of a
// file the next, the threads the record-by-record path and back).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "BlockRule.h"
#include "SavedLine.h"

namespace zerbilo {

// Where a thinning stands between two records, without the sums of a rule
// that reads every record.
struct BlockState {
  std::uint64_t next = 0;  // the next data record's index: the records handed over before it
  // The record after the block under way; equal to `next` at a block start.
  std::uint64_t blockEnd = 0;
  // Where the path found the block's first record (a file offset), for a
  // path that goes on by reading the block again from its start.
  std::uint64_t startOffset = 0;
  // A first-record rule's row of the block under way, not yet written.
  bool held = false;
  std::string heldRow;

  bool UnderWay() const noexcept { return next < blockEnd; }
  // The index of the first record of the block under way.
  std::uint64_t BlockFirst(std::uint64_t n) const noexcept { return blockEnd - n; }
};

template <class Rule>
class BlockDriver {
 public:
  static constexpr bool kFirstRecordOnly = Rule::kFirstRecordOnly;
  static constexpr int kRowsPerBlock = Rule::kRowsPerBlock;

  // The rule is made when the first record is handed over: a driver that
  // only counts records (Skip) costs nothing a column.
  explicit BlockDriver(const RuleSetup& setup) : setup_(setup), n_(std::uint64_t(setup.thinning.interval)) {}

  BlockState& State() noexcept { return st_; }
  const BlockState& State() const noexcept { return st_; }
  std::uint64_t Interval() const noexcept { return n_; }

  // Records before index `end` are known to be there: a first-record rule's
  // block that ends by then writes its row at its first record.
  void KnowUpTo(std::uint64_t end) noexcept { known_ = end; }
  // Goes to the start of the block that begins at record `index`, a multiple
  // of the interval, dropping any block under way.
  void StartAt(std::uint64_t index) noexcept {
    st_.next = st_.blockEnd = index;
    st_.held = false;
  }

  std::uint64_t Next() const noexcept { return st_.next; }
  bool UnderWay() const noexcept { return st_.UnderWay(); }
  // Records still to come of the block under way (0 at a block start).
  std::uint64_t Left() const noexcept { return st_.blockEnd - st_.next; }
  // Records the path may move past without reading them (Skip); always 0
  // for a rule that reads every record.
  std::uint64_t Skippable() const noexcept { return kFirstRecordOnly ? Left() : 0; }
  // Records up to the end of the block under way, or of the next one.
  std::uint64_t ToBlockEnd() const noexcept { return UnderWay() ? Left() : n_; }
  // The end of the block that holds record `index`.
  std::uint64_t BlockEndOf(std::uint64_t index) const noexcept { return (index / n_ + 1) * n_; }

  // The next record. True when it ends a block, whose rows have then gone to
  // `out`.
  template <class Rec, class Out>
  bool Record(const Rec& rec, Out& out) {
    const bool starts = !st_.UnderWay();
    if (starts) {
      st_.blockEnd = st_.next + n_;
      if (!rule_) [[unlikely]]
        rule_.emplace(setup_);
    }
    if constexpr (kFirstRecordOnly) {
      if (starts) {
        if (st_.blockEnd <= known_) {
          rule_->Finish(rec, out);
        } else {
          st_.heldRow.clear();
          LineOut line(st_.heldRow, FormOf(setup_.thinning));
          rule_->Finish(rec, line);
          st_.held = true;
        }
      }
    } else {
      if (starts) rule_->Start();
      rule_->Add(rec);
    }
    return Passed(1, out);
  }

  // Moves past k records that are not read, at most ToBlockEnd(): a
  // first-record rule's after the block's first; or records whose row the
  // path makes itself (a first record held in a file), or hands whole to
  // another driver (a batch of blocks), and then no row is held. True when
  // they end a block.
  template <class Out>
  bool Skip(std::uint64_t k, Out& out) {
    static_assert(kFirstRecordOnly || std::is_same_v<Out, NoRows>, "a rule that reads every record is handed them");
    if (k == 0) return false;
    if (!st_.UnderWay()) {
      st_.blockEnd = st_.next + n_;
      st_.held = false;
    }
    return Passed(k, out);
  }
  // The same, for a path that writes no row here: a rule that reads every
  // record is never called.
  bool Skip(std::uint64_t k) {
    NoRows none;
    return Skip(k, none);
  }

  // For a rule that reads every record: whether the record handed over
  // last, a PlainLine, has more fields than the columns (its split found
  // out), so that the path need not count them again.
  bool Wider() const noexcept requires(!kFirstRecordOnly) { return rule_->Wider(); }

  // The records handed over so far may go away: the rule copies the cells
  // it keeps of them.
  void Detach() {
    if constexpr (!kFirstRecordOnly) {
      if (st_.UnderWay() && rule_) rule_->Detach();
    }
  }

 private:
  // An output that takes no row: for paths that hold none.
  struct NoRows {};

  template <class Out>
  bool Passed(std::uint64_t k, Out& out) {
    st_.next += k;
    if (st_.next < st_.blockEnd) return false;
    if constexpr (kFirstRecordOnly) {
      if (st_.held) {
        st_.held = false;
        if constexpr (requires { out.TakeLine(st_.heldRow); }) {
          out.TakeLine(st_.heldRow);
        } else if constexpr (requires { out.Line(std::string_view()); }) {
          out.Line(st_.heldRow);
        }
      }
    } else {
      if constexpr (!std::is_same_v<Out, NoRows>) rule_->Finish(out);
    }
    return true;
  }

  RuleSetup setup_;
  std::optional<Rule> rule_;
  std::uint64_t n_;
  std::uint64_t known_ = 0;
  BlockState st_;
};

}  // namespace zerbilo
