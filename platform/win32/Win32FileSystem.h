// The FileSystem of Windows.
#pragma once

#include "platform/FileSystem.h"

namespace o2t {

// The Windows file system through the Unicode (W) calls, so that paths in
// any script work on a Windows of any language. Error codes are those of
// GetLastError, unchanged.
class Win32FileSystem final : public FileSystem {
 public:
  std::string_view Separator() const override;
  std::string ProgramDirectory() override;
  std::string CurrentDirectory() override;
  // Held without delete sharing (Win32Directory.h).
  ErrorCode OpenDirectory(const std::string& path, std::unique_ptr<Directory>& out) override;
  ErrorCode OpenInput(const std::string& path, std::unique_ptr<InputFile>& out) override;
  ErrorCode OpenReplacement(const std::string& path, Durability durability,
                            std::unique_ptr<OutputFile>& out) override;
  // Every replacement is flushed when it is committed, deferred or not, so
  // there is nothing left to do here.
  ErrorCode CreateDirectory(const std::string& path) override;
  // Links are not copied on Windows: both refuse (5).
  ErrorCode InspectFile(const std::string& path, FileFacts& facts) override;
  // The volume serial number and file index of the handle that opening
  // `path` gives.
  ErrorCode IdentifyFile(const std::string& path, FileIdentity& identity) override;
  ErrorCode FreeSpace(const std::string& directory, std::uint64_t& bytes) override;
  // Walks the tree itself (Win32Tree.h) rather than asking the shell, which
  // follows links on some systems: a link, junction or mount point is
  // removed as an entry and never entered; read-only files and directories
  // go too, for good; entries held with delete sharing do not stop it. The
  // first failure's own code is reported.
  ErrorCode DeleteDirectoryTree(const std::string& path) override;
  std::optional<int> LastWriteYear(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  bool ListDirectory(const std::string& directory, std::string_view suffix,
                     std::vector<DirectoryEntry>& entries) override;
  ErrorCode LockDirectory(const std::string& directory,
                          std::unique_ptr<DirectoryLock>& out) override;
  bool DeleteFile(const std::string& path) override;
  // Yes for 32 and 5, with a pause of kBriefHoldPauseMs, up to
  // kBriefHoldRetries retries.
  bool PauseBeforeRetry(ErrorCode code, unsigned retry) override;
};

}  // namespace o2t
