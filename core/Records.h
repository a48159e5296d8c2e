// The records a path hands to a block rule, and their cells read as
// numbers.
//
// A record is a type with Cells(columns, f) that calls f(index, data, size)
// for every index from 0 to columns - 1 in order; data is null for a cell
// that no field reaches (an empty cell), and a field of length 0 is a text
// of length 0. Its kBytesStay (or BytesStay(), when only the record knows)
// says whether those bytes stay where they are after the record is handed
// over (a rule that keeps cells copies them when not).
//
// A record read back from a file a piece at a time (kInPieces) has instead
// Cells(columns, f, leaving): the bytes of the cells handed out go away with
// each piece, and leaving(from, to) is called before the bytes of cells
// from to to - 1 go, so that a rule copies those it keeps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "LineEnds.h"
#include "LineSkip.h"
#include "NumberText.h"
#include "RecordReader.h"

namespace zerbilo {

template <class Rec>
bool BytesStay(const Rec& rec) noexcept {
  if constexpr (requires { rec.BytesStay(); }) {
    return rec.BytesStay();
  } else {
    return Rec::kBytesStay;
  }
}

// A record that is a line without a quote: every field separator ends a
// field, and the bytes stay in the text they were found in.
struct PlainLine {
  static constexpr bool kBytesStay = true;  // in the text it was found in
  const char* begin;
  const char* end;  // the separator that ends the record is not included
  char field = ',';

  template <class F>
  void Cells(std::size_t columns, F&& f) const {
    const char* p = begin;
    std::size_t i = 0;
    while (i < columns) {
      const char* q = static_cast<const char*>(std::memchr(p, field, std::size_t(end - p)));
      if (!q) q = end;
      f(i++, p, std::size_t(q - p));
      if (q == end) break;
      p = q + 1;
    }
    for (; i < columns; ++i) f(i, nullptr, 0);
  }
  std::size_t FieldCount() const noexcept { return CountByte(begin, end, field) + 1; }
};

// The memory of the records with quotes that a path hands over one after
// another: the fields that had to be unescaped, kept until the next record.
class FieldList {
 private:
  friend class QuotedRecord;
  std::string spill_;
};

// A record with quotes: the tokenizer splits it as its cells are handed out,
// in one pass. Fields that lie in the text are handed as they lie; unescaped
// ones are copied into the FieldList's memory first, so that every cell
// handed out stays where it is until the next record.
class QuotedRecord {
 public:
  // `firstQuote` is the record's first quote.
  QuotedRecord(const char* rec, std::size_t size, const char* firstQuote, const Syntax& syn, FieldList& store,
               std::string& scratch)
      : rec_(rec), size_(size), first_(firstQuote), syn_(syn), spill_(store.spill_), scratch_(scratch) {}

  template <class F>
  void Cells(std::size_t columns, F&& f) const {
    Read(
        columns, f, nullptr, [](const PlainLine&, std::size_t, bool) {}, 0, 0);
  }
  // The same, but the stretches without quotes go to plain(PlainLine, index
  // of its first field, whether it ends the record) instead, for a caller
  // that reads such a stretch faster than field by field: the fields before
  // the one that holds the first quote, and once the tokenizer is at a
  // field start past the record's last quote, the rest of the record (of
  // its last line: no quote can carry it on).
  template <class F, class Plain>
  void Split(std::size_t columns, F&& f, Plain&& plain) const {
    const char* const last = static_cast<const char*>(::memrchr(rec_, syn_.quote, size_));
    // The separator before the field the first quote is in.
    const char* const head = static_cast<const char*>(::memrchr(rec_, syn_.field, std::size_t(first_ - rec_)));
    if (!head) {
      Read(columns, f, last, plain, 0, 0);
      return;
    }
    const std::size_t headFields = CountByte(rec_, head, syn_.field) + 1;
    plain(PlainLine{rec_, head, syn_.field}, 0, false);
    Read(columns, f, last, plain, std::size_t(head + 1 - rec_), headFields);
  }

  // Whether the cells handed out by Cells() lie in the text.
  bool BytesStay() const noexcept { return spill_.empty(); }

 private:
  const char* rec_;
  std::size_t size_;
  const char* first_;
  const Syntax& syn_;
  std::string& spill_;
  std::string& scratch_;

