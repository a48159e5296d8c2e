#include "BlockLines.h"

#include <algorithm>
#include <cstring>

#include "LineEnds.h"
#include "LineSkip.h"
#include "Module2.h"
#include "NumberText.h"

namespace zerbilo {

void AppendSimpleLine(const char* rec, std::size_t body, const Syntax& syn, std::size_t columns, std::string& scratch,
                      std::string& line) {
  if (!std::memchr(rec, syn.quote, body) && CountByte(rec, rec + body, syn.field) + 1 == columns) {
    // A line of exactly the columns and no quote is its own output.
    line.append(rec, body);
  } else {
    struct LineSink {
      std::string& line;
      std::size_t columns;
      bool Field(std::size_t index, const char* data, std::size_t size, bool) {
        if (index >= columns) return true;
        if (index > 0) line.push_back(',');
        line.append(data, size);
        return true;
      }
    } sink{line, columns};
    std::size_t at = 0, fields = 0;
    ReadRecord(rec, body, at, syn, true, scratch, sink, fields);
    for (std::size_t i = std::max<std::size_t>(fields, 1); i < columns; ++i) line.push_back(',');
  }
  line.append(kCrLf);
}

namespace {

// Cells that no field of a short record reaches are empty, and an empty cell
// adds 0 (which turns a sum of -0 into 0).
void AddMissingFields(float* sums, std::size_t from, std::size_t columns) noexcept {
  for (std::size_t c = from; c < columns; ++c) sums[c] = AddToSum(sums[c], 0.0);
}

}  // namespace

void AddPlainRecord(const char* p, const char* lineEnd, char field, char decimalMark, float* sums,
                    std::size_t columns) noexcept {
  // Every comma ends a field, so each number is read in the same pass that
  // finds the field's end. The field separator is never a decimal mark: the
  // number stops there, as it would in the field split off first.
  const char inFieldMark = decimalMark == field ? '.' : decimalMark;
  const char* f = p;
  for (std::size_t c = 0; c < columns; ++c) {
    double v;
    const char* q = ParsePlainNumber(f, lineEnd, v, inFieldMark);
    if (q && (q == lineEnd || *q == field)) {
      sums[c] = AddToSum(sums[c], v);
    } else {
      q = static_cast<const char*>(std::memchr(f, field, std::size_t(lineEnd - f)));
      if (!q) q = lineEnd;
      sums[c] = AddTextToSum(sums[c], {f, std::size_t(q - f)}, decimalMark);
    }
    if (q == lineEnd) {
      AddMissingFields(sums, c + 1, columns);
      return;
    }
    f = q + 1;
  }
}

void AddQuotedRecord(const char* text, std::size_t len, std::size_t& pos, const Syntax& syn, char decimalMark,
                     std::string& scratch, float* sums, std::size_t columns) {
  struct SumSink {
    float* sums;
    std::size_t columns;
    char decimalMark;
    bool Field(std::size_t index, const char* data, std::size_t size, bool) {
      if (index < columns) sums[index] = AddTextToSum(sums[index], {data, size}, decimalMark);
      return true;
    }
  } sink{sums, columns, decimalMark};
  std::size_t fields = 0;
  ReadRecord(text, len, pos, syn, true, scratch, sink, fields);
  AddMissingFields(sums, fields, columns);
}

void AppendMeans(float* sums, std::size_t columns, float interval, std::string& line) {
  char num[kFloatTextMax];
  for (std::size_t c = 0; c < columns; ++c) {
    if (c > 0) line.push_back(',');
    line.append(num, FormatFloat(sums[c] / interval, num));
    sums[c] = 0.0f;
  }
  line.append(kCrLf);
}

}  // namespace zerbilo
