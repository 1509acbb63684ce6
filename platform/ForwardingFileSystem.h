// A FileSystem that passes every call to another one: the base of wrappers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Directory.h"
#include "platform/FileSystem.h"
#include "platform/FunctionRef.h"

namespace o2t {

// One call a wrapper passes on, as its hook (ForwardingFileSystem::Around)
// sees it.
struct ForwardedCall {
  std::string_view name;  // the FileSystem method: "OpenInput"
  // What it acts on: the source of a move, the directory listed; empty for
  // CheckHeldDirectories.
  std::string_view path;
  std::optional<std::string_view> to = std::nullopt;      // Replace, Rename
  std::optional<std::string_view> suffix = std::nullopt;  // ListDirectory
};

// Forwards every operation to the file system it wraps. A wrapper derives
// from it and overrides only what it changes, so that an operation added to
// FileSystem needs no code in the wrappers that leave it alone. A wrapper
// that does the same around every call (counts it, fails it) overrides the
// hook Around instead.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& target) : target_(target) {}

  std::string_view Separator() const override { return target_.Separator(); }
  std::string ProgramDirectory() override { return target_.ProgramDirectory(); }
  std::string CurrentDirectory() override { return target_.CurrentDirectory(); }
  ErrorCode OpenDirectory(const std::string& path, std::unique_ptr<Directory>& out) override {
    out.reset();
    return Around({"OpenDirectory", path}, [&] { return target_.OpenDirectory(path, out); });
  }
  ErrorCode OpenInput(const std::string& path, std::unique_ptr<InputFile>& out) override {
    out.reset();
    return Around({"OpenInput", path}, [&] { return target_.OpenInput(path, out); });
  }
  ErrorCode OpenReplacement(const std::string& path, Durability durability,
                            std::unique_ptr<OutputFile>& out) override {
    out.reset();
    return Around({"OpenReplacement", path},
                  [&] { return target_.OpenReplacement(path, durability, out); });
  }
  ErrorCode InspectFile(const std::string& path, FileFacts& facts) override {
    facts = {};
    return Around({"InspectFile", path}, [&] { return target_.InspectFile(path, facts); });
  }
  ErrorCode IdentifyFile(const std::string& path, FileIdentity& identity) override {
    return Around({"IdentifyFile", path}, [&] { return target_.IdentifyFile(path, identity); });
  }
  ErrorCode FreeSpace(const std::string& directory, std::uint64_t& bytes) override {
    return Around({"FreeSpace", directory}, [&] { return target_.FreeSpace(directory, bytes); });
  }
  ErrorCode CheckHeldDirectories() override {
    return Around({"CheckHeldDirectories", {}}, [&] { return target_.CheckHeldDirectories(); });
  }
  ErrorCode DeleteDirectoryTree(const std::string& path) override {
    return Around({"DeleteDirectoryTree", path}, [&] { return target_.DeleteDirectoryTree(path); });
  }
  ErrorCode LockDirectory(const std::string& directory,
                          std::unique_ptr<DirectoryLock>& out) override {
    out.reset();
    return Around({"LockDirectory", directory},
                  [&] { return target_.LockDirectory(directory, out); });
  }
  ErrorCode CreateDirectory(const std::string& path) override {
    return Around({"CreateDirectory", path}, [&] { return target_.CreateDirectory(path); });
  }
  std::optional<int> LastWriteYear(const std::string& path) override {
    std::optional<int> year;
    const ErrorCode code = Around({"LastWriteYear", path}, [&] {
      year = target_.LastWriteYear(path);
      return kOk;
    });
    return code == kOk ? year : std::nullopt;
  }
  bool DirectoryExists(const std::string& path) override {
    return Answer({"DirectoryExists", path}, [&] { return target_.DirectoryExists(path); });
  }
  bool ListDirectory(const std::string& directory, std::string_view suffix,
                     std::vector<DirectoryEntry>& entries) override {
    entries.clear();
    return Answer({"ListDirectory", directory, std::nullopt, suffix},
                  [&] { return target_.ListDirectory(directory, suffix, entries); });
  }
  bool DeleteFile(const std::string& path) override {
    return Answer({"DeleteFile", path}, [&] { return target_.DeleteFile(path); });
  }
  // Not a call on the file system's entries: passed on without the hook.
  bool PauseBeforeRetry(ErrorCode code, unsigned retry) override {
    return target_.PauseBeforeRetry(code, retry);
  }

 protected:
  FileSystem& Target() const { return target_; }

  // Every call passed on above that acts on entries (all but Separator,
  // ProgramDirectory, CurrentDirectory and PauseBeforeRetry) runs through
  // this, its outputs already cleared: `passOn` passes it to the target and
  // gives the code (kOk from a bool call, whose answer is then kept). An
  // override may act before and after, or return a code without passing
  // the call on; a bool call answers false unless kOk comes back. A method
  // a wrapper overrides reaches it only through the ForwardingFileSystem
  // one, and only the wrapper's own calls do: those it makes of its target
  // run through the target's hook, if any.
  virtual ErrorCode Around(const ForwardedCall& call, FunctionRef<ErrorCode()> passOn) {
    (void)call;
    return passOn();
  }

 private:
  bool Answer(const ForwardedCall& call, FunctionRef<bool()> ask) {
    bool answer = false;
    const ErrorCode code = Around(call, [&] {
      answer = ask();
      return kOk;
    });
    return code == kOk && answer;
  }

  FileSystem& target_;
};

}  // namespace o2t
