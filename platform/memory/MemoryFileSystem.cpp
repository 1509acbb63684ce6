// The FileSystem operations of the MemoryFileSystem, with the rules of the
// Windows file system that the conversion meets.

#include "platform/memory/MemoryFileSystem.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "platform/TextEncoding.h"
#include "platform/memory/MemoryNode.h"

namespace o2t {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// The memory disk has no time zone: its times count as local ones.
int YearOf(MemoryFileSystem::Time time) {
  // Rounds down to the day, which matters before 1970: one hour before the epoch falls on day -1
  // and so in 1969, where cutting toward zero would give day 0 and 1970.
  const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(time)};
  return static_cast<int>(date.year());
}

}  // namespace

// Searches in list order and returns the first match, so the tree relies on no directory holding
// two names that differ only in ASCII case.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::Node::Child(
    std::string_view childName) const {
  for (const std::shared_ptr<Node>& child : children) {
    if (EqualsIgnoringAsciiCase(child->name, childName)) return child;
  }
  return nullptr;
}

MemoryFileSystem::MemoryFileSystem(Style style)
    : style_(style),
      root_(std::make_shared<Node>()),
      programDirectory_(style == Style::kWindows ? "C:\\Base\\" : "/base/"),
      currentDirectory_(programDirectory_),
      clock_(sys_days{std::chrono::year{2024} / 1 / 15} + 12h) {
  root_->isDirectory = true;
}

// The tree is taken apart a node at a time: the destructors of nested
// nodes would recurse as deep as the tree.
MemoryFileSystem::~MemoryFileSystem() {
  // Each node gives its children to the pending list before it is released, so no destructor finds
  // a subtree to descend into.
  std::vector<std::shared_ptr<Node>> pending{std::move(root_)};
  while (!pending.empty()) {
    const std::shared_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    for (std::shared_ptr<Node>& child : node->children) pending.push_back(std::move(child));
    node->children.clear();
    // The list of entries on disk can be the sole owner of a removed node, so it is emptied the
    // same way. A node in both lists is visited twice and has nothing left the second time.
    if (node->durableChildren) {
      for (Node::DurableEntry& entry : *node->durableChildren)
        pending.push_back(std::move(entry.node));
      node->durableChildren.reset();
    }
  }
}

std::string_view MemoryFileSystem::Separator() const {
  return style_ == Style::kWindows ? "\\" : "/";
}

std::string MemoryFileSystem::ProgramDirectory() { return programDirectory_; }

std::string MemoryFileSystem::CurrentDirectory() { return currentDirectory_; }

bool MemoryFileSystem::Durable(Durability durability) const {
  return durability == Durability::kDurable || rules_ == DurabilityRules::kWindows;
}

// Gives the components from the root down, with "." and ".." worked out from the text alone.
// "/base/x/../a" becomes base, a; a ".." with nothing left to drop is ignored.
std::vector<std::string> MemoryFileSystem::Split(const std::string& path) const {
  const auto isSeparator = [this](char c) {
    return c == '/' || (style_ == Style::kWindows && c == '\\');
  };
  std::vector<std::string> raw;
  std::string part;
  for (const char c : path) {
    if (isSeparator(c)) {
      // Empty parts are skipped, so doubled and trailing separators do not count. The clear that
      // follows gives the moved-from string a known value.
      if (!part.empty()) raw.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) raw.push_back(std::move(part));

  // A drive is a first component of exactly two characters ending in a colon, and it stays in the
  // result as an ordinary entry below the root. "C:a" is longer and therefore counts as relative.
  const bool absolute = (!path.empty() && isSeparator(path.front())) ||
                        (style_ == Style::kWindows && !raw.empty() && raw.front().size() == 2 &&
                         raw.front()[1] == ':');
  // The current directory must be absolute itself, or this call would repeat without end.
  std::vector<std::string> parts = absolute ? std::vector<std::string>{} : Split(currentDirectory_);
  for (std::string& component : raw) {
    if (component == ".") continue;
    if (component == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(component));
  }
  return parts;
}

// Has three outcomes: parent and node when the entry exists, parent alone when just the last name
// is missing, and neither when the way there is broken. The root is the exception, a node without
// a parent.
MemoryFileSystem::Located MemoryFileSystem::Locate(const std::string& path) const {
  const std::vector<std::string> parts = Split(path);
  if (parts.empty()) return {nullptr, root_, ""};
  std::shared_ptr<Node> directory = root_;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    directory = directory->Child(parts[i]);
    // A file in the middle of the path breaks the way just as a missing directory does.
    if (directory == nullptr || !directory->isDirectory) return {nullptr, nullptr, parts.back()};
  }
  return {directory, directory->Child(parts.back()), parts.back()};
}

