#pragma once

#include <string>

#include "table/CellTable.h"

namespace o2t {

// The column layouts of Talvero's tables.
enum class ColumnLayout {
  kGeneral,  // every table file not named below
  kGraph,    // "MaskGraph.dat"
  kHistory,  // "MaskHistory.dat" and "History.dat"
};

// The layout that the table file at `CurrentFile` takes. The path is compared
// byte for byte with `DataDir` + each special name, letter case included.
ColumnLayout ChooseColumnLayout(const std::string& CurrentFile, const std::string& DataDir);

// Fills the columns of `SG2` from those of `SG1` in the layout that
// `CurrentFile` selects. `SG2` is expected to have `SG1`'s row count; its
// column count is not read, and columns beyond it are written all the same.
// Neither table's counts change.
void ApplyColumnLayout(const TCellTable& SG1, TCellTable& SG2, const std::string& CurrentFile,
                       const std::string& DataDir);

}  // namespace o2t
