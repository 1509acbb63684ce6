// The FileSystem of Linux and other POSIX systems.
#include "platform/posix/PosixFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/TextEncoding.h"
#include "platform/posix/PosixFiles.h"
#include "platform/posix/PosixNames.h"

namespace o2t {
namespace {

std::optional<int> LocalYear(std::time_t time) {
  std::tm local{};
  // Null when the year does not fit; tm_year counts from 1900, so 124 gives 2024. The year is that
  // of the local time zone, which near New Year can differ from the UTC one.
  if (::localtime_r(&time, &local) == nullptr) return std::nullopt;
  return local.tm_year + 1900;
}

}  // namespace

std::string_view PosixFileSystem::Separator() const { return "/"; }

std::string PosixFileSystem::CurrentDirectory() {
  std::string path(256, '\0');
  // ERANGE alone means the buffer is too small, and it doubles (256, 512, ...). Any other failure,
  // such as a current directory that was removed, gives an empty string.
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return {};
    path.resize(path.size() * 2);
  }
  // Cuts the zero padding behind the path, without which the slash would land after it. The root
  // is "/" already and gets no second one.
  path.resize(std::char_traits<char>::length(path.c_str()));
  if (!path.ends_with('/')) path += '/';
  return path;
}

std::string PosixFileSystem::ProgramDirectory() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return "./";
    // readlink cuts a long target silently and adds no terminator, so a completely filled buffer
    // may hold a cut path and is read again at double the size.
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      break;
    }
    path.resize(path.size() * 2);
  }
  // Keeps the last slash: "/opt/x/prog" gives "/opt/x/".
  return path.substr(0, path.rfind('/') + 1);
}

int PosixFileSystem::Locate(const std::string& path, EntryAt& entry) {
  // The exact spelling wins, and the held directory tells whether it is
  // there; only a name that is not is resolved, by a walk of the path from
  // its start, as before. Whatever fails here is met again that way.
  if (held_.Locate(path, entry) == 0 && (entry.exists || HasNoOtherSpelling(entry.name))) {
    return 0;
  }
  return held_.Locate(ResolveName(path), entry);
}

// A result of 0 does not mean that the entry is there: a missing one is no error, so callers test
// `exists` as well.
int PosixFileSystem::LocateFollowed(const std::string& path, EntryAt& entry) {
  if (const int error = Locate(path, entry); error != 0) return error;
  return FollowLinks(entry);
}

// ---- The entry operations by path: the entry located, then the rule. ----

ErrorCode PosixFileSystem::OpenInput(const std::string& path, std::unique_ptr<InputFile>& out) {
  // Emptied before the lookup, so that a failure to locate leaves no earlier file in `out`.
  out.reset();
  EntryAt entry;
  if (const int error = Locate(path, entry); error != 0) return ErrorFromErrno(error, path);
  return rules_.OpenInput(entry, path, out);
}

ErrorCode PosixFileSystem::InspectFile(const std::string& path, FileFacts& facts) {
  facts = {};
  EntryAt entry;
  if (const int error = Locate(path, entry); error != 0) return ErrorFromErrno(error, path);
  return rules_.Inspect(entry, path, facts);
}

ErrorCode PosixFileSystem::IdentifyFile(const std::string& path, FileIdentity& identity) {
  identity = {};
  EntryAt entry;
  if (const int error = Locate(path, entry); error != 0) return ErrorFromErrno(error, path);
  return rules_.Identify(entry, path, identity);
}

ErrorCode PosixFileSystem::OpenReplacement(const std::string& path, Durability durability,
                                           std::unique_ptr<OutputFile>& out) {
  out.reset();
  EntryAt entry;
  if (const int error = Locate(path, entry); error != 0) return ErrorFromErrno(error, path);
  return rules_.OpenReplacement(entry, path, durability, out);
}

std::optional<int> PosixFileSystem::LastWriteYear(const std::string& path) {
  EntryAt entry;
  // The time is that of the file a link leads to, since the links were followed first.
  if (LocateFollowed(path, entry) != 0 || !entry.exists || !S_ISREG(entry.status.st_mode)) {
    return std::nullopt;
  }
  return LocalYear(entry.status.st_mtime);
}

bool PosixFileSystem::DirectoryExists(const std::string& path) {
  EntryAt entry;
  return LocateFollowed(path, entry) == 0 && entry.exists && S_ISDIR(entry.status.st_mode);
}

bool PosixFileSystem::ListDirectory(const std::string& directory, std::string_view suffix,
                                    std::vector<DirectoryEntry>& entries) {
  // A listing that broke off also returns false, so `entries` is complete only on true.
  entries.clear();
  const int held = held_.OpenForListing(ResolveName(directory));
  return held >= 0 && ListEntriesAt(held, suffix, entries) == 0;
}

bool PosixFileSystem::DeleteFile(const std::string& path) {
  EntryAt entry;
  // Locate does not follow a link at the name itself, so deleting a link removes the link and
  // leaves its target alone.
  if (Locate(path, entry) != 0 || !entry.exists || S_ISDIR(entry.status.st_mode)) return false;
  // A read-only file stays, as on Windows; so does anything at a work-file
  // name that is not a file of the running user's own.
  if (S_ISREG(entry.status.st_mode) && !HasWriteBit(entry.status)) return false;
  if (IsWorkFileName(entry.name) && !IsOwnLeftover(entry.status, entry.directory)) return false;
  // Unlinking asks for write permission on the directory, not on the file, which is why the write
  // bit is tested above. Without AT_REMOVEDIR, a directory that took the name meanwhile is not
  // removed.
  return ::unlinkat(entry.directory, entry.name.c_str(), 0) == 0;
}

ErrorCode PosixFileSystem::FreeSpace(const std::string& directory, std::uint64_t& bytes) {
  const int fd = held_.Open(ResolveName(directory));
  if (fd < 0) return ErrorFromErrno(errno, directory);
  struct statvfs status {};
  if (::fstatvfs(fd, &status) != 0) return ErrorFromErrno(errno, directory);
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
  // 4096 give 4096000 bytes. The cast comes first so that the product is computed in 64 bits even
  // where the block count is narrower.
  bytes = static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
  return kOk;
}

bool PosixFileSystem::PauseBeforeRetry(ErrorCode /*code*/, unsigned /*retry*/) { return false; }

std::unique_ptr<FileSystem> CreateSystemFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace o2t
