// One walk of a directory tree through held directories, for every rule
// that visits a whole tree (its measure, its removal and the check of it).
#pragma once

#include <string>

#include "platform/Directory.h"

namespace o2t {

// What a walk asks and tells of each entry of the tree.
class TreeVisitor {
 public:
  virtual ~TreeVisitor() = default;
  // Each entry of `in`, before anything below it: set `enter` for a
  // directory whose contents are to be walked next (a link is never
  // entered, whatever is set). A code other than kOk stops the walk with it.
  virtual ErrorCode Visit(Directory& in, const DirectoryEntry& entry, bool& enter) = 0;
  // After the contents of the directory `name` of `in` were walked, with
  // `in` open again: where it may be removed from. kOk goes on.
  virtual ErrorCode Leave(Directory& in, const std::string& name) {
    (void)in;
    (void)name;
    return kOk;
  }
  // A directory to enter that could not be opened or listed (the code):
  // kOk goes on with the next entry of `in`, anything else stops the walk.
  virtual ErrorCode Unreadable(Directory& in, const std::string& name, ErrorCode code) {
    (void)in;
    (void)name;
    return code;
  }
};

// Walks the tree below `root` depth first, in the order of each listing.
// A stack of its own keeps the way down, never a recursion, and no more
// than three directories are open at once (`root`, the one walked and the
// one entered or gone back to), however deep or wide the tree: the way
// back up is OpenParent, checked against the directory left. When that is
// not the one left (the tree was changed under the walk), the walk stops
// with kAccessDenied. kOk, or the code that stopped it.
ErrorCode WalkTree(Directory& root, TreeVisitor& visitor);

}  // namespace o2t
