// Lines above the data: instrument and logger files often start with a few
// records of their own (a title, settings, column names) before the rows of
// numbers. Those records can be kept: copied to the output as they are, while
// thinning starts after them. This is where their count is found when it is
// asked for ("-k auto", "自動").
//
// The data starts at the first record r (r <= 1000) such that the records r
// to r + 19 (or to the last record, if there are fewer) all have the same
// number of fields as read and each has at least one field that reads as a
// number; the count is r - 1, or 0 when no record qualifies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "RecordReader.h"

namespace zerbilo {

class KeptLinesFinder {
 public:
  static constexpr std::size_t kLatestStart = 1000;  // r is at most this
  static constexpr std::size_t kRun = 20;            // records that must look alike
  // Records to see before the answer is certain.
  static constexpr std::size_t kRecordsNeeded = kLatestStart + kRun - 1;

  // The next record: its field count and whether a field reads as a number.
  void Add(std::size_t fields, bool hasNumber) {
    if (Certain()) return;
    // The run of records alike that ends here: once it is kRun long, its
    // first record is the data's (no earlier run was that long).
    const bool alike = hasNumber && !records_.empty() && records_.back().hasNumber && records_.back().fields == fields;
    run_ = hasNumber ? (alike ? run_ + 1 : 1) : 0;
    records_.push_back({fields, hasNumber});
  }
  // The answer cannot change any more: the data's first run is seen whole,
  // or every record that could start it.
  bool Certain() const noexcept { return run_ >= kRun || records_.size() >= kRecordsNeeded; }
  // The count for the records added so far, as if no more followed.
  std::uint32_t Count() const noexcept;

 private:
  struct Seen {
    std::size_t fields;
    bool hasNumber;
  };
  std::vector<Seen> records_;
  std::size_t run_ = 0;
};

// What the finder needs of one record, read through the tokenizer: its field
// count and whether a field reads as a number.
class RecordShape {
 public:
  explicit RecordShape(char decimalMark) : mark_(decimalMark) {}
  bool Field(std::size_t, const char* data, std::size_t size, bool);
  bool hasNumber = false;

 private:
  char mark_;
};

// The count for a whole text (no BOM) with record separator syn.record.
std::uint32_t FindKeptLines(std::string_view text, const Syntax& syn, char decimalMark);

}  // namespace zerbilo
