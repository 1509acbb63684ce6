// The directories the program works in, held open from the first time it
// finds them.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/PosixEntries.h"

namespace o2t {

// The directories the program works in, each opened once (links on the way
// followed by the owner rule) and held from then on: whatever is renamed or
// linked into their place later, every operation on their entries goes
// through the directory first found. A directory that is only listed (the
// walk of a tree for the account) is kept among a few recent ones instead,
// so that a deep or wide tree takes no descriptor per directory.
class HeldDirectories {
 public:
  HeldDirectories() = default;
  ~HeldDirectories();
  HeldDirectories(const HeldDirectories&) = delete;
  HeldDirectories& operator=(const HeldDirectories&) = delete;

  // The held directory at `path` (spelled as on disk), opened at the first
  // call from the nearest directory above it that is open already; -1 with
  // errno set when it cannot be opened. Once held, it is never looked up
  // by its path again, whatever took its name since (CheckNames tells).
  int Open(const std::string& path);
  // The same without holding it for good: valid until the next call.
  int OpenForListing(const std::string& path);
  // Whether every held directory is still the one its path names: 0, or
  // EACCES when one was removed, renamed or exchanged since it was held.
  // Its name is looked up again only to compare; nothing is done through it.
  int CheckNames() const;
  // Whether the held directory `path` is still the entry its held parent
  // calls by its name, and no other held directory (one below it apart):
  // what must hold before the tree it roots is removed. 0 or EACCES.
  int CheckStillNamed(const std::string& path);
  // Whether a held directory other than one named `name` is the directory
  // with `status`.
  bool HeldElsewhere(const struct stat& status, const std::string& name) const;
  // Lets go of every held directory that is the one with `status` (removed
  // by the program itself through another hold).
  void Forget(const struct stat& status);
  // The entry `path` names in its held directory, not following a link at
  // its end. 0 or an errno.
  int Locate(const std::string& path, EntryAt& entry);
  // Lets go of the directory `path` and every one below it (removed or
  // moved by the program itself).
  void Forget(const std::string& path);

 private:
  // Opens the directory `key` from the nearest open one above it. 0 or an
  // errno.
  int OpenFromNearest(const std::string& key, FileDescriptor& out) const;
  int Known(const std::string& key) const;

  std::map<std::string, int> held_;
  std::vector<std::pair<std::string, int>> recent_;  // oldest first
};

}  // namespace o2t
