// What a copy of a base needs of the memory file system: new directories and
// the attributes it keeps of an entry (it keeps no links); and which node a
// path names.
#include <chrono>
#include <cstdint>

#include "platform/memory/MemoryFileSystem.h"
#include "platform/memory/MemoryNode.h"

namespace o2t {

ErrorCode MemoryFileSystem::CreateDirectory(const std::string& path) {
  const Located at = Locate(path);
  if (at.parent == nullptr) return kPathNotFound;
  if (at.node != nullptr) return kAlreadyExists;
  auto node = std::make_shared<Node>();
  node->isDirectory = true;
  node->lastWrite = clock_;
  Attach(at.parent, node, at.name);
  return kOk;
}

ErrorCode MemoryFileSystem::ReadAttributesAt(const Located& at, EntryAttributes& out) {
  if (at.parent == nullptr) return kPathNotFound;
  if (at.node == nullptr) return kFileNotFound;
  out = {};
  out.readOnly = at.node->readOnly;
  out.mode = at.node->readOnly ? 0444 : 0644;
  out.modifiedNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(at.node->lastWrite.time_since_epoch())
          .count();
  return kOk;
}

ErrorCode MemoryFileSystem::ApplyAttributesAt(const Located& at,
                                              const EntryAttributes& attributes) {
  if (at.parent == nullptr) return kPathNotFound;
  if (at.node == nullptr) return kFileNotFound;
  at.node->readOnly = attributes.readOnly;
  at.node->lastWrite =
      std::chrono::floor<std::chrono::seconds>(std::chrono::sys_time<std::chrono::nanoseconds>(
          std::chrono::nanoseconds(attributes.modifiedNs)));
  return kOk;
}

// The memory tree keeps no links: every entry is refused as one.
ErrorCode MemoryFileSystem::ReadLinkAt(const Located& at, std::string& /*target*/) {
  if (at.parent == nullptr) return kPathNotFound;
  return at.node == nullptr ? kFileNotFound : kAccessDenied;
}

ErrorCode MemoryFileSystem::CreateLinkAt(const std::string& /*target*/, const Located& at) {
  return at.parent == nullptr ? kPathNotFound : kAccessDenied;
}

FileIdentity MemoryFileSystem::IdentityOf(const Node& node) {
  return {.known = true, .volume = 1, .index = reinterpret_cast<std::uintptr_t>(&node)};
}

}  // namespace o2t
