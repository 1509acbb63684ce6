// The held directories of the MemoryFileSystem: a directory is its node, so
// whatever is renamed or removed later, it stays the directory it acts on.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/memory/MemoryFileSystem.h"
#include "platform/memory/MemoryNode.h"

namespace o2t {

// A file written from its start through a held directory: a new one
// (CreateNew) or an existing one written over in place (OpenInPlace). The
// bytes land in the file as they are written; Commit cuts an existing file
// to them and makes them durable (a new one as asked).
class MemoryFileSystem::DirectFile final : public OutputFile {
 public:
  // Writing starts at byte 0 whatever the file holds already. `created` decides what becomes of an
  // uncommitted file, `durable` whether Commit also updates what is on disk.
  DirectFile(MemoryFileSystem& fs, std::shared_ptr<Node> node, bool created, bool durable)
      : fs_(fs), node_(std::move(node)), created_(created), durable_(durable) {}
  // A new file never committed goes, unless the process was killed.
  ~DirectFile() override {
    // Detach ignores a node already out of the tree, so a file removed while it was being written
    // needs no check. A file opened in place is not restored: the bytes written over stay.
    if (created_ && !finished_ && !fs_.killed_) fs_.Detach(node_);
  }
  DirectFile(const DirectFile&) = delete;
  DirectFile& operator=(const DirectFile&) = delete;

  ErrorCode Write(const char* data, std::size_t size) override {
    if (finished_) return kGeneralFailure;
    // Only bytes past the present end count against the capacity. With 10 bytes held, position 8
    // and 5 bytes to write, the end moves to 13 and the file grows by 3; a write ending inside the
    // old bytes grows it by 0.
    const std::size_t grows =
        position_ + size > node_->content.size() ? position_ + size - node_->content.size() : 0;
    if (fs_.capacity_ && fs_.UsedBytes() + grows > *fs_.capacity_) return kDiskFull;
    CheckNotMapped(*node_);
    // Comes before the resize: until a commit makes the new bytes durable, the old ones are what a
    // power cut brings back.
    node_->ContentChanging();
    node_->content.resize(std::max(node_->content.size(), position_ + size));
    std::memcpy(node_->content.data() + position_, data, size);
    position_ += size;
    node_->lastWrite = fs_.clock_;
    return kOk;
  }

  ErrorCode Commit() override {
    if (finished_) return kGeneralFailure;
    // From here on the destructor keeps a created file, and further calls to Write or Commit fail.
    finished_ = true;
    // Writing 4 bytes over a file of 10 leaves the old bytes 4 to 9 in place until this resize
    // drops them.
    if (node_->content.size() != position_) {
      node_->ContentChanging();
      node_->content.resize(position_);
    }
    if (durable_) {
      // Without a separate durable copy, the current bytes are the ones on disk. The entry is
      // synced too, since bytes without a name would be lost; a file detached meanwhile has no
      // parent to sync in.
      node_->durableContent.reset();
      if (const std::shared_ptr<Node> parent = node_->parent.lock()) parent->SyncEntry(node_);
    }
    return kOk;
  }

 private:
  MemoryFileSystem& fs_;
  std::shared_ptr<Node> node_;
  bool created_;
  bool durable_;
  bool finished_ = false;
  std::size_t position_ = 0;
};

// Some operations work on the node's children here; the others turn the name into a Located for
// the methods that paths use too. The shared pointer keeps a removed directory's node alive, so
// methods that add entries ask CheckPresent first.
class MemoryFileSystem::Held final : public Directory {
 public:
  Held(MemoryFileSystem& fs, std::shared_ptr<Node> node) : fs_(fs), node_(std::move(node)) {}

  const std::shared_ptr<Node>& HeldNode() const { return node_; }

  // Names match without regard to ASCII case whatever the path style, but
  // a tree of POSIX paths stands for a POSIX system, whose names the
  // program takes as they are.
  bool NamesIgnoreCase() const override { return fs_.style_ == Style::kWindows; }
  FileIdentity Identity() const override { return IdentityOf(*node_); }

