// A real directory for the tests of a system file system.
#pragma once

// Builds fixtures on the real disk for the tests of the system file system,
// with the operating system's own calls rather than the code under test.
// One implementation per platform (posix/, win32/). Paths are UTF-8.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace o2t::testdisk {

// A fresh, empty directory, removed with everything in it on destruction.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  // Absolute, ending with the separator.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, std::string_view bytes);
std::optional<std::string> ReadFile(const std::string& path);
void MakeDirectory(const std::string& path);
// Removes a file or a whole directory, whatever the attributes.
void RemoveAll(const std::string& path);
// The names in a directory as stored (on POSIX the raw bytes), sorted.
std::vector<std::string> EntryNames(const std::string& directory);

// No write bits on POSIX, the read-only attribute on Windows.
void SetReadOnly(const std::string& path);
// The hidden attribute; false where there is none.
bool SetHidden(const std::string& path);
// Sets the last-write time to noon of 15 June of `year`, local time.
void SetLastWriteYear(const std::string& path, int year);

// Permission bits, where the platform has them.
std::optional<unsigned> PermissionBits(const std::string& path);
void SetPermissionBits(const std::string& path, unsigned bits);

// Holds `path` open without letting anyone else open it while the result
// lives; null where the platform has no such locking.
std::shared_ptr<void> HoldExclusively(const std::string& path);
// Creates a file whose name is the given bytes (not UTF-8); false where
// names are not byte strings.
bool WriteFileWithRawName(const std::string& directory, std::string_view rawName,
                          std::string_view bytes);
// A symbolic link at `link` to the directory `target`; false if unsupported.
bool MakeDirectoryLink(const std::string& target, const std::string& link);
// Mounts a file system of `bytes` capacity on the directory `path` while the
// result lives; null when this process may not.
std::shared_ptr<void> MountSmallDisk(const std::string& path, unsigned bytes);

}  // namespace o2t::testdisk
