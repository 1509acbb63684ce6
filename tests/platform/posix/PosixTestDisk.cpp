// The test directory of the POSIX file system tests.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/platform/TestDisk.h"

namespace o2t::testdisk {
namespace {

// Turns a failed step into an exception that names it, so a test does not go on with a disk it did
// not get. Helpers whose step may be impossible here answer false or null instead, and RemoveAll
// ignores a failed chmod, rmdir or unlink.
void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("test disk: " + what);
}

}  // namespace

TemporaryDirectory::TemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/o2t-platform-XXXXXX";
  // mkdtemp writes the chosen name over the six X's in place, so pattern holds the real path only
  // after this call.
  Check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  path_ = pattern + "/";
}

// RemoveAll adds its own slash, so the one that ends path_ is cut off first.
TemporaryDirectory::~TemporaryDirectory() { RemoveAll(path_.substr(0, path_.size() - 1)); }

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Check(out.good(), "write " + path);
}

// An empty file gives an empty string; nullopt means it could not be opened.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void RemoveAll(const std::string& path) {
  struct stat status {};
  // lstat does not follow links: a link to a directory is unlinked itself and its target stays
  // untouched.
  if (::lstat(path.c_str(), &status) != 0) return;
  if (S_ISDIR(status.st_mode)) {
    ::chmod(path.c_str(), 0700);
    // The names are all read and the listing closed before anything is removed, so deletion cannot
    // disturb readdir and no descriptor stays open during the recursion.
    for (const std::string& name : EntryNames(path + "/")) RemoveAll(path + "/" + name);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// The umask still applies: with 022 the mode becomes 0755. A test that needs exact bits sets them
// afterwards.
void MakeDirectory(const std::string& path) { Check(::mkdir(path.c_str(), 0777) == 0, path); }

std::vector<std::string> EntryNames(const std::string& directory) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(directory.c_str());
  Check(listing != nullptr, "opendir " + directory);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    // Keeping the dot entries would send RemoveAll round in circles.
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

void SetReadOnly(const std::string& path) { Check(::chmod(path.c_str(), 0444) == 0, path); }

bool SetHidden(const std::string&) { return false; }

void SetLastWriteYear(const std::string& path, int year) {
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so 2024 becomes 124 and 5 is June. Noon in
  // mid-year stays in the same year in every time zone.
  local.tm_year = year - 1900;
  local.tm_mon = 5;
  local.tm_mday = 15;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
  Check(::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0, "utimensat " + path);
}

std::optional<unsigned> PermissionBits(const std::string& path) {
  struct stat status {};
  Check(::stat(path.c_str(), &status) == 0, "stat " + path);
  // Drops the file type and keeps the set-id and sticky bits: 0100644 gives 0644.
  return static_cast<unsigned>(status.st_mode & 07777);
}

void SetPermissionBits(const std::string& path, unsigned bits) {
  Check(::chmod(path.c_str(), static_cast<mode_t>(bits)) == 0, "chmod " + path);
}

std::shared_ptr<void> HoldExclusively(const std::string&) { return nullptr; }

bool WriteFileWithRawName(const std::string& directory, std::string_view rawName,
                          std::string_view bytes) {
  WriteFile(directory + std::string(rawName), bytes);
  return true;
}

bool MakeDirectoryLink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

std::shared_ptr<void> MountSmallDisk(const std::string& path, unsigned bytes) {
  if (::geteuid() != 0) return nullptr;
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) return nullptr;
  struct Mount {
    std::string path;
    // Lazily: a held directory of the file system under test may still be
    // open inside it.
    ~Mount() { ::umount2(path.c_str(), MNT_DETACH); }
  };
  // The shared_ptr<void> still runs ~Mount, so the disk is unmounted when its last holder goes;
  // until then the mount point cannot be removed.
  auto mounted = std::make_shared<Mount>();
  mounted->path = path;
  return mounted;
}

}  // namespace o2t::testdisk
