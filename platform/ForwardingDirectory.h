// A Directory that passes every call to another one: the base of the
// wrappers' directories.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Directory.h"
#include "platform/ForwardingFileSystem.h"
#include "platform/FunctionRef.h"

namespace o2t {

// Forwards every operation to the directory it wraps, each through one hook
// (Around), as ForwardingFileSystem does for its calls; `path` of the call
// is the entry's name (empty for the directory itself). What the wrapped
// directory opens (files, directories) is handed to the Wrap hooks, so that
// a wrapper sees the calls on those too.
class ForwardingDirectory : public Directory {
 public:
  explicit ForwardingDirectory(std::unique_ptr<Directory> target) : target_(std::move(target)) {}

  bool NamesIgnoreCase() const override { return target_->NamesIgnoreCase(); }
  FileIdentity Identity() const override { return target_->Identity(); }

  ErrorCode List(std::string_view suffix, std::vector<DirectoryEntry>& entries) override {
    entries.clear();
    return Around({"List", {}, std::nullopt, suffix},
                  [&] { return target_->List(suffix, entries); });
  }
  ErrorCode Stat(const std::string& name, EntryFacts& facts) override {
    facts = {};
    return Around({"Stat", name}, [&] { return target_->Stat(name, facts); });
  }
  ErrorCode OpenForReading(const std::string& name, std::unique_ptr<InputFile>& out) override {
    return Opening({"OpenForReading", name}, out,
                   [&] { return target_->OpenForReading(name, out); });
  }
  ErrorCode CreateNew(const std::string& name, Durability durability,
                      std::unique_ptr<OutputFile>& out) override {
    return Opening({"CreateNew", name}, out,
                   [&] { return target_->CreateNew(name, durability, out); });
  }
  ErrorCode OpenInPlace(const std::string& name, std::unique_ptr<OutputFile>& out) override {
    return Opening({"OpenInPlace", name}, out, [&] { return target_->OpenInPlace(name, out); });
  }
  // The target directory is passed on as what it wraps, when it is a
  // wrapper's too.
  ErrorCode Rename(const std::string& from, Directory& target, const std::string& to) override {
    Directory& into = Unwrapped(target);
    return Around({"Rename", from, to}, [&] { return target_->Rename(from, into, to); });
  }
  ErrorCode Remove(const std::string& name) override {
    return Around({"Remove", name}, [&] { return target_->Remove(name); });
  }
  ErrorCode CreateSubdirectory(const std::string& name) override {
    return Around({"CreateSubdirectory", name}, [&] { return target_->CreateSubdirectory(name); });
  }
  ErrorCode OpenSubdirectory(const std::string& name, std::unique_ptr<Directory>& out) override {
    return Opening({"OpenSubdirectory", name}, out,
                   [&] { return target_->OpenSubdirectory(name, out); });
  }
  ErrorCode OpenParent(std::unique_ptr<Directory>& out) override {
    return Opening({"OpenParent", {}}, out, [&] { return target_->OpenParent(out); });
  }
  ErrorCode Sync() override {
    return Around({"Sync", {}}, [&] { return target_->Sync(); });
  }
  ErrorCode FreeSpace(std::uint64_t& bytes) override {
    return Around({"FreeSpace", {}}, [&] { return target_->FreeSpace(bytes); });
  }
  ErrorCode Lock(std::unique_ptr<DirectoryLock>& out) override {
    out.reset();
    return Around({"Lock", {}}, [&] { return target_->Lock(out); });
  }
  ErrorCode ReadAttributes(const std::string& name, EntryAttributes& out) override {
    return Around({"ReadAttributes", name}, [&] { return target_->ReadAttributes(name, out); });
  }
  ErrorCode ApplyAttributes(const std::string& name, const EntryAttributes& attributes) override {
    return Around({"ApplyAttributes", name},
                  [&] { return target_->ApplyAttributes(name, attributes); });
  }
  ErrorCode ReadLink(const std::string& name, std::string& target) override {
    target.clear();
    return Around({"ReadLink", name}, [&] { return target_->ReadLink(name, target); });
  }
  ErrorCode CreateLink(const std::string& target, const std::string& name) override {
    return Around({"CreateLink", name}, [&] { return target_->CreateLink(target, name); });
  }

