// Finding entries without regard to letter case, as Windows does.
#include "platform/posix/PosixNames.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

#include "platform/FileSystem.h"
#include "platform/NameSpelling.h"
#include "platform/TextEncoding.h"

namespace o2t {
std::string WithoutTrailingSeparators(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return trimmed;
}

std::string ParentOf(const std::string& path) {
  const std::string trimmed = WithoutTrailingSeparators(path);
  const std::size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return "./";
  return trimmed.substr(0, slash + 1);
}

std::string LastComponentOf(const std::string& path) {
  const std::string trimmed = WithoutTrailingSeparators(path);
  const std::size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

bool IsDirectory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

namespace {

bool Exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 || errno != ENOENT;
}

// The entry of `directory` (resolved, ending with "/" or empty for the
// current directory) that `name` names when no entry is spelled exactly so
// (IsBetterSpelling). Empty when none matches.
std::string FindSpelling(const std::string& directory, const std::string& name) {
  const std::string wanted = NameAsUtf8(name);
  DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return {};
  std::string found;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    if (IsBetterSpelling(candidate, wanted, found)) found = candidate;
  }
  ::closedir(listing);
  return found;
}

}  // namespace

bool HasNoOtherSpelling(const std::string& name) {
  // A work file of the program has no other spelling to look for; sparing
  // the scan keeps staging a directory of n tables linear in n.
  return name == "." || name == ".." || name.find(kWorkFileMarker) != std::string::npos;
}

std::string ResolveName(const std::string& path) {
  // The exact spelling wins; anything but "not there" is the caller's to meet.
  if (path.empty() || Exists(path)) return path;
  if (path.back() == '/') {
    const std::string trimmed = WithoutTrailingSeparators(path);
    if (trimmed == path || trimmed == "/") return path;
    return ResolveName(trimmed) + path.substr(trimmed.size());
  }
  const std::size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = path.substr(directory.size());
  // Each directory on the way is found the same way, from the top down.
  if (!directory.empty()) directory = ResolveName(directory);
  const std::string inDirectory = directory + name;
  if (HasNoOtherSpelling(name) || Exists(inDirectory)) {
    return inDirectory;
  }
  const std::string found = FindSpelling(directory, name);
  return found.empty() ? inDirectory : directory + found;
}

ErrorCode ErrorFromErrno(int error, const std::string& path) {
  switch (error) {
    case 0:
      return kOk;
    case ENOENT:
      // No path: an entry of a held directory, which exists.
      return path.empty() || IsDirectory(ParentOf(path)) ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kAccessDenied;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case ENOMEM:
      return kNotEnoughMemory;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return kDiskFull;
    case EBUSY:
    case ETXTBSY:
      return kSharingViolation;
    case EEXIST:
      return kFileExists;
    case ENAMETOOLONG:
      return kFileNameTooLong;
    default:
      return kGeneralFailure;
  }
}

}  // namespace o2t
