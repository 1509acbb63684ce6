// Removing a directory tree on Windows, and finding out first whether it can go.
#pragma once

#include <string>

#include "platform/ErrorCodes.h"
#include "platform/win32/Win32Directory.h"

namespace o2t {

enum class TreeAction {
  kCheck,   // find out whether the tree could be removed now; change nothing
  kRemove,  // remove it
};

// Walks the tree `name` of the held directory `outside`, removing it or only
// finding out whether it could be removed: 32 for an entry that another
// program holds open without delete sharing, 5 for one that cannot be
// removed (or only by following a link), 206 for a path too long even in
// the literal form; on removal, the first failure's own code.
//
// Each entry is opened as itself (a link as the link), through the handle
// of the held directory it is listed in, with the access its removal
// needs, and held without delete sharing while its contents are walked, so
// that it cannot be swapped for a link meanwhile. A link, junction or mount
// point is removed as an entry and never entered; where the system would
// follow it instead, nothing is removed and the walk reports 5. Read-only
// files and directories go too.
//
// An entry that another program holds with delete sharing is deleted with
// POSIX semantics where the system has them (Windows 10 1709 and later, on
// NTFS): its name goes at once. Elsewhere its name would stay until that
// program lets go and keep its directory from going (145); so it is first
// renamed into the directory that holds the tree (the same volume), under
// a work-file name ending in kRemovedSuffix, and vanishes from there when
// the holder closes it.
//
// `obstacle`, when given, receives the entry the walk failed on first, as a
// path relative to the tree ("sub\held.bak"); empty when that is the root
// itself or nothing failed.
ErrorCode WalkWin32Tree(Win32Directory& outside, const std::string& name, TreeAction action,
                        std::string* obstacle);

}  // namespace o2t
