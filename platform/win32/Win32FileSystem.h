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
  ErrorCode OpenInput(const std::string& path, std::unique_ptr<InputFile>& out) override;
  ErrorCode OpenReplacement(const std::string& path, Durability durability,
                            std::unique_ptr<OutputFile>& out) override;
  ErrorCode CheckReplaceable(const std::string& path) override;
  ErrorCode ReplaceFile(const std::string& from, const std::string& to,
                        Durability durability) override;
  // Every replacement is flushed when it is committed, deferred or not, so
  // there is nothing left to do here.
  ErrorCode FlushDirectory(const std::string& directory) override;
  ErrorCode CreateEmptyFile(const std::string& path) override;
  ErrorCode InspectFile(const std::string& path, FileFacts& facts) override;
  ErrorCode FreeSpace(const std::string& directory, std::uint64_t& bytes) override;
  ErrorCode CheckTreeRemovable(const std::string& path) override;
  // The shell's delete operation, silent and without confirmation (read-only
  // files go too), for good rather than to the recycle bin. The shell
  // removes a junction or symbolic link inside the tree as a link, without
  // entering it. A missing path is refused before the shell is asked, so
  // that it shows no error box for it.
  ErrorCode DeleteDirectoryTree(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  bool ListDirectory(const std::string& directory, std::string_view suffix,
                     std::vector<DirectoryEntry>& entries) override;
  bool MoveFile(const std::string& from, const std::string& to) override;
  bool DeleteFile(const std::string& path) override;
};

}  // namespace o2t
