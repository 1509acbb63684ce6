// The journal that lets the next start finish an interrupted commit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace o2t {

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

// Writes the journal at `path` in one step, durably. Raises EInOutError;
// after a failure no journal exists. It is written as `wrapper` wraps it.
void WriteJournal(FileSystem& fs, const std::string& path, const std::vector<CommitEntry>& entries,
                  FileWrapper* wrapper = nullptr);

// Reads the journal at `path`. Returns false when there is none. Raises
// EInOutError when it cannot be read, is not a journal of this program, or
// is not the program's own (FileSystem::CheckOwnWorkFile): 5, with a note.
// It is read as `wrapper` wraps it.
bool ReadJournal(FileSystem& fs, const std::string& path, std::vector<CommitEntry>& entries,
                 FileWrapper* wrapper = nullptr);

// Refuses a journal whose entries could make the commit write anything but
// a table of the data directory, or one table over another, as names
// spelled with `separator` go: 31, or 123 naming a table that Windows
// cannot open.
void CheckJournalEntries(const std::vector<CommitEntry>& entries, std::string_view separator);

}  // namespace o2t
