// Counting what a directory tree and a table file hold, for the account of
// what a conversion drops.
#pragma once

#include <cstdint>
#include <string>

#include "conversion/RunProgress.h"

namespace o2t {

class Directory;
class FileSystem;
class FileWrapper;

// The files below the directory `name` of the held `base` and their bytes,
// walked through held directories (TreeWalk) without entering a link.
// Entries that cannot be listed or looked at count as far as they can.
TreeFacts MeasureTree(Directory& base, const std::string& name);

// The lines of the file at `path`, as a table's rows count them: each line
// feed ends one, and bytes after the last make one more. Zero for a file
// that cannot be read, and for anything that is no file on disk. The file
// is read as `wrapper` wraps it.
std::uint64_t CountLines(FileSystem& fs, const std::string& path, FileWrapper* wrapper = nullptr);

}  // namespace o2t
