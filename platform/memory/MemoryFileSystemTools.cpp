// The MemoryFileSystem's tools for tests: building and inspecting the tree,
// and planning failures. None of them counts as an operation.

#include <stdexcept>

#include "platform/memory/MemoryFileSystem.h"
#include "platform/memory/MemoryNode.h"

namespace o2t {

void MemoryFileSystem::SetProgramDirectory(std::string directory) {
  programDirectory_ = std::move(directory);
}

void MemoryFileSystem::SetCurrentDirectory(std::string directory) {
  const bool absolute =
      !directory.empty() && (directory.front() == '/' || directory.front() == '\\' ||
                             (directory.size() >= 2 && directory[1] == ':'));
  if (!absolute) throw std::logic_error("current directory must be absolute: " + directory);
  currentDirectory_ = std::move(directory);
}

void MemoryFileSystem::AddDirectory(const std::string& path) {
  std::shared_ptr<Node> directory = root_;
  for (const std::string& part : Split(path)) {
    std::shared_ptr<Node> child = directory->Child(part);
    if (child == nullptr) {
      child = std::make_shared<Node>();
      child->name = part;
      child->isDirectory = true;
      child->lastWrite = clock_;
      child->parent = directory;
      directory->children.push_back(child);
    } else if (!child->isDirectory) {
      throw std::logic_error("a file stands where a directory is needed: " + path);
    }
    directory = std::move(child);
  }
}

void MemoryFileSystem::AddFile(const std::string& path, std::string_view bytes) {
  std::vector<std::string> parts = Split(path);
  if (parts.empty()) throw std::logic_error("no file name: " + path);
  const std::string name = parts.back();
  parts.pop_back();
  std::string parentPath = style_ == Style::kPosix ? "/" : "";
  for (const std::string& part : parts) parentPath += part + std::string(Separator());
  AddDirectory(parentPath);
  const Located at = Locate(parentPath + name);
  std::shared_ptr<Node> node = at.node;
  if (node == nullptr) {
    node = std::make_shared<Node>();
    node->name = name;
    node->parent = at.parent;
    at.parent->children.push_back(node);
  } else if (node->isDirectory) {
    throw std::logic_error("a directory stands where a file is needed: " + path);
  }
  node->content.assign(bytes);
  node->lastWrite = clock_;
}

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::Require(const std::string& path) const {
  const Located at = Locate(path);
  if (at.node == nullptr) throw std::logic_error("no such entry: " + path);
  return at.node;
}

void MemoryFileSystem::Remove(const std::string& path) {
  const std::shared_ptr<Node> node = Require(path);
  if (node == root_) throw std::logic_error("the root cannot be removed");
  Detach(node);
}

std::optional<std::string> MemoryFileSystem::ReadFile(const std::string& path) const {
  const Located at = Locate(path);
  if (at.node == nullptr || at.node->isDirectory) return std::nullopt;
  return at.node->content;
}

bool MemoryFileSystem::Exists(const std::string& path) const {
  return Locate(path).node != nullptr;
}

bool MemoryFileSystem::IsDirectory(const std::string& path) const {
  const Located at = Locate(path);
  return at.node != nullptr && at.node->isDirectory;
}

std::string MemoryFileSystem::StoredName(const std::string& path) const {
  return Require(path)->name;
}

MemoryFileSystem::Snapshot MemoryFileSystem::TakeSnapshot() const {
  Snapshot snapshot;
  std::vector<const Node*> pending{root_.get()};
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    for (const std::shared_ptr<Node>& child : node->children) {
      if (child->isDirectory) {
        snapshot[FullPath(*child) + std::string(Separator())] = Entry{true, {}};
        pending.push_back(child.get());
      } else {
        snapshot[FullPath(*child)] = Entry{false, child->content};
      }
    }
  }
  return snapshot;
}

void MemoryFileSystem::SetReadOnly(const std::string& path, bool on) {
  Require(path)->readOnly = on;
}
void MemoryFileSystem::SetHidden(const std::string& path, bool on) { Require(path)->hidden = on; }
void MemoryFileSystem::SetSystem(const std::string& path, bool on) { Require(path)->system = on; }
bool MemoryFileSystem::IsReadOnly(const std::string& path) const { return Require(path)->readOnly; }

void MemoryFileSystem::SetHolder(const std::string& path, Holder holder) {
  Require(path)->holder = holder;
}

void MemoryFileSystem::SetLastWriteTime(const std::string& path, Time time) {
  Require(path)->lastWrite = time;
}

MemoryFileSystem::Time MemoryFileSystem::LastWriteTime(const std::string& path) const {
  return Require(path)->lastWrite;
}

void MemoryFileSystem::SetClock(Time now) { clock_ = now; }

void MemoryFileSystem::SetListingOrder(ListingOrder order, std::uint32_t seed) {
  order_ = order;
  seed_ = seed;
}

void MemoryFileSystem::SetShortNameMatching(bool on) { shortNames_ = on; }

std::vector<std::string> MemoryFileSystem::UnflushedFiles() const {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : TakeSnapshot()) {
    if (!entry.isDirectory && Require(path)->unflushed) paths.push_back(path);
  }
  return paths;
}

std::uint64_t MemoryFileSystem::UsedBytes() const {
  std::uint64_t used = 0;
  for (const auto& [path, entry] : TakeSnapshot()) used += entry.content.size();
  return used;
}

std::uint64_t MemoryFileSystem::OperationCount() const { return operations_; }

const std::vector<std::string>& MemoryFileSystem::OperationLog() const { return log_; }

void MemoryFileSystem::FailAt(std::uint64_t index, ErrorCode code) { failures_[index] = code; }

void MemoryFileSystem::CrashAt(std::uint64_t index) { crashAt_ = index; }

void MemoryFileSystem::Revive() {
  crashed_ = false;
  crashAt_.reset();
  failures_.clear();
  operations_ = 0;
  log_.clear();
}

bool MemoryFileSystem::Crashed() const { return crashed_; }

void MemoryFileSystem::SetDevice(const std::string& path, bool on) { Require(path)->device = on; }

void MemoryFileSystem::SetMountPoint(const std::string& path, bool on) {
  const std::shared_ptr<Node> node = Require(path);
  if (!node->isDirectory) throw std::logic_error("a mount point is a directory: " + path);
  node->mountPoint = on;
}

void MemoryFileSystem::SetReportedSize(const std::string& path, std::optional<std::uint64_t> size) {
  Require(path)->reportedSize = size;
}

void MemoryFileSystem::SetCapacity(std::optional<std::uint64_t> bytes) { capacity_ = bytes; }

}  // namespace o2t
