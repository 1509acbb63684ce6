// Entries reached from held directory handles, links followed only by the
// owner rule.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/PosixFiles.h"

namespace o2t {

// Links followed on the way to one entry, at most; more fail with ELOOP,
// as the kernel's own walk does.
inline constexpr unsigned kMostLinksFollowed = 40;

// Whether a symbolic link with status `link` may lead to the entry with
// status `target`: only when both have one owner, or the link is the
// running user's own (the rule of Linux's fs.protected_symlinks). Another
// user's link to a file of ours could make us read or write it for them.
bool MayFollow(const struct stat& link, const struct stat& target);

// Whether two statuses are of one and the same file.
inline bool SameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An entry of an open directory, as found by name in it.
struct EntryAt {
  int directory = -1;  // held by a HeldDirectories, or by `owned`
  FileDescriptor owned;
  std::string name;
  // The path it was located by (before any link), for error codes.
  std::string path;
  bool exists = false;
  struct stat status {};  // of the entry itself, never of what a link names
  bool throughLink = false;

  // Looks the entry up again (after a change, or after `directory` or
  // `name` were set); 0 or the errno of the lookup (a missing entry is 0).
  int Refresh();
};

// Follows `entry` while it is a symbolic link, by the owner rule: on return
// it is what the links lead to, missing or anything but a link. 0, EACCES
// when a link may not be followed (also a link of another user that leads
// nowhere), ELOOP after too many links, or the errno of the walk.
int FollowLinks(EntryAt& entry);

// Opens the directory `name` of `directory` without ever following a link
// but by the owner rule; readable where permitted, else (Linux) only to
// reach entries below it. 0 or an errno.
int OpenDirectoryAt(int directory, const std::string& name, unsigned& hops, FileDescriptor& out);

// Opens the directory at `path` (absolute, or from the current directory)
// component by component with OpenDirectoryAt.
int OpenDirectoryPath(const std::string& path, FileDescriptor& out);

// Opens the existing entry for reading or writing (`access` O_RDONLY,
// O_WRONLY or O_RDWR) without following a link and without waiting on a
// FIFO, and checks on the descriptor that it is a regular file: EACCES for
// anything else (a link swapped in meanwhile too). `status` is that of the
// descriptor. The descriptor is left blocking, unless told that it is only
// looked at (its facts, its attributes, its name), or made blocking with
// MakeBlocking before it is read or written.
enum class Blocking { kBlocking, kLeftNonBlocking };
int OpenRegularAt(int directory, const std::string& name, int access, FileDescriptor& out,
                  struct stat& status, Blocking blocking = Blocking::kBlocking);
// Drops the O_NONBLOCK that OpenRegularAt opens with.
void MakeBlocking(int fd);

// Whether `name` is one the program gives its own files (temporary,
// staged, journal): its extension begins with the work-file marker, where a
// table's begins with "dat".
bool IsWorkFileName(const std::string& name);

// Whether the file system holding `fd` keeps an owner and permission bits
// per file. FUSE (NTFS, exFAT), FAT, exFAT and NTFS drivers show one owner
// and one mode for every file, whoever wrote it.
bool KeepsOwners(int fd);

// Whether an entry at a work-file name that this start did not make may
// be removed or replaced: only a regular file with one link that is the
// running user's own (any such file where the file system keeps no
// owners). Anything else may be another user's, planted to be adopted.
bool IsOwnLeftover(const struct stat& status, int fd);

// The hard-link rule: whether the file with `status` in the open directory
// `directoryFd` is a regular file with more than one link in a directory
// that anyone but the running user may write (its owner is another, or
// its group or others have the write bit). Anyone who may write there may
// have made that second name for a file of someone else's, so such a file
// is neither read nor written. In a directory only the running user
// writes, hard links are the user's own.
bool LinkedWhereOthersWrite(const struct stat& status, int directoryFd);

// Whether a work file of the program with `status`, on the file system of
// `fd`, may be trusted: a regular file with one link, the running user's
// and writable by nobody else. Where the file system keeps no owners, no
// owner or mode can tell who wrote it; a regular file with one link is all
// that is asked there.
bool IsOwnWorkFile(const struct stat& status, int fd);

// Renames without ever replacing an existing entry. False, with errno set
// (EEXIST when `to` exists), when it fails.
bool RenameNoReplace(int fromDirectory, const std::string& from, int toDirectory,
                     const std::string& to);

// What the link `name` of `directory` holds, read through one descriptor of
// the link. 0, EINVAL when it is no link, or an errno.
int ReadLinkAt(int directory, const std::string& name, std::string& text);

// The entries of the open `directory` whose names end in `suffix` without
// regard to ASCII letter case, as their raw bytes, "." and ".." left out.
// 0, or the errno of a listing that broke off.
int ListEntriesAt(int directory, std::string_view suffix, std::vector<DirectoryEntry>& entries);

}  // namespace o2t
