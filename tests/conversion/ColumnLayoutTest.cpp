// Tests of the column layouts against a reference built column by column.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "conversion/ColumnLayout.h"
#include "tests/conversion/TestSupport.h"

namespace o2t {
namespace {

using testing::ConvertedTable;
using testing::NumberedTable;
using testing::Rows;

const std::string kDataDir = "C:\\Base\\DBF\\";

void Fill(TCellTable& table, const Rows& rows) {
  std::size_t width = 1;
  for (const auto& row : rows) width = std::max(width, row.size());
  table.SetColCount(static_cast<std::int32_t>(width));
  table.SetRowCount(static_cast<std::int32_t>(rows.size()));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      table.SetCell(static_cast<std::int32_t>(c), static_cast<std::int32_t>(r), rows[r][c]);
    }
  }
}

Rows Extent(const TCellTable& table) {
  Rows rows(static_cast<std::size_t>(table.RowCount()));
  for (std::int32_t r = 0; r < table.RowCount(); ++r) {
    for (std::int32_t c = 0; c < table.ColCount(); ++c) {
      rows[static_cast<std::size_t>(r)].emplace_back(table.GetCell(c, r));
    }
  }
  return rows;
}

// Builds the target the way the run does: one column, the source's rows;
// the layout; then the source's width.
Rows Convert(const Rows& cells, const std::string& name) {
  auto arena = std::make_shared<CellArena>();
  TCellTable source(arena);
  TCellTable target(arena);
  Fill(source, cells);
  const Rows before = Extent(source);
  target.SetRowCount(source.RowCount());
  ApplyColumnLayout(source, target, name);
  EXPECT_EQ(target.ColCount(), 1) << "the layout leaves the counts alone";
  EXPECT_EQ(target.RowCount(), source.RowCount());
  EXPECT_EQ(Extent(source), before) << "the source is only read";
  target.SetColCount(source.ColCount());
  return Extent(target);
}

const std::string& kNo = testing::kRegistryNumber;
const std::string& kPrice = testing::kCalibrationPrice;
const std::string& kMore = testing::kDetails;

// The general layout's first fourteen columns of NumberedTable(…, 3), written
// out by hand: columns 9 and 10 go, the two new columns come in empty under
// their headers.
const Rows kGeneralFourteen = {
    {"h0", "h1", "h2", "h3", "h4", kNo, "h5", kPrice, "h6", "h7", "h8", "h11", "h12", "h13"},
    {"c0r1", "c1r1", "c2r1", "c3r1", "c4r1", "", "c5r1", "", "c6r1", "c7r1", "c8r1", "c11r1",
     "c12r1", "c13r1"},
    {"c0r2", "c1r2", "c2r2", "c3r2", "c4r2", "", "c5r2", "", "c6r2", "c7r2", "c8r2", "c11r2",
     "c12r2", "c13r2"},
};

// The graph layout of NumberedTable(27, 3): the general layout's fourteen
// columns, then the source's columns 14 to 26 where they are.
const Rows kGraphTwentySeven = {
    {"h0",  "h1",  "h2",  "h3",  "h4",  kNo,   "h5",  kPrice, "h6",
     "h7",  "h8",  "h11", "h12", "h13", "h14", "h15", "h16",  "h17",
     "h18", "h19", "h20", "h21", "h22", "h23", "h24", "h25",  "h26"},
    {"c0r1",  "c1r1",  "c2r1",  "c3r1",  "c4r1",  "",      "c5r1",  "",      "c6r1",
     "c7r1",  "c8r1",  "c11r1", "c12r1", "c13r1", "c14r1", "c15r1", "c16r1", "c17r1",
     "c18r1", "c19r1", "c20r1", "c21r1", "c22r1", "c23r1", "c24r1", "c25r1", "c26r1"},
    {"c0r2",  "c1r2",  "c2r2",  "c3r2",  "c4r2",  "",      "c5r2",  "",      "c6r2",
     "c7r2",  "c8r2",  "c11r2", "c12r2", "c13r2", "c14r2", "c15r2", "c16r2", "c17r2",
     "c18r2", "c19r2", "c20r2", "c21r2", "c22r2", "c23r2", "c24r2", "c25r2", "c26r2"},
};

// The history layout of NumberedTable(15, 3): the new columns one place
// further right than in the general layout, the details header over column 14.
const Rows kHistoryFifteen = {
    {"h0", "h1", "h2", "h3", "h4", "h5", kNo, "h6", kPrice, "h7", "h8", "h9", "h12", "h13", kMore},
    {"c0r1", "c1r1", "c2r1", "c3r1", "c4r1", "c5r1", "", "c6r1", "", "c7r1", "c8r1", "c9r1",
     "c12r1", "c13r1", "c14r1"},
    {"c0r2", "c1r2", "c2r2", "c3r2", "c4r2", "c5r2", "", "c6r2", "", "c7r2", "c8r2", "c9r2",
     "c12r2", "c13r2", "c14r2"},
};

struct LayoutCase {
  std::string name;
  ColumnLayout layout;
  int layoutWidth;
  // What NumberedTable(layoutWidth, 3) becomes, written out by hand.
  Rows exact;
};

class ColumnLayoutWidths : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ColumnLayoutWidths, TableOfTheLayoutsWidthBecomesTheWrittenOutTable) {
  const LayoutCase& c = GetParam();
  for (int rows : {1, 2, 3}) {
    const Rows expected(c.exact.begin(), c.exact.begin() + rows);
    EXPECT_EQ(Convert(NumberedTable(c.layoutWidth, rows), c.name), expected)
        << c.name << " rows " << rows;
  }
}

