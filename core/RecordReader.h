// The record tokenizer shared by every reading path: the whole-text reader
// that fills a cell table and the streaming thinner of the batch tool. Both
// call ReadRecord, so they can never disagree on where a record or a field
// ends.
//
// Rules, for field separator ',', quote '"' and record separator S:
//  * A line is the stretch up to the next S (or the end of the text: the final
//    line). A bare CR or LF that is not S is an ordinary byte. With S = LF, a
//    CR right before an LF goes with it: the line's bytes end before that CR.
//  * An unquoted field runs to the next ',' of its line, or to the line's end
//    (the record's last field). A '"' inside it is an ordinary byte.
//  * A field that starts with '"' is quoted. Its value collects the bytes up
//    to the next '"'; what follows that quote decides:
//      "ab"            end of line: last field of the record
//      "ab"x           exactly one byte left on the line: that byte joins the
//                      value ([abx]) and the field is the record's last
//      "ab",           ... unless that one byte is ',': one empty field follows
//      "ab""           ... or '"': a doubled quote, as below; the value goes
//                      on in the next line ([ab"S...]), as a value with no
//                      quote left on its line does
//      "ab",c          ',': the next field starts after it
//      "a""b"          '"': one quote joins the value, collecting goes on
//      "a"bc"d"        anything else: those bytes join the value as if the
//                      quote had not closed, collecting goes on ([abcd])
//  * No closing quote on the line: the rest of the line and S join the value
//    and collecting goes on in the next line; on the final line the value
//    ends with the text, as the record's last field.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "LineEnds.h"
#include "LineSkip.h"

namespace zerbilo {

struct Syntax {
  char field = ',';
  char quote = '"';
  std::string_view record = "\r\n";  // never empty
};

enum class ScanResult {
  Done,      // a whole record was read; `pos` moved past it
  NeedMore,  // the text ended before the record did and more may follow
  Stopped,   // the sink refused a field
};

namespace detail {

// Position of the first occurrence of `sep` in [from, len), or npos.
inline std::size_t FindSeparator(const char* text, std::size_t from, std::size_t len, std::string_view sep) noexcept {
  const char first = sep.front();
  while (from < len) {
    const void* hit = std::memchr(text + from, first, len - from);
    if (!hit) return std::string_view::npos;
    const std::size_t at = std::size_t(static_cast<const char*>(hit) - text);
    if (sep.size() == 1) return at;
    if (sep.size() == 2) {
      if (at + 1 < len && text[at + 1] == sep[1]) return at;
    } else if (len - at >= sep.size() && std::memcmp(text + at + 1, sep.data() + 1, sep.size() - 1) == 0) {
      return at;
    }
    from = at + 1;
  }
  return std::string_view::npos;
}

struct Line {
  std::size_t begin = 0, end = 0;  // [begin, end)
  std::size_t next = 0;            // where the following line starts
  bool final = false;              // no separator follows
};

// The line starting at `start`. False when no separator follows and the text
// may go on (`atEof` false).
inline bool FindLine(const char* text, std::size_t len, std::size_t start, std::string_view sep, bool atEof,
                     Line& line) noexcept {
  const std::size_t at = FindSeparator(text, start, len, sep);
  line.begin = start;
  if (at != std::string_view::npos) {
    line.end = LineBytesEnd(text, start, at, sep);
    line.next = at + sep.size();
    line.final = false;
    return true;
  }
  if (!atEof) return false;
  line.end = len;
  line.next = len;
  line.final = true;
  return true;
}

inline const char* FindByte(const char* text, std::size_t from, std::size_t to, char c) noexcept {
  return from < to ? static_cast<const char*>(std::memchr(text + from, c, to - from)) : nullptr;
}

// Where a quoted value that goes on at p (just past its opening quote, or at
// the start of a line inside it) stops on the line that ends at `end`.
enum class QuotedEnd {
  LineEnd,           // no closing quote: the rest of the line and its separator join the value
  Record,            // the value is the record's last field
  RecordAfterEmpty,  // "ab", then the line end: one empty field follows, the last
  NextField,         // a field separator follows the closing quote: the next field starts at p
};

// Collects the quoted value from p on, handing append(from, to) each piece of
// it; the rules drawn at the top of this file. On LineEnd p is unchanged
// past the pieces given; on RecordAfterEmpty it is at the separator.
template <class Append>
QuotedEnd CollectQuoted(const char* text, std::size_t& p, std::size_t end, const Syntax& syn, Append&& append) {
  for (;;) {
    const char* q = FindByte(text, p, end, syn.quote);
    if (!q) return QuotedEnd::LineEnd;
    const std::size_t c = std::size_t(q - text);
    append(p, c);
    p = c + 1;
    if (p == end) return QuotedEnd::Record;  // closing quote ends the line
    if (p + 1 == end) {                      // exactly one byte after the closing quote
      if (text[p] == syn.field) return QuotedEnd::RecordAfterEmpty;
      append(p, p + 1);
      if (text[p] != syn.quote) return QuotedEnd::Record;
      // A doubled quote that ends the line: one quote, and the value goes
      // on in the next line (the line end joins it).
      p = end;
      return QuotedEnd::LineEnd;
    }
    if (text[p] == syn.field) {
      ++p;
      return QuotedEnd::NextField;
    }
    if (text[p] == syn.quote) {  // doubled quote
      append(p, p + 1);
      ++p;
    }
    // Bytes after a closing quote join the value: collecting goes on.
  }
}

// A field value under construction: one contiguous range of the text for as
// long as possible, spilled into `scratch` when pieces stop being adjacent.
// Without `keep`, for a reading that wants no value, nothing is gathered.
class Value {
 public:
  Value(const char* text, std::string& scratch, bool keep = true) : text_(text), scratch_(scratch), keep_(keep) {}
  void Append(std::size_t from, std::size_t to) {
    if (from == to || !keep_) return;
    if (spilled_) {
      scratch_.append(text_ + from, to - from);
    } else if (begin_ == end_) {
      begin_ = from;
      end_ = to;
    } else if (end_ == from) {
      end_ = to;
    } else {
      scratch_.assign(text_ + begin_, end_ - begin_);
      scratch_.append(text_ + from, to - from);
      spilled_ = true;
    }
  }
  const char* data() const { return spilled_ ? scratch_.data() : text_ + begin_; }
  std::size_t size() const { return spilled_ ? scratch_.size() : end_ - begin_; }
  bool inText() const { return !spilled_; }

