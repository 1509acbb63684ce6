// The MemoryFileSystem's tools for tests: building and inspecting the tree,
// planning failures, and the state on disk that a power cut leaves. None of
// them counts as an operation; what they build is on disk at once.

#include <algorithm>
#include <stdexcept>

#include "platform/TextEncoding.h"
#include "platform/memory/MemoryFileSystem.h"
#include "platform/memory/MemoryNode.h"

namespace o2t {

// Builds an in-memory tree of nodes for a test, reads it back, and keeps the record of what a
// power cut would leave. Beside its visible state a node holds a durable copy only while changes
// are pending. ContentChanging and EntriesChanging must run before a change to save that copy;
// SyncEntry then brings one directory entry up to date, and LoseUnsynced puts the copies back as
// the visible state. TakeSnapshot reads the visible side, TakeDurableSnapshot the durable one, and
// UnflushedFiles compares the two.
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

// Walks down from the root and creates each missing part; directories already there are kept as
// they are, so a repeated call changes nothing.
void MemoryFileSystem::AddDirectory(const std::string& path) {
  std::shared_ptr<Node> directory = root_;
  for (const std::string& part : Split(path)) {
    std::shared_ptr<Node> child = directory->Child(part);
    if (child == nullptr) {
      child = std::make_shared<Node>();
      child->isDirectory = true;
      child->lastWrite = clock_;
      Attach(directory, child, part);
      // Where the directory has pending changes, only this entry joins its durable list; the
      // others stay pending.
      directory->SyncEntry(child);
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
  // The parent has to exist before Locate, whose result supplies the node that the file is
  // attached to.
  AddDirectory(parentPath);
  const Located at = Locate(parentPath + name);
  // An existing file keeps its node, so its attributes and holder outlast the new bytes.
  std::shared_ptr<Node> node = at.node;
  if (node == nullptr) {
    node = std::make_shared<Node>();
    Attach(at.parent, node, name);
  } else if (node->isDirectory) {
    throw std::logic_error("a directory stands where a file is needed: " + path);
  }
  node->content.assign(bytes);
  // With no durable copy the visible bytes count as the ones on disk; an older copy left here
  // would come back at a power cut.
  node->durableContent.reset();
  node->lastWrite = clock_;
  at.parent->SyncEntry(node);
}

// Throws instead of returning null, so callers use the result unchecked and a wrong path in a test
// shows at once.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::Require(const std::string& path) const {
  const Located at = Locate(path);
  if (at.node == nullptr) throw std::logic_error("no such entry: " + path);
  return at.node;
}

void MemoryFileSystem::Remove(const std::string& path) {
  const std::shared_ptr<Node> node = Require(path);
  if (node == root_) throw std::logic_error("the root cannot be removed");
  const std::shared_ptr<Node> parent = node->parent.lock();
  Detach(node);
  // Must follow Detach: SyncEntry finds the node gone from the children and drops its durable
  // entry too, so a power cut does not bring it back.
  parent->SyncEntry(node);
}

// A missing path and a directory both give nullopt; an empty file gives an empty string.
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
    // Starts with the children of the root, so the root itself has no entry.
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

// Any holder but kNone makes the node count as in use; kExclusive also refuses opening it for
// reading.
void MemoryFileSystem::SetHolder(const std::string& path, Holder holder) {
  Require(path)->holder = holder;
}

void MemoryFileSystem::SetLocked(const std::string& path, bool on) {
  const std::shared_ptr<Node> node = Require(path);
  if (!node->isDirectory) throw std::logic_error("not a directory: " + path);
  node->locked = on;
}

bool MemoryFileSystem::IsLocked(const std::string& path) const { return Require(path)->locked; }

void MemoryFileSystem::SetLastWriteTime(const std::string& path, Time time) {
  Require(path)->lastWrite = time;
}

void MemoryFileSystem::SetListingOrder(ListingOrder order, std::uint32_t seed) {
  order_ = order;
  seed_ = seed;
}

void MemoryFileSystem::SetShortNameMatching(bool on) { shortNames_ = on; }
// Read when a file is mapped, so mappings already made keep their kind.
void MemoryFileSystem::SetMapping(Mapping mapping) { mapping_ = mapping; }

void MemoryFileSystem::SetDurabilityRules(DurabilityRules rules) { rules_ = rules; }

std::vector<std::string> MemoryFileSystem::UnflushedFiles() const {
  const Snapshot onDisk = TakeDurableSnapshot();
  std::vector<std::string> paths;
  for (const auto& [path, entry] : TakeSnapshot()) {
    const auto kept = onDisk.find(path);
    // Bytes are compared, not pending marks: rewriting a file with the same bytes does not list
    // it. After an unsynced rename from a to b, b is listed and a is not, since only visible paths
    // are walked.
    if (!entry.isDirectory && (kept == onDisk.end() || kept->second != entry)) {
      paths.push_back(path);
    }
  }
  return paths;
}

MemoryFileSystem::Snapshot MemoryFileSystem::TakeDurableSnapshot() const {
  Snapshot snapshot;
  const std::string separator(Separator());
  struct Pending {
    const Node* directory;
    // Built up from the durable names, because a node's own name and parent are the visible ones
    // and may already have changed.
    std::string path;  // ending with the separator, or empty for the root
  };
  std::vector<Pending> pending{{root_.get(), style_ == Style::kPosix ? "/" : ""}};
  while (!pending.empty()) {
    const Pending at = std::move(pending.back());
    pending.pop_back();
    std::vector<Node::DurableEntry> entries;
    if (at.directory->durableChildren) {
      entries = *at.directory->durableChildren;
    } else {
      for (const std::shared_ptr<Node>& child : at.directory->children) {
        entries.push_back({child->name, child});
      }
    }
    for (const Node::DurableEntry& entry : entries) {
      const std::string path = at.path + entry.name;
      if (entry.node->isDirectory) {
        snapshot[path + separator] = Entry{true, {}};
        pending.push_back({entry.node.get(), path + separator});
      } else {
        // With "old" on disk and "old+new" visible this gives "old". A new temporary file has a
        // durable copy that is set but empty, so it shows no bytes.
        snapshot[path] = Entry{false, entry.node->durableContent.value_or(entry.node->content)};
      }
    }
  }
  return snapshot;
}

// ---- MemoryDurability: the state on disk, kept beside the visible one ----

void MemoryFileSystem::Node::ContentChanging() {
  // Only the first change since the last sync saves a copy: with "a" on disk, appending "b" and
  // then "c" leaves "a" here.
  if (!durableContent) durableContent = content;
}

void MemoryFileSystem::Node::EntriesChanging() {
  if (durableChildren) return;
  // The list is set even when there are no children: an empty list means that nothing is on disk,
  // an unset one that the visible entries are.
  durableChildren.emplace();
  for (const std::shared_ptr<Node>& child : children) {
    durableChildren->push_back({child->name, child});
  }
}

void MemoryFileSystem::Node::SyncEntry(const std::shared_ptr<Node>& child) {
  if (!durableChildren) return;
  const bool present = std::find(children.begin(), children.end(), child) != children.end();
  // Drops the child's entry under its former name and, if the child is present, the entry it
  // replaces. Renaming x.tmp over x.txt turns the entries x.tmp and x.txt into one x.txt. For an
  // absent child the name is not compared, so another node of that name keeps its entry.
  std::erase_if(*durableChildren, [&](const DurableEntry& entry) {
    return entry.node == child || (present && EqualsIgnoringAsciiCase(entry.name, child->name));
  });
  if (present) durableChildren->push_back({child->name, child});
}

void MemoryFileSystem::Node::LoseUnsynced(const std::shared_ptr<Node>& node) {
  std::vector<std::shared_ptr<Node>> pending{node};
  while (!pending.empty()) {
    const std::shared_ptr<Node> at = std::move(pending.back());
    pending.pop_back();
    if (at->durableContent) {
      at->content = std::move(*at->durableContent);
      at->durableContent.reset();
    }
    if (at->durableChildren) {
      for (const std::shared_ptr<Node>& child : at->children) {
        // A child moved here from a directory restored earlier in this walk already points back to
        // that one; its link must stay.
        if (child->parent.lock() == at) child->parent.reset();
      }
      at->children.clear();
      for (DurableEntry& entry : *at->durableChildren) {
        entry.node->name = std::move(entry.name);
        entry.node->parent = at;
        at->children.push_back(std::move(entry.node));
      }
      at->durableChildren.reset();
    }
    // Runs after the restoring, so the walk goes down into the entries that were on disk, not the
    // dropped ones.
    for (const std::shared_ptr<Node>& child : at->children) pending.push_back(child);
  }
}

// Counts visible bytes, so a replacement needs room beside the old file: with a capacity of 100
// and a file of 60, writing 50 to its temporary file makes 110 and gives kDiskFull.
std::uint64_t MemoryFileSystem::UsedBytes() const {
  std::uint64_t used = 0;
  for (const auto& [path, entry] : TakeSnapshot()) used += entry.content.size();
  return used;
}

// The tree stays as it is, and an unfinished replacement closed after this leaves its temporary
// file behind.
void MemoryFileSystem::Kill() { killed_ = true; }

void MemoryFileSystem::PowerCut() {
  Node::LoseUnsynced(root_);
  killed_ = true;
}

// Clears the flag alone; holders, locks and the tree stay as they were.
void MemoryFileSystem::Restart() { killed_ = false; }

bool MemoryFileSystem::Killed() const { return killed_; }

void MemoryFileSystem::SetDevice(const std::string& path, bool on) { Require(path)->device = on; }

void MemoryFileSystem::SetForeign(const std::string& path, bool on) { Require(path)->foreign = on; }

// Removal passes over a mount point and reports kAccessDenied for it, without entering it.
void MemoryFileSystem::SetMountPoint(const std::string& path, bool on) {
  const std::shared_ptr<Node> node = Require(path);
  if (!node->isDirectory) throw std::logic_error("a mount point is a directory: " + path);
  node->mountPoint = on;
}

// Changes only the size hint of an open file; reads still follow the real content. With nullopt
// the hint is the real size again.
void MemoryFileSystem::SetReportedSize(const std::string& path, std::optional<std::uint64_t> size) {
  Require(path)->reportedSize = size;
}

void MemoryFileSystem::SetCapacity(std::optional<std::uint64_t> bytes) { capacity_ = bytes; }

}  // namespace o2t
