// The removal of a tree of the MemoryFileSystem, and its check, as walks of
// its held directories: neither depth nor width reaches the stack.
#include "platform/TreeWalk.h"
#include "platform/memory/MemoryFileSystem.h"
#include "platform/memory/MemoryNode.h"

namespace o2t {

// Removes every entry it may on the way, and each directory once its
// contents are gone; what stays (another mounted file system, an entry in
// use, the directories above them) is passed, its code the first kept.
class MemoryFileSystem::Removal final : public TreeVisitor {
 public:
  explicit Removal(MemoryFileSystem& fs) : fs_(fs) {}

  ErrorCode Visit(Directory& in, const DirectoryEntry& entry, bool& enter) override {
    const auto node = Child(in, entry.name);
    if (node == nullptr) return kOk;
    if (node->mountPoint) return Keep(kAccessDenied);
    enter = node->isDirectory;
    return enter ? kOk : RemoveIfFree(in, entry.name);
  }
  ErrorCode Leave(Directory& in, const std::string& name) override {
    const auto node = Child(in, name);
    return node == nullptr || !node->children.empty() ? kOk : RemoveIfFree(in, name);
  }

  ErrorCode First() const { return first_; }

 private:
  std::shared_ptr<Node> Child(Directory& in, const std::string& name) const {
    return fs_.NodeOf(in)->Child(name);
  }
  // A read-only file goes too: its attribute is cleared first, as the
  // Windows backend clears it, for Remove leaves such a file.
  ErrorCode RemoveIfFree(Directory& in, const std::string& name) {
    const auto node = Child(in, name);
    if (node != nullptr && !node->InUse()) node->readOnly = false;
    return in.Remove(name) == kOk ? kOk : Keep(kSharingViolation);
  }
  ErrorCode Keep(ErrorCode code) {
    if (first_ == kOk) first_ = code;
    return kOk;
  }

  MemoryFileSystem& fs_;
  ErrorCode first_ = kOk;
};

// Stops at the first entry that Removal would keep.
class MemoryFileSystem::RemovalCheck final : public TreeVisitor {
 public:
  explicit RemovalCheck(MemoryFileSystem& fs) : fs_(fs) {}

  ErrorCode Visit(Directory& in, const DirectoryEntry& entry, bool& enter) override {
    const auto node = fs_.NodeOf(in)->Child(entry.name);
    if (node == nullptr) return kOk;
    if (node->mountPoint) return kAccessDenied;
    if (node->InUse()) return kSharingViolation;
    enter = node->isDirectory;
    return kOk;
  }

 private:
  MemoryFileSystem& fs_;
};

ErrorCode MemoryFileSystem::RemoveContents(const std::shared_ptr<Node>& directory) {
  const std::unique_ptr<Directory> held = HoldNode(directory);
  Removal removal(*this);
  if (const ErrorCode code = WalkTree(*held, removal); code != kOk) return code;
  return removal.First();
}

ErrorCode MemoryFileSystem::CheckContentsRemovable(const std::shared_ptr<Node>& directory) {
  const std::unique_ptr<Directory> held = HoldNode(directory);
  RemovalCheck check(*this);
  return WalkTree(*held, check);
}

}  // namespace o2t
