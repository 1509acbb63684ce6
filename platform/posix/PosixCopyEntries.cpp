// What a copy of a base needs of a POSIX system: new private directories,
// links read and made, and the owner, mode and time of an entry carried over.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixNames.h"

namespace o2t {

ErrorCode PosixFileSystem::CreateDirectory(const std::string& path) {
  EntryAt entry;
  if (const int error = Locate(path, entry); error != 0) return ErrorFromErrno(error, path);
  if (entry.exists) return kAlreadyExists;
  if (::mkdirat(entry.directory, entry.name.c_str(), 0700) != 0) {
    return errno == EEXIST ? kAlreadyExists : ErrorFromErrno(errno, path);
  }
  return kOk;
}

ErrorCode PosixFileSystem::ReadAttributes(const std::string& path, EntryAttributes& out) {
  EntryAt entry;
  if (const int error = Locate(path, entry); error != 0) return ErrorFromErrno(error, path);
  if (!entry.exists) return ErrorFromErrno(ENOENT, entry.path);
  out = {};
  out.mode = entry.status.st_mode & 07777;
  out.owner = entry.status.st_uid;
  out.group = entry.status.st_gid;
  out.modifiedNs = static_cast<std::int64_t>(entry.status.st_mtim.tv_sec) * 1000000000 +
                   entry.status.st_mtim.tv_nsec;
  out.readOnly = (entry.status.st_mode & 0222) == 0;
  return kOk;
}

ErrorCode PosixFileSystem::ApplyAttributes(const std::string& path,
                                           const EntryAttributes& attributes) {
  EntryAt entry;
  if (const int error = Locate(path, entry); error != 0) return ErrorFromErrno(error, path);
  if (!entry.exists) return ErrorFromErrno(ENOENT, entry.path);
  const int at = entry.directory;
  const char* name = entry.name.c_str();
  // Owner first, which clears set-user-ID bits, then the mode; an owner the
  // running user may not give stays its own.
  (void)::fchownat(at, name, attributes.owner, attributes.group, AT_SYMLINK_NOFOLLOW);
  if (!S_ISLNK(entry.status.st_mode) && ::fchmodat(at, name, attributes.mode & 07777, 0) != 0) {
    return ErrorFromErrno(errno, path);
  }
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(attributes.modifiedNs / 1000000000),
                              static_cast<long>(attributes.modifiedNs % 1000000000)}};
  if (::utimensat(at, name, times, AT_SYMLINK_NOFOLLOW) != 0) return ErrorFromErrno(errno, path);
  return kOk;
}

ErrorCode PosixFileSystem::ReadLink(const std::string& path, std::string& target) {
  EntryAt entry;
  if (const int error = Locate(path, entry); error != 0) return ErrorFromErrno(error, path);
  if (!entry.exists) return ErrorFromErrno(ENOENT, entry.path);
  if (!S_ISLNK(entry.status.st_mode)) return kAccessDenied;
  std::string text(static_cast<std::size_t>(entry.status.st_size) + 1, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(entry.directory, entry.name.c_str(), text.data(), text.size());
    if (n < 0) return ErrorFromErrno(errno, path);
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      break;
    }
    text.resize(text.size() * 2);
  }
  target = std::move(text);
  return kOk;
}

ErrorCode PosixFileSystem::CreateLink(const std::string& target, const std::string& path) {
  EntryAt entry;
  if (const int error = Locate(path, entry); error != 0) return ErrorFromErrno(error, path);
  if (entry.exists) return kAlreadyExists;
  if (::symlinkat(target.c_str(), entry.directory, entry.name.c_str()) != 0) {
    return errno == EEXIST ? kAlreadyExists : ErrorFromErrno(errno, path);
  }
  return kOk;
}

}  // namespace o2t
