// What reading a text found besides its cells, for the user to hear of: the
// window's status bar and zerbilo-thin's report on standard error.
#pragma once

#include <cstdint>
#include <string_view>

#include "Thinning.h"
#include "Utf16.h"

namespace zerbilo {

struct TextFacts {
  bool utf8 = true;           // every byte is valid UTF-8 (else the text is taken for Shift_JIS)
  bool bom = false;           // it began with a UTF-8 byte-order mark
  Utf16 utf16 = Utf16::None;  // it was UTF-16 (with its mark), read as its UTF-8
  bool crlf = true;           // its records end in CR LF (else in LF)
  TextForm form;              // its field separator and decimal mark, as read
  std::uint64_t kept = 0;     // records kept above the data
  std::uint64_t records = 0;  // data records
  // Data records with more fields than the first: their extra fields are
  // dropped. The first of them, counted from 1 among the data records; 0
  // when there is none.
  std::uint64_t longRecords = 0;
  std::uint64_t firstLong = 0;
  // A quote that opened and never closed: its field took the rest of the
  // text. The record it opened in, counted from 1 from the start of the
  // text (kept lines included), and the lines it took from the one where it
  // opened; 0 when every quote closed.
  std::uint64_t openQuoteRecord = 0;
  std::uint64_t openQuoteLines = 0;

  // Notes data record `number` (from 1) as one with extra fields.
  void NoteLong(std::uint64_t number) noexcept {
    if (longRecords++ == 0 || number < firstLong) firstLong = number;
  }
  // Adds the long records another part of the text found.
  void AddLong(const TextFacts& part) noexcept {
    if (part.longRecords == 0) return;
    if (longRecords == 0 || part.firstLong < firstLong) firstLong = part.firstLong;
    longRecords += part.longRecords;
  }
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes) noexcept;

}  // namespace zerbilo
