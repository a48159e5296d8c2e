/*
 * Parses the start of a text once per candidate separator, scores each parse, and writes the
 * winning separator and decimal mark into the thinning settings. SettleTextForm drives it: it runs
 * TallySeparator for each candidate, or just once for a given separator, and compares the tallies.
 * TallySeparator feeds every sampled record to a fresh FieldLook, whose counts it gathers. No
 * state outlasts a call, so the result depends on the arguments alone.
 */
#include "FieldSeparator.h"

#include <cstring>
#include <string>
#include <vector>

#include "NumberText.h"
#include "RecordReader.h"

namespace zerbilo {

namespace {

constexpr char kCandidates[] = {',', '\t', ';'};

// One record's fields as the tally needs them.
struct FieldLook {
  char field;
  char mark;  // read besides the full stop: the comma for tab and semicolon
  std::size_t bad = 0;
  std::size_t commaNumbers = 0, stopNumbers = 0;
  // A number is exempt from `bad` because its decimal mark may be another candidate: with
  // semicolon, "20,5" counts in commaNumbers, not in `bad`.
  bool Field(std::size_t, const char* data, std::size_t size, bool) noexcept {
    bool other = false;
    for (const char c : kCandidates) other = other || (c != field && std::memchr(data, c, size));
    double v;
    const bool number = ReadNumberFast({data, size}, v, mark);
    if (other && !number) ++bad;
    if (number && std::memchr(data, ',', size)) ++commaNumbers;
    if (number && std::memchr(data, '.', size)) ++stopNumbers;
    return true;
  }
};

}  // namespace

FieldTally TallySeparator(std::string_view text, bool whole, std::string_view recordSeparator, char field,
                          std::uint32_t skip) {
  if (text.size() > kSampleBytes) {
    text = text.substr(0, kSampleBytes);
    // The cut may fall inside a record, so the end of the sample must no longer pass for the end
    // of the text.
    whole = false;
  }
  const Syntax syn{field, '"', recordSeparator};
  std::string scratch;
  std::size_t pos = 0;
  for (std::uint32_t k = 0; k < skip && pos < text.size(); ++k) {
    SkipSink sink;
    std::size_t fields = 0;
    if (ReadRecord(text.data(), text.size(), pos, syn, whole, scratch, sink, fields) != ScanResult::Done) {
      // This tally has m 0, so it can't qualify.
      return {field};
    }
  }
  // Kept per record, since which records' bad fields count is known only once m is.
  struct Seen {
    std::size_t fields, bad;
  };
  std::vector<Seen> seen;
  FieldTally tally{field};
  while (pos < text.size() && seen.size() < kSampleRecords) {
    FieldLook look{field, field == ',' ? '.' : ','};
    std::size_t fields = 0;
    if (ReadRecord(text.data(), text.size(), pos, syn, whole, scratch, look, fields) != ScanResult::Done) break;
    seen.push_back({fields, look.bad});
    // Number cells count from all sampled records, not just those with m fields.
    tally.commaNumbers += look.commaNumbers;
    tally.stopNumbers += look.stopNumbers;
  }
  tally.records = seen.size();
  for (const Seen& s : seen) {
    std::size_t count = 0;
    // Quadratic, but over kSampleRecords entries at most.
    for (const Seen& t : seen) count += t.fields == s.fields;
    if (count > tally.c || (count == tally.c && s.fields > tally.m)) {
      tally.c = count;
      tally.m = s.fields;
    }
  }
  for (const Seen& s : seen) {
    // In the header's example read with comma, "Zeit;Temp" is bad too, but its record has one
    // field, not m = 2, so only "1;20" counts.
    if (s.fields == tally.m) tally.bad += s.bad;
  }
  return tally;
}

void SettleTextForm(Thinning& t, std::string_view text, bool whole, std::string_view recordSeparator) {
  if (!NeedsSample(t)) {
    SetTextForm(t, {t.field, t.field != ',' && t.decimalComma == DecimalComma::Always});
    return;
  }
  const std::uint32_t skip = t.keepLinesAuto ? 0 : t.keepLines;
  FieldTally chosen;
  if (t.fieldAuto) {
    bool any = false;
    for (const char field : kCandidates) {
      const FieldTally tally = TallySeparator(text, whole, recordSeparator, field, skip);
      if (!tally.Qualifies()) continue;
      // Candidates come in the order that settles the last tie.
      if (!any || tally.bad < chosen.bad || (tally.bad == chosen.bad && tally.c > chosen.c)) chosen = tally;
      any = true;
    }
    if (!any) chosen = FieldTally{','};
  } else {
    // A given separator is kept even when its tally doesn't qualify.
    chosen = TallySeparator(text, whole, recordSeparator, t.field, skip);
  }
  bool comma = false;
  switch (t.decimalComma) {
    case DecimalComma::Always: comma = true; break;
    case DecimalComma::Never: break;
    case DecimalComma::Auto: comma = chosen.commaNumbers > chosen.stopNumbers; break;
  }
  // With comma as the separator, even DecimalComma::Always yields no decimal comma.
  SetTextForm(t, {chosen.field, chosen.field != ',' && comma});
}

}  // namespace zerbilo