std::string MemoryFileSystem::FullPath(const Node& node) const {
  std::vector<const Node*> chain;
  // Collects the names from the node upward and leaves out the root, so the path is then built by
  // reading the chain backwards.
  for (const Node* at = &node; at != nullptr && at != root_.get();) {
    chain.push_back(at);
    const std::shared_ptr<Node> parent = at->parent.lock();
    at = parent.get();
  }
  std::string path = style_ == Style::kPosix ? "/" : "";
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (it != chain.rbegin()) path += Separator();
    path += (*it)->name;
  }
  return path;
}

// Why a file could not be opened for writing now: the checks CREATE_ALWAYS
// makes on an existing entry.
ErrorCode MemoryFileSystem::ReplaceableCode(const Node& node) const {
  if (node.isDirectory || node.readOnly || node.hidden || node.system) return kAccessDenied;
  if (node.InUse()) return kSharingViolation;
  return kOk;
}

// Writing over such bytes would change them under their reader, so this is treated as a mistake of
// the caller and not as an error code.
void MemoryFileSystem::CheckNotMapped(const Node& node) {
  if (node.mappedInPlace > 0) {
    throw std::logic_error("a file written over while its bytes are mapped: " + node.name);
  }
}

// A node already out of the tree is left alone. `node` must not refer to an element of the
// parent's own list, because the erase would shift that element before the last line uses it.
void MemoryFileSystem::Detach(const std::shared_ptr<Node>& node) {
  const std::shared_ptr<Node> parent = node->parent.lock();
  if (parent == nullptr) return;
  // Called while the list is still whole, so the old entries can remain the state on disk.
  parent->EntriesChanging();
  std::erase(parent->children, node);
  node->parent.reset();
}

// Checks nothing: the caller must have made sure that the name is free and that the node is
// detached from its former directory.
void MemoryFileSystem::Attach(const std::shared_ptr<Node>& directory,
                              const std::shared_ptr<Node>& node, std::string name) {
  directory->EntriesChanging();
  node->name = std::move(name);
  node->parent = directory;
  directory->children.push_back(node);
}

bool MemoryFileSystem::NameMatches(std::string_view name, std::string_view suffix) const {
  if (EndsWithIgnoringAsciiCase(name, suffix)) return true;
  // A short name keeps the first three letters of a longer extension.
  if (!shortNames_ || suffix.size() != 4 || suffix.front() != '.') return false;
  const std::size_t dot = name.rfind('.');
  // With short names on, ".doc" also matches "a.docx": its extension has 4 letters and the first 3
  // are "doc". Extensions of up to 3 letters have been decided by the plain comparison above.
  if (dot == std::string_view::npos || name.size() - dot - 1 <= 3) return false;
  return EqualsIgnoringAsciiCase(name.substr(dot + 1, 3), suffix.substr(1));
}

std::optional<int> MemoryFileSystem::LastWriteYear(const std::string& path) {
  return LastWriteYearAt(Locate(path));
}

std::optional<int> MemoryFileSystem::LastWriteYearAt(const Located& at) const {
  if (at.node == nullptr || at.node->isDirectory) return std::nullopt;
  return YearOf(at.node->lastWrite);
}

bool MemoryFileSystem::DirectoryExists(const std::string& path) {
  const Located at = Locate(path);
  return at.node != nullptr && at.node->isDirectory;
}

bool MemoryFileSystem::ListDirectory(const std::string& directory, std::string_view suffix,
                                     std::vector<DirectoryEntry>& entries) {
  entries.clear();
  const Located at = Locate(directory);
  if (at.node == nullptr || !at.node->isDirectory) return false;
  ListNode(*at.node, suffix, entries);
  return true;
}

