// Finding entries without regard to letter case, as Windows does.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/ErrorCodes.h"

namespace o2t {

// Finds the entry that `path` names the way Windows would, component by
// component: a component that does not exist exactly is taken as an entry
// of its directory whose name equals it without regard to ASCII letter
// case, reading names that are not UTF-8 as Windows-1251. Where several
// such entries exist, the least in byte order is taken. Returns the path to
// use on disk (`path` itself when nothing else matches).
std::string ResolveName(const std::string& path);
// Whether the entry `name` is only ever taken as spelled, never looked for
// in another letter case: "." and ".." and the program's own work files.
bool HasNoOtherSpelling(const std::string& name);

// The directory part of `path` ending with "/" ("./" for a bare name);
// trailing separators of `path` itself are ignored.
std::string ParentOf(const std::string& path);
// `path` without separators at its end ("/" stays).
std::string WithoutTrailingSeparators(const std::string& path);
// The last component of `path`, without trailing separators.
std::string LastComponentOf(const std::string& path);

bool IsDirectory(const std::string& path);
// A file without any write permission bit counts as read-only, even for root.
inline bool HasWriteBit(const struct stat& status) {
  return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// The Windows error code for a failed call on `path` that set `error`
// (an errno value). A missing entry is 2 when its directory exists (or
// `path` is empty: an entry of a held directory), else 3.
ErrorCode ErrorFromErrno(int error, const std::string& path);

}  // namespace o2t
