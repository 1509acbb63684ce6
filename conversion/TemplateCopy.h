// The template table that replaces "MaskObj.dat": read before anything
// changes, copied at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ErrorCodes.h"

namespace o2t {

class Directory;
class FileSystem;
class FileWrapper;
class TCellTable;

// The bound of the template: the largest file `table` can read, as a
// table of the base is bounded.
std::uint64_t TemplateLimit(const TCellTable& table);
// The same for a template read before any table: what a new table can read.
std::uint64_t TemplateLimit();

// Reads the template at `templatePath` whole into `bytes`. Raises
// EInOutError with a note naming the template's full path and the current
// directory: "File not found." when it or its directory is missing, else the
// code of the read that failed (a directory in its place, a file another
// program holds). More than `limit` bytes, or too large to hold, is "out of
// memory" (8). A sparse template is refused (5): its copy would fill its
// holes with zeros on disk, up to its whole size. The file is read as
// `wrapper` wraps it.
void ReadTemplate(FileSystem& fs, const std::string& templatePath, std::string& bytes,
                  std::uint64_t limit, FileWrapper* wrapper = nullptr);

// Copies the template's bytes over the file `target` of `directory` in one
// step, durably. A failure leaves `target` unchanged and is returned. The
// copy is written as `wrapper` wraps it.
ErrorCode CopyTemplate(Directory& directory, std::string_view bytes, const std::string& target,
                       FileWrapper* wrapper = nullptr);

// A path as the user finds it: a relative one after the current directory.
std::string FullPathOf(FileSystem& fs, const std::string& path);

}  // namespace o2t
