// Helpers shared by the core's unit tests: a cell notation that renders a
// whole table as one comparable line, tables built from that notation, a
// private temporary folder, and whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Module1.h"
#include "TempDir.h"
#include "Thinning.h"

namespace zerbilo {
// A thinning as a test's message names it: "N 3 average -k auto".
std::ostream& operator<<(std::ostream& os, const Thinning& t);
}  // namespace zerbilo

namespace zerbilo::test {

// One expected cell: empty, a text (possibly of length 0), a 32-bit float
// or a double.
struct Cell {
  enum class Kind { Empty, Text, Float, Double };
  Kind kind = Kind::Empty;
  std::string text;
  float number = 0;
  double wide = 0;

  Cell() = default;
  Cell(const char* t) : kind(Kind::Text), text(t) {}  // NOLINT: a text literal is a text cell
  Cell(std::string t) : kind(Kind::Text), text(std::move(t)) {}
  static Cell Number(float f) {
    Cell c;
    c.kind = Kind::Float;
    c.number = f;
    return c;
  }
  static Cell Double(double d) {
    Cell c;
    c.kind = Kind::Double;
    c.wide = d;
    return c;
  }
};

inline const Cell kEmpty{};
inline Cell F(float f) { return Cell::Number(f); }
inline Cell D(double d) { return Cell::Double(d); }

// Rows of cells, first row first.
using Grid = std::vector<std::vector<Cell>>;

// Every cell of the table from its lower bounds to its upper bounds, read
// through ReadCell. A never-sized table gives no rows.
Grid CellsOf(const CellTable& table);

// Only the data cells: columns and rows from lower bound + 1 on (what the
// writer covers, and where a thinned result keeps its data).
Grid DataCellsOf(const CellTable& table);

// One line for a grid: text cells as C-escaped quoted strings, floats as
// f(...) with nine significant digits (enough to tell any two floats apart),
// doubles as d(...) with seventeen,
// empty cells as (empty); cells separated by blanks, rows by " / ".
std::string Render(const Grid& grid);

// `line` written `n` times.
inline std::string Times(const std::string& line, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line;
  return s;
}

// Bytes as a C-escaped quoted string, for messages about byte texts.
std::string Escape(std::string_view bytes);

// The notation of the reader's documented examples: Q stands for the double
// quote and ⏎ for CR LF; every other byte stands for itself.
std::string Notation(std::string_view text);

// A table with columns colLo.. and rows rowLo.. holding `grid` (all rows of
// the grid must be equally wide; an empty grid is not allowed).
CellTable TableOf(std::int32_t colLo, std::int32_t rowLo, const Grid& grid);

// Allocates and frees blocks of many sizes filled with a byte that is no
// valid cell, so that memory a later allocation reuses is not zero: cells
// that are read without having been written then show up as garbage.
void DirtyHeap();

using testfiles::TempDir;

void WriteFileBytes(const std::string& path, std::string_view bytes);
std::string ReadFileBytes(const std::string& path);

// Names a row of a parameterised table after its `name` member.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

}  // namespace zerbilo::test
