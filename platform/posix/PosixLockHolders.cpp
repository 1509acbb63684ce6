// Who holds the flock on a directory, and whether they could write it.
#include "platform/posix/PosixLockHolders.h"

#include <sys/sysmacros.h>
#include <sys/types.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace o2t {
namespace {

// Reads the kernel's lock table to decide whether a flock on one directory belongs to a process
// that could write there. Each FLOCK entry is matched to the directory by device and inode, its
// pid is turned into effective ids from /proc, and those are tested against the directory's mode
// bits. The first holder that passes settles the answer as true.
struct Credentials {
  bool known = false;
  uid_t user = 0;
  std::vector<gid_t> groups;  // the effective group first
};

Credentials CredentialsOf(const std::string& pid) {
  Credentials found;
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  bool user = false;
  bool group = false;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    unsigned long real = 0;
    unsigned long effective = 0;
    // The second number is the effective id: "Uid: 1000 0 0 0" gives user 0.
    if (key == "Uid:" && fields >> real >> effective) {
      found.user = static_cast<uid_t>(effective);
      user = true;
    } else if (key == "Gid:" && fields >> real >> effective) {
      found.groups.insert(found.groups.begin(), static_cast<gid_t>(effective));
      group = true;
    } else if (key == "Groups:") {
      for (unsigned long supplementary = 0; fields >> supplementary;) {
        found.groups.push_back(static_cast<gid_t>(supplementary));
      }
    }
  }
  // A process that has ended leaves no lines to read, so it stays unknown.
  found.known = user && group;
  return found;
}

bool MayWrite(const Credentials& holder, const struct stat& directory) {
  if (holder.user == 0 || holder.user == directory.st_uid) return true;
  for (const gid_t group : holder.groups) {
    // The group class decides alone: with mode 0705 a member of the group is refused, though
    // others may write.
    if (group == directory.st_gid) return (directory.st_mode & S_IWGRP) != 0;
  }
  return (directory.st_mode & S_IWOTH) != 0;
}

}  // namespace

bool WriterHoldsFlock(const struct stat& status) {
  std::ifstream locks("/proc/locks");
  if (!locks) return true;
  bool found = false;
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"; waiters show "->".
    std::istringstream fields(line);
    std::string number, kind, advisory, access, pid, file;
    // A waiter's line has "->" as its second field, so it fails the FLOCK test.
    if (!(fields >> number >> kind >> advisory >> access >> pid >> file) || kind != "FLOCK") {
      continue;
    }
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
    // Device numbers are hexadecimal and the inode decimal: "fd:01:5678" is major 253, minor 1,
    // inode 5678.
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (makedev(major, minor) != status.st_dev || inode != status.st_ino) continue;
    // Set before the holder is judged, so that one already gone still counts as shown and the
    // final answer is false.
    found = true;
    const Credentials holder = CredentialsOf(pid);
    if (holder.known && MayWrite(holder, status)) return true;
  }
  // A lock that is held but not shown (a device numbered otherwise there)
  // is taken for a start's.
  return !found;
}

}  // namespace o2t
