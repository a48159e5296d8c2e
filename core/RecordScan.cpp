// The two-state scan of a stretch. Where the state is at a record start,
// the separators up to the next quote are marked in bulk (each ends a
// record); inside quotes, the text up to the next quote is skipped (no
// separator ends a record). Only a line with a quote is read field by field,
// by the tokenizer's own quoted-field loop. The scan from inside quotes stops
// as soon as it meets the other scan in the same state at a line start: from
// there on both find the same ends.
#include "RecordScan.h"

#include <algorithm>
#include <cstring>

#include "LineEnds.h"
#include "LineSkip.h"

namespace zerbilo {

namespace {

// The state after the line [begin, begin + len) entered in `entry`, told where
// the line's first quote lies (npos: not known).
LineState LineExitFrom(const char* begin, std::size_t len, std::size_t quote, LineState entry,
                       const Syntax& syn) noexcept {
  std::size_t p = 0;
  // The quoted value that goes on at p: whether the record goes on past the line.
  auto collect = [&]() { return detail::CollectQuoted(begin, p, len, syn, [](std::size_t, std::size_t) {}); };
  if (entry == LineState::InQuotes) {
    const detail::QuotedEnd how = collect();
    if (how == detail::QuotedEnd::LineEnd) return LineState::InQuotes;
    if (how != detail::QuotedEnd::NextField) return LineState::RecordStart;
    quote = RecordEnds::npos;
  }
  for (;;) {
    // Unquoted fields up to the next quote: only a quote can keep the record
    // going past the line end, and only at the start of a field.
    if (quote == RecordEnds::npos || quote < p) {
      const char* q = detail::FindByte(begin, p, len, syn.quote);
      quote = q ? std::size_t(q - begin) : len;
    }
    if (quote >= len) return LineState::RecordStart;
    if (quote != p && begin[quote - 1] != syn.field) {
      // The quote lies inside an unquoted field: an ordinary byte.
      const char* s = detail::FindByte(begin, quote, len, syn.field);
      if (!s) return LineState::RecordStart;
      p = std::size_t(s - begin) + 1;
      continue;
    }
    p = quote + 1;
    const detail::QuotedEnd how = collect();
    if (how == detail::QuotedEnd::LineEnd) return LineState::InQuotes;
    if (how != detail::QuotedEnd::NextField) return LineState::RecordStart;
    quote = RecordEnds::npos;
  }
}

}  // namespace

LineState LineExit(const char* begin, const char* end, LineState entry, const Syntax& syn) noexcept {
  return LineExitFrom(begin, std::size_t(end - begin), RecordEnds::npos, entry, syn);
}

// ---------------------------------------------------------------------------

namespace {

// The set bits of w, without the processor's own count (which the build
// does not assume).
inline std::uint64_t Ones(std::uint64_t w) noexcept {
  w -= (w >> 1) & 0x5555555555555555ull;
  w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
  w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return (w * 0x0101010101010101ull) >> 56;
}

}  // namespace

void RecordEnds::Reset(std::size_t bytes) {
  used_ = bytes / 64 + 2;  // a word to spare for marks that straddle words
  if (words_.size() < used_) words_.resize(used_);
  std::fill(words_.begin(), words_.begin() + std::ptrdiff_t(used_), 0);
}

void RecordEnds::TakeFrom(const RecordEnds& other, std::size_t from) noexcept {
  const std::size_t w = from / 64;
  if (w >= used_) return;
  const std::uint64_t low = (std::uint64_t(1) << (from % 64)) - 1;  // bits before `from` stay
  words_[w] = (words_[w] & low) | (other.words_[w] & ~low);
  std::copy(other.words_.begin() + std::ptrdiff_t(w + 1), other.words_.begin() + std::ptrdiff_t(used_),
            words_.begin() + std::ptrdiff_t(w + 1));
}

void RecordEnds::ClearFrom(std::size_t from) noexcept {
  const std::size_t w = from / 64;
  if (w >= used_) return;
  words_[w] &= (std::uint64_t(1) << (from % 64)) - 1;
  std::fill(words_.begin() + std::ptrdiff_t(w + 1), words_.begin() + std::ptrdiff_t(used_), 0);
}

std::uint64_t RecordEnds::Count() const noexcept {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < used_; ++i) n += std::uint64_t(Ones(words_[i]));
  return n;
}

std::size_t RecordEnds::Select(std::uint64_t k) const noexcept {
  for (std::size_t i = 0; i < used_; ++i) {
    std::uint64_t w = words_[i];
    const auto n = Ones(w);
    if (k >= n) {
      k -= n;
      continue;
    }
    for (; k > 0; --k) w &= w - 1;
    return i * 64 + std::size_t(__builtin_ctzll(w)) + 1;
  }
  return npos;
}

std::size_t RecordEnds::Last() const noexcept {
  for (std::size_t i = used_; i-- > 0;) {
    if (words_[i] != 0) return i * 64 + std::size_t(63 - __builtin_clzll(words_[i])) + 1;
  }
  return npos;
}

