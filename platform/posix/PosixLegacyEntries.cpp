// The year of a file's last write and a rename that never replaces, on the
// entries of a held POSIX directory.
#include "platform/posix/PosixLegacyEntries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/posix/PosixEntries.h"
#include "platform/posix/PosixEntryRules.h"
#include "platform/posix/PosixNames.h"

namespace o2t {
namespace {

ErrorCode CodeOf(int error) { return error == ENOENT ? kFileNotFound : ErrorFromErrno(error, {}); }

}  // namespace

std::optional<int> LastWriteYearIn(int directory, const std::string& name) {
  EntryAt entry;
  if (LocateIn(directory, name, entry) != 0 || FollowLinks(entry) != 0 || !entry.exists ||
      !S_ISREG(entry.status.st_mode)) {
    return std::nullopt;
  }
  std::tm local{};
  const std::time_t time = entry.status.st_mtime;
  if (::localtime_r(&time, &local) == nullptr) return std::nullopt;
  return local.tm_year + 1900;
}

ErrorCode RenameWithinWithoutReplacing(int directory, const std::string& from,
                                       const std::string& to) {
  EntryAt source;
  if (const int error = LocateIn(directory, from, source); error != 0) return CodeOf(error);
  if (!source.exists) return kFileNotFound;
  // The name exactly as asked for first: any entry there stops the move.
  struct stat exact {};
  if (::fstatat(directory, to.c_str(), &exact, AT_SYMLINK_NOFOLLOW) == 0) return kAlreadyExists;
  if (errno != ENOENT) return CodeOf(errno);
  EntryAt spelled;
  if (const int error = LocateIn(directory, to, spelled); error != 0) return CodeOf(error);
  if (spelled.exists) {
    // Another spelling of an existing name: allowed only as a new spelling
    // of the file itself, as on Windows.
    if (!SameEntry(source.status, spelled.status)) return kAlreadyExists;
    return ::renameat(directory, source.name.c_str(), directory, to.c_str()) == 0 ? kOk
                                                                                  : CodeOf(errno);
  }
  if (RenameNoReplace(directory, source.name, directory, to)) return kOk;
  return errno == EEXIST ? kAlreadyExists : CodeOf(errno);
}

}  // namespace o2t