  ErrorCode List(std::string_view suffix, std::vector<DirectoryEntry>& entries) override {
    fs_.ListNode(*node_, suffix, entries);
    return kOk;
  }

  ErrorCode Stat(const std::string& name, EntryFacts& facts) override {
    facts = {};
    const std::shared_ptr<Node> node = node_->Child(name);
    if (node == nullptr) return kFileNotFound;
    facts.kind = node->isDirectory ? EntryKind::kDirectory
                 : node->device    ? EntryKind::kOther
                                   : EntryKind::kFile;
    facts.size = node->reportedSize.value_or(node->content.size());
    // The stored time counts whole seconds; each becomes 1,000,000,000 here.
    facts.modifiedNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(node->lastWrite.time_since_epoch())
            .count();
    facts.readOnly = node->readOnly;
    facts.otherMount = node->mountPoint;
    facts.identity = IdentityOf(*node);
    return kOk;
  }

  ErrorCode OpenForReading(const std::string& name, std::unique_ptr<InputFile>& out) override {
    out.reset();
    const std::shared_ptr<Node> node = node_->Child(name);
    if (node == nullptr) return kFileNotFound;
    return fs_.OpenNodeForReading(node, out);
  }

  ErrorCode CreateNew(const std::string& name, Durability durability,
                      std::unique_ptr<OutputFile>& out) override {
    out.reset();
    if (const ErrorCode code = CheckPresent(); code != kOk) return code;
    // Child ignores ASCII case, so with "a.txt" present a new "A.TXT" is refused as well.
    if (node_->Child(name) != nullptr) return kAlreadyExists;
    // A new file has no bytes on disk, and no name either until synced.
    auto node = std::make_shared<Node>();
    node->durableContent.emplace();
    node->lastWrite = fs_.clock_;
    fs_.Attach(node_, node, name);
    // The node is already in the tree, so the file is visible before its first byte is written.
    out = std::make_unique<DirectFile>(fs_, std::move(node), /*created=*/true,
                                       fs_.Durable(durability));
    return kOk;
  }

  ErrorCode OpenInPlace(const std::string& name, std::unique_ptr<OutputFile>& out) override {
    out.reset();
    const std::shared_ptr<Node> node = node_->Child(name);
    if (node == nullptr) return kFileNotFound;
    if (const ErrorCode code = fs_.ReplaceableCode(*node); code != kOk) return code;
    out = std::make_unique<DirectFile>(fs_, node, /*created=*/false, /*durable=*/true);
    return kOk;
  }

  // The checks come before the first change, so a refused rename leaves both directories as they
  // were. Nothing is made durable here: after a move between directories both need a Sync.
  ErrorCode Rename(const std::string& from, Directory& target, const std::string& to) override {
    // A node can move only within one file system, so a Directory of another kind or of another
    // MemoryFileSystem is refused.
    auto* into = dynamic_cast<Held*>(&target);
    if (into == nullptr || &into->fs_ != &fs_) return kAccessDenied;
    const std::shared_ptr<Node> source = node_->Child(from);
    if (source == nullptr) return kFileNotFound;
    if (const ErrorCode code = into->CheckPresent(); code != kOk) return code;
    if (source->InUse() || source->locked) return kSharingViolation;
    const std::shared_ptr<Node> replaced = into->node_->Child(to);
    // Child finds the source itself when "a.txt" becomes "A.TXT" in one directory. Without this
    // case a directory could not be respelt, since the next check lets only files replace files.
    if (replaced == source) {  // a new spelling of the same name
      node_->EntriesChanging();
      source->name = to;
      return kOk;
    }
    if (replaced != nullptr) {
      if (replaced->isDirectory || source->isDirectory) return kAccessDenied;
      if (replaced->InUse()) return kSharingViolation;
    }
    // Climbs from the target directory to the root. Moving A into A/B meets B, then A, and stops;
    // otherwise A would hang below itself, cut off from the root.
    for (std::shared_ptr<Node> at = into->node_; at != nullptr; at = at->parent.lock()) {
      if (at == source) return kAccessDenied;  // into itself
    }
    // The replaced file goes first, so the directory never holds two entries of one name, of which
    // Child would find only the first.
    if (replaced != nullptr) fs_.Detach(replaced);
    fs_.Detach(source);
    fs_.Attach(into->node_, source, to);
    return kOk;
  }

