// The saved text's line: the cells of a row joined by its field separator
// (the one its source was read with), CR LF after it, and the one rule of
// which cells are enclosed in quotes (doubled inside) so that they read back
// as themselves.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "LineEnds.h"
#include "LineSkip.h"
#include "NumberText.h"
#include "Records.h"

namespace zerbilo {

// The bytes that make a cell need quotes to read back as itself: the field
// separator, the quote and the line ends (of the saved text, whose quote is
// '"'); the separator is the comma unless the text was read with another.
inline constexpr char kQuoteBytes[] = {',', '"', '\r', '\n'};

inline constexpr bool NeedsQuotesFor(char c, char field = ',') noexcept {
  if (c == field) return true;
  for (const char q : kQuoteBytes) {
    if (c == q && q != ',') return true;
  }
  return false;
}

inline bool CellNeedsQuotes(std::string_view cell, char field = ',') noexcept {
  if (cell.size() > 64) {
    // A long cell: each byte looked for in bulk.
    for (const char c : kQuoteBytes) {
      if (std::memchr(cell.data(), c == ',' ? field : c, cell.size())) return true;
    }
    return false;
  }
  if (field == ',') {
    for (const char c : cell) {
      // Those bytes all lie below 0x2D; most bytes of a cell do not.
      if (static_cast<unsigned char>(c) < 0x2D && NeedsQuotesFor(c)) return true;
    }
    return false;
  }
  for (const char c : cell) {
    // The quote and the line ends lie below 0x23.
    if ((static_cast<unsigned char>(c) < 0x23 && NeedsQuotesFor(c, field)) || c == field) return true;
  }
  return false;
}
static_assert(NeedsQuotesFor(',') && NeedsQuotesFor('"') && NeedsQuotesFor('\r') && NeedsQuotesFor('\n'));
static_assert(NeedsQuotesFor(';', ';') && !NeedsQuotesFor(',', ';') && NeedsQuotesFor('\t', '\t') &&
              !NeedsQuotesFor('\t') && NeedsQuotesFor('"', '\t'));

// Whether no byte of `bytes` needs quotes with the separator `field`.
inline constexpr bool NoneNeedsQuotes(std::string_view bytes, char field) noexcept {
  for (const char c : bytes) {
    if (NeedsQuotesFor(c, field)) return false;
  }
  return true;
}
static_assert(NoneNeedsQuotes(kNumberBytes, ',') && NoneNeedsQuotes(kNumberBytes, ';') &&
              !NoneNeedsQuotes(kNumberBytes, '\t'));

// Appends `bytes` (a quoted cell's, or a piece of them), each quote doubled.
inline void AppendQuotesDoubled(std::string& out, std::string_view bytes) {
  for (std::size_t at = 0;;) {
    const std::size_t q = bytes.find('"', at);
    out.append(bytes.substr(at, q == std::string_view::npos ? q : q + 1 - at));
    if (q == std::string_view::npos) break;
    out.push_back('"');  // the quote doubled
    at = q + 1;
  }
}

// Appends `cell` between double quotes, each quote in it doubled.
inline void AppendQuotedCell(std::string& out, std::string_view cell) {
  out.push_back('"');
  AppendQuotesDoubled(out, cell);
  out.push_back('"');
}

// Rows as lines of the saved text, appended to a string: fields joined by
// the form's separator, CR LF after each row, numbers (32-bit or 64-bit
// means) in the text forms of NumberText (with a decimal comma in a form
// that has one), and a cell that needs quotes between them.
class LineOut {
 public:
  explicit LineOut(std::string& text, TextForm form = {})
      : text_(text), form_(form), numbersAsRead_(NoneNeedsQuotes(kNumberBytes, form.field)) {}

  void Text(const char* data, std::size_t size) {
    Separate();
    if (!data) return;
    const std::string_view cell(data, size);
    if (CellNeedsQuotes(cell, form_.field)) {
      AppendQuotedCell(text_, cell);
    } else {
      text_.append(cell);
    }
  }
  // A cell that read as a number with the decimal mark `mark`: as it was
  // read, without a look for bytes to quote when none of a number's bytes
  // needs quotes in this text.
  void NumberAsRead(const char* data, std::size_t size, char mark) {
    if (!numbersAsRead_ || NeedsQuotesFor(mark, form_.field)) {
      Text(data, size);
      return;
    }
    Separate();
    text_.append(data, size);
  }
  void Number(float value) {
    Separate();
    char buf[kFloatTextMax];
    const std::size_t n = FormatFloat(value, buf);
    if (form_.decimalComma) UseDecimalComma(buf, n);
    text_.append(buf, n);
  }
  void Number(double value) {
    Separate();
    char buf[kDoubleTextMax];
    text_.append(buf, FormatDouble(value, buf, form_.decimalComma ? ',' : '.'));
  }
  void EndRow() {
    text_.append(kCrLf);
    cells_ = 0;
    ++rows;
  }
  template <class Rec>
  void Record(const Rec& rec, std::size_t columns) {
    rec.Cells(columns, [this](std::size_t, const char* data, std::size_t size) { Text(data, size); });
    EndRow();
  }
  void Record(const PlainLine& rec, std::size_t columns) {
    // A line of exactly the columns, with no line end inside, is its own
    // output (it holds no quote, and its separators separate its fields).
    // One pass over it: a kept record may be megabytes long.
    if (CountByteInLine(rec.begin, rec.end, rec.field) + 1 == columns) {
      const std::size_t size = std::size_t(rec.end - rec.begin);
      // Room for the line end too: a string that took a long line to the
      // byte would be copied whole again for the two bytes after it.
      if (text_.capacity() - text_.size() < size + kCrLf.size()) {
        text_.reserve(std::max(text_.size() + size + kCrLf.size(), 2 * text_.capacity()));
      }
      text_.append(rec.begin, size);
      EndRow();
      return;
    }
    Record<PlainLine>(rec, columns);
  }

  // A cell whose bytes the caller appends to the text next (quoted where
  // it needs quotes): the separator before it.
  void StartCell() { Separate(); }

  // A row's line made before (by another LineOut), as it is.
  void Line(std::string_view line) {
    text_.append(line);
    ++rows;
  }
  // The same for a line that may be taken: into an output that holds no
  // text yet, a long line moves without a copy, and `line` is left empty
  // with this output's buffer.
  void TakeLine(std::string& line) {
    if (!text_.empty() || line.size() <= text_.capacity()) {
      Line(line);
      return;
    }
    text_.swap(line);
    ++rows;
  }

  std::uint64_t rows = 0;  // rows ended so far

 private:
  void Separate() {
    if (cells_++ > 0) text_.push_back(form_.field);
  }
  std::string& text_;
  TextForm form_;
  bool numbersAsRead_;  // no byte of a number's text (the mark aside) needs quotes
  std::size_t cells_ = 0;
};

}  // namespace zerbilo
