// Where records end in a stretch of a text that may begin inside a record:
// at the start of a line the tokenizer is in one of two states, at a record
// start or inside a quoted field that spans lines. A stretch is scanned from
// its first line start both ways at once (a line without a quote keeps the
// state, so quote-free text costs one pass); scans of consecutive stretches
// are then chained from a known record start, and each stretch takes the
// record ends of the state its predecessor leaves. Every rule of the
// tokenizer (RecordReader.h) that decides where a record ends is applied
// through its own quoted-field loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "RecordReader.h"

namespace zerbilo {

enum class LineState : std::uint8_t {
  RecordStart,  // a record starts here
  InQuotes,     // inside a quoted field that began on an earlier line
};

// The state at the start of the line that follows the line [begin, end) (its
// separator not included) entered in `entry`.
LineState LineExit(const char* begin, const char* end, LineState entry, const Syntax& syn) noexcept;

// The record ends of a stretch, one bit per byte: a bit is set where a
// record's separator ends with that byte. Offsets handed out are just past
// the separator.
class RecordEnds {
 public:
  static constexpr std::size_t npos = SIZE_MAX;

  void Reset(std::size_t bytes);  // none, for a stretch of `bytes`
  void Set(std::size_t byte) noexcept { words_[byte / 64] |= std::uint64_t(1) << (byte % 64); }
  bool Has(std::size_t byte) const noexcept { return (words_[byte / 64] >> (byte % 64)) & 1; }
  std::uint64_t* Words() noexcept { return words_.data(); }
  // Takes `other`'s ends from byte `from` on, in place of its own.
  void TakeFrom(const RecordEnds& other, std::size_t from) noexcept;
  void ClearFrom(std::size_t from) noexcept;  // drops the ends past `from`

  std::uint64_t Count() const noexcept;
  std::size_t Select(std::uint64_t k) const noexcept;  // the end of the k-th (from 0) record, or npos
  std::size_t First() const noexcept { return Next(0); }
  std::size_t Last() const noexcept;                  // the end of the last record, or npos
  std::size_t Next(std::size_t from) const noexcept;  // the first end past `from`, or npos

  // The ends in order.
  class Cursor {
   public:
    Cursor(const RecordEnds& ends, std::size_t from) noexcept;
    std::size_t Next() noexcept;          // the next end, npos after the last
    void Skip(std::uint64_t k) noexcept;  // moves past k ends
   private:
    const std::uint64_t* words_;
    std::size_t word_, count_;
    std::uint64_t bits_;
  };

 private:
  std::vector<std::uint64_t> words_;
  std::size_t used_ = 0;  // words that cover the stretch
};

// A stretch [text, text + length) scanned from its first line start in both
// states. The first line starts at 0 when the stretch starts at a record
// start, else just past the first separator whose last byte lies in it.
class StretchScan {
 public:
  // `atRecordStart`: the stretch starts at a record start (only that state
  // is scanned); `afterCr`: the byte before it is a CR (for CR LF).
  void Scan(const char* text, std::size_t length, bool atRecordStart, bool afterCr, const Syntax& syn);

  bool HasLineStart() const noexcept { return firstLine_ != RecordEnds::npos; }
  std::size_t FirstLine() const noexcept { return firstLine_; }
  std::size_t LastLine() const noexcept { return lastLine_; }  // past the last separator
  // The record ends when the first line starts in `entry` (for a stretch at
  // a record start, only RecordStart): the first separator's among them when
  // that state is RecordStart.
  const RecordEnds& Ends(LineState entry) const noexcept { return way_[WayOf(entry)].ends; }
  std::uint64_t Count(LineState entry) const noexcept { return way_[WayOf(entry)].count; }
  // Keeps only the first `records` of those ends (a shorter stretch).
  void Keep(LineState entry, std::uint64_t records) noexcept;
  // The state at LastLine() when the first line starts in `entry`.
  LineState AtLastLine(LineState entry) const noexcept { return way_[WayOf(entry)].atLastLine; }
  // Whether a quote lies before FirstLine() or from LastLine() on: the lines
  // that cross into the neighbouring stretches.
  bool QuoteInHead() const noexcept { return quoteInHead_; }
  bool QuoteFree() const noexcept { return !quoteInHead_ && firstQuote_ == length_; }
  bool QuoteInTail() const noexcept { return quoteInTail_; }
  // Not one quote in the stretch, and not one byte above 0x7F: every
  // record in it is valid UTF-8, learnt while its record ends were found.
  bool PlainAscii() const noexcept { return QuoteFree() && ascii_; }

 private:
  struct Way {
    RecordEnds ends;
    std::uint64_t count = 0;
    LineState atLastLine = LineState::RecordStart;
  };
  int WayOf(LineState entry) const noexcept { return entry == LineState::InQuotes && !atRecordStart_ ? 1 : 0; }
  void ScanFrom(Way& way, LineState entry, const Way* other);

  const char* text_ = nullptr;
  std::size_t length_ = 0;
  const Syntax* syn_ = nullptr;
  bool atRecordStart_ = false;
  std::size_t firstLine_ = RecordEnds::npos, lastLine_ = 0, firstQuote_ = 0;
  bool quoteInHead_ = false, quoteInTail_ = false;
  bool ascii_ = false;  // where the stretch holds no quote: not one byte above 0x7F
  Way way_[2];
};

// For consecutive stretches of one text, the first starting at a record
// start: the state at each one's first line start (entries[i]; for a stretch
// without a line start, the state the line through it began in). The line
// that crosses from one stretch into the next is read from `bytes`, the
// stretches' own bytes, and copied into `scratch` when it holds a quote.
void ChainStates(std::span<const StretchScan> scans, std::span<const std::string_view> bytes, const Syntax& syn,
                 std::vector<LineState>& entries, std::string& scratch);

// The field count of the record [rec, rec + size) as the tokenizer reads it.
std::size_t FieldCountOf(const char* rec, std::size_t size, const Syntax& syn, std::string& scratch);

}  // namespace zerbilo
