// Reading a table file into a table and writing a table as a file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "platform/FileWrapper.h"
#include "table/CellTable.h"
#include "table/TableLoader.h"

namespace o2t {

// Reads the tab-separated table file at `path` into `table`. Raises
// EInOutError on a failure of the file system, and with code 8 (not enough
// memory) for a file larger than the table's arena can hold or when memory
// runs out. The file is read as `wrapper` wraps it.
void LoadTableFile(FileSystem& fs, const std::string& path, TCellTable& table,
                   FileWrapper* wrapper = nullptr);
// The same for the table file `name` of the held `directory`, found as a
// path finds it (Directory::OpenFollowed).
void LoadTableFile(Directory& directory, const std::string& name, TCellTable& table,
                   FileWrapper* wrapper = nullptr);
// LoadTableFile from the opening on: reads `in` into `table` and closes it.
// A file of `twoThreadsFrom` bytes or more is parsed by two threads.
void LoadOpenTableFile(std::unique_ptr<InputFile> in, TCellTable& table,
                       std::size_t twoThreadsFrom = kTwoThreadLoad);

// Cells loaded from a file may refer to the file's mapped bytes. Before
// that file is replaced, this gives the cells of every table of `table`'s
// arena a copy of their own wherever the replacement could change the
// bytes they show. Raises EInOutError (code 8 when memory runs out).
void KeepCellsThroughReplacement(const TCellTable& table);

// Writes `table` (its extent) as a tab-separated table file at `path`, lines
// ending in CR LF. The file is replaced in one step: after any failure the
// old file is unchanged. Raises EInOutError (code 8 when memory runs out).
// The replacement is written as `wrapper` wraps it.
void SaveTableFile(FileSystem& fs, const std::string& path, const TCellTable& table,
                   Durability durability = Durability::kDurable, FileWrapper* wrapper = nullptr);
// SaveTableFile from the opening on: writes `table` to `out`, as given, and
// commits it. Raises EInOutError (code 8 when memory runs out).
void SaveOpenTableFile(std::unique_ptr<OutputFile> out, const TCellTable& table);

}  // namespace o2t
