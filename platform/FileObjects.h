// The objects a file system hands out (open files, listings, facts of a
// file) and the facts it tells, shared by FileSystem and Directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ErrorCodes.h"

namespace o2t {

// Paths are UTF-8 strings built by plain concatenation; the directory
// separator is the one of FileSystem::Separator(). Backends translate them to
// whatever the operating system needs. A name taken from a listing is passed
// back as the listing gave it, and names exactly that entry.

// The bytes of a whole file, mapped read-only from the system's file cache.
// They stay readable while this object lives, also after the file is closed.
class MappedFile {
 public:
  virtual ~MappedFile() = default;
  virtual const char* Data() const = 0;
  virtual std::size_t Size() const = 0;
  // Whether the bytes stay as they are when the file is replaced later on.
  // When not (the file would be written over in place, or cannot be
  // replaced while mapped), whoever keeps the bytes copies them first.
  virtual bool SurvivesReplacement() const = 0;
  // False once a read of the bytes has failed (the file was cut short under
  // the mapping, or its disk failed): such reads gave line feeds in place
  // of the file's bytes (a scan for the end of a line stops at once). Asked
  // after the bytes were used.
  virtual bool Intact() const { return true; }
};

// A file opened for reading.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to `capacity` bytes. `got` == 0 with kOk is the end of the file.
  virtual ErrorCode Read(char* buffer, std::size_t capacity, std::size_t& got) = 0;
  // Size of the file when opened; a hint for buffer sizes, not a promise.
  virtual std::uint64_t SizeHint() const = 0;
  // The whole file mapped into memory, in place of reading it; only before
  // the first Read. Null when the file cannot be mapped, or is too small to
  // gain from it (an empty one always): then it is read. A part of a mapped
  // file that fails to read reads as line feeds, and MappedFile::Intact
  // tells.
  virtual std::unique_ptr<MappedFile> Map() { return nullptr; }
};

// The replacement of a file under construction. Data goes to a temporary
// file beside the target; the target changes only in Commit, by one rename.
// Destroying an uncommitted OutputFile removes the temporary file.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual ErrorCode Write(const char* data, std::size_t size) = 0;
  // Flushes the data (to disk when durable), then puts the file in place of
  // the target by one rename (made durable too when durable). After a
  // failure the target is unchanged and the temporary file is gone.
  virtual ErrorCode Commit() = 0;
};

enum class Durability {
  // Flushed to disk before the rename; the rename is flushed too.
  kDurable,
  // Left in the page cache; a later Sync of the held directory it was
  // written through makes it durable.
  kDeferred,
};

// One entry of a directory listing.
struct DirectoryEntry {
  DirectoryEntry() = default;
  DirectoryEntry(std::string entryName, bool directory, bool link = false,
                 std::string entryShortName = {})
      : name(std::move(entryName)),
        isDirectory(directory),
        isLink(link),
        shortName(std::move(entryShortName)) {}

  // Without path, exactly as the file system gave it (on POSIX its bytes,
  // whatever their encoding): handed back unchanged, it names this entry and
  // no other.
  std::string name;
  // Also for a link that leads to a directory.
  bool isDirectory = false;
  // A symbolic link, junction or other reparse point: what a walk of a tree
  // never enters.
  bool isLink = false;
  // The entry's second name where the system gives it one (a Windows short
  // name, "ABCD~1.DAT"), in the same encoding; empty where it has none. It
  // opens the entry too, and the listing's pattern matched either name.
  std::string shortName;
};

// Which file a path opens, as the system numbers its files: two paths open
// one file exactly when both identities are known and equal.
struct FileIdentity {
  bool known = false;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What a copy of an entry keeps besides its bytes.
struct EntryAttributes {
  // The system's own: permission bits on POSIX, FILE_ATTRIBUTE_ bits on
  // Windows.
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::int64_t modifiedNs = 0;  // last write, nanoseconds since 1970 (UTC)
  bool readOnly = false;        // no write bit, or the read-only attribute
};

// A hold on a directory that keeps other starts of the program out of it
// while this object lives. It dies with the process, so a killed start
// never keeps the next one out, and it leaves nothing behind on disk.
class DirectoryLock {
 public:
  virtual ~DirectoryLock() = default;
};

// What a file is, found out before it is read.
struct FileFacts {
  // A file on disk (also when reached through a link): not a directory, FIFO,
  // socket or device.
  bool isDiskFile = false;
  // A directory (also when reached through a link).
  bool isDirectory = false;
  std::uint64_t size = 0;
  // The room the file's data take on disk, where the system tells (the
  // blocks of a POSIX file, the allocation size on Windows). Far below
  // `size` for a sparse file, whose holes read as zeros without taking room.
  std::optional<std::uint64_t> allocated;
  // What keeps a file from being written over: no write permission bit on
  // POSIX (even for root), the read-only attribute on Windows; and the
  // hidden and system attributes, which Windows keeps only to itself.
  bool readOnly = false;
  bool hidden = false;
  bool system = false;
};

}  // namespace o2t
