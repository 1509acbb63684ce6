#pragma once

#include <string>

#include "platform/FileSystem.h"
#include "table/CellTable.h"

namespace o2t {

// Reads the tab-separated table file at `path` into `table`. Raises
// EInOutError on a failure of the file system.
void LoadTableFile(FileSystem& fs, const std::string& path, TCellTable& table);

// Writes `table` (its extent) as a tab-separated table file at `path`, lines
// ending in CR LF. The file is replaced in one step: after any failure the
// old file is unchanged. Raises EInOutError.
void SaveTableFile(FileSystem& fs, const std::string& path, const TCellTable& table,
                   Durability durability = Durability::kDurable);

}  // namespace o2t
