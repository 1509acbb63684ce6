// The hold on a base that keeps other starts out: flock on its data
// directory, and where a user who may not write the base holds that, a
// write lock on a hold file in it, which only those who may write the base
// can take.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixFiles.h"
#include "platform/posix/PosixLockHolders.h"
#include "platform/posix/PosixNames.h"

namespace o2t {

namespace {

// Attempts at a hold file that another start removes meanwhile.
constexpr int kHoldAttempts = 8;

// The flock on the directory's own description (nothing left on disk, and
// the kernel lets go when the process ends, however it ends), and the
// hold file's lock where one was taken. The hold file goes with the hold
// (one a killed start left too), removed while still locked: a start that
// opened it meanwhile finds its name gone and tries anew.
class BaseHold final : public DirectoryLock {
 public:
  BaseHold(FileDescriptor directory, FileDescriptor file)
      : directory_(std::move(directory)), file_(std::move(file)) {}
  ~BaseHold() override {
    struct stat held {};
    struct stat named {};
    const std::string name(kHoldFileName);
    if (file_.IsOpen() && ::fstat(file_.Get(), &held) == 0 &&
        ::fstatat(directory_.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameEntry(held, named)) {
      ::unlinkat(directory_.Get(), name.c_str(), 0);
    }
  }

 private:
  FileDescriptor directory_;
  FileDescriptor file_;
};

// Read and write for each class of users that may write the directory, so
// that every start that could convert the base can take the hold file, and
// no one else can open it at all.
mode_t HoldFileMode(const struct stat& directory) {
  mode_t mode = S_IRUSR | S_IWUSR;
  if ((directory.st_mode & S_IWGRP) != 0) mode |= S_IRGRP | S_IWGRP;
  if ((directory.st_mode & S_IWOTH) != 0) mode |= S_IROTH | S_IWOTH;
  return mode;
}

// Locks the whole open file for writing without waiting (a lock of the
// open description, where the system has those): 0, or the errno.
int LockForWriting(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int result = 0;
#ifdef F_OFD_SETLK
  do {
    result = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  if (result == 0 || errno != EINVAL) return result == 0 ? 0 : errno;
#endif
  do {
    result = ::fcntl(fd, F_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

// Takes the lock of the hold file of `directory`, made when `make` and
// missing: kOk with `file` open and locked (closed when there is no such
// file and none was to be made), kSharingViolation when another start
// holds it.
ErrorCode LockHoldFile(int directory, const struct stat& directoryStatus, bool make,
                       FileDescriptor& file, bool& made) {
  const std::string name(kHoldFileName);
  for (int attempt = 0; attempt < kHoldAttempts; ++attempt) {
    made = make;
    int fd = make ? ::openat(directory, name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)
                  : -1;
    if (!make || (fd < 0 && errno == EEXIST)) {
      made = false;
      fd = ::openat(directory, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) {
        if (!make) return kOk;
        continue;  // removed by the start that held it
      }
    }
    // A link, a directory, or a file this user may not open for writing,
    // at the hold file's name.
    if (fd < 0) return kAccessDenied;
    file.Reset(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return kAccessDenied;
    if (made) {
      ::fchmod(fd, HoldFileMode(directoryStatus));
      [[maybe_unused]] const int ignored =
          ::fchown(fd, static_cast<uid_t>(-1), directoryStatus.st_gid);
    }
    if (const int error = LockForWriting(fd); error != 0) {
      if (error == EAGAIN || error == EACCES) return kSharingViolation;
      // A file system without such locks: the flock alone decides.
      file.Close();
      return kOk;
    }
    // The lock counts only on the file that has the name now.
    struct stat named {};
    if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameEntry(named, status)) {
      return kOk;
    }
    file.Close();
    if (!make) return kOk;
  }
  return kSharingViolation;
}

}  // namespace

ErrorCode PosixFileSystem::LockDirectory(const std::string& directory,
                                         std::unique_ptr<DirectoryLock>& out) {
  out.reset();
  const std::string target = ResolveName(directory);
  const int held = held_.Open(target);
  if (held < 0) return ErrorFromErrno(errno, target);
  // The base around it is held from now on too (its BackUp is removed
  // through it); one that cannot be opened is let be here.
  held_.Open(ParentOf(WithoutTrailingSeparators(target)));
  return HoldBaseAt(held, target, out);
}

ErrorCode HoldBaseAt(int held, const std::string& target, std::unique_ptr<DirectoryLock>& out) {
  out.reset();
  // A description of its own for the lock, so that it goes with the hold.
  FileDescriptor fd;
  do {
    fd.Reset(::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } while (!fd.IsOpen() && errno == EINTR);
  if (!fd.IsOpen()) return ErrorFromErrno(errno, target);
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) return ErrorFromErrno(errno, target);
  int result = 0;
  do {
    result = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  bool flocked = result == 0;
  if (!flocked) {
    // A file system without locks (some network shares): go on unheld
    // rather than refuse every base on it.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) {
      out = std::make_unique<DirectoryLock>();
      return kOk;
    }
    if (errno != EWOULDBLOCK) return ErrorFromErrno(errno, target);
    // Any reader of the directory can take its flock; only a holder who
    // could write the base is another start.
    if (WriterHoldsFlock(status)) return kSharingViolation;
  }
  // Starts that met such a reader hold the hold file instead: every start
  // takes it where it exists, and makes it when the flock was not its own.
  FileDescriptor file;
  bool made = false;
  if (const ErrorCode code = LockHoldFile(held, status, !flocked, file, made); code != kOk) {
    return code;
  }
  out = std::make_unique<BaseHold>(std::move(fd), std::move(file));
  return kOk;
}

ErrorCode PosixFileSystem::CheckHeldDirectories() {
  return held_.CheckNames() == 0 ? kOk : kAccessDenied;
}

}  // namespace o2t
