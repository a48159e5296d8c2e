/*
 * Reads records through the tokenizer, notes for each its field count and whether a number was
 * seen, and scans those notes for the first run of records alike.
 */
#include "KeptLines.h"

#include <string>

#include "NumberText.h"

namespace zerbilo {

std::uint32_t KeptLinesFinder::Count() const noexcept {
  const std::size_t n = records_.size();
  for (std::size_t r = 0; r < n && r < kLatestStart; ++r) {
    const std::size_t last = std::min(n, r + kRun);
    bool alike = true;
    for (std::size_t k = r; k < last && alike; ++k) {
      alike = records_[k].hasNumber && records_[k].fields == records_[r].fields;
    }
    // r counts from 0, so it equals the records before the data: a run from the third record gives
    // 2.
    if (alike) return std::uint32_t(r);
  }
  return 0;
}

bool RecordShape::Field(std::size_t, const char* data, std::size_t size, bool) {
  double v;
  // One number settles a record, so later fields are not parsed.
  if (!hasNumber) hasNumber = ReadNumberFast({data, size}, v, mark_);
  return true;
}

std::uint32_t FindKeptLines(std::string_view text, const Syntax& syn, char decimalMark) {
  KeptLinesFinder finder;
  std::string scratch;
  for (std::size_t pos = 0; pos < text.size() && !finder.Certain();) {
    RecordShape shape(decimalMark);
    std::size_t fields = 0;
    ReadRecord(text.data(), text.size(), pos, syn, true, scratch, shape, fields);
    finder.Add(fields, shape.hasNumber);
  }
  return finder.Count();
}

}  // namespace zerbilo