  // Cells(), or Split() where `last` is the record's last quote: the fields
  // from byte `from` on, a field start, the first of them field `firstIndex`.
  template <class F, class Tail>
  void Read(std::size_t columns, F& f, const char* last, Tail&& tail, std::size_t from, std::size_t firstIndex) const {
    spill_.clear();
    spill_.reserve(size_);  // the values are never longer than the record: no cell moves
    struct Sink {
      std::size_t columns;
      std::string& spill;
      const char* last;
      F& f;
      std::size_t firstIndex;
      const char* plain = nullptr;  // where the fields without quotes start
      std::size_t plainIndex = 0;
      bool Field(std::size_t index, const char* data, std::size_t size, bool inText) {
        index += firstIndex;
        if (index >= columns) return false;  // no more cells wanted
        // A field that starts past the byte after the last quote is an
        // unquoted one (a quoted value would start right after its quote).
        if (last && inText && data > last + 1) {
          plain = data;  // no quote follows
          plainIndex = index;
          return false;
        }
        if (!inText) {
          const std::size_t at = spill.size();
          spill.append(data, size);
          data = spill.data() + at;
        }
        f(index, data, size);
        return true;
      }
    } sink{columns, spill_, last, f, firstIndex};
    std::size_t at = from, count = 0;
    // Read as it was found, up to its end: a quote left open takes the last
    // separator into its field.
    if (ReadRecord(rec_, size_, at, syn_, true, scratch_, sink, count) == ScanResult::Stopped) {
      if (sink.plain) {
        const std::string_view bytes = WithoutRecordEnd({rec_, size_}, syn_.record);
        tail(PlainLine{sink.plain, bytes.data() + bytes.size(), syn_.field}, sink.plainIndex, true);
      }
      return;
    }
    for (std::size_t i = std::min(count + firstIndex, columns); i < columns; ++i) f(i, nullptr, 0);
  }
};

// Calls f(record) for the record whose bytes are [rec, rec + size), the
// separator that ends it included (the last record of a text may have
// none): a PlainLine where it holds no quote, else a QuotedRecord kept in
// `fields`.
template <class F>
void AsRecord(const char* rec, std::size_t size, const Syntax& syn, FieldList& fields, std::string& scratch, F&& f) {
  const char* const firstQuote = static_cast<const char*>(std::memchr(rec, syn.quote, size));
  if (!firstQuote) {
    const std::string_view bytes = WithoutRecordEnd({rec, size}, syn.record);
    f(PlainLine{rec, rec + bytes.size(), syn.field});
    return;
  }
  const QuotedRecord quoted(rec, size, firstQuote, syn, fields, scratch);
  f(quoted);
}

// Reads the numbers of a record's cells: f(index, data, size, number) for
// every index below the column count, where `number` points to the cell's
// value when it reads as a number (else it is null) and `data` is null for an
// empty cell.
class NumberCells {
 public:
  NumberCells(std::size_t columns, char field, char decimalMark)
      : columns_(columns),
        field_(field),
        mark_(decimalMark),
        // Within a plain line the field separator ends a number, as it
        // would in the field split off first.
        markInLine_(mark_ == field ? '.' : mark_) {}

  template <class Rec, class F>
  void operator()(const Rec& rec, F&& f) const {
    rec.Cells(columns_, [&](std::size_t i, const char* data, std::size_t size) {
      double v;
      f(i, data, size, data && ReadNumberFast({data, size}, v, mark_) ? &v : nullptr);
    });
  }
  // The same, telling leaving(from, to) before the bytes of cells from to
  // to - 1 go away, for a record whose cells go away in pieces (kInPieces);
  // for every other record the bytes stay until it is handed over.
  template <class Rec, class F, class Leaving>
  void operator()(const Rec& rec, F&& f, Leaving&& leaving) const {
    if constexpr (requires { Rec::kInPieces; }) {
      rec.Cells(
          columns_,
          [&](std::size_t i, const char* data, std::size_t size) {
            double v;
            f(i, data, size, data && ReadNumberFast({data, size}, v, mark_) ? &v : nullptr);
          },
          leaving);
    } else {
      (*this)(rec, f);
    }
  }
  // The same for a line without quotes, in one pass: each number is read
  // where its field's end is found.
  template <class F>
  void operator()(const PlainLine& rec, F&& f) const {
    wider_ = Plain(rec.begin, rec.end, 0, f);
  }
  // Whether the line without quotes read last (a PlainLine) has more fields
  // than the columns, found while they were split.
  bool Wider() const noexcept { return wider_; }
  // A record with quotes: its fields up to the last quote as the tokenizer
  // splits them, the rest of its last line in one pass as above.
  template <class F>
  void operator()(const QuotedRecord& rec, F&& f) const {
    rec.Split(
        columns_,
        [&](std::size_t i, const char* data, std::size_t size) {
          double v;
          f(i, data, size, data && ReadNumberFast({data, size}, v, mark_) ? &v : nullptr);
        },
        [&](const PlainLine& stretch, std::size_t first, bool toTheEnd) {
          Plain(stretch.begin, stretch.end, first, f, toTheEnd);
        });
  }

 private:
  // The cells of a stretch without quotes, from column c on; when it ends
  // the record, the columns past its fields are empty. True when fields
  // are left past the columns.
  template <class F>
  bool Plain(const char* p, const char* const end, std::size_t c, F& f, bool toTheEnd = true) const {
    while (c < columns_) {
      double v;
      const char* q = ParsePlainNumber(p, end, v, markInLine_);
      if (q && (q == end || *q == field_)) {
        f(c, p, std::size_t(q - p), &v);
      } else {
        // A number followed by another byte than a blank or a digit is no
        // number (as ReadPlainNumber decides); only the other shapes are read
        // again, as the field split off.
        const bool text = q && !(*q == ' ' || *q == '\t' || detail::IsDigit(*q));
        q = static_cast<const char*>(std::memchr(q ? q : p, field_, std::size_t(end - (q ? q : p))));
        if (!q) q = end;
        f(c, p, std::size_t(q - p), !text && ReadNumberFast({p, std::size_t(q - p)}, v, mark_) ? &v : nullptr);
      }
      ++c;
      if (q == end) {
        if (toTheEnd) {
          for (; c < columns_; ++c) f(c, nullptr, 0, nullptr);
        }
        return false;
      }
      p = q + 1;
    }
    return true;
  }

  std::size_t columns_;
  char field_, mark_, markInLine_;
  mutable bool wider_ = false;
};

}  // namespace zerbilo
