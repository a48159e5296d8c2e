// The rows of a table read from a text, kept as that text's records: its
// bytes and where each record starts, one 32-bit entry a record. A row's
// cells are found in its record when they are asked for; a field that
// lies in the text whole is a view of it, and the few values that had to be
// unescaped (a doubled quote, bytes after a closing quote) were made once,
// when the table was read, into the table's side store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "RecordReader.h"

namespace zerbilo {

// Ascending offsets, stored as their low 32 bits with the entry where each
// later 4 GiB page begins.
class RecordIndex {
 public:
  std::size_t size() const noexcept { return low_.size(); }
  std::uint64_t operator[](std::size_t i) const noexcept {
    std::uint64_t page = 0;
    while (page < pageStarts_.size() && pageStarts_[page] <= i) ++page;
    return (page << 32) | low_[i];
  }
  void push_back(std::uint64_t offset) {
    while ((offset >> 32) > pageStarts_.size()) pageStarts_.push_back(low_.size());
    low_.push_back(std::uint32_t(offset));
  }
  void reserve(std::size_t n) { low_.reserve(n); }
  // For filling in place: n entries whose low parts the caller writes, and
  // the first entry of each page.
  void ResizeForFilling(std::size_t n) { low_.resize(n); }
  std::uint32_t* Lows() noexcept { return low_.data(); }
  void SetPageStarts(std::vector<std::size_t> starts) { pageStarts_ = std::move(starts); }
  void pop_back() noexcept { low_.pop_back(); }

 private:
  std::vector<std::uint32_t> low_;
  std::vector<std::size_t> pageStarts_;  // pageStarts_[p]: first entry at or past (p + 1) << 32
};

struct RecordRows {
  std::string_view text;   // the records, within the source bytes
  std::uint64_t base = 0;  // where `text` starts in the source bytes
  Syntax syn;
  RecordIndex starts;  // record r is text[starts[r], starts[r + 1]); one entry more than records
  struct Unescaped {
    std::uint32_t row, field;  // from 0
    std::uint64_t offset;      // in the side store
    std::uint32_t length;
  };
  std::vector<Unescaped> unescaped;  // ordered by row, then field

  std::size_t Records() const noexcept { return starts.size() - 1; }
  // Record r's bytes, the separator that ends it included.
  std::string_view Record(std::size_t r) const noexcept {
    const std::uint64_t a = starts[r], b = starts[r + 1];
    return text.substr(a, b - a);
  }
  // Where field `field` of record `row` was put when it was unescaped.
  const Unescaped* FindUnescaped(std::uint32_t row, std::uint32_t field) const noexcept;
};

}  // namespace zerbilo
