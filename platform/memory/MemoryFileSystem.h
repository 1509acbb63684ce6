// A file system in memory with Windows's rules and power cuts, for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace o2t {

// A whole file system in memory, for tests: directories and files with the
// flags the conversion cares about and the Windows rules for replacing
// files. Failures, crashes and power cuts at chosen operations come from a
// FaultInjectingFileSystem around it, which calls Kill, PowerCut and Restart.
//
// Beside the visible tree it keeps what is on disk: a power cut drops every
// change that has not reached it. A change is on disk once the FileSystem
// contract says so: a durable replacement (its data and its name) and
// Directory::CreateEmpty when they return, the entries of a held directory
// (and the files in it) once its Sync has synced them. Until then a written file
// keeps its old bytes on disk, and an entry created, renamed or removed in
// a directory (a deferred Directory::Replace or RenameWithoutReplacing, DeleteFile, a
// removed tree) keeps its old state. A durable operation makes only its own change durable, as the
// contract promises no more, even where a backend (fsync of a directory)
// happens to flush others with it.
//
// Names are compared without regard to ASCII letter case, as on Windows, and
// keep the spelling they were created with. Paths are absolute (a drive such
// as "C:" or a leading separator) or relative to the current directory.
// Listings come in the order the entries were created unless another order
// is chosen. Open files refer to the file system and must not outlive it.
class MemoryFileSystem final : public FileSystem {
 public:
  enum class Style {
    kWindows,  // separator "\\" ("/" accepted too), program in "C:\\Base\\"
    kPosix,    // separator "/", program in "/base/"
  };

  // Last-write times, taken as local time.
  using Time = std::chrono::sys_seconds;

  // How another program holds a file open.
  enum class Holder {
    kNone,
    kExclusive,       // nobody else may open it
    kReadersAllowed,  // others may read it, not write, rename or delete it
  };

  enum class ListingOrder { kCreation, kReverse, kShuffled };
  // What InputFile::Map gives: nothing (files are read), a copy of the bytes
  // that later changes leave alone (a file replaced by rename), or bytes
  // that a replacement writes over in place; replacing a file whose bytes
  // are mapped so is a fault of the caller and throws std::logic_error.
  enum class Mapping { kNone, kSurvivesReplacement, kWrittenOverInPlace };

  // When a replacement reaches the disk.
  enum class DurabilityRules {
    kPosix,    // as asked: Durability::kDeferred waits for Directory::Sync
    kWindows,  // at once, whatever is asked (FlushFileBuffers, MOVEFILE_WRITE_THROUGH)
  };

  // What one entry holds; a directory's content is empty.
  struct Entry {
    bool isDirectory = false;
    std::string content;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  // Every entry of the tree by full path; directory paths end with the
  // separator.
  using Snapshot = std::map<std::string, Entry>;