 private:
  const char* text_;
  std::string& scratch_;
  bool keep_;
  std::size_t begin_ = 0, end_ = 0;
  bool spilled_ = false;
};

}  // namespace detail

// A sink receives each field of the record, in order, as
//   bool Field(std::size_t index, const char* data, std::size_t size, bool inText)
// with `index` counting from 0 and `inText` true when the bytes lie within the
// text itself (they may otherwise live in scratch memory that the next field
// reuses). Returning false stops the scan.
struct NullSink {
  bool Field(std::size_t, const char*, std::size_t, bool) noexcept { return true; }
};

// For a caller that wants only where the record ends: a line without a quote
// is then taken whole, without looking at its fields (`fields` is left 0).
struct SkipSink : NullSink {
  static constexpr bool kSkip = true;
};

// A sink may also have
//   void QuoteLeftOpen(std::size_t lines)
// to hear of a quoted field that is still open where the text ends: it took
// the rest of the text, `lines` lines from the one where its quote opened
// (an empty last line after a final separator not counted).

// A sink for where the record ends that also hears of a quote left open.
struct OpenQuoteSink : SkipSink {
  std::size_t openLines = 0;  // 0: every quote closed
  void QuoteLeftOpen(std::size_t lines) noexcept { openLines = lines; }
};

// Reads the record that starts at `pos` of text[0, len). On Done, `pos` is
// the start of the next record (len after the final line) and `fields` the
// record's field count. `scratch` is reused memory for unescaped values.
template <class Sink>
ScanResult ReadRecord(const char* text, std::size_t len, std::size_t& pos, const Syntax& syn, bool atEof,
                      std::string& scratch, Sink& sink, std::size_t& fields) {
  using detail::FindByte;
  detail::Line line;
  if (!detail::FindLine(text, len, pos, syn.record, atEof, line)) return ScanResult::NeedMore;

  if constexpr (requires { Sink::kSkip; }) {
    if (!FindByte(text, line.begin, line.end, syn.quote)) {
      pos = line.final ? len : line.next;
      fields = 0;
      return ScanResult::Done;
    }
  }

  std::size_t index = 0;
  std::size_t p = line.begin;
  auto give = [&](const char* data, std::size_t size, bool inText) { return sink.Field(index++, data, size, inText); };

  for (;;) {
    if (p < line.end && text[p] == syn.quote) {
      detail::Value value(
          text, scratch, !requires { Sink::kSkip; });  // a skipping sink hears no value
      ++p;
      bool nextField = false;
      std::size_t lines = 1;  // the lines the value has reached
      for (;;) {
        const detail::QuotedEnd how =
            detail::CollectQuoted(text, p, line.end, syn, [&](std::size_t a, std::size_t b) { value.Append(a, b); });
        if (how == detail::QuotedEnd::NextField) {
          nextField = true;
          break;
        }
        if (how == detail::QuotedEnd::RecordAfterEmpty) {
          if (!give(value.data(), value.size(), value.inText())) return ScanResult::Stopped;
          if (!give(text + p + 1, 0, true)) return ScanResult::Stopped;
          goto done;
        }
        if (how == detail::QuotedEnd::Record) break;
        if (line.final) {
          if constexpr (requires { sink.QuoteLeftOpen(lines); }) {
            sink.QuoteLeftOpen(line.begin == line.end ? lines - 1 : lines);
          }
          value.Append(p, line.end);
          break;
        }
        // No closing quote on this line: the line end belongs to the value.
        value.Append(p, line.next);
        if (!detail::FindLine(text, len, line.next, syn.record, atEof, line)) return ScanResult::NeedMore;
        p = line.begin;
        ++lines;
      }
      if (!give(value.data(), value.size(), value.inText())) return ScanResult::Stopped;
      if (!nextField) goto done;
      continue;
    }
    const char* s = FindByte(text, p, line.end, syn.field);
    if (s) {
      if (!give(text + p, std::size_t(s - text) - p, true)) return ScanResult::Stopped;
      p = std::size_t(s - text) + 1;
      continue;
    }
    if (!give(text + p, line.end - p, true)) return ScanResult::Stopped;
    goto done;
  }
done:
  pos = line.final ? len : line.next;
  fields = index;
  return ScanResult::Done;
}

// The same rules, byte by byte, for a record too long to be held: where it
// ends and how many fields it has, told piece by piece without keeping any
// of its bytes. Feed() the record's bytes in order from its start; it returns
// how many bytes of the piece belong to the record (all of them while it goes
// on: Done() is false), and End() closes it at the end of the text. A
// `Value` hears each field's value as it is made: Byte(c) for each of its
// bytes (a doubled quote is one, a line end inside quotes its bytes) and
// FieldEnd() after each field.
struct NoValue {
  void Byte(char) noexcept {}
  void FieldEnd() noexcept {}
};

template <class Value = NoValue>
class BasicRecordEndScan {
 public:
  explicit BasicRecordEndScan(const Syntax& syn, Value value = {}) : value_(value), syn_(syn) {}

