// The checks of the listed table names that only the names themselves can
// fail, made before anything is read or written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace o2t {

class Directory;
struct DirectoryEntry;

// Where names are Windows' (as the data directory's NamesIgnoreCase
// tells), stops the run (EInOutError,
// the note naming the table as shown) on a listed table that Windows could
// not be trusted to write back under its own name:
// - a name with a character that Windows does not allow in a name (a colon
//   names a stream of another file, "<>\"/\\|?*" and control characters
//   are refused), 123: a system that lists it all the same (Wine, for a
//   name of the host) could read the table yet not replace it;
// - a name holding U+FFFD, which the system put for bytes it could not
//   spell, 123: opened by that name the table would be written back under
//   a new name, its own lost;
// - two tables that are one name to Windows, the long name of one being the
//   short name of the other (whatever the letter case), 183;
// - a table whose short name opens another file than its own name does
//   (asked of the file system through a handle), 183.
// Tables that differ only in letter case are ConversionRun's own check.
// The tables are entries of the held `dataDir`; `separator` is shown in the
// notes between "DBF" and a name.
void CheckTableNames(Directory& dataDir, std::string_view separator,
                     const std::vector<DirectoryEntry>& tables);

// Whether `name` is one that the run could have listed and written back on
// a system of Windows names (true everywhere else): the journal of a commit
// trusts no other.
bool IsWritableTableName(const std::string& name, bool windowsNames);

}  // namespace o2t
