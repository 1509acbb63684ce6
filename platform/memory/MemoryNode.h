// The entries of the MemoryFileSystem.
#pragma once

// The entries of a MemoryFileSystem; shared by its source files only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory/MemoryFileSystem.h"

namespace o2t {

struct MemoryFileSystem::Node {
  std::string name;  // spelling as created
  bool isDirectory = false;
  std::string content;
  bool readOnly = false;
  bool hidden = false;
  bool system = false;
  Holder holder = Holder::kNone;
  bool device = false;
  // Planted by another user, or writable by one: no work file to trust.
  bool foreign = false;
  bool mountPoint = false;
  bool locked = false;  // a directory held by LockDirectory
  std::optional<std::uint64_t> reportedSize;
  int openReaders = 0;    // InputFiles of this file system open on it
  int mappedInPlace = 0;  // live mappings that see the file written over
  Time lastWrite{};
  // Weak, so that an open file whose directory was removed stays valid.
  std::weak_ptr<Node> parent;
  std::vector<std::shared_ptr<Node>> children;  // in creation order

  // What a power cut leaves. Unset while the visible state is on disk:
  // the content of a file, and the entries of a directory (by the names they
  // have on disk, which a rename not yet made durable does not change).
  struct DurableEntry {
    std::string name;
    std::shared_ptr<Node> node;
  };
  std::optional<std::string> durableContent;
  std::optional<std::vector<DurableEntry>> durableChildren;

  bool InUse() const { return holder != Holder::kNone || openReaders > 0; }
  std::shared_ptr<Node> Child(std::string_view childName) const;

  // ---- Durability (MemoryDurability in MemoryFileSystemTools.cpp) ----
  // Called before the content changes without being made durable.
  void ContentChanging();
  // Called before an entry of this directory is added, removed or renamed
  // without being made durable.
  void EntriesChanging();
  // The entry of `child` in this directory, as it is now (or its absence),
  // has reached the disk; other pending changes stay pending.
  void SyncEntry(const std::shared_ptr<Node>& child);
  // Drops what has not reached the disk, at and below `node`.
  static void LoseUnsynced(const std::shared_ptr<Node>& node);
};

}  // namespace o2t