TEST_P(ColumnLayoutWidths, NarrowExactAndWiderTablesKeepTheirWidth) {
  const LayoutCase& c = GetParam();
  for (int width : {1, 10, c.layoutWidth, c.layoutWidth + 5}) {
    for (int rows : {1, 3}) {
      const Rows source = NumberedTable(width, rows);
      EXPECT_EQ(Convert(source, c.name), ConvertedTable(source, c.layout))
          << c.name << " width " << width << " rows " << rows;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ColumnLayoutWidths,
    ::testing::Values(LayoutCase{"Etalon.dat", ColumnLayout::kGeneral, 14, kGeneralFourteen},
                      LayoutCase{"MaskGraph.dat", ColumnLayout::kGraph, 27, kGraphTwentySeven},
                      LayoutCase{"History.dat", ColumnLayout::kHistory, 15, kHistoryFifteen},
                      LayoutCase{"MaskHistory.dat", ColumnLayout::kHistory, 15, kHistoryFifteen}),
    [](const auto& param) { return param.param.name.substr(0, param.param.name.find('.')); });

TEST(ColumnLayout, HeaderTextsAreTheWindows1251Bytes) {
  // № в ГРСИ, Цена дел., Подробности и примечания, as the new product reads them.
  // One byte a letter: no UTF-8 may reach the file.
  const Rows out = Convert(NumberedTable(15, 1), "MaskHistory.dat");
  EXPECT_EQ(out[0][6].size(), 8u);
  EXPECT_EQ(out[0][8].size(), 9u);
  EXPECT_EQ(out[0][14].size(), 24u);
  EXPECT_EQ(out[0][6], testing::kRegistryNumber);
  EXPECT_EQ(out[0][8], testing::kCalibrationPrice);
  EXPECT_EQ(out[0][14], testing::kDetails);
}

TEST(ColumnLayout, RaggedAndEmptySourcesReadAsEmptyCells) {
  const Rows ragged = {{"a", "b", "c", "d", "e", "f", "g"}, {"x"}, {}};
  EXPECT_EQ(Convert(ragged, "Etalon.dat"), ConvertedTable(ragged, ColumnLayout::kGeneral));
  // A table of one column comes out unchanged.
  EXPECT_EQ(Convert({{"only"}, {"one"}}, "Etalon.dat"), (Rows{{"only"}, {"one"}}));
}

TEST(ColumnLayout, ChoiceComparesTheWholeNameExactly) {
  struct Case {
    std::string name;
    ColumnLayout expected;
  };
  const Case cases[] = {
      {"MaskGraph.dat", ColumnLayout::kGraph},
      {"MaskHistory.dat", ColumnLayout::kHistory},
      {"History.dat", ColumnLayout::kHistory},
      {"maskgraph.dat", ColumnLayout::kGeneral},
      {"HISTORY.DAT", ColumnLayout::kGeneral},
      {"history.dat", ColumnLayout::kGeneral},
      {"Sub\\History.dat", ColumnLayout::kGeneral},
      {"C:\\Other\\DBF\\History.dat", ColumnLayout::kGeneral},
      {kDataDir + "History.dat", ColumnLayout::kGeneral},
      {"History.dat ", ColumnLayout::kGeneral},
      {std::string("History.dat\0", 12), ColumnLayout::kGeneral},
      {"Mask.dat", ColumnLayout::kGeneral},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseColumnLayout(c.name), c.expected) << c.name;
  }
}

// What the account calls dropped is exactly what the conversion loses: for
// every layout and width, a source column is dropped when none of its cells
// (each unique) reaches the written extent of the target.
TEST(DroppedSourceColumns, AreTheColumnsWhoseCellsTheConversionLoses) {
  for (const char* name : {"Etalon.dat", "MaskGraph.dat", "History.dat"}) {
    for (std::int32_t width = 1; width <= 32; ++width) {
      const Rows source = NumberedTable(width, 3);
      const Rows target = Convert(source, name);
      std::vector<std::int32_t> lost;
      for (std::int32_t column = 0; column < width; ++column) {
        const std::string cell = source[1][static_cast<std::size_t>(column)];
        bool kept = false;
        for (const auto& row : target)
          kept = kept || std::find(row.begin(), row.end(), cell) != row.end();
        if (!kept) lost.push_back(column);
      }
      EXPECT_EQ(DroppedSourceColumns(ChooseColumnLayout(name), width), lost)
          << name << ", " << width << " columns";
    }
  }
}

// The sample's typical widths, as the account names them.
TEST(DroppedSourceColumns, OfTheUsualWidths) {
  using Columns = std::vector<std::int32_t>;
  EXPECT_EQ(DroppedSourceColumns(ColumnLayout::kGeneral, 16), (Columns{9, 10, 14, 15}));
  EXPECT_EQ(DroppedSourceColumns(ColumnLayout::kGeneral, 14), (Columns{9, 10}));
  EXPECT_EQ(DroppedSourceColumns(ColumnLayout::kGeneral, 10), (Columns{8, 9}));
  EXPECT_EQ(DroppedSourceColumns(ColumnLayout::kGraph, 27), (Columns{9, 10}));
  EXPECT_EQ(DroppedSourceColumns(ColumnLayout::kHistory, 15), (Columns{10, 11}));
}

}  // namespace
}  // namespace o2t