std::size_t RecordEnds::Next(std::size_t from) const noexcept {
  Cursor c(*this, from);
  return c.Next();
}

RecordEnds::Cursor::Cursor(const RecordEnds& ends, std::size_t from) noexcept
    : words_(ends.words_.data()), word_(from / 64), count_(ends.used_), bits_(0) {
  // An end past `from` is a separator whose last byte is at `from` or later.
  if (word_ < count_) bits_ = words_[word_] & (~std::uint64_t(0) << (from % 64));
}

namespace {

// Moves past k set bits of words[word ..], the first word's left in bits.
template <class CountOnes>
inline void SkipBits(const std::uint64_t* words, std::size_t& word, std::size_t count, std::uint64_t& bits,
                     std::uint64_t k, CountOnes ones) noexcept {
  for (;;) {
    const std::uint64_t n = ones(bits);
    if (k < n) break;
    k -= n;
    if (++word >= count) {
      word = count;
      bits = 0;
      return;
    }
    bits = words[word];
  }
  for (; k > 0; --k) bits &= bits - 1;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("popcnt"))) void SkipBitsPopcnt(const std::uint64_t* words, std::size_t& word, std::size_t count,
                                                      std::uint64_t& bits, std::uint64_t k) noexcept {
  SkipBits(words, word, count, bits, k, [](std::uint64_t w) { return std::uint64_t(__builtin_popcountll(w)); });
}
const bool kPopcnt = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt");
}();
#endif

}  // namespace

void RecordEnds::Cursor::Skip(std::uint64_t k) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  if (kPopcnt) {
    SkipBitsPopcnt(words_, word_, count_, bits_, k);
    return;
  }
#endif
  SkipBits(words_, word_, count_, bits_, k, Ones);
}

std::size_t RecordEnds::Cursor::Next() noexcept {
  while (bits_ == 0) {
    if (++word_ >= count_) {
      word_ = count_;
      return npos;
    }
    bits_ = words_[word_];
  }
  const std::size_t at = word_ * 64 + std::size_t(__builtin_ctzll(bits_)) + 1;
  bits_ &= bits_ - 1;
  return at;
}

// ---------------------------------------------------------------------------

namespace {

// Whether no byte of [text, text + n) is above 0x7F.
bool AsciiBytes(const char* text, std::size_t n) noexcept {
  unsigned char high = 0;
  for (std::size_t i = 0; i < n; ++i) high |= static_cast<unsigned char>(text[i]);
  return high < 0x80;
}

// The end of the last separator in [from, to) of text, or npos.
std::size_t LastSeparatorEnd(const char* text, std::size_t from, std::size_t to, bool crlf) noexcept {
  while (to > from) {
    const void* hit = ::memrchr(text + from, '\n', to - from);
    if (!hit) return RecordEnds::npos;
    const std::size_t lf = std::size_t(static_cast<const char*>(hit) - text);
    if (!crlf || (lf > from && text[lf - 1] == '\r')) return lf + 1;
    to = lf;
  }
  return RecordEnds::npos;
}

}  // namespace

void StretchScan::Scan(const char* text, std::size_t length, bool atRecordStart, bool afterCr, const Syntax& syn) {
  text_ = text;
  length_ = length;
  syn_ = &syn;
  atRecordStart_ = atRecordStart;
  const bool crlf = syn.record == kCrLf;
  if (atRecordStart) {
    firstLine_ = 0;
  } else {
    // The first separator that ends in the stretch (its CR may be the byte before).
    firstLine_ = RecordEnds::npos;
    if (crlf && afterCr && length > 0 && text[0] == '\n') {
      firstLine_ = 1;
    } else {
      const std::size_t at = detail::FindSeparator(text, 0, length, syn.record);
      if (at != std::string_view::npos) firstLine_ = at + syn.record.size();
    }
  }
  const std::size_t head = HasLineStart() ? firstLine_ : length;
  quoteInHead_ = !atRecordStart && head > 0 && std::memchr(text, syn.quote, head) != nullptr;
  firstQuote_ = length;  // the first quote past the first line start: the first scan finds it
  ascii_ = false;        // and whether the bytes from there are ASCII
  if (!HasLineStart()) {
    lastLine_ = 0;
    quoteInTail_ = false;
    // No record ends here, in either state: a scan reused from an earlier
    // stretch must not keep that stretch's marks.
    for (Way& w : way_) {
      w.ends.Reset(length);
      w.count = 0;
      w.atLastLine = LineState::RecordStart;
    }
    return;
  }
  ScanFrom(way_[0], LineState::RecordStart, nullptr);
  if (!atRecordStart) {
    // At a record start, the first separator ends the record before it.
    way_[0].ends.Set(firstLine_ - 1);
    ++way_[0].count;
    ScanFrom(way_[1], LineState::InQuotes, &way_[0]);
  }
  const void* tail = lastLine_ < length ? std::memchr(text + lastLine_, syn.quote, length - lastLine_) : nullptr;
  quoteInTail_ = tail != nullptr;
}

