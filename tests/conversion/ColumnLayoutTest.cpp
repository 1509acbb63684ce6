#include <gtest/gtest.h>

#include <memory>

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

struct LayoutCase {
  std::string name;
  ColumnLayout layout;
  int layoutWidth;
};

class ColumnLayoutWidths : public ::testing::TestWithParam<LayoutCase> {};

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
    ::testing::Values(LayoutCase{"Etalon.dat", ColumnLayout::kGeneral, 14},
                      LayoutCase{"MaskGraph.dat", ColumnLayout::kGraph, 27},
                      LayoutCase{"History.dat", ColumnLayout::kHistory, 15},
                      LayoutCase{"MaskHistory.dat", ColumnLayout::kHistory, 15}),
    [](const auto& param) { return param.param.name.substr(0, param.param.name.find('.')); });

TEST(ColumnLayout, GeneralTableOfFourteenColumns) {
  const Rows out = Convert(NumberedTable(14, 3), "Etalon.dat");
  const Rows expected = {
      {"h0", "h1", "h2", "h3", "h4", testing::kRegistryNumber, "h5", testing::kCalibrationPrice,
       "h6", "h7", "h8", "h11", "h12", "h13"},
      {"c0r1", "c1r1", "c2r1", "c3r1", "c4r1", "", "c5r1", "", "c6r1", "c7r1", "c8r1", "c11r1",
       "c12r1", "c13r1"},
      {"c0r2", "c1r2", "c2r2", "c3r2", "c4r2", "", "c5r2", "", "c6r2", "c7r2", "c8r2", "c11r2",
       "c12r2", "c13r2"},
  };
  EXPECT_EQ(out, expected);
}

TEST(ColumnLayout, HistoryTableGetsDetailsHeaderOverItsRecords) {
  const Rows out = Convert(NumberedTable(15, 2), "History.dat");
  const Rows expected = {
      {"h0", "h1", "h2", "h3", "h4", "h5", testing::kRegistryNumber, "h6",
       testing::kCalibrationPrice, "h7", "h8", "h9", "h12", "h13", testing::kDetails},
      {"c0r1", "c1r1", "c2r1", "c3r1", "c4r1", "c5r1", "", "c6r1", "", "c7r1", "c8r1", "c9r1",
       "c12r1", "c13r1", "c14r1"},
  };
  EXPECT_EQ(out, expected);
}

TEST(ColumnLayout, GraphTableKeepsColumnsFourteenToTwentySix) {
  const Rows out = Convert(NumberedTable(27, 2), "MaskGraph.dat");
  const Rows general = Convert(NumberedTable(14, 2), "Etalon.dat");
  for (std::size_t r = 0; r < 2; ++r) {
    for (std::size_t c = 0; c < 14; ++c) EXPECT_EQ(out[r][c], general[r][c]);
    for (std::size_t c = 14; c < 27; ++c) {
      EXPECT_EQ(out[r][c], NumberedTable(27, 2)[r][c]) << "column " << c;
    }
  }
}

TEST(ColumnLayout, HeaderTextsAreTheWindows1251Bytes) {
  // № в ГРСИ, Цена дел., Подробности и примечания, as the new product reads them.
  EXPECT_EQ(testing::kRegistryNumber.size(), 8u);
  EXPECT_EQ(testing::kCalibrationPrice.size(), 9u);
  EXPECT_EQ(testing::kDetails.size(), 24u);
  const Rows out = Convert(NumberedTable(15, 1), "MaskHistory.dat");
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

}  // namespace
}  // namespace o2t
