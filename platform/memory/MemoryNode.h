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
  bool mountPoint = false;
  std::optional<std::uint64_t> reportedSize;
  int openReaders = 0;  // InputFiles of this file system open on it
  bool unflushed = false;
  Time lastWrite{};
  // Weak, so that an open file whose directory was removed stays valid.
  std::weak_ptr<Node> parent;
  std::vector<std::shared_ptr<Node>> children;  // in creation order

  bool InUse() const { return holder != Holder::kNone || openReaders > 0; }
  std::shared_ptr<Node> Child(std::string_view childName) const;
  // Removes what can be removed below this directory, read-only files
  // included; entries in use and other mounted file systems stay, with the
  // directories that hold them. The code of the first thing that stayed.
  ErrorCode RemoveContents();
  // What RemoveContents would fail with, without removing anything.
  ErrorCode CheckContentsRemovable() const;
};

}  // namespace o2t
