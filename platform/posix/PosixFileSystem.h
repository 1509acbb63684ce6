// The FileSystem of Linux and other POSIX systems.
#pragma once

#include "platform/FileSystem.h"
#include "platform/posix/PosixEntries.h"
#include "platform/posix/PosixEntryRules.h"
#include "platform/posix/PosixHeldDirectories.h"
#include "platform/posix/PosixKnownAnswers.h"

namespace o2t {

// The file system of a POSIX machine, made to behave like the Windows one
// the conversion was written for: names match without regard to ASCII
// letter case (and Windows-1251 names are found under their UTF-8
// spelling), errors are reported as Windows error codes, and a file without
// any write permission bit is read-only even for root.
//
// Safe on a directory that other users write to: the directories it works
// in are opened once and held, every entry is reached from its held
// directory (openat and its kin), checked on the descriptor that is then
// used, and a symbolic link is followed only when it and what it names have
// one owner or it is the running user's own. Files it creates are new
// (O_EXCL), never reached through a link, and private until complete.
class PosixFileSystem final : public FileSystem {
 public:
  PosixFileSystem() : user_(RunningUser::Current()) {}

  std::string_view Separator() const override;
  std::string ProgramDirectory() override;
  std::string CurrentDirectory() override;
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
  ErrorCode InspectFile(const std::string& path, FileFacts& facts) override;
  ErrorCode IdentifyFile(const std::string& path, FileIdentity& identity) override;
  ErrorCode FreeSpace(const std::string& directory, std::uint64_t& bytes) override;
  ErrorCode CheckHeldDirectories() override;
  // Follows no symbolic link: links inside the tree are removed as links,
  // and a `path` that is itself a link loses just the link. Read-only files
  // go too, as with the Windows shell. A directory of another file system
  // (a mount point) is neither entered nor removed.
  ErrorCode DeleteDirectoryTree(const std::string& path) override;
  ErrorCode CreateDirectory(const std::string& path) override;
  // An open file stops no rename, creation or removal here: never.
  bool PauseBeforeRetry(ErrorCode code, unsigned retry) override;

 private:
  // The entry `path` names (its spelling found as Windows would), not
  // followed. 0 or an errno.
  int Locate(const std::string& path, EntryAt& entry);
  // The same, with links at its end followed by the owner rule.
  int LocateFollowed(const std::string& path, EntryAt& entry);
  RunningUser user_;
  HeldDirectories held_;
  KnownAnswers known_;
  EntryRules rules_{user_, known_, held_};
};

}  // namespace o2t
