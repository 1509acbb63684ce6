// A directory held open, and every operation on its entries by name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ErrorCodes.h"
#include "platform/FileObjects.h"

namespace o2t {

// What one entry is, its link (if it is one) not followed.
enum class EntryKind {
  kFile,
  kDirectory,
  kLink,   // a symbolic link, junction or other reparse point
  kOther,  // a FIFO, socket or device
};

// The facts of one entry, asked of the directory that holds it.
struct EntryFacts {
  EntryKind kind = EntryKind::kOther;
  std::uint64_t size = 0;
  // The room its data take on disk, where the system tells (see FileFacts).
  std::optional<std::uint64_t> allocated;
  std::int64_t modifiedNs = 0;  // last write, nanoseconds since 1970 (UTC)
  std::uint32_t links = 1;
  // The owning user, where the file system keeps owners.
  std::optional<std::uint32_t> owner;
  // No write permission bit on POSIX, the read-only attribute on Windows.
  bool readOnly = false;
  // A directory on another mounted file system than the one holding it.
  bool otherMount = false;
  FileIdentity identity;
  // What a link holds, as it holds it; empty for anything else.
  std::string linkTarget;
};

// A directory opened once and held: every name is one entry of it, never a
// path, so whatever is renamed into the place of the directory (or of one
// above it) later, every operation still acts on the directory first opened.
// On Windows it is held without delete sharing, so that nobody can rename or
// remove it under the program. The codes are those of FileSystem.
class Directory {
 public:
  virtual ~Directory() = default;

  // Whether names here are Windows's: any letter case matches one name, and
  // an entry may have a second, short name.
  virtual bool NamesIgnoreCase() const = 0;
  // Which directory this is (unknown where the system cannot tell).
  virtual FileIdentity Identity() const = 0;

  // The entries whose names end in `suffix` without regard to ASCII letter
  // case, in the order of the file system, "." and ".." left out.
  virtual ErrorCode List(std::string_view suffix, std::vector<DirectoryEntry>& entries) = 0;
  // The facts of entry `name`; kFileNotFound when there is none.
  virtual ErrorCode Stat(const std::string& name, EntryFacts& facts) = 0;
  // Opens the file `name` for reading; a link at `name` is not followed.
  virtual ErrorCode OpenForReading(const std::string& name, std::unique_ptr<InputFile>& out) = 0;
  // Creates the file `name`, new (kAlreadyExists when any entry has that
  // name), readable and writable by its owner alone. Commit flushes what was
  // written, to disk when durable; a file never committed is removed.
  virtual ErrorCode CreateNew(const std::string& name, Durability durability,
                              std::unique_ptr<OutputFile>& out) = 0;
  // Opens the existing file `name` to write it over from its start, keeping
  // it the same file; Commit cuts it to what was written and flushes it to
  // disk. A link at `name` is not followed.
  virtual ErrorCode OpenInPlace(const std::string& name, std::unique_ptr<OutputFile>& out) = 0;
  // Gives entry `from` the name `to` in `target` (this directory or another
  // one of the same file system), replacing the file `to` named, if any.
  virtual ErrorCode Rename(const std::string& from, Directory& target, const std::string& to) = 0;
  // Removes the file, link or empty directory `name`.
  virtual ErrorCode Remove(const std::string& name) = 0;
  // Creates the directory `name`, new, readable by its owner alone.
  virtual ErrorCode CreateSubdirectory(const std::string& name) = 0;
  // Opens the directory `name` of this one; a link at `name` is not
  // followed (kAccessDenied).
  virtual ErrorCode OpenSubdirectory(const std::string& name, std::unique_ptr<Directory>& out) = 0;
  // Opens the directory that holds this one now (whoever asks which one it
  // should be compares Identity).
  virtual ErrorCode OpenParent(std::unique_ptr<Directory>& out) = 0;
  // Makes the entries of this directory, and the files written through it
  // with deferred durability, durable.
  virtual ErrorCode Sync() = 0;
  // Bytes free for the program on the file system that holds this.
  virtual ErrorCode FreeSpace(std::uint64_t& bytes) = 0;
  // The hold of this process on the directory against other processes:
  // kSharingViolation when another one holds it. It dies with the process.
  virtual ErrorCode Lock(std::unique_ptr<DirectoryLock>& out) = 0;

  // ---- What a copy of a tree needs: each acts on the entry `name` itself,
  // a link at it not followed; kFileNotFound when there is none. ----

