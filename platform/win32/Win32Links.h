// Which links the Windows backend follows, and where it lets a write land.
#pragma once

#include <string>
#include <string_view>

#include "platform/ErrorCodes.h"
#include "platform/win32/WindowsHeaders.h"

namespace o2t {

// Whether the entry at `path` (a literal path, WidePath) may be opened
// following what it names. kOk for an entry that is no link, for a missing
// one, and for a symbolic link or junction whose owner is the owner of its
// target or the running user; kAccessDenied for any other link, before
// anything is opened for more than a look. Other users of a shared base may
// plant links; following theirs to another user's file would let them
// write or read that file through this program.
//
// A link that the system follows without marking it as one (Wine with the
// links of the host) shows no owner of its own: it is followed only where
// it leads inside the directory that holds it.
ErrorCode CheckLinkToFollow(const std::wstring& path);

// The owner rule of CheckLinkToFollow for the symbolic link or junction
// open as itself at `link` (with READ_CONTROL), whose target is open at
// `target` (with READ_CONTROL; INVALID_HANDLE_VALUE where it leads
// nowhere): kOk to follow it, kAccessDenied otherwise.
ErrorCode CheckLinkOwners(HANDLE link, HANDLE target);

// Whether the final path `path` lies in the directory whose final path is
// `directory` (or is that directory), without regard to letter case. Both
// as GetFinalPathNameByHandleW gives them: "\\?\C:\..." and
// "\\?\UNC\server\share\..." are the same paths as "C:\..." and
// "\\server\share\...".
bool LiesInside(std::wstring_view path, std::wstring_view directory);

// kOk when the open file or directory `handle` lies in the directory `path`
// was named in (the final paths of both as the system resolved them),
// kAccessDenied when it lies elsewhere: checked before anything is written
// through a handle, so that no link or junction, planted or swapped in at
// any moment, takes a write out of the base. kOk when the system cannot
// tell the final paths.
ErrorCode CheckInsideItsDirectory(HANDLE handle, const std::wstring& path);

// Whether the entry at `path` is seen as itself when opened: kOk for a
// plain entry, a marked link (opened as itself) and a missing one;
// kAccessDenied for a link that the system follows without marking it
// (Wine), which a removal or rename by that name would apply to its
// target.
ErrorCode CheckEntryIsItself(const std::wstring& path);

}  // namespace o2t
