// What one start has learnt of the file system that the same facts answer
// again without asking it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <tuple>
#include <utility>

namespace o2t {

// The user the program runs as (its effective ids), read once when the
// file system is made: nothing in the program changes it.
struct RunningUser {
  uid_t uid = 0;
  gid_t gid = 0;

  static RunningUser Current() { return {::geteuid(), ::getegid()}; }
  bool IsRoot() const { return uid == 0; }
};

// Answers that a start would otherwise ask for again and again: whether a
// file system keeps owners (one answer per mounted file system, which its
// device number names), and which files were found writable by the running
// user. A file's write permission depends on its mode, owner, group and
// access list, and on the mount (a read-only mount fails every later
// change of the file or of its directory anyway); any change of the first
// four moves its change time. A file whose identity, mode, owner, group
// and change time are all as they were when it was found writable is
// writable still, and is not asked about again.
class KnownAnswers {
 public:
  // Whether the file system with device `device`, open as `fd`, keeps
  // owners: `ask(fd)` the first time, the same answer after.
  template <typename Ask>
  bool KeepsOwners(int fd, dev_t device, Ask ask) {
    const auto known = keepsOwners_.find(device);
    if (known != keepsOwners_.end()) return known->second;
    const bool keeps = ask(fd);
    keepsOwners_.emplace(device, keeps);
    return keeps;
  }

  bool FoundWritable(const struct stat& status) const {
    const auto known = writable_.find({status.st_dev, status.st_ino});
    return known != writable_.end() && known->second == PermissionStamp(status);
  }
  void RememberWritable(const struct stat& status) {
    writable_.insert_or_assign({status.st_dev, status.st_ino}, PermissionStamp(status));
  }

 private:
  using Stamp = std::tuple<mode_t, uid_t, gid_t, time_t, long>;
  static Stamp PermissionStamp(const struct stat& status) {
    return {status.st_mode, status.st_uid, status.st_gid, status.st_ctim.tv_sec,
            status.st_ctim.tv_nsec};
  }

  std::map<dev_t, bool> keepsOwners_;
  std::map<std::pair<dev_t, ino_t>, Stamp> writable_;
};

}  // namespace o2t
