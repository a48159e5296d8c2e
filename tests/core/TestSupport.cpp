// Helpers shared by the core's unit tests.
#include "TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace zerbilo {

// Settings are written only where they differ from the values tested here, so a plain thinning
// prints just its interval and mode word. The mark is the exception in form: it is printed as a
// quoted character, not as an option.
std::ostream& operator<<(std::ostream& os, const Thinning& t) {
  os << "N " << t.interval << " " << NameOf(t.mode).word;
  if (t.decimalMark != '.') os << " mark '" << t.decimalMark << "'";
  if (t.keepLinesAuto) os << " -k auto";
  if (t.keepLines > 0) os << " -k " << t.keepLines;
  if (t.keepText) os << " --keep-text";
  if (t.precision == Precision::Double) os << " --precision double";
  if (t.fieldAuto) os << " -d auto";
  // With an automatic separator the field's own value is left out, so two thinnings that differ
  // only there print alike.
  if (!t.fieldAuto && t.field != ',') os << " -d " << NameOfSeparator(t.field).name;
  if (t.decimalComma == DecimalComma::Always) os << " --decimal-comma";
  if (t.decimalComma == DecimalComma::Never) os << " --decimal-comma=never";
  return os;
}

}  // namespace zerbilo

namespace zerbilo::test {

namespace {

// `skip` is added to both lower bounds: a table with columns 0..2 and rows 0..3 gives four rows of
// three cells for 0, and three rows of two for 1. Bounds that cannot be read give a grid without
// rows, which Render shows as "(no rows)".
Grid Cells(const CellTable& table, std::int32_t skip) {
  Grid grid;
  std::int32_t colLo = 0, colHi = 0, rowLo = 0, rowHi = 0;
  if (!ok(table.ReadLower(1, colLo)) || !ok(table.ReadUpper(1, colHi)) || !ok(table.ReadLower(2, rowLo)) ||
      !ok(table.ReadUpper(2, rowHi))) {
    return grid;
  }
  // Counting in 64 bits lets the loop pass an upper bound of INT32_MAX and end, where a 32-bit
  // counter would overflow.
  for (std::int64_t r = std::int64_t(rowLo) + skip; r <= rowHi; ++r) {
    auto& row = grid.emplace_back();
    for (std::int64_t c = std::int64_t(colLo) + skip; c <= colHi; ++c) {
      CellValue v;
      if (!ok(table.ReadCell(std::int32_t(c), std::int32_t(r), v))) {
        ADD_FAILURE() << "cell (" << c << ", " << r << ") within the bounds cannot be read";
        // The placeholder keeps the later cells of the row in their own columns, so the rendered
        // line still shows where the tables differ.
        row.emplace_back("<unreadable>");
        continue;
      }
      switch (v.kind) {
        case CellValue::Kind::Empty: row.push_back(kEmpty); break;
        case CellValue::Kind::Text: row.emplace_back(std::string(table.TextOf(v))); break;
        case CellValue::Kind::Float: row.push_back(F(v.number)); break;
        case CellValue::Kind::Double: row.push_back(D(v.wide)); break;
        default: row.emplace_back("<unknown kind>"); break;
      }
    }
  }
  return grid;
}

}  // namespace

Grid CellsOf(const CellTable& table) { return Cells(table, 0); }
Grid DataCellsOf(const CellTable& table) { return Cells(table, 1); }

std::string Escape(std::string_view bytes) {
  std::string out = "\"";
  for (const char ch : bytes) {
    // Where char is signed, a byte such as 0x93 is negative and would print as FFFFFF93; as
    // unsigned it gives \x93.
    const auto b = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20 || b >= 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", b);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string Render(const Grid& grid) {
  std::string out;
  for (std::size_t r = 0; r < grid.size(); ++r) {
    if (r > 0) out += " / ";
    for (std::size_t c = 0; c < grid[r].size(); ++c) {
      if (c > 0) out += ' ';
      const Cell& cell = grid[r][c];
      switch (cell.kind) {
        case Cell::Kind::Empty: out += "(empty)"; break;
        case Cell::Kind::Text: out += Escape(cell.text); break;
        case Cell::Kind::Float: {
          char buf[48];
          // Comparing rendered text is stricter than == on numbers: -0 gives f(-0) and differs
          // from f(0). The float nearest 7/3 gives f(2.33333325).
          std::snprintf(buf, sizeof buf, "f(%.9g)", double(cell.number));
          out += buf;
          break;
        }
        case Cell::Kind::Double: {
          char buf[48];
          std::snprintf(buf, sizeof buf, "d(%.17g)", cell.wide);
          out += buf;
          break;
        }
      }
    }
    if (grid[r].empty()) out += "(no columns)";
  }
  // Every row adds some text, even one without cells, so `out` is empty only for a grid with no
  // rows.
  return out.empty() ? "(no rows)" : out;
}

std::string Notation(std::string_view text) {
  static constexpr std::string_view kReturn = "\xE2\x8F\x8E";  // ⏎
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // substr stops at the end of the text, so a tail shorter than the three bytes of the sign
    // simply does not match and is copied byte by byte.
    if (text.substr(i, kReturn.size()) == kReturn) {
      out += "\r\n";
      i += kReturn.size();
    } else {
      out += text[i] == 'Q' ? '"' : text[i];
      ++i;
    }
  }
  return out;
}

CellTable TableOf(std::int32_t colLo, std::int32_t rowLo, const Grid& grid) {
  CellTable table;
  const auto width = std::int32_t(grid.front().size());
  // The width comes from the first row alone: three rows of five cells placed at 1, 1 give columns
  // 1..5 and rows 1..3. The checks are EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(ok(table.ResizeDiscard(colLo, colLo + width - 1, rowLo, rowLo + std::int32_t(grid.size()) - 1)));
  for (std::size_t r = 0; r < grid.size(); ++r) {
    for (std::size_t c = 0; c < grid[r].size(); ++c) {
      const Cell& cell = grid[r][c];
      CellValue v;
      if (cell.kind == Cell::Kind::Text) v = table.MakeText(cell.text);
      if (cell.kind == Cell::Kind::Float) v = CellValue::Float(cell.number);
      if (cell.kind == Cell::Kind::Double) v = CellValue::Double(cell.wide);
      EXPECT_TRUE(ok(table.WriteCell(colLo + std::int32_t(c), rowLo + std::int32_t(r), v)));
    }
  }
  return table;
}

void DirtyHeap() {
  std::vector<std::unique_ptr<char[]>> blocks;
  // Sizes run 16, 36, 61, 92 and so on up to 1 MiB. The vector holds every block until the
  // function returns, so a later size cannot be given the memory of an earlier one.
  for (std::size_t size = 16; size <= (std::size_t(1) << 20); size += size / 4 + 16) {
    blocks.emplace_back(new char[size]);
    std::memset(blocks.back().get(), 0xA5, size);
    // Tells the compiler the bytes are used, so the fill before the free is kept.
    asm volatile("" : : "r"(blocks.back().get()) : "memory");
  }
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // A failure ends only this function; the calling test runs on unless it checks for fatal
  // failures itself.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// A file that cannot be opened gives an empty string and no test failure, the same as an empty
// file.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace zerbilo::test