  ErrorCode Remove(const std::string& name) override {
    const std::shared_ptr<Node> node = node_->Child(name);
    if (node == nullptr) return kFileNotFound;
    if (node->mountPoint || (node->isDirectory && !node->children.empty())) return kAccessDenied;
    // A read-only file stays, as DeleteFile leaves it (Windows's rule).
    if (!node->isDirectory && node->readOnly) return kAccessDenied;
    if (node->InUse()) return kSharingViolation;
    fs_.Detach(node);
    return kOk;
  }

  ErrorCode CreateSubdirectory(const std::string& name) override {
    if (const ErrorCode code = CheckPresent(); code != kOk) return code;
    if (node_->Child(name) != nullptr) return kAlreadyExists;
    auto node = std::make_shared<Node>();
    node->isDirectory = true;
    node->lastWrite = fs_.clock_;
    fs_.Attach(node_, node, name);
    return kOk;
  }

  ErrorCode OpenSubdirectory(const std::string& name, std::unique_ptr<Directory>& out) override {
    out.reset();
    const std::shared_ptr<Node> node = node_->Child(name);
    if (node == nullptr) return kFileNotFound;
    if (!node->isDirectory) return kAccessDenied;
    out = std::make_unique<Held>(fs_, node);
    return kOk;
  }

  ErrorCode OpenParent(std::unique_ptr<Directory>& out) override {
    out.reset();
    // The root is attached to nothing, so its parent pointer is empty like that of a removed
    // directory; it must be told apart before that pointer is read.
    if (node_ == fs_.root_) {  // the root is its own parent
      out = std::make_unique<Held>(fs_, node_);
      return kOk;
    }
    const std::shared_ptr<Node> parent = node_->parent.lock();
    if (parent == nullptr) return kFileNotFound;
    out = std::make_unique<Held>(fs_, parent);
    return kOk;
  }

  // The entries, and the files in them written with deferred durability.
  ErrorCode Sync() override {
    // Dropping the separate durable list makes the present entries the ones on disk, removals and
    // renames included. This reaches one level: the entries inside a subdirectory need a Sync of
    // their own.
    node_->durableChildren.reset();
    for (const std::shared_ptr<Node>& child : node_->children) {
      if (!child->isDirectory) child->durableContent.reset();
    }
    return kOk;
  }

  ErrorCode FreeSpace(std::uint64_t& bytes) override {
    bytes = fs_.FreeBytes();
    return kOk;
  }

  ErrorCode Lock(std::unique_ptr<DirectoryLock>& out) override {
    out.reset();
    return LockNode(node_, out);
  }

  // The name is looked up anew on each call, so it means whatever entry bears it at that moment.
  ErrorCode ReadAttributes(const std::string& name, EntryAttributes& out) override {
    return fs_.ReadAttributesAt(Entry(name), out);
  }
  ErrorCode ApplyAttributes(const std::string& name, const EntryAttributes& attributes) override {
    return fs_.ApplyAttributesAt(Entry(name), attributes);
  }
  ErrorCode ReadLink(const std::string& name, std::string& target) override {
    return fs_.ReadLinkAt(Entry(name), target);
  }
  ErrorCode CreateLink(const std::string& target, const std::string& name) override {
    if (const ErrorCode code = CheckPresent(); code != kOk) return code;
    return fs_.CreateLinkAt(target, Entry(name));
  }