  ErrorCode OpenFollowed(const std::string& name, std::unique_ptr<InputFile>& out) override {
    return Opening({"OpenFollowed", name}, out, [&] { return target_->OpenFollowed(name, out); });
  }
  ErrorCode InspectFollowed(const std::string& name, FileFacts& facts) override {
    facts = {};
    return Around({"InspectFollowed", name}, [&] { return target_->InspectFollowed(name, facts); });
  }
  ErrorCode IdentifyFollowed(const std::string& name, FileIdentity& identity) override {
    identity = {};
    return Around({"IdentifyFollowed", name},
                  [&] { return target_->IdentifyFollowed(name, identity); });
  }
  ErrorCode CheckReplaceable(const std::string& name) override {
    return Around({"CheckReplaceable", name}, [&] { return target_->CheckReplaceable(name); });
  }
  ErrorCode OpenReplacement(const std::string& name, Durability durability,
                            std::unique_ptr<OutputFile>& out) override {
    out.reset();
    const ErrorCode code = Around({"OpenReplacement", name},
                                  [&] { return target_->OpenReplacement(name, durability, out); });
    if (out != nullptr) out = WrapReplacement(name, std::move(out));
    return code;
  }
  ErrorCode Replace(const std::string& from, const std::string& to,
                    Durability durability) override {
    return Around({"Replace", from, to}, [&] { return target_->Replace(from, to, durability); });
  }
  ErrorCode CheckOwnWorkFile(const std::string& name) override {
    return Around({"CheckOwnWorkFile", name}, [&] { return target_->CheckOwnWorkFile(name); });
  }
  ErrorCode CreateEmpty(const std::string& name) override {
    return Around({"CreateEmpty", name}, [&] { return target_->CreateEmpty(name); });
  }
  ErrorCode CheckTreeRemovable(const std::string& name) override {
    return Around({"CheckTreeRemovable", name}, [&] { return target_->CheckTreeRemovable(name); });
  }
  ErrorCode FindTreeObstacle(const std::string& name, std::string& entry) override {
    entry.clear();
    return Around({"FindTreeObstacle", name},
                  [&] { return target_->FindTreeObstacle(name, entry); });
  }
  ErrorCode RemoveTree(const std::string& name) override {
    return Around({"RemoveTree", name}, [&] { return target_->RemoveTree(name); });
  }
  std::optional<int> LastWriteYear(const std::string& name) override {
    std::optional<int> year;
    const ErrorCode code = Around({"LastWriteYear", name}, [&] {
      year = target_->LastWriteYear(name);
      return kOk;
    });
    return code == kOk ? year : std::nullopt;
  }
  ErrorCode RenameWithoutReplacing(const std::string& from, const std::string& to) override {
    return Around({"RenameWithoutReplacing", from, to},
                  [&] { return target_->RenameWithoutReplacing(from, to); });
  }

 protected:
  Directory& Target() const { return *target_; }

  // Every call above but NamesIgnoreCase and Identity runs through this,
  // its outputs already cleared; as ForwardingFileSystem::Around.
  virtual ErrorCode Around(const ForwardedCall& call, FunctionRef<ErrorCode()> passOn) {
    (void)call;
    return passOn();
  }
  // A directory the wrapped one opened, as this wrapper hands it out.
  virtual std::unique_ptr<Directory> WrapDirectory(std::unique_ptr<Directory> opened) = 0;
  // The files it opened, likewise; passed out as they are unless overridden.
  virtual std::unique_ptr<InputFile> WrapInput(const std::string& name,
                                               std::unique_ptr<InputFile> opened) {
    (void)name;
    return opened;
  }
  virtual std::unique_ptr<OutputFile> WrapOutput(const std::string& name,
                                                 std::unique_ptr<OutputFile> opened) {
    (void)name;
    return opened;
  }
  // The replacement of `name` it opened (written to a temporary file
  // beside it until its commit); as WrapOutput unless overridden.
  virtual std::unique_ptr<OutputFile> WrapReplacement(const std::string& name,
                                                      std::unique_ptr<OutputFile> opened) {
    return WrapOutput(name, std::move(opened));
  }

 private:
  // A call that opens something, through the hook; what it opened goes to
  // the Wrap hook of its kind.
  template <typename Opened>
  ErrorCode Opening(const ForwardedCall& call, std::unique_ptr<Opened>& out,
                    FunctionRef<ErrorCode()> passOn) {
    out.reset();
    const ErrorCode code = Around(call, passOn);
    if (out != nullptr) out = Wrapped(std::string(call.path), std::move(out));
    return code;
  }
  std::unique_ptr<InputFile> Wrapped(const std::string& name, std::unique_ptr<InputFile> opened) {
    return WrapInput(name, std::move(opened));
  }
  std::unique_ptr<OutputFile> Wrapped(const std::string& name, std::unique_ptr<OutputFile> opened) {
    return WrapOutput(name, std::move(opened));
  }
  std::unique_ptr<Directory> Wrapped(const std::string& /*name*/,
                                     std::unique_ptr<Directory> opened) {
    return WrapDirectory(std::move(opened));
  }
  // The target directory of a rename as what it wraps, when it is a
  // wrapper's too.
  static Directory& Unwrapped(Directory& target) {
    auto* wrapped = dynamic_cast<ForwardingDirectory*>(&target);
    return wrapped != nullptr ? *wrapped->target_ : target;
  }

  std::unique_ptr<Directory> target_;
};

}  // namespace o2t
