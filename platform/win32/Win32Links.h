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

// CheckLinkToFollow for `path` and for the directory that holds it.
ErrorCode CheckLinksToFollow(const std::wstring& path);

// Opens the file at `path` for reading (GENERIC_READ, sharing reading)
// under the rule of CheckLinkToFollow, checked on the handles it returns:
// an entry that is no link is read through the handle that looked at it,
// and a link's target only when the file opened through it has the link's
// owner or the link is the running user's. So nothing swapped in after a
// check is read instead. INVALID_HANDLE_VALUE with the code in `error` on
// failure (5 for a link not followed).
HANDLE OpenToRead(const std::wstring& path, DWORD& error);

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

// Creates the work file `path` for writing with CREATE_NEW, never opening
// what already stands at that name. A plain file there (left by an
// interrupted run) is removed first, as itself; anything else there (a
// link, a junction, a directory) stays, and the creation fails (80).
// INVALID_HANDLE_VALUE with the code in `error` on failure.
HANDLE CreateWorkFile(const std::wstring& path, DWORD share, DWORD& error);

}  // namespace o2t
