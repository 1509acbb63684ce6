// The journal that lets the next start finish an interrupted commit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace o2t {

class Directory;
class FileSystem;
class FileWrapper;

// One converted table of a commit: the staged file and the table file it
// replaces, both by name within the data directory, so that a base moved
// elsewhere after an interruption still finishes.
struct CommitEntry {
  // What the staged file holds: a table whose staged file is gone counts as
  // put in place only when it holds exactly this.
  struct Print {
    std::uint64_t size = 0;
    std::uint64_t digest = 0;
    friend bool operator==(const Print&, const Print&) = default;
  };

  std::string staged;
  std::string original;
  // Missing in a journal of an older version of the program.
  std::optional<Print> print = std::nullopt;
  friend bool operator==(const CommitEntry&, const CommitEntry&) = default;
};

// The journal lists every table of a commit before the first table is put in
// place. While it exists, the base is half committed: the next start
// finishes the commit before anything else.

// Writes the journal `name` into the data directory `dataDir` in one step,
// durably: under a temporary name, renamed into place, the directory
// synced. Raises EInOutError, its note naming the journal with `separator`;
// after a failure before the sync no journal exists. It is written as
// `wrapper` wraps it.
void WriteJournal(Directory& dataDir, const std::string& name, std::string_view separator,
                  const std::vector<CommitEntry>& entries, FileWrapper* wrapper = nullptr);
// The same for the journal at `path`, its directory opened for it.
void WriteJournal(FileSystem& fs, const std::string& path, const std::vector<CommitEntry>& entries,
                  FileWrapper* wrapper = nullptr);

// Reads the journal at `path`, through `dataDir`, the directory that holds
// it. Returns false when there is none. Raises EInOutError when it cannot
// be read, is not a journal of this program, or is not the program's own
// (Directory::CheckOwnWorkFile): 5, with a note. It is read as `wrapper`
// wraps it.
bool ReadJournal(FileSystem& fs, Directory& dataDir, const std::string& path,
                 std::vector<CommitEntry>& entries, FileWrapper* wrapper = nullptr);
// The same with the directory of `path` opened for it (none: no journal).
bool ReadJournal(FileSystem& fs, const std::string& path, std::vector<CommitEntry>& entries,
                 FileWrapper* wrapper = nullptr);

// Refuses a journal whose entries could make the commit write anything but
// a table of the data directory, or one table over another, as names go
// where `windowsNames` (Directory::NamesIgnoreCase) says: 31, or 123 naming
// (with `separator`) a table that Windows cannot open.
void CheckJournalEntries(const std::vector<CommitEntry>& entries, bool windowsNames,
                         std::string_view separator);

}  // namespace o2t