void MemoryFileSystem::ListNode(const Node& directory, std::string_view suffix,
                                std::vector<DirectoryEntry>& entries) const {
  entries.clear();
  // A copy is reordered, so the directory keeps its creation order.
  std::vector<std::shared_ptr<Node>> order = directory.children;
  if (order_ == ListingOrder::kReverse) std::reverse(order.begin(), order.end());
  if (order_ == ListingOrder::kShuffled) {
    // The generator starts from the seed on each listing, so the same entries come in the same
    // shuffled order every time.
    std::mt19937 random(seed_);
    std::shuffle(order.begin(), order.end(), random);
  }
  for (const std::shared_ptr<Node>& child : order) {
    if (NameMatches(child->name, suffix)) entries.push_back({child->name, child->isDirectory});
  }
}

// The root cannot be moved: each target lies below it, so the climb to the root ends in a refusal.
// As a target it has no parent and gives kPathNotFound.
ErrorCode MemoryFileSystem::MoveAt(const Located& source, const Located& target) {
  if (source.node == nullptr) return source.parent == nullptr ? kPathNotFound : kFileNotFound;
  if (source.node->InUse()) return kSharingViolation;
  if (target.parent == nullptr) return kPathNotFound;
  // Names match without regard to case, so a mere respelling would otherwise be refused as an
  // existing entry.
  if (target.node == source.node) {  // a new spelling of the same name
    source.parent->EntriesChanging();
    source.node->name = target.name;
    return kOk;
  }
  if (target.node != nullptr) return kAlreadyExists;
  for (std::shared_ptr<Node> at = target.parent; at != nullptr; at = at->parent.lock()) {
    if (at == source.node) return kAccessDenied;  // into itself
  }
  Detach(source.node);
  Attach(target.parent, source.node, target.name);
  return kOk;
}

class MemoryFileSystem::Lock final : public DirectoryLock {
 public:
  // Sets the flag without looking at it, so LockNode must test it first; a second Lock on one
  // directory would free it for both when destroyed. The shared pointer keeps the flag's node
  // alive if the directory is removed meanwhile.
  explicit Lock(std::shared_ptr<Node> directory) : directory_(std::move(directory)) {
    directory_->locked = true;
  }
  ~Lock() override { directory_->locked = false; }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  std::shared_ptr<Node> directory_;
};

ErrorCode MemoryFileSystem::LockDirectory(const std::string& directory,
                                          std::unique_ptr<DirectoryLock>& out) {
  out.reset();
  const Located at = Locate(directory);
  if (at.node == nullptr || !at.node->isDirectory) return kPathNotFound;
  return LockNode(at.node, out);
}

ErrorCode MemoryFileSystem::LockNode(const std::shared_ptr<Node>& directory,
                                     std::unique_ptr<DirectoryLock>& out) {
  if (directory->locked) return kSharingViolation;
  out = std::make_unique<Lock>(directory);
  return kOk;
}

// Missing, a directory, read-only and in use all give the same false. Hidden and system files can
// be deleted, although ReplaceableCode would refuse to write over them.
bool MemoryFileSystem::DeleteFile(const std::string& path) {
  const Located at = Locate(path);
  if (at.node == nullptr || at.node->isDirectory || at.node->readOnly || at.node->InUse()) {
    return false;
  }
  Detach(at.node);
  return true;
}

bool MemoryFileSystem::PauseBeforeRetry(ErrorCode /*code*/, unsigned /*retry*/) { return false; }

ErrorCode MemoryFileSystem::FreeSpace(const std::string& directory, std::uint64_t& bytes) {
  const Located at = Locate(directory);
  if (at.node == nullptr || !at.node->isDirectory) return kPathNotFound;
  bytes = FreeBytes();
  return kOk;
}

std::uint64_t MemoryFileSystem::FreeBytes() const {
  const std::uint64_t used = UsedBytes();
  // Without a capacity the disk reports 2 to the power of 40 bytes free. The comparison guards the
  // unsigned subtraction: with a capacity of 100 and 120 bytes used the answer is 0, not a huge
  // wrapped number.
  return !capacity_ ? std::uint64_t{1} << 40 : (*capacity_ > used ? *capacity_ - used : 0);
}

}  // namespace o2t
