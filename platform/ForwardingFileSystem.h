// A FileSystem that passes every call to another one: the base of wrappers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace o2t {

// Forwards every operation to the file system it wraps. A wrapper derives
// from it and overrides only what it changes, so that an operation added to
// FileSystem needs no code in the wrappers that leave it alone.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& target) : target_(target) {}

  std::string_view Separator() const override { return target_.Separator(); }
  std::string ProgramDirectory() override { return target_.ProgramDirectory(); }
  std::string CurrentDirectory() override { return target_.CurrentDirectory(); }
  ErrorCode OpenInput(const std::string& path, std::unique_ptr<InputFile>& out) override {
    return target_.OpenInput(path, out);
  }
  ErrorCode OpenReplacement(const std::string& path, Durability durability,
                            std::unique_ptr<OutputFile>& out) override {
    return target_.OpenReplacement(path, durability, out);
  }
  ErrorCode CheckReplaceable(const std::string& path) override {
    return target_.CheckReplaceable(path);
  }
  ErrorCode ReplaceFile(const std::string& from, const std::string& to,
                        Durability durability) override {
    return target_.ReplaceFile(from, to, durability);
  }
  ErrorCode FlushDirectory(const std::string& directory) override {
    return target_.FlushDirectory(directory);
  }
  ErrorCode CreateEmptyFile(const std::string& path) override {
    return target_.CreateEmptyFile(path);
  }
  ErrorCode CheckOwnWorkFile(const std::string& path) override {
    return target_.CheckOwnWorkFile(path);
  }
  ErrorCode InspectFile(const std::string& path, FileFacts& facts) override {
    return target_.InspectFile(path, facts);
  }
  ErrorCode IdentifyFile(const std::string& path, FileIdentity& identity) override {
    return target_.IdentifyFile(path, identity);
  }
  ErrorCode FindTreeObstacle(const std::string& path, std::string& entry) override {
    return target_.FindTreeObstacle(path, entry);
  }
  ErrorCode FreeSpace(const std::string& directory, std::uint64_t& bytes) override {
    return target_.FreeSpace(directory, bytes);
  }
  ErrorCode CheckTreeRemovable(const std::string& path) override {
    return target_.CheckTreeRemovable(path);
  }
  ErrorCode CheckHeldDirectories() override { return target_.CheckHeldDirectories(); }
  ErrorCode DeleteDirectoryTree(const std::string& path) override {
    return target_.DeleteDirectoryTree(path);
  }
  ErrorCode LockDirectory(const std::string& directory,
                          std::unique_ptr<DirectoryLock>& out) override {
    return target_.LockDirectory(directory, out);
  }
  ErrorCode CreateDirectory(const std::string& path) override {
    return target_.CreateDirectory(path);
  }
  ErrorCode ReadAttributes(const std::string& path, EntryAttributes& out) override {
    return target_.ReadAttributes(path, out);
  }
  ErrorCode ApplyAttributes(const std::string& path, const EntryAttributes& attributes) override {
    return target_.ApplyAttributes(path, attributes);
  }
  ErrorCode ReadLink(const std::string& path, std::string& target) override {
    return target_.ReadLink(path, target);
  }
  ErrorCode CreateLink(const std::string& target, const std::string& path) override {
    return target_.CreateLink(target, path);
  }
  ErrorCode MoveFile(const std::string& from, const std::string& to) override {
    return target_.MoveFile(from, to);
  }
  bool FileExists(const std::string& path) override { return target_.FileExists(path); }
  bool DirectoryExists(const std::string& path) override { return target_.DirectoryExists(path); }
  bool ListDirectory(const std::string& directory, std::string_view suffix,
                     std::vector<DirectoryEntry>& entries) override {
    return target_.ListDirectory(directory, suffix, entries);
  }
  bool DeleteFile(const std::string& path) override { return target_.DeleteFile(path); }
  bool PauseBeforeRetry(ErrorCode code, unsigned retry) override {
    return target_.PauseBeforeRetry(code, retry);
  }

 protected:
  FileSystem& Target() const { return target_; }

 private:
  FileSystem& target_;
};

}  // namespace o2t
