// The column layouts of the conversion and how a table's name selects one.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "table/CellTable.h"

namespace o2t {

// The column layouts of Talvero's tables.
enum class ColumnLayout {
  kGeneral,  // every table file not named below
  kGraph,    // "MaskGraph.dat"
  kHistory,  // "MaskHistory.dat" and "History.dat"
};

// The layout that the table file named `tableName` (a name in the data
// directory) takes. The name is compared byte for byte with each special
// name, letter case included.
ColumnLayout ChooseColumnLayout(std::string_view tableName);

// Fills the columns of `target` from those of `source` in the layout that
// `tableName` selects. `target` is expected to have `source`'s row count;
// its column count is not read, and columns beyond it are written all the
// same. Neither table's counts change.
void ApplyColumnLayout(const TCellTable& source, TCellTable& target, std::string_view tableName);

// The source columns below `width`, in rising order, that `layout` copies to
// no target column below `width`: what a table `width` columns wide loses,
// its written extent being as wide as the source.
std::vector<std::int32_t> DroppedSourceColumns(ColumnLayout layout, std::int32_t width);

}  // namespace o2t
