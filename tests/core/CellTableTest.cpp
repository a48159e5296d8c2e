// The cell table's sizing and access rules, the document state at start, the
// text form of cells, and the life of a thinned result's bytes.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Module1.h"
#include "Module2.h"
#include "Pipeline.h"
#include "TestSupport.h"

namespace zerbilo::test {
namespace {

// A table with columns 1 to 3 and rows 1 to 5; cell (c, r) holds "c.r".
CellTable ThreeByFive() {
  Grid grid;
  for (int r = 1; r <= 5; ++r) {
    auto& row = grid.emplace_back();
    for (int c = 1; c <= 3; ++c) row.emplace_back(std::to_string(c) + "." + std::to_string(r));
  }
  return TableOf(1, 1, grid);
}

TEST(CellTable, NewTableIsNeverSizedAndEveryAccessFails) {
  CellTable table;
  EXPECT_FALSE(table.IsSized());
  std::int32_t bound = 42;
  for (int dim : {1, 2}) {
    EXPECT_EQ(table.ReadLower(dim, bound), Status::OutOfRange);
    EXPECT_EQ(table.ReadUpper(dim, bound), Status::OutOfRange);
  }
  EXPECT_EQ(bound, 42);
  CellValue v = CellValue::Float(1.5f);
  EXPECT_EQ(table.ReadCell(0, 0, v), Status::OutOfRange);
  EXPECT_EQ(table.ReadCell(1, 1, v), Status::OutOfRange);
  EXPECT_TRUE(v.IsFloat());
  EXPECT_EQ(table.WriteCell(0, 0, CellValue::Float(2.0f)), Status::OutOfRange);
  EXPECT_FALSE(table.IsSized());
}

TEST(CellTable, ResizeKeepingContentsDropsAndAddsRows) {
  CellTable table = ThreeByFive();
  ASSERT_EQ(table.ResizeKeep(1, 3, 1, 2), Status::Ok);
  EXPECT_EQ(Render(CellsOf(table)), Render({{"1.1", "2.1", "3.1"}, {"1.2", "2.2", "3.2"}}));
  ASSERT_EQ(table.ResizeKeep(1, 3, 1, 4), Status::Ok);
  EXPECT_EQ(Render(CellsOf(table)),
            Render({{"1.1", "2.1", "3.1"}, {"1.2", "2.2", "3.2"}, {kEmpty, kEmpty, kEmpty}, {kEmpty, kEmpty, kEmpty}}));
}

TEST(CellTable, ResizeKeepingContentsChangesOnlyTheRowUpperBound) {
  const struct {
    const char* what;
    std::int32_t colLo, colHi, rowLo, rowHi;
  } refused[] = {
      {"column lower bound", 0, 3, 1, 5},
      {"column upper bound", 1, 4, 1, 5},
      {"fewer columns", 1, 2, 1, 5},
      {"row lower bound", 1, 3, 0, 5},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    CellTable table = ThreeByFive();
    const std::string before = Render(CellsOf(table));
    EXPECT_EQ(table.ResizeKeep(r.colLo, r.colHi, r.rowLo, r.rowHi), Status::OutOfRange);
    EXPECT_EQ(Render(CellsOf(table)), before);
  }
}

TEST(CellTable, ResizeKeepingContentsSizesANeverSizedTable) {
  CellTable table;
  ASSERT_EQ(table.ResizeKeep(0, 1, 0, 1), Status::Ok);
  EXPECT_EQ(table.ColumnLower(), 0);
  EXPECT_EQ(table.RowUpper(), 1);
  EXPECT_EQ(Render(CellsOf(table)), Render({{kEmpty, kEmpty}, {kEmpty, kEmpty}}));
}

TEST(CellTable, ResizeDiscardingContentsEmptiesEveryCell) {
  CellTable same = ThreeByFive();
  ASSERT_EQ(same.ResizeDiscard(1, 3, 1, 5), Status::Ok);
  for (const auto& row : CellsOf(same))
    for (const auto& cell : row) EXPECT_EQ(cell.kind, Cell::Kind::Empty);
  EXPECT_EQ(CellsOf(same).size(), 5u);

  CellTable moved = ThreeByFive();
  ASSERT_EQ(moved.ResizeDiscard(0, 1, -1, 0), Status::Ok);
  EXPECT_EQ(Render(CellsOf(moved)), Render({{kEmpty, kEmpty}, {kEmpty, kEmpty}}));
}

TEST(CellTable, InvertedBoundsAreRefusedAndChangeNothing) {
  CellTable table = ThreeByFive();
  const std::string before = Render(CellsOf(table));
  EXPECT_FALSE(ok(table.ResizeDiscard(2, 1, 1, 5)));
  EXPECT_FALSE(ok(table.ResizeDiscard(1, 3, 5, 4)));
  EXPECT_FALSE(ok(table.ResizeKeep(1, 3, 1, 0)));
  EXPECT_EQ(Render(CellsOf(table)), before);
}

TEST(CellTable, AccessOutsideTheBoundsFailsAndChangesNothing) {
  CellTable table = ThreeByFive();
  const std::string before = Render(CellsOf(table));
  const struct { std::int32_t col, row; } outside[] = {{0, 1}, {4, 1}, {1, 0}, {1, 6}, {INT32_MIN, 1}, {1, INT32_MAX}};
  for (const auto& at : outside) {
    SCOPED_TRACE(testing::Message() << "(" << at.col << ", " << at.row << ")");
    EXPECT_EQ(table.WriteCell(at.col, at.row, CellValue::Float(9.0f)), Status::OutOfRange);
    CellValue v = CellValue::Float(7.0f);
    EXPECT_EQ(table.ReadCell(at.col, at.row, v), Status::OutOfRange);
    EXPECT_EQ(v.number, 7.0f);
  }
  EXPECT_EQ(Render(CellsOf(table)), before);
}

TEST(CellTable, CellsAreAddressedColumnFirst) {
  CellTable table;
  ASSERT_EQ(table.ResizeDiscard(1, 3, 1, 2), Status::Ok);
  ASSERT_EQ(table.WriteCell(3, 1, CellValue::Float(31.0f)), Status::Ok);
  ASSERT_EQ(table.WriteCell(1, 2, CellValue::Float(12.0f)), Status::Ok);
  EXPECT_EQ(Render(CellsOf(table)), Render({{kEmpty, kEmpty, F(31)}, {F(12), kEmpty, kEmpty}}));
  // Column 3 of row 2 does not exist in a table of 2 columns.
  EXPECT_EQ(table.WriteCell(2, 3, CellValue::Float(23.0f)), Status::OutOfRange);
}

TEST(CellTable, ReplaceTakesOverEverythingOfTheOther) {
  CellTable target = ThreeByFive();
  CellTable other = TableOf(0, 0, {{"x", "y"}});
  other.hasBom = true;
  target.Replace(std::move(other));
  EXPECT_EQ(target.ColumnLower(), 0);
  EXPECT_EQ(target.RowUpper(), 0);
  EXPECT_TRUE(target.hasBom);
  EXPECT_EQ(Render(CellsOf(target)), Render({{"x", "y"}}));
}

TEST(CellTable, EmptyCellAndTextOfLengthZeroBothShowAsEmptyText) {
  CellTable table;
  ASSERT_EQ(SplitDelimitedText("a,,b\r\n", table, ',', "\r\n", '"'), Status::Ok);
  ASSERT_EQ(table.ResizeKeep(1, 3, 1, 2), Status::Ok);
  CellValue zero, empty;
  ASSERT_EQ(table.ReadCell(2, 1, zero), Status::Ok);
  ASSERT_EQ(table.ReadCell(2, 2, empty), Status::Ok);
  EXPECT_TRUE(zero.IsText());
  EXPECT_EQ(zero.length, 0u);
  EXPECT_TRUE(empty.IsEmpty());
  std::string zeroText = "?", emptyText = "?";
  AppendCellText(table, zero, zeroText);
  AppendCellText(table, empty, emptyText);
  EXPECT_EQ(zeroText, "?");
  EXPECT_EQ(emptyText, "?");
}

TEST(CellTable, TextFormOfCells) {
  CellTable table = TableOf(
      1, 1, {{"it's", F(2.5f), F(-0.5f), F(7.0f / 3.0f), D(7.0 / 3.0), D(1766394000.5), D(1e20), D(-0.0), D(0.1)}});
  std::string out;
  for (const auto& row : {1}) {
    for (std::int32_t c = 1; c <= 9; ++c) {
      CellValue v;
      ASSERT_EQ(table.ReadCell(c, row, v), Status::Ok);
      AppendCellText(table, v, out);
      out += '|';
    }
  }
  EXPECT_EQ(out, "it's|2.5|-0.5|2.333333|2.3333333333333335|1766394000.5|1e+20|-0|0.1|");
}

TEST(DocumentState, StartsWithNothing) {
  DocumentState doc;
  EXPECT_FALSE(doc.SourceTable.IsSized());
  EXPECT_FALSE(doc.ResultTable.IsSized());
  EXPECT_FALSE(doc.SourceColumnUpper.has_value());
  EXPECT_FALSE(doc.SourceRowUpper.has_value());
  EXPECT_EQ(BoundText(doc.SourceColumnUpper), "");
  EXPECT_EQ(BoundText(doc.SourceRowUpper), "");
  EXPECT_EQ(doc.Interval, 0);
}

TEST(DocumentState, SetBoundShowsAsDecimalDigits) {
  EXPECT_EQ(BoundText(0), "0");
  EXPECT_EQ(BoundText(12345), "12345");
  EXPECT_EQ(BoundText(INT32_MAX), "2147483647");
}

TEST(DocumentState, ResultOutlivesALaterOpen) {
  // The result refers to the source's bytes, both the file's own and the
  // unescaped values; replacing the source must not take them away.
  DocumentState doc;
  {
    auto bytes = ByteBuffer::Copy("first,\"q\"\"uoted\"\r\nskip,me\r\n");
    ASSERT_EQ(SplitText(bytes, doc.SourceTable), Status::Ok);
  }
  ASSERT_EQ(ThinRows(doc, "2", {ThinMode::Simple}), Status::Ok);
  std::weak_ptr<const ByteBuffer> firstBytes = doc.SourceTable.Stores().source;
  ASSERT_EQ(SplitText(ByteBuffer::Copy("other,text\r\nand,more\r\n"), doc.SourceTable), Status::Ok);
  // Churn the heap so that freed bytes would be overwritten.
  for (int i = 0; i < 100; ++i) {
    auto junk = ByteBuffer::Copy(std::string(64, char('A' + i % 26)));
    (void)junk;
  }
  EXPECT_FALSE(firstBytes.expired());
  EXPECT_EQ(Render(DataCellsOf(doc.ResultTable)), Render({{"first", "q\"uoted"}}));
  std::string saved;
  {
    StringSink sink(saved);
    ASSERT_EQ(WriteTable(doc.ResultTable, sink), Status::Ok);
  }
  EXPECT_EQ(saved, "first,\"q\"\"uoted\"\r\n");
}

// A text of `records` records with a few quoted values (doubled quotes
// among them), records longer than 255 bytes and a kept line above them.
std::string MixedText(int records) {
  std::string text = "title,line\r\n";
  for (int i = 0; i < records; ++i) {
    const std::string n = std::to_string(i);
    text.append("r").append(n).append(",");
    if (i % 5 == 1) {
      text.append("\"q\"\"").append(n).append("\"");
    } else if (i % 11 == 3) {
      text.append(300, char('a' + i % 26));
    } else {
      text.append(std::to_string((i * 37) % 101));
    }
    text.append(",").append(std::to_string((i * 53) % 97)).append("\r\n");
  }
  return text;
}

// Replacing the source through ReplaceSource lets the old source's bytes go:
// the result keeps only its own texts (cells, unescaped values and the kept
// lines), stays as compact as it was, and reads and saves as before, in
// every mode. Its records move to the start of the old bytes when nothing
// else holds them, and are copied when something does, which then keeps
// them as they were; a minmax result of a long interval holds its cells.
TEST(DocumentState, ReplacedSourceLetsItsBytesGo) {
  const std::string small = "title,line\r\nfirst,\"q\"\"uoted\",1\r\nskip,me,3\r\nthird,x,5\r\nfourth,y,7\r\n";
  const std::string mixed = MixedText(300);
  // Records of 200 bytes and more, of which a block's cells pick a few.
  std::string wide = "title,line\r\n";
  for (int i = 0; i < 1000; ++i) {
    wide.append(std::to_string(i)).append(",").append(std::to_string((i * 37) % 101)).append(",");
    wide.append(200, 'x').append("\r\n");
  }
  const struct {
    const char* name;
    const std::string& text;
    const char* interval;
    bool cellsHeld;  // a minmax result holds its cells after all: few for its records' bytes
  } texts[] = {{"small", small, "2", false},
               {"mixed N=2", mixed, "2", false},
               {"mixed N=7", mixed, "7", false},
               {"long records N=100", wide, "100", true}};
  for (const auto& t : texts) {
    for (const bool held : {false, true}) {
      for (const Thinning& thinning :
           {Thinning{ThinMode::Simple}, Thinning{ThinMode::Average}, Thinning{ThinMode::MinMax},
            Thinning{.mode = ThinMode::Average, .precision = Precision::Double},
            Thinning{.mode = ThinMode::Average, .keepText = true, .precision = Precision::Double}}) {
        SCOPED_TRACE(testing::Message() << t.name << (held ? ", old source held elsewhere, " : ", ") << thinning);
        DocumentState doc;
        LoadOptions options;
        options.keepLines = 1;
        ASSERT_EQ(SplitText(ByteBuffer::Copy(t.text), doc.SourceTable, options), Status::Ok);
        ASSERT_EQ(ThinRows(doc, t.interval, thinning), Status::Ok);
        const bool picks = doc.ResultTable.PicksRecords(), cells = doc.ResultTable.PicksCells();
        const bool floats = doc.ResultTable.HoldsFloats();
        const std::string cellsBefore = Render(DataCellsOf(doc.ResultTable));
        std::string before;
        {
          StringSink sink(before);
          ASSERT_EQ(WriteTable(doc.ResultTable, sink), Status::Ok);
        }
        const std::weak_ptr<const ByteBuffer> firstBytes = doc.SourceTable.Stores().source;
        // The same bytes split again (a new count of kept lines) leave the result as it is.
        CellTable again;
        ASSERT_EQ(SplitText(doc.SourceTable.Stores().source, again, options), Status::Ok);
        ASSERT_EQ(ReplaceSource(doc, std::move(again)), Status::Ok);
        EXPECT_EQ(doc.ResultTable.Stores().source.get(), firstBytes.lock().get());

        std::optional<CellTable> holder;
        if (held) holder = doc.SourceTable;
        CellTable other;
        ASSERT_EQ(SplitText(ByteBuffer::Copy("other,text\r\n"), other), Status::Ok);
        ASSERT_EQ(ReplaceSource(doc, std::move(other)), Status::Ok);
        EXPECT_EQ(doc.ResultTable.PicksRecords(), picks);
        EXPECT_EQ(doc.ResultTable.PicksCells(), cells && !t.cellsHeld);
        EXPECT_EQ(doc.ResultTable.HoldsFloats(), floats);
        if (held) {
          EXPECT_NE(doc.ResultTable.Stores().source.get(), firstBytes.lock().get());
          EXPECT_EQ(holder->Stores().source->view(), t.text);
          holder.reset();
        }
        // What is left of the first bytes is the result's own: no more than
        // the records its rows keep (every record when the cells pick from
        // all of a block's) and the kept line.
        if (cells && t.cellsHeld) {
          EXPECT_TRUE(firstBytes.expired());
        }
        if (const auto left = firstBytes.lock()) {
          EXPECT_EQ(left.get(), doc.ResultTable.Stores().source.get());
          EXPECT_LT(left->size(), t.text.size());
          if (picks) {
            EXPECT_LT(left->size(), t.text.size() * 2 / 3);
          }
        }
        for (int i = 0; i < 100; ++i) {
          auto junk = ByteBuffer::Copy(std::string(64, char('A' + i % 26)));
          (void)junk;
        }
        EXPECT_EQ(Render(DataCellsOf(doc.ResultTable)), cellsBefore);
        std::string after;
        {
          StringSink sink(after);
          ASSERT_EQ(WriteTable(doc.ResultTable, sink), Status::Ok);
        }
        EXPECT_EQ(after, before);
      }
    }
  }
}

// The compact results (picked records, floats, doubles, picked cells) read as cells
// do and turn into cells when one is written, keeping every other cell. The
// minmax result's cells come from every record of a block, an unescaped
// value (kept in the source's side store) among them.
TEST(CellTable, CompactResultsReadAndWriteAsCells) {
  struct Case {
    Thinning thinning;
    bool (CellTable::*compact)() const noexcept;
    Grid before, after;
  };
  const Case cases[] = {
      {{ThinMode::Simple}, &CellTable::PicksRecords, {{"a", "1.5"}, {"c", "3\""}}, {{"a", "1.5"}, {"z", "3\""}}},
      {{ThinMode::Average},
       &CellTable::HoldsFloats,
       {{F(0.0f), F(1.75f)}, {F(0.0f), F(0.0f)}},
       {{F(0.0f), F(1.75f)}, {"z", F(0.0f)}}},
      {{.mode = ThinMode::Average, .precision = Precision::Double},
       &CellTable::HoldsDoubles,
       {{D(0.0), D(1.75)}, {D(0.0), D(0.0)}},
       {{D(0.0), D(1.75)}, {"z", D(0.0)}}},
      {{ThinMode::MinMax},
       &CellTable::PicksCells,
       {{"a", "1.5"}, {"a", "2"}, {"c", "3\""}, {"c", "3\""}},
       {{"a", "1.5"}, {"z", "2"}, {"c", "3\""}, {"c", "3\""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.thinning);
    DocumentState doc;
    ASSERT_EQ(SplitText(ByteBuffer::Copy("a,1.5\r\nb,2\r\nc,\"3\"\"\"\r\nd,x\r\n"), doc.SourceTable), Status::Ok);
    ASSERT_EQ(ThinRows(doc, "2", c.thinning), Status::Ok);
    CellTable& result = doc.ResultTable;
    EXPECT_TRUE((result.*c.compact)());
    std::int32_t lower = -1;
    ASSERT_EQ(result.ReadLower(1, lower), Status::Ok);
    EXPECT_EQ(lower, 0);
    CellValue corner;
    ASSERT_EQ(result.ReadCell(0, 0, corner), Status::Ok);
    EXPECT_TRUE(corner.IsEmpty());
    EXPECT_EQ(Render(DataCellsOf(result)), Render(c.before));
    ASSERT_EQ(result.WriteCell(1, 2, result.MakeText("z")), Status::Ok);
    EXPECT_FALSE((result.*c.compact)());
    EXPECT_EQ(Render(DataCellsOf(result)), Render(c.after));
  }
}

}  // namespace
}  // namespace zerbilo::test