  // The separator may be settled between pieces (by the text's first LF,
  // which the bytes before read the same either way).
  std::size_t Feed(const char* p, std::size_t n) {
    const bool lf = syn_.record == "\n";
    for (std::size_t i = 0; i < n; ++i) {
      const char c = p[i];
      if (cr_) {
        cr_ = false;
        if (c == '\n') {
          LineEnd(true);
          if (done_) return i + 1;
          continue;
        }
        Byte('\r');
      }
      if (c == '\r') {
        cr_ = true;  // a line end if an LF follows
      } else if (c == '\n' && lf) {
        LineEnd(false);
        if (done_) return i + 1;
      } else {
        Byte(c);
      }
    }
    return n;
  }
  // The text ended: the record with it.
  void End() {
    if (done_) return;
    if (cr_) Byte('\r');
    cr_ = false;
    const bool open = at_ == At::Quoted || (at_ == At::OneAfter && after_ == syn_.quote);
    if (open) openLines_ = lineEmpty_ ? lines_ - 1 : lines_;
    if (at_ == At::OneAfter && after_ == syn_.quote) {
      value_.Byte(after_);  // one quote, and the value ends with the text
      at_ = At::Closed;
    }
    Close();
  }
  // How many bytes at the start of p can neither end the record nor open a
  // quote, where the scan is in an unquoted field or at a field's start
  // (0 elsewhere).
  std::size_t PlainRun(const char* p, std::size_t n) const {
    if (cr_ || done_ || !(at_ == At::Start || at_ == At::Plain)) return 0;
    std::size_t m = n;
    for (const char c : {syn_.quote, '\r', '\n'}) {
      if (const void* hit = std::memchr(p, c, m)) m = std::size_t(static_cast<const char*>(hit) - p);
    }
    return m;
  }
  // Moves over the bytes at the start of p that can neither end the record
  // nor open a quote, in bulk, where the scan is in an unquoted field or at
  // a field's start: their fields are counted, but the value hears nothing
  // of them (for a caller past the fields it wants). How many bytes.
  std::size_t SkipFields(const char* p, std::size_t n) {
    const std::size_t m = PlainRun(p, n);
    if (m == 0) return 0;
    fields_ += CountByte(p, p + m, syn_.field);
    at_ = p[m - 1] == syn_.field ? At::Start : At::Plain;
    lineEmpty_ = false;
    return m;
  }
  // The same bytes as SkipFields, told to a value that has Bytes(data,
  // size): for each run of a field's bytes, FieldEnd() after each field
  // they end. How many bytes.
  std::size_t FeedFields(const char* p, std::size_t n) {
    const std::size_t m = PlainRun(p, n);
    if (m == 0) return 0;
    std::size_t from = 0;
    while (const void* hit = std::memchr(p + from, syn_.field, m - from)) {
      const std::size_t at = std::size_t(static_cast<const char*>(hit) - p);
      value_.Bytes(p + from, at - from);
      EndField();
      from = at + 1;
    }
    value_.Bytes(p + from, m - from);
    at_ = from == m ? At::Start : At::Plain;
    lineEmpty_ = false;
    return m;
  }
  bool Done() const noexcept { return done_; }
  std::size_t Fields() const noexcept { return fields_; }
  // A quoted field still open where the text ended took this many lines, from
  // the one where its quote opened (an empty last line not counted); 0: none.
  std::size_t OpenLines() const noexcept { return openLines_; }
  Value& value() noexcept { return value_; }

