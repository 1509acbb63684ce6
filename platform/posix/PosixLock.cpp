// The hold on a base that keeps other starts out: flock on its data
// directory.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixFiles.h"
#include "platform/posix/PosixNames.h"

namespace o2t {

namespace {

// flock on the directory's own descriptor: no file of its own to leave
// behind, and the kernel lets go when the process ends, however it ends.
class FlockedDirectory final : public DirectoryLock {
 public:
  explicit FlockedDirectory(int fd) : fd_(fd) {}

 private:
  FileDescriptor fd_;
};

}  // namespace

ErrorCode PosixFileSystem::LockDirectory(const std::string& directory,
                                         std::unique_ptr<DirectoryLock>& out) {
  out.reset();
  const std::string target = ResolveName(directory);
  const int held = held_.Open(target);
  if (held < 0) return ErrorFromErrno(errno, target);
  // A description of its own for the lock, so that it goes with the hold.
  int fd = -1;
  do {
    fd = ::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrorFromErrno(errno, target);
  auto lock = std::make_unique<FlockedDirectory>(fd);
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (errno == EWOULDBLOCK) return kSharingViolation;
    // A file system without locks (some network shares): go on unheld
    // rather than refuse every base on it.
    if (errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL) {
      return ErrorFromErrno(errno, target);
    }
  }
  out = std::move(lock);
  return kOk;
}

ErrorCode PosixFileSystem::CheckHeldDirectories() {
  return held_.CheckNames() == 0 ? kOk : kAccessDenied;
}

}  // namespace o2t
