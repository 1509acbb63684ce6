// Open files of the MemoryFileSystem: reading a file, and writing the
// temporary file of a replacement.

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/memory/MemoryFileSystem.h"
#include "platform/memory/MemoryNode.h"

namespace o2t {

// The bytes are copied into a block of exactly their size, so that a
// sanitizer catches any read past their end.
class MemoryFileSystem::Mapped final : public MappedFile {
 public:
  Mapped(std::shared_ptr<Node> node, bool survivesReplacement)
      : node_(std::move(node)),
        size_(node_->content.size()),
        bytes_(std::make_unique_for_overwrite<char[]>(size_)),
        survivesReplacement_(survivesReplacement) {
    std::memcpy(bytes_.get(), node_->content.data(), size_);
    if (!survivesReplacement_) ++node_->mappedInPlace;
  }
  ~Mapped() override {
    if (!survivesReplacement_) --node_->mappedInPlace;
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;

  const char* Data() const override { return bytes_.get(); }
  std::size_t Size() const override { return size_; }
  bool SurvivesReplacement() const override { return survivesReplacement_; }

 private:
  std::shared_ptr<Node> node_;
  std::size_t size_;
  std::unique_ptr<char[]> bytes_;
  bool survivesReplacement_;
};

class MemoryFileSystem::Input final : public InputFile {
 public:
  Input(MemoryFileSystem& fs, std::shared_ptr<Node> node) : fs_(fs), node_(std::move(node)) {
    ++node_->openReaders;
  }
  // Closing happens even after a simulated crash: a killed process's
  // handles are closed by the system.
  ~Input() override { --node_->openReaders; }

  ErrorCode Read(char* buffer, std::size_t capacity, std::size_t& got) override {
    got = 0;
    const std::string& content = node_->content;
    if (position_ < content.size()) {
      got = std::min(capacity, content.size() - position_);
      std::memcpy(buffer, content.data() + position_, got);
      position_ += got;
    }
    return kOk;
  }

  std::uint64_t SizeHint() const override {
    return node_->reportedSize.value_or(node_->content.size());
  }

  std::unique_ptr<MappedFile> Map() override {
    if (fs_.mapping_ == Mapping::kNone || node_->content.empty() || position_ != 0) return nullptr;
    return std::make_unique<Mapped>(node_, fs_.mapping_ == Mapping::kSurvivesReplacement);
  }

 private:
  MemoryFileSystem& fs_;
  std::shared_ptr<Node> node_;
  std::size_t position_ = 0;
};

class MemoryFileSystem::Output final : public OutputFile {
 public:
  // The target is the entry `name` of `directory`, looked up at the commit.
  Output(MemoryFileSystem& fs, std::shared_ptr<Node> temporary, std::shared_ptr<Node> directory,
         std::string name, Durability durability)
      : fs_(fs),
        temporary_(std::move(temporary)),
        directory_(std::move(directory)),
        name_(std::move(name)),
        durability_(durability) {}

  // An abandoned replacement removes its temporary file, unless the process
  // was killed: then the file stays.
  ~Output() override {
    if (!finished_ && !fs_.killed_) fs_.Detach(temporary_);
  }

  ErrorCode Write(const char* data, std::size_t size) override {
    if (finished_) return kGeneralFailure;
    if (fs_.capacity_ && fs_.UsedBytes() + size > *fs_.capacity_) return kDiskFull;
    temporary_->ContentChanging();
    temporary_->content.append(data, size);
    temporary_->lastWrite = fs_.clock_;
    return kOk;
  }

  ErrorCode Commit() override {
    if (finished_) return kGeneralFailure;
    finished_ = true;
    const Located target = EntryOf(directory_, name_);
    // A directory removed meanwhile takes no file.
    ErrorCode code = fs_.Present(*directory_) ? kOk : kPathNotFound;
    if (code == kOk && target.node != nullptr) code = fs_.ReplaceableCode(*target.node);
    if (code == kOk && temporary_->parent.lock() != target.parent) code = kFileNotFound;
    if (code != kOk) {
      fs_.Detach(temporary_);
      return code;
    }
    const bool durable = fs_.Durable(durability_);
    if (target.node != nullptr) {
      CheckNotMapped(*target.node);
      // The temporary file keeps its bytes until its rename is on disk.
      if (!durable) target.node->ContentChanging();
      target.node->content = temporary_->content;
      target.node->lastWrite = temporary_->lastWrite;
      fs_.Detach(temporary_);
      if (durable) {
        target.node->durableContent.reset();
        target.parent->SyncEntry(temporary_);
      }
    } else {
      target.parent->EntriesChanging();
      temporary_->name = target.name;
      if (durable) {
        temporary_->durableContent.reset();
        target.parent->SyncEntry(temporary_);
      }
    }
    return kOk;
  }

 private:
  MemoryFileSystem& fs_;
  std::shared_ptr<Node> temporary_;
  std::shared_ptr<Node> directory_;
  std::string name_;
  Durability durability_;
  bool finished_ = false;
};

ErrorCode MemoryFileSystem::OpenNodeForReading(const std::shared_ptr<Node>& node,
                                               std::unique_ptr<InputFile>& out) {
  out.reset();
  if (node->isDirectory || node->device) return kAccessDenied;
  if (node->holder == Holder::kExclusive) return kSharingViolation;
  out = std::make_unique<Input>(*this, node);
  return kOk;
}

ErrorCode MemoryFileSystem::OpenReplacementAt(const Located& target, Durability durability,
                                              std::unique_ptr<OutputFile>& out) {
  out.reset();
  if (target.node != nullptr) {
    if (const ErrorCode code = ReplaceableCode(*target.node); code != kOk) return code;
  }
  // The temporary file is created, or emptied, the way CREATE_ALWAYS would.
  const Located temporary = EntryOf(target.parent, TemporaryPathFor(target.name));
  std::shared_ptr<Node> node = temporary.node;
  if (node != nullptr) {
    if (const ErrorCode code = ReplaceableCode(*node); code != kOk) return code;
    node->ContentChanging();
    node->content.clear();
  } else {
    // A new file has no bytes on disk, and no name either until synced.
    node = std::make_shared<Node>();
    node->durableContent.emplace();
    Attach(target.parent, node, temporary.name);
  }
  node->lastWrite = clock_;
  out = std::make_unique<Output>(*this, std::move(node), target.parent, target.name, durability);
  return kOk;
}

}  // namespace o2t