 private:
  // Start: at a field's start; Plain: in an unquoted field; Quoted: in a
  // quoted value; Closed: right after its closing quote; OneAfter: one byte
  // (`after_`) past the closing quote, which the line's end would decide.
  enum class At { Start, Plain, Quoted, Closed, OneAfter };

  void EndField() {
    ++fields_;
    value_.FieldEnd();
  }
  void Byte(char c) {
    lineEmpty_ = false;
    if (at_ == At::OneAfter) {
      // More follows the byte after the closing quote.
      if (after_ == syn_.field) {
        EndField();
        at_ = At::Start;
      } else {
        value_.Byte(after_);  // a doubled quote is one, another byte joins the value
        at_ = At::Quoted;
      }
    }
    switch (at_) {
      case At::Start:
        if (c == syn_.quote) {
          at_ = At::Quoted;
          lines_ = 1;
        } else if (c == syn_.field) {
          EndField();
        } else {
          value_.Byte(c);
          at_ = At::Plain;
        }
        break;
      case At::Plain:
        if (c == syn_.field) {
          EndField();
          at_ = At::Start;
        } else {
          value_.Byte(c);
        }
        break;
      case At::Quoted:
        if (c == syn_.quote) {
          at_ = At::Closed;
        } else {
          value_.Byte(c);
        }
        break;
      case At::Closed:
        after_ = c;
        at_ = At::OneAfter;
        break;
      case At::OneAfter: break;
    }
  }
  void LineEnd(bool afterCr) {
    if (at_ == At::OneAfter && after_ == syn_.quote) {
      value_.Byte(after_);  // a doubled quote ends the line: the value goes on
      at_ = At::Quoted;
    }
    if (at_ == At::Quoted) {
      // The line end joins the value.
      if (afterCr) value_.Byte('\r');
      value_.Byte('\n');
      ++lines_;
      lineEmpty_ = true;
      return;
    }
    Close();
  }
  void Close() {
    if (at_ == At::OneAfter) {
      if (after_ == syn_.field) {
        EndField();  // "ab", then the end: one empty field follows
      } else {
        value_.Byte(after_);
      }
    }
    EndField();
    done_ = true;
  }

  Value value_;
  const Syntax& syn_;
  At at_ = At::Start;
  char after_ = 0;
  bool cr_ = false;
  bool done_ = false;
  bool lineEmpty_ = false;  // no byte yet on the line under way
  std::size_t fields_ = 0;
  std::size_t lines_ = 0, openLines_ = 0;
};
using RecordEndScan = BasicRecordEndScan<>;

}  // namespace zerbilo
