// A file system that reports the bytes read and written to a RunProgress.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace o2t {

class RunProgress;

// A file system that passes everything to another one and tells a
// RunProgress of the bytes its files read and write. Long reads and writes
// are split into blocks of at most kBlock bytes, so the progress hears of
// them every few milliseconds, however large a table is.
class ProgressFileSystem final : public FileSystem {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  ProgressFileSystem(FileSystem& inner, RunProgress& progress)
      : inner_(inner), progress_(progress) {}

  std::string_view Separator() const override { return inner_.Separator(); }
  std::string ProgramDirectory() override { return inner_.ProgramDirectory(); }
  ErrorCode OpenInput(const std::string& path, std::unique_ptr<InputFile>& out) override;
  ErrorCode OpenReplacement(const std::string& path, Durability durability,
                            std::unique_ptr<OutputFile>& out) override;
  ErrorCode CheckReplaceable(const std::string& path) override {
    return inner_.CheckReplaceable(path);
  }
  ErrorCode ReplaceFile(const std::string& from, const std::string& to,
                        Durability durability) override {
    return inner_.ReplaceFile(from, to, durability);
  }
  ErrorCode FlushDirectory(const std::string& directory) override {
    return inner_.FlushDirectory(directory);
  }
  ErrorCode CreateEmptyFile(const std::string& path) override {
    return inner_.CreateEmptyFile(path);
  }
  ErrorCode InspectFile(const std::string& path, FileFacts& facts) override {
    return inner_.InspectFile(path, facts);
  }
  ErrorCode FreeSpace(const std::string& directory, std::uint64_t& bytes) override {
    return inner_.FreeSpace(directory, bytes);
  }
  ErrorCode CheckTreeRemovable(const std::string& path) override {
    return inner_.CheckTreeRemovable(path);
  }
  ErrorCode DeleteDirectoryTree(const std::string& path) override {
    return inner_.DeleteDirectoryTree(path);
  }
  bool FileExists(const std::string& path) override { return inner_.FileExists(path); }
  bool DirectoryExists(const std::string& path) override { return inner_.DirectoryExists(path); }
  bool ListDirectory(const std::string& directory, std::string_view suffix,
                     std::vector<DirectoryEntry>& entries) override {
    return inner_.ListDirectory(directory, suffix, entries);
  }
  bool MoveFile(const std::string& from, const std::string& to) override {
    return inner_.MoveFile(from, to);
  }
  bool DeleteFile(const std::string& path) override { return inner_.DeleteFile(path); }

 private:
  FileSystem& inner_;
  RunProgress& progress_;
};

}  // namespace o2t
