#include "platform/posix/PosixNames.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

#include "platform/FileSystem.h"
#include "platform/TextEncoding.h"

namespace o2t {
std::string WithoutTrailingSeparators(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return trimmed;
}

std::string NameAsUtf8(const std::string& rawName) {
  return IsValidUtf8(rawName) ? rawName : Cp1251ToUtf8(rawName);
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

std::string ResolveName(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 || errno != ENOENT) return path;

  const std::size_t slash = path.rfind('/');
  // A work file of the program has no other spelling to look for; sparing
  // the scan keeps staging a directory of n tables linear in n.
  if (path.find(kWorkFileMarker, slash == std::string::npos ? 0 : slash + 1) != std::string::npos) {
    return path;
  }
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string wanted = NameAsUtf8(path.substr(directory.size()));
  DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return path;
  std::string found = path;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (EqualsIgnoringAsciiCase(NameAsUtf8(name), wanted)) {
      found = directory + name;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

}  // namespace o2t