  // The attributes of entry `name`.
  virtual ErrorCode ReadAttributes(const std::string& name, EntryAttributes& out) = 0;
  // Gives entry `name` the owner and group, where the running user may give
  // them, then the mode and the last write time (a link keeps its mode).
  // kOk when the mode and time were set.
  virtual ErrorCode ApplyAttributes(const std::string& name, const EntryAttributes& attributes) = 0;
  // What the link `name` holds, as it holds it; kAccessDenied for an entry
  // that is no link, or where the system keeps none the program may read.
  virtual ErrorCode ReadLink(const std::string& name, std::string& target) = 0;
  // Creates the link `name`, new, holding `target` (kAlreadyExists when any
  // entry has that name; kAccessDenied where links cannot be made).
  virtual ErrorCode CreateLink(const std::string& target, const std::string& name) = 0;

  // ---- The base's own entries: its tables, the marker, "BackUp". Each
  // name is found as FileSystem's path operations find a path's last
  // component (POSIX: in any letter case when not spelled as it stands, a
  // link at it followed by the owner rule; Windows: by the system), and
  // each call fails as the path operation of the same meaning does. ----

  // Opens the file `name` for reading (FileSystem::OpenInput).
  virtual ErrorCode OpenFollowed(const std::string& name, std::unique_ptr<InputFile>& out) = 0;
  // What `name` is, and its size (FileSystem::InspectFile): kOk for an
  // entry of any kind, kFileNotFound when missing.
  virtual ErrorCode InspectFollowed(const std::string& name, FileFacts& facts) = 0;
  // Which file opening `name` opens now (FileSystem::IdentifyFile).
  virtual ErrorCode IdentifyFollowed(const std::string& name, FileIdentity& identity) = 0;
  // Whether the file `name` could be replaced now: the checks of
  // OpenReplacement without creating anything.
  virtual ErrorCode CheckReplaceable(const std::string& name) = 0;
  // Starts the replacement of `name` (FileSystem::OpenReplacement).
  virtual ErrorCode OpenReplacement(const std::string& name, Durability durability,
                                    std::unique_ptr<OutputFile>& out) = 0;
  // Puts the bytes of `from` in place of `to`, both entries of this
  // directory, and removes `from`, keeping `to` the same file to its owner
  // and to other programs. Where one rename loses nothing of `to`, that is
  // how; otherwise (a link, several hard links, an owner or group the
  // program cannot give, extended attributes, ACLs) the bytes are written
  // over `to` in place and made durable before `from` goes. Either way `to`
  // holds the bytes of `from` once `from` is gone, so an interrupted call is
  // finished by calling it again. A rename is durable, or with kDeferred
  // made durable by a later Sync. `from` must be the program's own file.
  virtual ErrorCode Replace(const std::string& from, const std::string& to,
                            Durability durability) = 0;
  // Whether the work file `name` (a journal, a staged file) may be acted
  // on: kOk only for a regular file with one link, owned by the user the
  // program runs as and writable by nobody else (where the file system
  // keeps no owners, any regular file with one link); kFileNotFound when
  // missing; kAccessDenied for anything else, so that a file another user
  // planted or may change never drives a commit. Never follows a link.
  virtual ErrorCode CheckOwnWorkFile(const std::string& name) = 0;
  // Creates the file `name` empty, or empties it; durable.
  virtual ErrorCode CreateEmpty(const std::string& name) = 0;
  // Whether RemoveTree could remove the directory `name` and all in it now:
  // the code it would fail with (kAccessDenied for another mounted file
  // system inside it, kSharingViolation for a file held open,
  // kFileNameTooLong for a name too long), kOk otherwise.
  virtual ErrorCode CheckTreeRemovable(const std::string& name) = 0;
  // The entry of the tree `name` that keeps it from being removed now (what
  // CheckTreeRemovable or RemoveTree failed on), as a path relative to the
  // tree with the separator between names, and the code; empty when the
  // tree itself is the obstacle, none is found or the system cannot tell.
  // Changes nothing.
  virtual ErrorCode FindTreeObstacle(const std::string& name, std::string& entry) = 0;
  // Removes the directory `name` with all it holds, for good
  // (FileSystem::DeleteDirectoryTree); a link or file in its place is
  // removed as itself.
  virtual ErrorCode RemoveTree(const std::string& name) = 0;

  // The year of the last write of the entry `name`, in the system's local
  // time, found and followed as OpenFollowed finds it; none when there is no
  // such entry or it is a directory.
  virtual std::optional<int> LastWriteYear(const std::string& name) = 0;
  // Gives the entry `from` (found as OpenFollowed finds it, a link there
  // renamed as itself) the name `to` in this directory; never replaces:
  // kAlreadyExists when `to` names another entry already. Another spelling
  // of `from`'s own name is no other entry: kOk, the file whole, respelled
  // where the system respells it (Wine keeps the name as it was).
  virtual ErrorCode RenameWithoutReplacing(const std::string& from, const std::string& to) = 0;
};

}  // namespace o2t
