// Entries reached from held directory handles, links followed only by the
// owner rule.
#include "platform/posix/PosixEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/TextEncoding.h"
#include "platform/posix/PosixNames.h"

namespace o2t {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Not a link after all: the entry changed between two looks at it.
constexpr int kNotALink = -1;

// Reads the link `name` of `directory` through one descriptor of the link
// itself, so that its owner and its text belong to one and the same link.
int ReadLink(int directory, const std::string& name, struct stat& status, std::string& text) {
#ifdef O_PATH
  const FileDescriptor link(::openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!link.IsOpen()) return errno;
  if (::fstat(link.Get(), &status) != 0) return errno;
  if (!S_ISLNK(status.st_mode)) return kNotALink;
  const int from = link.Get();
  const char* const at = "";
#else
  if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISLNK(status.st_mode)) return kNotALink;
  const int from = directory;
  const char* const at = name.c_str();
#endif
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlinkat(from, at, buffer.data(), buffer.size());
    if (n < 0) return errno == EINVAL ? kNotALink : errno;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      text.assign(buffer.data(), static_cast<std::size_t>(n));
      return text.empty() ? ENOENT : 0;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The components of `path`, without empty ones and ".".
std::vector<std::string> ComponentsOf(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

int OpenStart(const std::string& path, int relativeTo, FileDescriptor& out) {
  if (!path.empty() && path.front() == '/') {
    out.Reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } else {
    out.Reset(relativeTo == AT_FDCWD ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                     : ::fcntl(relativeTo, F_DUPFD_CLOEXEC, 0));
  }
  return out.IsOpen() ? 0 : errno;
}

// Opens the directory that holds the last component of the link text
// `text` (read in `directory`) and gives that component (empty when the
// text names a directory itself, as "/" or "a/..").
int WalkLinkText(int directory, const std::string& text, unsigned& hops, FileDescriptor& parent,
                 std::string& last) {
  if (const int error = OpenStart(text, directory, parent); error != 0) return error;
  std::vector<std::string> parts = ComponentsOf(text);
  last.clear();
  if (!parts.empty() && parts.back() != "..") {
    last = parts.back();
    parts.pop_back();
  }
  for (const std::string& part : parts) {
    FileDescriptor next;
    if (const int error = OpenDirectoryAt(parent.Get(), part, hops, next); error != 0) {
      return error;
    }
    parent.Reset(next.Release());
  }
  return 0;
}

}  // namespace

bool MayFollow(const struct stat& link, const struct stat& target) {
  return link.st_uid == ::geteuid() || link.st_uid == target.st_uid;
}

int EntryAt::Refresh() {
  status = {};
  exists = ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return errno;
  return 0;
}

int FollowLinks(EntryAt& entry) {
  unsigned hops = 0;
  // Every link on the way must be allowed to lead to the final entry.
  std::vector<struct stat> links;
  while (entry.exists && S_ISLNK(entry.status.st_mode)) {
    struct stat link {};
    std::string text;
    if (const int error = ReadLink(entry.directory, entry.name, link, text); error != 0) {
      if (error != kNotALink) return error;
      if (const int again = entry.Refresh(); again != 0) return again;
      continue;
    }
    if (++hops > kMostLinksFollowed) return ELOOP;
    FileDescriptor parent;
    std::string last;
    if (const int error = WalkLinkText(entry.directory, text, hops, parent, last); error != 0) {
      return error;
    }
    links.push_back(link);
    entry.owned.Reset(parent.Release());
    entry.directory = entry.owned.Get();
    entry.name = last.empty() ? "." : last;
    entry.throughLink = true;
    if (const int error = entry.Refresh(); error != 0) return error;
  }
  for (const struct stat& link : links) {
    // A link of another user that leads nowhere cannot show whose target
    // it names; nothing is made through it.
    if (!entry.exists ? link.st_uid != ::geteuid() : !MayFollow(link, entry.status)) {
      return EACCES;
    }
  }
  return 0;
}

int OpenDirectoryAt(int directory, const std::string& name, unsigned& hops, FileDescriptor& out) {
  int fd = ::openat(directory, name.c_str(), kDirectoryFlags);
#ifdef O_PATH
  // A directory that may be passed through but not listed.
  if (fd < 0 && errno == EACCES) {
    fd = ::openat(directory, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
#endif
  if (fd >= 0) {
    out.Reset(fd);
    return 0;
  }
  const int openError = errno;
  if (openError != ELOOP && openError != ENOTDIR) return openError;
  struct stat link {};
  std::string text;
  if (const int error = ReadLink(directory, name, link, text); error != 0) {
    return error == kNotALink ? openError : error;
  }
  if (++hops > kMostLinksFollowed) return ELOOP;
  FileDescriptor parent;
  std::string last;
  if (const int error = WalkLinkText(directory, text, hops, parent, last); error != 0) {
    return error;
  }
  if (last.empty()) {
    out.Reset(parent.Release());
  } else if (const int error = OpenDirectoryAt(parent.Get(), last, hops, out); error != 0) {
    return error;
  }
  struct stat target {};
  if (::fstat(out.Get(), &target) != 0) return errno;
  if (!MayFollow(link, target)) {
    out.Close();
    return EACCES;
  }
  return 0;
}

int OpenDirectoryPath(const std::string& path, FileDescriptor& out) {
  if (const int error = OpenStart(path, AT_FDCWD, out); error != 0) return error;
  unsigned hops = 0;
  for (const std::string& part : ComponentsOf(path)) {
    FileDescriptor next;
    if (const int error = OpenDirectoryAt(out.Get(), part, hops, next); error != 0) return error;
    out.Reset(next.Release());
  }
  return 0;
}

int OpenRegularAt(int directory, const std::string& name, int access, FileDescriptor& out,
                  struct stat& status, Blocking blocking) {
  int fd = -1;
  do {
    fd = ::openat(directory, name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A link put in its place, or a FIFO without a reader.
    return errno == ELOOP || errno == ENXIO || errno == EISDIR ? EACCES : errno;
  }
  out.Reset(fd);
  if (::fstat(fd, &status) != 0) return errno;
  if (!S_ISREG(status.st_mode)) {
    out.Close();
    return EACCES;
  }
  if (blocking == Blocking::kBlocking) MakeBlocking(fd);
  return 0;
}

void MakeBlocking(int fd) {
  // O_NONBLOCK is the only status flag OpenRegularAt sets: clearing them
  // all drops it without asking for the others first.
  ::fcntl(fd, F_SETFL, 0);
}

bool IsWorkFileName(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos &&
         std::string_view(name).substr(dot).starts_with(kWorkFileMarker);
}

bool KeepsOwners(int fd) {
#ifdef __linux__
  struct statfs system {};
  if (::fstatfs(fd, &system) != 0) return true;
  switch (static_cast<unsigned long>(system.f_type)) {
    case 0x65735546UL:  // FUSE: ntfs-3g, exfat-fuse
    case 0x4d44UL:      // FAT
    case 0x2011BAB0UL:  // exFAT
    case 0x5346544eUL:  // NTFS
    case 0x7366746eUL:  // NTFS (ntfs3)
      return false;
    default:
      return true;
  }
#else
  (void)fd;
  return true;
#endif
}

bool LinkedWhereOthersWrite(const struct stat& status, int directoryFd) {
  if (!S_ISREG(status.st_mode) || status.st_nlink <= 1) return false;
  struct stat directory {};
  if (::fstat(directoryFd, &directory) != 0) return true;
  return directory.st_uid != ::geteuid() || (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool IsOwnLeftover(const struct stat& status, int fd) {
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1) return false;
  return !KeepsOwners(fd) || status.st_uid == ::geteuid();
}

bool IsOwnWorkFile(const struct stat& status, int fd) {
  if (!IsOwnLeftover(status, fd)) return false;
  return !KeepsOwners(fd) || (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int ReadLinkAt(int directory, const std::string& name, std::string& text) {
  struct stat status {};
  const int error = ReadLink(directory, name, status, text);
  return error == kNotALink ? EINVAL : error;
}

int ListEntriesAt(int directory, std::string_view suffix, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  // A description of its own: the held one keeps its position untouched.
  const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The name goes out as its bytes: decoded, a Windows-1251 name could
    // stand for a UTF-8 one of the same letters.
    if (!EndsWithIgnoringAsciiCase(name, suffix)) continue;
    bool isDirectory = entry->d_type == DT_DIR;
    bool isLink = entry->d_type == DT_LNK;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      EntryAt found;
      found.directory = directory;
      found.name = name;
      const bool seen = found.Refresh() == 0;
      isLink = seen && found.exists && S_ISLNK(found.status.st_mode);
      isDirectory =
          seen && FollowLinks(found) == 0 && found.exists && S_ISDIR(found.status.st_mode);
    }
    entries.push_back({std::move(name), isDirectory, isLink});
    errno = 0;
  }
  // A listing that broke off is no complete listing.
  const int error = errno;
  ::closedir(listing);
  return error;
}

}  // namespace o2t
