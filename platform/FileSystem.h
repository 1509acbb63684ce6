// The file system as the conversion sees it; every backend implements it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Directory.h"
#include "platform/ErrorCodes.h"
#include "platform/FileObjects.h"

namespace o2t {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The directory separator, "\\" on Windows and "/" elsewhere.
  virtual std::string_view Separator() const = 0;
  // Directory of the running program file, ending with the separator.
  virtual std::string ProgramDirectory() = 0;
  // The process's current directory, ending with the separator, which
  // relative paths start from; empty when the system cannot tell.
  virtual std::string CurrentDirectory() = 0;

  // Opens the directory at `path` and holds it (Directory.h): what every
  // later operation on its entries goes through. Links on the way are
  // followed only as the backend follows them to the other directories it
  // works in (POSIX: by the owner rule). kPathNotFound or kFileNotFound when
  // missing; another code (kAccessDenied, kPathNotFound) for anything that
  // is no directory.
  virtual ErrorCode OpenDirectory(const std::string& path, std::unique_ptr<Directory>& out) = 0;

  // ---- Operations that report why they failed: kOk, or the Windows error
  // code of the failure (ErrorCodes.h), which becomes the message the user
  // sees. ----

  virtual ErrorCode OpenInput(const std::string& path, std::unique_ptr<InputFile>& out) = 0;
  // Starts the replacement of `path` (created if absent). Fails the way an
  // in-place open for writing would: kAccessDenied when the existing target
  // is read-only (no write permission bit on POSIX, even for root; read-only,
  // hidden or system attribute on Windows) or is a directory, kPathNotFound
  // when its directory is missing, kSharingViolation when another program
  // holds it open. The committed file keeps the permission bits of the file
  // it replaces.
  virtual ErrorCode OpenReplacement(const std::string& path, Durability durability,
                                    std::unique_ptr<OutputFile>& out) = 0;

  // Whether `path` is a file on disk, and its size; kOk for an entry of any
  // kind (a directory too, with isDiskFile false), kFileNotFound or
  // kPathNotFound when missing.
  virtual ErrorCode InspectFile(const std::string& path, FileFacts& facts) = 0;
  // Which file `path` opens now, asked of the handle that opening it gives
  // (links followed, as a read or a replacement follows them); kOk with an
  // unknown identity where the system cannot tell, the code of the open
  // when it fails.
  virtual ErrorCode IdentifyFile(const std::string& path, FileIdentity& identity) {
    (void)path;
    identity = {};
    return kOk;
  }
  // Bytes free for the program on the file system that holds `directory`.
  virtual ErrorCode FreeSpace(const std::string& directory, std::uint64_t& bytes) = 0;
  // Whether every directory the program has worked in since it started is
  // still the one its path named then: kAccessDenied when one was removed,
  // renamed or exchanged meanwhile (as another user of a shared base may
  // do). Asked before anything changes; kOk where the system holds no
  // directories.
  virtual ErrorCode CheckHeldDirectories() { return kOk; }
  // Takes the hold on `directory` (ending with the separator) for this
  // process alone: kSharingViolation when another process holds it,
  // kPathNotFound or kFileNotFound when the directory is missing. A system
  // that cannot hold a directory at all gives kOk and an empty hold.
  virtual ErrorCode LockDirectory(const std::string& directory,
                                  std::unique_ptr<DirectoryLock>& out) = 0;
  // Removes a directory with all its contents for good. Never follows a
  // symbolic link, junction or mount point out of the tree and never enters
  // another mounted file system: a link is removed, not its target's
  // contents. An entry that another program holds open with delete sharing
  // (Windows) does not keep the tree: where the system cannot remove its
  // name at once, it is moved beside the tree, under a name ending in
  // kRemovedSuffix, and vanishes when that program lets go. The code of the
  // first failure, the tree partly removed.
  virtual ErrorCode DeleteDirectoryTree(const std::string& path) = 0;

  // Creates the directory `path`, new, readable by its owner alone.
  virtual ErrorCode CreateDirectory(const std::string& path) = 0;

  // ---- Operations that report only whether they failed: nothing, or
  // false, with no code (for LastWriteYear and DirectoryExists that is also
  // the answer "no such entry"). A failure leaves the item as it was; a
  // caller that must stop on it chooses the code itself. ----

  // The year of the last write of the entry at `path`, in the system's local
  // time, when there is one and it is no directory.
  virtual std::optional<int> LastWriteYear(const std::string& path) = 0;
  virtual bool DirectoryExists(const std::string& path) = 0;
  // The entries of `directory` (ending with the separator) whose names end
  // in `suffix` without regard to ASCII letter case, in the order of the
  // file system; hidden, system and read-only entries and directories
  // included. On Windows "*" + suffix also matches short names. False when
  // the directory cannot be listed.
  virtual bool ListDirectory(const std::string& directory, std::string_view suffix,
                             std::vector<DirectoryEntry>& entries) = 0;
  virtual bool DeleteFile(const std::string& path) = 0;

  // ---- Waiting out other programs ----

  // Whether an operation that failed with `code` is worth calling again:
  // where virus scanners, indexers and backup agents open a file for a
  // moment without sharing it (Windows; a file just written above all), a
  // replacement, creation or removal fails meanwhile with 32 or 5. Then this
  // waits a moment and returns true, until its patience (about two seconds
  // for one operation) is spent; `retry` counts the retries of one
  // operation from 1. False at once for any other failure, and always where
  // no such programs get in the way (POSIX systems, where nobody's open
  // file stops a rename). RetryWhileHeld (HeldFileRetry.h) is the loop
  // around it.
  virtual bool PauseBeforeRetry(ErrorCode code, unsigned retry) = 0;
};

// The temporary file beside `target` that a replacement is written to before
// it takes the target's place. Every backend uses this name, so a later run
// can recognise what an interrupted one left. Its extension does not begin
// with "dat", so neither the name nor a Windows short name of it ever
// matches "*.dat".
inline constexpr std::string_view kTemporarySuffix = ".o2t~";

// Every file the program creates for itself (temporary, staged, journal)
// carries this in its name. It is part of the interface because a backend
// acts on it: the program spells such names itself, so a backend that finds
// names without regard to letter case by scanning the directory (the POSIX
// one) looks them up exactly as written and spares the scan, which keeps
// staging a directory of n tables linear in n.
inline constexpr std::string_view kWorkFileMarker = ".o2t";

inline std::string TemporaryPathFor(const std::string& target) {
  return target + std::string(kTemporarySuffix);
}

// The file of the data directory by which a backend that cannot hold a
// directory itself (Windows) holds the base while a start runs: open without
// sharing, deleted on close. No part of the base: a copy of it leaves it out.
inline constexpr std::string_view kHoldFileName = "o2t-start.o2t-lock";

// The name ending of an entry of a removed tree that waits beside it for the
// program holding it to let go (see DeleteDirectoryTree). Its extension
// does not begin with "dat" either.
inline constexpr std::string_view kRemovedSuffix = ".o2t-removed";

// The file system of the machine the program runs on.
std::unique_ptr<FileSystem> CreateSystemFileSystem();

}  // namespace o2t