void StretchScan::Keep(LineState entry, std::uint64_t records) noexcept {
  Way& way = way_[WayOf(entry)];
  if (records >= way.count) return;
  const std::size_t end = records == 0 ? 0 : way.ends.Select(records - 1);
  way.ends.ClearFrom(end);
  way.count = records;
}

void StretchScan::ScanFrom(Way& way, LineState entry, const Way* other) {
  const Syntax& syn = *syn_;
  const char* const text = text_;
  const std::size_t len = length_, sepLen = syn.record.size();
  const bool crlf = syn.record == kCrLf;
  way.ends.Reset(len);
  way.count = 0;
  std::uint64_t* const bits = way.ends.Words();
  std::size_t pos = firstLine_;
  LineState state = entry;
  std::size_t lastLine = firstLine_;
  for (;;) {
    std::size_t quote, lineStart;
    if (state == LineState::RecordStart) {
      // Every separator up to the next quote ends a record.
      const SeparatorMarks m = MarkSeparators(text, text + pos, text + len, crlf, false, syn.quote, bits);
      if (!other && pos == firstLine_) {
        firstQuote_ = m.quote ? std::size_t(m.quote - text) : len;
        ascii_ = !m.quote && m.ascii && AsciiBytes(text, firstLine_);
      }
      way.count += m.count;
      lineStart = m.last ? std::size_t(m.last - text) : pos;
      if (!m.quote) {
        lastLine = lineStart;
        break;
      }
      quote = std::size_t(m.quote - text);
    } else {
      // Inside quotes up to the next quote: the lines before it go on in the value.
      quote = pos < firstQuote_ ? firstQuote_ : pos;
      const void* q = quote < len ? std::memchr(text + quote, syn.quote, len - quote) : nullptr;
      quote = q ? std::size_t(static_cast<const char*>(q) - text) : len;
      const std::size_t sep = LastSeparatorEnd(text, pos, quote, crlf);
      lineStart = sep == RecordEnds::npos ? pos : sep;
      if (!q) {
        lastLine = lineStart;
        break;
      }
    }
    // The line with the quote, read field by field, if it ends in the stretch.
    const std::size_t sep = detail::FindSeparator(text, quote, len, syn.record);
    if (sep == std::string_view::npos) {
      lastLine = lineStart;
      break;
    }
    state = LineExitFrom(text + lineStart, LineBytesEnd(text, lineStart, sep, syn.record) - lineStart,
                         quote - lineStart, state, syn);
    pos = sep + sepLen;
    if (state == LineState::RecordStart) {
      way.ends.Set(pos - 1);
      ++way.count;
    }
    if (other && (state == LineState::RecordStart) == other->ends.Has(pos - 1)) {
      // Met the other scan: its ends from here on are this one's too.
      way.ends.TakeFrom(other->ends, pos);
      way.count = way.ends.Count();
      way.atLastLine = other->atLastLine;
      lastLine_ = std::max(lastLine_, lastLine);
      return;
    }
  }
  way.atLastLine = state;
  lastLine_ = lastLine;
}

void ChainStates(std::span<const StretchScan> scans, std::span<const std::string_view> bytes, const Syntax& syn,
                 std::vector<LineState>& entries, std::string& scratch) {
  entries.assign(scans.size(), LineState::RecordStart);
  const std::size_t sepLen = syn.record.size();
  LineState state = LineState::RecordStart;  // at the start of the line under way
  bool quoted = false;                       // that line holds a quote so far
  std::size_t from = 0;                      // where it starts in stretch `owner`
  std::size_t owner = 0;
  for (std::size_t i = 0; i < scans.size(); ++i) {
    const StretchScan& s = scans[i];
    if (i == 0) {
      entries[0] = LineState::RecordStart;
    } else if (!s.HasLineStart()) {
      entries[i] = state;
      quoted = quoted || s.QuoteInHead();
      continue;
    } else {
      // The line from stretch `owner` ends at this one's first line start.
      quoted = quoted || s.QuoteInHead();
      if (quoted) {
        scratch.clear();
        scratch.append(bytes[owner].substr(from));
        for (std::size_t j = owner + 1; j < i; ++j) scratch.append(bytes[j]);
        scratch.append(bytes[i].substr(0, s.FirstLine()));
        const std::size_t n = scratch.size() >= sepLen ? WithoutRecordEnd(scratch, syn.record).size() : 0;
        state = LineExit(scratch.data(), scratch.data() + n, state, syn);
      }
      entries[i] = state;
    }
    state = s.AtLastLine(entries[i]);
    quoted = s.QuoteInTail();
    from = s.LastLine();
    owner = i;
  }
}

std::size_t FieldCountOf(const char* rec, std::size_t size, const Syntax& syn, std::string& scratch) {
  if (!std::memchr(rec, syn.quote, size)) return CountByte(rec, rec + size, syn.field) + 1;
  std::size_t at = 0, fields = 0;
  NullSink none;
  ReadRecord(rec, size, at, syn, true, scratch, none, fields);
  return fields;
}

}  // namespace zerbilo
