// Fuzz target: the delimited-text reader on arbitrary bytes, with CR LF and
// with LF as record separator, and through SplitText (BOM, separator choice).
// The table is compared cell by cell with a slow reference reader written
// separately from the quoting rules, one byte at a time; every cell's bytes
// must lie inside its store; lowered limits must give TooLarge exactly when a
// count passes them, and leave the caller's table untouched.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "LineEnds.h"
#include "Parts.h"

namespace {

using namespace zerbilo;
using namespace zerbilo::fuzz;
using Records = std::vector<std::vector<std::string>>;

// The quoting rules, walked byte by byte with a state for where we are in a
// field. A "line" ends at the next separator; a field that starts with a
// quote collects bytes up to a quote, and what follows that quote decides.
// With LF records, a CR right before an LF ends the line with it (outside
// quotes; inside them both bytes are part of the value).
Records ReferenceRecords(std::string_view text, std::string_view sep) {
  const std::size_t n = text.size();
  auto sepAt = [&](std::size_t i) { return i < n && text.substr(i, sep.size()) == sep; };
  auto crLfInLf = [&](std::size_t i) { return sep == "\n" && i + 1 < n && text[i] == '\r' && text[i + 1] == '\n'; };
  auto lineEndsAt = [&](std::size_t i) { return i == n || sepAt(i) || crLfInLf(i); };
  enum class State { Start, Unquoted, Quoted, Closed };
  Records records;
  std::size_t i = 0;
  while (i < n) {
    std::vector<std::string> record;
    std::string field;
    State state = State::Start;
    bool done = false;
    auto push = [&] {
      record.push_back(field);
      field.clear();
    };
    while (!done) {
      const bool atEnd = lineEndsAt(i);
      switch (state) {
        case State::Start:
          if (atEnd) {
            push();
            done = true;
          } else if (text[i] == '"') {
            state = State::Quoted;
            ++i;
          } else {
            state = State::Unquoted;
          }
          break;
        case State::Unquoted:
          if (atEnd) {
            push();
            done = true;
          } else if (text[i] == ',') {
            push();
            state = State::Start;
            ++i;
          } else {
            field += text[i++];
          }
          break;
        case State::Quoted:
          if (i == n) {  // the text ends inside the quotes
            push();
            done = true;
          } else if (sepAt(i)) {  // a line end inside quotes is part of the value
            field += sep;
            i += sep.size();
          } else if (text[i] == '"') {
            state = State::Closed;
            ++i;
          } else {
            field += text[i++];
          }
          break;
        case State::Closed:  // just after a closing quote
          if (atEnd) {
            push();
            done = true;
          } else if (lineEndsAt(i + 1) && text[i] == '"') {  // a doubled quote ends the line
            field += text[i++];
            state = State::Quoted;         // the value goes on past the line end
          } else if (lineEndsAt(i + 1)) {  // exactly one byte left on the line
            if (text[i] == ',') {
              push();
              push();
            } else {
              field += text[i];
              push();
            }
            ++i;
            done = true;
          } else if (text[i] == ',') {
            push();
            state = State::Start;
            ++i;
          } else {  // a doubled quote, or any other byte: it joins the value
            field += text[i++];
            state = State::Quoted;
          }
          break;
      }
    }
    if (crLfInLf(i)) {
      i += 2;
    } else if (sepAt(i)) {
      i += sep.size();
    }
    records.push_back(std::move(record));
  }
  return records;
}

// The table holds exactly `records`: one row each, columns fixed by the first.
void CheckTable(const CellTable& table, const Records& records) {
  if (records.empty()) {
    FUZZ_CHECK(!table.IsSized());
    return;
  }
  FUZZ_CHECK(table.IsSized());
  FUZZ_CHECK(table.ColumnLower() == 1 && table.RowLower() == 1);
  FUZZ_CHECK(table.RowCount() == records.size());
  const std::size_t columns = records.front().size();
  FUZZ_CHECK(table.ColumnCount() == columns);
  std::vector<CellValue> made;
  for (std::size_t r = 0; r < records.size(); ++r) {
    const CellValue* cells = table.Row(std::int32_t(r + 1), made);
    for (std::size_t c = 0; c < columns; ++c) {
      if (c < records[r].size()) {
        FUZZ_CHECK(CheckedText(table, cells[c]) == records[r][c]);
      } else {
        FUZZ_CHECK(cells[c].IsEmpty());  // a missing field stays an empty cell
      }
    }
  }
}

void CheckSplit(const std::shared_ptr<const ByteBuffer>& bytes, std::string_view sep) {
  const Records expected = ReferenceRecords(bytes->view(), sep);
  CellTable table;
  std::int32_t result = -1;
  const Status s = SplitDelimitedText(bytes, bytes->view(), table, ',', sep, '"', &result);
  FUZZ_CHECK(s == (expected.empty() ? Status::NoRecord : Status::Ok));
  if (ok(s)) FUZZ_CHECK(std::size_t(result) == expected.size());
  CheckTable(table, expected);

  // Lowered limits: TooLarge exactly when the rows, the first record's
  // fields or the cells pass them.
  if (expected.empty()) return;
  const ReaderLimits limits{3, 4, 10};
  const std::size_t rows = expected.size(), columns = expected.front().size();
  const bool over = rows > 3 || columns > 4 || rows * columns > 10;
  CellTable limited;
  const Status l = SplitDelimitedText(bytes, bytes->view(), limited, ',', sep, '"', nullptr, limits);
  FUZZ_CHECK(l == (over ? Status::TooLarge : Status::Ok));
  if (!over) CheckTable(limited, expected);
}

// The window's way in: the BOM removed, the separator chosen; the caller's
// table changes only when the split succeeds.
void CheckSplitText(const std::shared_ptr<const ByteBuffer>& bytes) {
  bool hadBom = false;
  const std::string_view text = StripBom(bytes->view(), hadBom);
  const Records expected = ReferenceRecords(text, ChooseRecordSeparator(text));

  CellTable table;
  FUZZ_CHECK(ok(SplitDelimitedText("previous,table", table, ',', "\r\n", '"')));
  const Status s = SplitText(bytes, table);
  if (expected.empty()) {
    FUZZ_CHECK(s == Status::NoRecord);
    FUZZ_CHECK(table.ColumnCount() == 2 && table.RowCount() == 1);
    std::vector<CellValue> made;
    FUZZ_CHECK(CheckedText(table, table.Row(1, made)[1]) == "table");
    return;
  }
  FUZZ_CHECK(ok(s));
  FUZZ_CHECK(table.hasBom == hadBom);
  CheckTable(table, expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = ByteBuffer::Copy({reinterpret_cast<const char*>(data), size});
  CheckSplit(bytes, "\r\n");
  CheckSplit(bytes, "\n");
  CheckSplitText(bytes);
  return 0;
}