  ErrorCode OpenFollowed(const std::string& name, std::unique_ptr<InputFile>& out) override {
    return fs_.OpenInputAt(Entry(name), out);
  }
  ErrorCode InspectFollowed(const std::string& name, FileFacts& facts) override {
    return fs_.InspectAt(Entry(name), facts);
  }
  ErrorCode IdentifyFollowed(const std::string& name, FileIdentity& identity) override {
    return fs_.IdentifyAt(Entry(name), identity);
  }
  ErrorCode CheckReplaceable(const std::string& name) override {
    return fs_.CheckReplaceableAt(Entry(name));
  }
  ErrorCode OpenReplacement(const std::string& name, Durability durability,
                            std::unique_ptr<OutputFile>& out) override {
    out.reset();
    if (const ErrorCode code = CheckPresent(); code != kOk) return code;
    return fs_.OpenReplacementAt(Entry(name), durability, out);
  }
  ErrorCode Replace(const std::string& from, const std::string& to,
                    Durability durability) override {
    return fs_.ReplaceAt(Entry(from), Entry(to), durability);
  }
  ErrorCode CheckOwnWorkFile(const std::string& name) override {
    return fs_.CheckOwnWorkFileAt(Entry(name));
  }
  ErrorCode CreateEmpty(const std::string& name) override {
    if (const ErrorCode code = CheckPresent(); code != kOk) return code;
    return fs_.CreateEmptyAt(Entry(name));
  }
  ErrorCode CheckTreeRemovable(const std::string& name) override {
    return fs_.CheckTreeAt(Entry(name));
  }
  ErrorCode FindTreeObstacle(const std::string& name, std::string& entry) override {
    entry.clear();
    return CheckTreeRemovable(name);
  }
  ErrorCode RemoveTree(const std::string& name) override { return fs_.RemoveTreeAt(Entry(name)); }
  std::optional<int> LastWriteYear(const std::string& name) override {
    return fs_.LastWriteYearAt(Entry(name));
  }
  ErrorCode RenameWithoutReplacing(const std::string& from, const std::string& to) override {
    return fs_.MoveAt(Entry(from), Entry(to));
  }

 private:
  Located Entry(const std::string& name) const { return EntryOf(node_, name); }

  // A directory removed since it was opened takes no new entries.
  ErrorCode CheckPresent() const { return fs_.Present(*node_) ? kOk : kFileNotFound; }

  MemoryFileSystem& fs_;
  std::shared_ptr<Node> node_;
};

// Detach empties the parent pointer of the node it takes out, so no parent means removed, except
// for the root, which is known by its address.
bool MemoryFileSystem::Present(const Node& directory) const {
  return &directory == root_.get() || directory.parent.lock() != nullptr;
}

// `directory` must be a Held: the cast throws std::bad_cast for any other kind. The result refers
// to a member of it and must not outlive it.
const std::shared_ptr<MemoryFileSystem::Node>& MemoryFileSystem::NodeOf(Directory& directory) {
  return dynamic_cast<Held&>(directory).HeldNode();
}

std::unique_ptr<Directory> MemoryFileSystem::HoldNode(std::shared_ptr<Node> node) {
  return std::make_unique<Held>(*this, std::move(node));
}

ErrorCode MemoryFileSystem::OpenDirectory(const std::string& path,
                                          std::unique_ptr<Directory>& out) {
  out.reset();
  const Located at = Locate(path);
  // The root has a node but no parent, so the node is tested first. When it is null, a null parent
  // means a directory on the way was missing, otherwise only the last name was.
  if (at.node == nullptr) return at.parent == nullptr ? kPathNotFound : kFileNotFound;
  if (!at.node->isDirectory) return kAccessDenied;
  out = std::make_unique<Held>(*this, at.node);
  return kOk;
}

}  // namespace o2t
