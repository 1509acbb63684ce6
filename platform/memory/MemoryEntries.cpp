// The operations on one entry of the MemoryFileSystem that both forms
// share: a path names the entry through Locate, a held directory by its
// name in its node. Each takes the entry found, its directory present.

#include "platform/memory/MemoryFileSystem.h"
#include "platform/memory/MemoryNode.h"

namespace o2t {

// A missing entry gives a null node but keeps the directory and the name, which is what the
// creating operations need to attach a new one.
MemoryFileSystem::Located MemoryFileSystem::EntryOf(const std::shared_ptr<Node>& directory,
                                                    const std::string& name) {
  return {directory, directory->Child(name), name};
}

ErrorCode MemoryFileSystem::CheckReplaceableAt(const Located& at) const {
  return at.node == nullptr ? kOk : ReplaceableCode(*at.node);
}

// There are two ways through: an existing target stays and receives the source's bytes, while a
// free name receives the source node itself, with its identity and attributes.
ErrorCode MemoryFileSystem::ReplaceAt(const Located& source, const Located& target,
                                      Durability durability) {
  if (source.node == nullptr) return kFileNotFound;
  if (source.node->isDirectory) return kAccessDenied;
  if (source.node->InUse()) return kSharingViolation;
  // Both names lead to one node, as with two spellings of a name. Going on would copy the file
  // onto itself and then detach it, so it would be lost.
  if (target.node == source.node) return kOk;
  const bool durable = Durable(durability);
  if (target.node != nullptr) {
    if (const ErrorCode code = ReplaceableCode(*target.node); code != kOk) return code;
    CheckNotMapped(*target.node);
    // The target keeps its identity (attributes, spelling) and takes the
    // bytes; the source keeps its own until the rename is on disk.
    if (!durable) target.node->ContentChanging();
    // In the deferred case the bytes the target had are kept first as its disk state. A durable
    // replacement needs no such copy, because the reset below makes the new bytes the ones on
    // disk.
    target.node->content = source.node->content;
    target.node->lastWrite = source.node->lastWrite;
    Detach(source.node);
    if (durable) {
      target.node->durableContent.reset();
      // Syncs the removal of the source's name alone. Resetting the directory's whole durable list
      // instead would also flush other changes that are still waiting.
      source.parent->SyncEntry(source.node);
    }
    return kOk;
  }
  Detach(source.node);
  Attach(target.parent, source.node, target.name);
  if (durable) {
    source.node->durableContent.reset();
    // The old directory must lose the entry on disk and the new one gain it. With only the second
    // synced, a power cut would bring the file back under both names.
    source.parent->SyncEntry(source.node);
    target.parent->SyncEntry(source.node);
  }
  return kOk;
}

// An existing file is emptied in place and so keeps its identity, attributes and spelling; it must
// pass the same checks as a file to be replaced.
ErrorCode MemoryFileSystem::CreateEmptyAt(const Located& at) {
  std::shared_ptr<Node> node = at.node;
  if (node != nullptr) {
    if (const ErrorCode code = ReplaceableCode(*node); code != kOk) return code;
  } else {
    node = std::make_shared<Node>();
    Attach(at.parent, node, at.name);
  }
  node->content.clear();
  node->lastWrite = clock_;
  // The empty content counts as on disk at once, so the old bytes need not be kept beforehand.
  // Syncing the entry then makes the name durable too.
  node->durableContent.reset();
  at.parent->SyncEntry(node);
  return kOk;
}

// Changes nothing. A mount point is refused before its contents are looked at, as they belong to
// another file system.
ErrorCode MemoryFileSystem::CheckTreeAt(const Located& at) {
  if (at.node == nullptr) return kFileNotFound;
  if (at.node->mountPoint) return kAccessDenied;
  if (at.node->InUse()) return kSharingViolation;
  return at.node->isDirectory ? CheckContentsRemovable(at.node) : kOk;
}

// The contents go before the directory itself. RemoveContents takes away what it can even when it
// fails, so an error can leave the tree partly emptied, with its top still in place.
ErrorCode MemoryFileSystem::RemoveTreeAt(const Located& at) {
  if (at.node == nullptr) return kFileNotFound;
  if (at.node->mountPoint) return kAccessDenied;
  if (at.node->isDirectory) {
    if (const ErrorCode code = RemoveContents(at.node); code != kOk) return code;
  }
  if (at.node->InUse()) return kSharingViolation;
  Detach(at.node);
  return kOk;
}

ErrorCode MemoryFileSystem::CheckOwnWorkFileAt(const Located& at) {
  if (at.node == nullptr) return kFileNotFound;
  return at.node->isDirectory || at.node->device || at.node->foreign ? kAccessDenied : kOk;
}

ErrorCode MemoryFileSystem::InspectAt(const Located& at, FileFacts& facts) {
  facts = {};
  if (at.node == nullptr) return kFileNotFound;
  // A device is neither a disk file nor a directory, so both flags stay false for it.
  facts.isDiskFile = !at.node->isDirectory && !at.node->device;
  facts.isDirectory = at.node->isDirectory;
  facts.size = at.node->reportedSize.value_or(at.node->content.size());
  facts.readOnly = at.node->readOnly;
  facts.hidden = at.node->hidden;
  facts.system = at.node->system;
  return kOk;
}

ErrorCode MemoryFileSystem::IdentifyAt(const Located& at, FileIdentity& identity) {
  identity = {};
  if (at.node == nullptr) return kFileNotFound;
  identity = IdentityOf(*at.node);
  return kOk;
}

ErrorCode MemoryFileSystem::OpenInputAt(const Located& at, std::unique_ptr<InputFile>& out) {
  out.reset();
  if (at.node == nullptr) return kFileNotFound;
  return OpenNodeForReading(at.node, out);
}

// ---- The path forms: a missing directory on the way is 3. ----

ErrorCode MemoryFileSystem::DeleteDirectoryTree(const std::string& path) {
  const Located at = Locate(path);
  // Locate gives the root no parent either, so the root of the whole tree cannot be removed by
  // this path form.
  return at.parent == nullptr ? kPathNotFound : RemoveTreeAt(at);
}

ErrorCode MemoryFileSystem::InspectFile(const std::string& path, FileFacts& facts) {
  // Cleared here as well, because InspectAt is not reached when a directory on the way is missing.
  facts = {};
  const Located at = Locate(path);
  return at.parent == nullptr ? kPathNotFound : InspectAt(at, facts);
}

ErrorCode MemoryFileSystem::IdentifyFile(const std::string& path, FileIdentity& identity) {
  identity = {};
  const Located at = Locate(path);
  return at.parent == nullptr ? kPathNotFound : IdentifyAt(at, identity);
}

ErrorCode MemoryFileSystem::OpenInput(const std::string& path, std::unique_ptr<InputFile>& out) {
  out.reset();
  const Located at = Locate(path);
  return at.parent == nullptr ? kPathNotFound : OpenInputAt(at, out);
}

ErrorCode MemoryFileSystem::OpenReplacement(const std::string& path, Durability durability,
                                            std::unique_ptr<OutputFile>& out) {
  out.reset();
  const Located at = Locate(path);
  return at.parent == nullptr ? kPathNotFound : OpenReplacementAt(at, durability, out);
}

}  // namespace o2t
