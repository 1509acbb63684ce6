// The directories the program works in, held open from the first time it
// finds them.
#include "platform/posix/PosixHeldDirectories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/TextEncoding.h"
#include "platform/posix/PosixNames.h"

namespace o2t {
namespace {

// Directories kept open for listing besides the held ones, at most.
constexpr std::size_t kRecentDirectories = 16;

// Directories are told apart by the spelling of their path, so one directory reached by two
// spellings can be held twice, under two keys. An empty path shares the key "." with the current
// directory.
std::string HeldKey(const std::string& path) {
  const std::string trimmed = WithoutTrailingSeparators(path);
  return trimmed.empty() ? "." : trimmed;
}

// A key counts as below itself. The character after the prefix must be a slash, so "a/b" is below
// "a" but "ab" is not; the key "/" already ends in its slash and needs no such check.
bool IsBelow(const std::string& path, const std::string& key) {
  return path == key || (path.size() > key.size() && path.compare(0, key.size(), key) == 0 &&
                         (key == "/" || path[key.size()] == '/'));
}

}  // namespace

// A descriptor stands in one of the two containers at a time, so it is closed once here.
HeldDirectories::~HeldDirectories() {
  for (const auto& [path, fd] : held_) ::close(fd);
  for (const auto& [path, fd] : recent_) ::close(fd);
}

// Looks without opening or promoting anything: a descriptor found in the recent list stays there
// and can still be pushed out later.
int HeldDirectories::Known(const std::string& key) const {
  if (const auto at = held_.find(key); at != held_.end()) return at->second;
  for (const auto& [path, fd] : recent_) {
    if (path == key) return fd;
  }
  return -1;
}

// With "a/b" open and the key "a/b/c/d", the search tries "a/b/c", then "a/b", and opens "c" and
// "d" from there. A key with no open directory above it is opened by its whole path.
int HeldDirectories::OpenFromNearest(const std::string& key, FileDescriptor& out) const {
  // A tree is walked one level at a time: the directory above is open
  // already, and the path is not walked from its start again.
  for (std::size_t cut = key.rfind('/'); cut != std::string::npos && cut > 0;
       cut = key.rfind('/', cut - 1)) {
    const int above = Known(key.substr(0, cut));
    if (above < 0) continue;
    // A duplicate, because the walk closes each level as it moves to the next and must not close
    // the descriptor kept here.
    out.Reset(::fcntl(above, F_DUPFD_CLOEXEC, 0));
    if (!out.IsOpen()) return errno;
    unsigned hops = 0;
    std::size_t start = cut + 1;
    while (start <= key.size()) {
      std::size_t end = key.find('/', start);
      if (end == std::string::npos) end = key.size();
      const std::string part = key.substr(start, end - start);
      // Doubled slashes give empty parts, which name nothing to open.
      if (!part.empty() && part != ".") {
        FileDescriptor next;
        if (const int error = OpenDirectoryAt(out.Get(), part, hops, next); error != 0) {
          return error;
        }
        out.Reset(next.Release());
      }
      start = end + 1;
    }
    return 0;
  }
  return OpenDirectoryPath(key, out);
}

int HeldDirectories::Open(const std::string& path) {
  const std::string key = HeldKey(path);
  if (const auto at = held_.find(key); at != held_.end()) return at->second;
  // Moved rather than copied: once held, the descriptor is out of reach of the eviction in
  // OpenForListing.
  for (auto at = recent_.begin(); at != recent_.end(); ++at) {
    if (at->first == key) {
      const int fd = at->second;
      recent_.erase(at);
      held_.emplace(key, fd);
      return fd;
    }
  }
  FileDescriptor fd;
  if (const int error = OpenFromNearest(key, fd); error != 0) {
    errno = error;
    return -1;
  }
  const int opened = fd.Release();
  held_.emplace(key, opened);
  return opened;
}

// The caller borrows the descriptor and must not close it; unless the directory is held, later
// listings may.
int HeldDirectories::OpenForListing(const std::string& path) {
  const std::string key = HeldKey(path);
  if (const int known = Known(key); known >= 0) return known;
  FileDescriptor fd;
  if (const int error = OpenFromNearest(key, fd); error != 0) {
    errno = error;
    return -1;
  }
  // The one opened longest ago goes first; being found again does not renew its place.
  if (recent_.size() >= kRecentDirectories) {
    ::close(recent_.front().second);
    recent_.erase(recent_.begin());
  }
  recent_.emplace_back(key, fd.Release());
  return recent_.back().second;
}

int HeldDirectories::CheckNames() const {
  for (const auto& [path, fd] : held_) {
    struct stat held {};
    struct stat named {};
    FileDescriptor again;
    // Through the held directory above where there is one (itself checked
    // by its own name), else by the whole path.
    const auto above = held_.find(HeldKey(ParentOf(path)));
    unsigned hops = 0;
    // A path that is its own parent key cannot be checked through itself and takes the whole path
    // instead.
    const int error = above != held_.end() && above->first != path
                          ? OpenDirectoryAt(above->second, LastComponentOf(path), hops, again)
                          : OpenDirectoryPath(path, again);
    // A removed directory stays open through its descriptor but has no links left. The reopening
    // error is tested before `again` is used.
    if (::fstat(fd, &held) != 0 || held.st_nlink == 0 || error != 0 ||
        ::fstat(again.Get(), &named) != 0 || !SameEntry(held, named)) {
      return EACCES;
    }
  }
  return 0;
}

// Both the directory and its parent become held by this call. The name is not followed, so a link
// put in the directory's place fails the comparison.
int HeldDirectories::CheckStillNamed(const std::string& path) {
  const std::string key = HeldKey(path);
  const int fd = Open(key);
  const int parent = Open(ParentOf(key));
  if (fd < 0 || parent < 0) return errno;
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 ||
      ::fstatat(parent, LastComponentOf(key).c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameEntry(held, named)) {
    return EACCES;
  }
  // The same directory held under a key outside this tree means it is also in use by another
  // route, and is refused.
  for (const auto& [other, otherFd] : held_) {
    struct stat status {};
    if (!IsBelow(other, key) && ::fstat(otherFd, &status) == 0 && SameEntry(held, status)) {
      return EACCES;
    }
  }
  return 0;
}

bool HeldDirectories::HeldElsewhere(const struct stat& status, const std::string& name) const {
  for (const auto& [path, fd] : held_) {
    struct stat held {};
    if (::fstat(fd, &held) == 0 && SameEntry(held, status) &&
        !EqualsIgnoringAsciiCase(LastComponentOf(path), name)) {
      return true;
    }
  }
  return false;
}

// The predicate closes what it matches, which works because erase_if asks once for each element.
// Descriptors handed out earlier for this directory are invalid afterwards.
void HeldDirectories::Forget(const struct stat& status) {
  const auto same = [&status](const auto& held) {
    struct stat now {};
    if (::fstat(held.second, &now) != 0 || !SameEntry(now, status)) return false;
    ::close(held.second);
    return true;
  };
  std::erase_if(held_, same);
  std::erase_if(recent_, same);
}

int HeldDirectories::Locate(const std::string& path, EntryAt& entry) {
  const std::string trimmed = WithoutTrailingSeparators(path);
  std::string name = LastComponentOf(trimmed);
  std::string parent = ParentOf(trimmed);
  // Such a path has no name to look up in a parent: "a/.." becomes the entry "." of the directory
  // "a/..".
  if (name.empty() || name == "/" || name == "." || name == "..") {
    // The directory itself: its entry "." in it.
    parent = trimmed.empty() ? "." : trimmed;
    name = ".";
  }
  // An entry may be reused, so what an earlier look-up left in it is dropped first. Its directory
  // is then borrowed from the held ones.
  entry.owned.Close();
  entry.throughLink = false;
  entry.directory = Open(parent);
  if (entry.directory < 0) return errno;
  entry.name = name;
  entry.path = path;
  return entry.Refresh();
}

// Takes the whole tree by spelling, without asking the file system, so it also works once the
// directories are gone. The next Open of such a path looks it up afresh.
void HeldDirectories::Forget(const std::string& path) {
  const std::string key = HeldKey(path);
  const auto below = [&](const auto& held) {
    if (!IsBelow(held.first, key)) return false;
    ::close(held.second);
    return true;
  };
  std::erase_if(held_, below);
  std::erase_if(recent_, below);
}

}  // namespace o2t
