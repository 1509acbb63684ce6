// One walk of a directory tree: depth first, iterative, a bounded number of
// directories open.
#include "platform/TreeWalk.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace o2t {
namespace {

// One directory on the way down: its listing, where the walk is in it, and
// which directory it is, so that the way back can be checked.
struct Level {
  std::vector<DirectoryEntry> entries;
  std::size_t next = 0;
  FileIdentity identity;
};

bool SameDirectory(const FileIdentity& left, const FileIdentity& found) {
  return !left.known && !found.known ? true : left == found;
}

}  // namespace

ErrorCode WalkTree(Directory& root, TreeVisitor& visitor) {
  std::vector<Level> way(1);
  way.back().identity = root.Identity();
  if (const ErrorCode code = root.List("", way.back().entries); code != kOk) return code;
  // The directory walked now: `root` itself, or one opened below it.
  std::unique_ptr<Directory> opened;
  const auto current = [&]() -> Directory& { return opened != nullptr ? *opened : root; };

  while (!way.empty()) {
    Level& level = way.back();
    if (level.next == level.entries.size()) {
      way.pop_back();
      if (way.empty()) break;
      // Back up, to the very directory the walk came down from.
      std::unique_ptr<Directory> parent;
      if (const ErrorCode code = current().OpenParent(parent); code != kOk) return code;
      if (!SameDirectory(way.back().identity, parent->Identity())) return kAccessDenied;
      opened = way.size() == 1 ? nullptr : std::move(parent);
      const Level& above = way.back();
      if (const ErrorCode code = visitor.Leave(current(), above.entries[above.next - 1].name);
          code != kOk) {
        return code;
      }
      continue;
    }
    const DirectoryEntry& entry = level.entries[level.next++];
    bool enter = false;
    if (const ErrorCode code = visitor.Visit(current(), entry, enter); code != kOk) return code;
    if (!enter || !entry.isDirectory || entry.isLink) continue;

    std::unique_ptr<Directory> child;
    Level below;
    ErrorCode code = current().OpenSubdirectory(entry.name, child);
    if (code == kOk) code = child->List("", below.entries);
    if (code != kOk) {
      if (const ErrorCode stop = visitor.Unreadable(current(), entry.name, code); stop != kOk) {
        return stop;
      }
      continue;
    }
    below.identity = child->Identity();
    opened = std::move(child);
    way.push_back(std::move(below));
  }
  return kOk;
}

}  // namespace o2t