  explicit MemoryFileSystem(Style style = Style::kWindows);
  ~MemoryFileSystem() override;
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  // ---- FileSystem ----
  std::string_view Separator() const override;
  std::string ProgramDirectory() override;
  std::string CurrentDirectory() override;
  // Holds the directory's node: renames and removals later leave it the
  // directory it acts on.
  ErrorCode OpenDirectory(const std::string& path, std::unique_ptr<Directory>& out) override;
  ErrorCode OpenInput(const std::string& path, std::unique_ptr<InputFile>& out) override;
  ErrorCode OpenReplacement(const std::string& path, Durability durability,
                            std::unique_ptr<OutputFile>& out) override;
  std::optional<int> LastWriteYear(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  bool ListDirectory(const std::string& directory, std::string_view suffix,
                     std::vector<DirectoryEntry>& entries) override;
  ErrorCode LockDirectory(const std::string& directory,
                          std::unique_ptr<DirectoryLock>& out) override;
  bool DeleteFile(const std::string& path) override;
  ErrorCode CreateDirectory(const std::string& path) override;
  // It keeps no links: both refuse (5).
  ErrorCode InspectFile(const std::string& path, FileFacts& facts) override;
  // One identity per node, whatever the spelling of the path to it.
  ErrorCode IdentifyFile(const std::string& path, FileIdentity& identity) override;
  ErrorCode FreeSpace(const std::string& directory, std::uint64_t& bytes) override;
  ErrorCode DeleteDirectoryTree(const std::string& path) override;
  // Never: a holder set with SetHolder holds until it is cleared.
  bool PauseBeforeRetry(ErrorCode code, unsigned retry) override;

  // ---- Setting up and inspecting (never counted, never failing) ----
  // Misuse (a file where a directory is needed, a missing entry) throws
  // std::logic_error.

  void SetProgramDirectory(std::string directory);  // must end with the separator
  void SetCurrentDirectory(std::string directory);  // must end with the separator
  // Creates the directory and any missing parents.
  void AddDirectory(const std::string& path);
  // Creates or overwrites a file, creating missing parent directories.
  void AddFile(const std::string& path, std::string_view bytes);
  void Remove(const std::string& path);  // a file or a whole directory
  std::optional<std::string> ReadFile(const std::string& path) const;
  bool Exists(const std::string& path) const;
  bool IsDirectory(const std::string& path) const;
  // The stored spelling of the last component of an existing entry.
  std::string StoredName(const std::string& path) const;
  Snapshot TakeSnapshot() const;

  void SetReadOnly(const std::string& path, bool on);
  void SetHidden(const std::string& path, bool on);
  void SetSystem(const std::string& path, bool on);
  void SetHolder(const std::string& path, Holder holder);
  // Whether a directory is held by LockDirectory (as by another start).
  void SetLocked(const std::string& path, bool on);
  bool IsLocked(const std::string& path) const;
  // Makes a file a device (or FIFO): listed like a file, never a disk file.
  void SetDevice(const std::string& path, bool on);
  // Makes a file another user's (or writable by another): CheckOwnWorkFile
  // refuses it.
  void SetForeign(const std::string& path, bool on);
  // Makes a directory the root of another mounted file system, which the
  // removal of a tree never enters.
  void SetMountPoint(const std::string& path, bool on);
  // The size a file reports before it is read, instead of its content's.
  void SetReportedSize(const std::string& path, std::optional<std::uint64_t> size);
  void SetLastWriteTime(const std::string& path, Time time);

  void SetListingOrder(ListingOrder order, std::uint32_t seed = 0);
  // Lets "*" + ".ext" also match names whose extension merely begins with
  // "ext" (longer than three letters), as Windows does through short names.
  void SetShortNameMatching(bool on);
  void SetMapping(Mapping mapping);

  // The rules are those of POSIX unless set otherwise, whatever the style.
  void SetDurabilityRules(DurabilityRules rules);

  // Files that a power cut now would change or remove (written or renamed
  // with Durability::kDeferred, moved, created and not yet made durable), by
  // full path.
  std::vector<std::string> UnflushedFiles() const;
  // The tree a power cut now would leave.
  Snapshot TakeDurableSnapshot() const;

  // ---- The process and the machine ----
  // The process is killed: a replacement abandoned from now on leaves its
  // temporary file, until Restart.
  void Kill();
  // The power fails now: every change not yet durable is lost, and the
  // process is killed as by Kill.
  void PowerCut();
  // The program starts again after a kill: abandoned replacements clean up
  // again; the tree stays as it is (what a kill left unflushed stays so).
  void Restart();
  bool Killed() const;

  // Total bytes of file contents; writes beyond it fail with 112.
  void SetCapacity(std::optional<std::uint64_t> bytes);

 private:
  struct Node;
  class Input;
  class Lock;
  class Output;
  class Mapped;
  class Held;
  class Removal;
  class RemovalCheck;
  class DirectFile;

  struct Located {
    std::shared_ptr<Node> parent;  // null when a directory on the way is missing
    std::shared_ptr<Node> node;    // null when the entry is missing
    std::string name;              // the last component as given
  };

  std::vector<std::string> Split(const std::string& path) const;
  Located Locate(const std::string& path) const;
  // The entry `name` of the directory node `directory`.
  static Located EntryOf(const std::shared_ptr<Node>& directory, const std::string& name);
  // Whether the directory node is still in the tree.
  bool Present(const Node& directory) const;

  // The operations on one entry, found by a path or by a held directory
  // (MemoryEntries.cpp); `at.parent` is set.
  ErrorCode OpenInputAt(const Located& at, std::unique_ptr<InputFile>& out);
  ErrorCode InspectAt(const Located& at, FileFacts& facts);
  ErrorCode IdentifyAt(const Located& at, FileIdentity& identity);
  ErrorCode CheckReplaceableAt(const Located& at) const;
  ErrorCode OpenReplacementAt(const Located& target, Durability durability,
                              std::unique_ptr<OutputFile>& out);
  ErrorCode ReplaceAt(const Located& source, const Located& target, Durability durability);
  ErrorCode CheckOwnWorkFileAt(const Located& at);
  ErrorCode CreateEmptyAt(const Located& at);
  ErrorCode CheckTreeAt(const Located& at);
  ErrorCode RemoveTreeAt(const Located& at);
  ErrorCode ReadAttributesAt(const Located& at, EntryAttributes& out);
  ErrorCode ApplyAttributesAt(const Located& at, const EntryAttributes& attributes);
  ErrorCode ReadLinkAt(const Located& at, std::string& target);
  ErrorCode CreateLinkAt(const std::string& target, const Located& at);
  // The local year of the last write of the file at `at`; none for a
  // directory or a missing entry.
  std::optional<int> LastWriteYearAt(const Located& at) const;
  // Moves `source` to `target` (both found), never replacing another entry.
  ErrorCode MoveAt(const Located& source, const Located& target);
  std::shared_ptr<Node> Require(const std::string& path) const;
  // Whether a replacement asked with `durability` is durable when it returns.
  bool Durable(Durability durability) const;
  std::string FullPath(const Node& node) const;
  ErrorCode ReplaceableCode(const Node& node) const;
  // Called before the content of an existing file is written over.
  static void CheckNotMapped(const Node& node);
  std::uint64_t UsedBytes() const;
  // Removes a node from its directory, or adds it under `name`; neither
  // change is durable until flushed or synced.
  void Detach(const std::shared_ptr<Node>& node);
  void Attach(const std::shared_ptr<Node>& directory, const std::shared_ptr<Node>& node,
              std::string name);
  bool NameMatches(std::string_view name, std::string_view suffix) const;
  // The entries of `directory` matching `suffix`, in the listing order.
  void ListNode(const Node& directory, std::string_view suffix,
                std::vector<DirectoryEntry>& entries) const;
  // Opens the file `node` for reading, as OpenInput does.
  ErrorCode OpenNodeForReading(const std::shared_ptr<Node>& node, std::unique_ptr<InputFile>& out);
  static FileIdentity IdentityOf(const Node& node);
  static ErrorCode LockNode(const std::shared_ptr<Node>& directory,
                            std::unique_ptr<DirectoryLock>& out);
  std::uint64_t FreeBytes() const;
  // Removes what can be removed below `directory` (MemoryTree.cpp),
  // read-only files included; entries in use and other mounted file systems
  // stay, with the directories that hold them. The code of the first thing
  // that stayed.
  ErrorCode RemoveContents(const std::shared_ptr<Node>& directory);
  // What RemoveContents would fail with, without removing anything.
  ErrorCode CheckContentsRemovable(const std::shared_ptr<Node>& directory);
  // The node of a directory this file system holds.
  static const std::shared_ptr<Node>& NodeOf(Directory& directory);
  std::unique_ptr<Directory> HoldNode(std::shared_ptr<Node> node);

  Style style_;
  std::shared_ptr<Node> root_;
  std::string programDirectory_;
  std::string currentDirectory_;
  const Time clock_;  // the last-write time of every file written
  ListingOrder order_ = ListingOrder::kCreation;
  std::uint32_t seed_ = 0;
  bool shortNames_ = false;
  Mapping mapping_ = Mapping::kNone;
  std::optional<std::uint64_t> capacity_;
  DurabilityRules rules_ = DurabilityRules::kPosix;
  bool killed_ = false;
};

}  // namespace o2t
