// A directory held by its descriptor: every entry is reached from it with
// the *at calls, and no link at a name is followed.
#include "platform/posix/PosixDirectory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "platform/ReplacementFile.h"
#include "platform/posix/PosixCopyEntries.h"
#include "platform/posix/PosixEntries.h"
#include "platform/posix/PosixEntryRules.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixFiles.h"
#include "platform/posix/PosixLegacyEntries.h"
#include "platform/posix/PosixLockHolders.h"
#include "platform/posix/PosixNames.h"

namespace o2t {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The code of a failed call on an entry of a held directory: that
// directory exists, so a missing entry is 2.
ErrorCode CodeOf(int error) { return error == ENOENT ? kFileNotFound : ErrorFromErrno(error, {}); }

std::int64_t NanosecondsOf(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileIdentity IdentityOf(const struct stat& status) {
  return {.known = true,
          .volume = static_cast<std::uint64_t>(status.st_dev),
          .index = static_cast<std::uint64_t>(status.st_ino)};
}

// A file written from its start: a new one (CreateNew), removed unless
// committed, or an existing one written over in place (OpenInPlace), cut to
// what was written when committed.
class PosixDirectFile final : public ReplacementFile {
 public:
  PosixDirectFile(FileDescriptor file, int directory, std::string name, bool created, bool durable)
      : file_(std::move(file)),
        directory_(directory),
        name_(std::move(name)),
        created_(created),
        durable_(durable) {}
  ~PosixDirectFile() override { AbandonUnlessFinished(); }
  PosixDirectFile(const PosixDirectFile&) = delete;
  PosixDirectFile& operator=(const PosixDirectFile&) = delete;

 private:
  ErrorCode WriteThrough(const char* data, std::size_t size) override {
    return writeback_.Write(file_.Get(), data, size, name_);
  }

  ErrorCode Finish() override {
    if (!created_ && ::ftruncate(file_.Get(), static_cast<off_t>(writeback_.Written())) != 0) {
      return CodeOf(errno);
    }
#ifndef O2T_SKIP_SYNC_DURABLE_WRITE
    if (durable_ && ::fsync(file_.Get()) != 0) return CodeOf(errno);
#endif
    if (const int error = file_.Close(); error != 0) return CodeOf(error);
#ifndef O2T_SKIP_SYNC_DURABLE_WRITE
    if (durable_ && created_) SyncDirectory(directory_);
#endif
    return kOk;
  }

  // Only the file this one made goes, never another that took its name.
  void Abandon() override {
    if (!created_) return;
    struct stat made {};
    struct stat named {};
    if (::fstat(file_.Get(), &made) == 0 &&
        ::fstatat(directory_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameEntry(made, named)) {
      ::unlinkat(directory_, name_.c_str(), 0);
    }
    file_.Close();
  }

  FileDescriptor file_;
  int directory_;  // held by the PosixDirectory, which outlives its files
  std::string name_;
  bool created_;
  bool durable_;
  WritebackStarter writeback_;
};

class PosixDirectory final : public Directory {
 public:
  PosixDirectory(FileDescriptor fd, const struct stat& status, EntryRules& rules)
      : fd_(std::move(fd)), status_(status), rules_(rules) {}

  bool NamesIgnoreCase() const override { return false; }
  FileIdentity Identity() const override { return IdentityOf(status_); }

  ErrorCode List(std::string_view suffix, std::vector<DirectoryEntry>& entries) override {
    return CodeOf(ListEntriesAt(fd_.Get(), suffix, entries));
  }

  ErrorCode Stat(const std::string& name, EntryFacts& facts) override {
    facts = {};
    struct stat status {};
    if (::fstatat(fd_.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return CodeOf(errno);
    }
    facts.kind = S_ISREG(status.st_mode)   ? EntryKind::kFile
                 : S_ISDIR(status.st_mode) ? EntryKind::kDirectory
                 : S_ISLNK(status.st_mode) ? EntryKind::kLink
                                           : EntryKind::kOther;
    facts.size = static_cast<std::uint64_t>(status.st_size);
    if (facts.kind == EntryKind::kFile) {
      facts.allocated = 512 * static_cast<std::uint64_t>(status.st_blocks);
    }
    facts.modifiedNs = NanosecondsOf(status.st_mtim);
    facts.links = static_cast<std::uint32_t>(status.st_nlink);
    // Asked at the first Stat, not at the open: a walk opens many a
    // directory whose entries it never asks the owner of.
    if (!keepsOwners_.has_value()) keepsOwners_ = KeepsOwners(fd_.Get());
    if (*keepsOwners_) facts.owner = status.st_uid;
    facts.readOnly = !HasWriteBit(status);
    facts.otherMount = facts.kind == EntryKind::kDirectory && status.st_dev != status_.st_dev;
    facts.identity = IdentityOf(status);
    if (facts.kind == EntryKind::kLink) {
      if (const int error = ReadLinkAt(fd_.Get(), name, facts.linkTarget); error != 0) {
        return CodeOf(error);
      }
    }
    return kOk;
  }

  ErrorCode OpenForReading(const std::string& name, std::unique_ptr<InputFile>& out) override {
    // A work file of the program is read only when it is its own.
    return OpenPosixInput(fd_.Get(), name, name, /*throughLink=*/false, IsWorkFileName(name), out);
  }

  ErrorCode CreateNew(const std::string& name, Durability durability,
                      std::unique_ptr<OutputFile>& out) override {
    out.reset();
    int fd = -1;
    do {
      fd = ::openat(fd_.Get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == EEXIST ? kAlreadyExists : CodeOf(errno);
    out = std::make_unique<PosixDirectFile>(FileDescriptor(fd), fd_.Get(), name, /*created=*/true,
                                            durability == Durability::kDurable);
    return kOk;
  }

  ErrorCode OpenInPlace(const std::string& name, std::unique_ptr<OutputFile>& out) override {
    out.reset();
    FileDescriptor file;
    struct stat status {};
    if (const int error = OpenRegularAt(fd_.Get(), name, O_WRONLY, file, status); error != 0) {
      return CodeOf(error);
    }
    if (!HasWriteBit(status) || LinkedWhereOthersWrite(status, fd_.Get())) return kAccessDenied;
    out = std::make_unique<PosixDirectFile>(std::move(file), fd_.Get(), name, /*created=*/false,
                                            /*durable=*/true);
    return kOk;
  }

  ErrorCode Rename(const std::string& from, Directory& target, const std::string& to) override {
    auto* into = dynamic_cast<PosixDirectory*>(&target);
    if (into == nullptr) return kAccessDenied;
    if (::renameat(fd_.Get(), from.c_str(), into->fd_.Get(), to.c_str()) != 0) {
      return CodeOf(errno);
    }
    return kOk;
  }

  ErrorCode Remove(const std::string& name) override {
    struct stat status {};
    if (::fstatat(fd_.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return CodeOf(errno);
    }
    // As DeleteFile: a read-only file stays, as on Windows; so does anything
    // at a work-file name that is not a file of the running user's own.
    if (S_ISREG(status.st_mode) && !HasWriteBit(status)) return kAccessDenied;
    if (!S_ISDIR(status.st_mode) && IsWorkFileName(name) && !IsOwnLeftover(status, fd_.Get())) {
      return kAccessDenied;
    }
    const int flags = S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0;
    return ::unlinkat(fd_.Get(), name.c_str(), flags) == 0 ? kOk : CodeOf(errno);
  }

  ErrorCode CreateSubdirectory(const std::string& name) override {
    if (::mkdirat(fd_.Get(), name.c_str(), 0700) == 0) return kOk;
    return errno == EEXIST ? kAlreadyExists : CodeOf(errno);
  }

  ErrorCode OpenSubdirectory(const std::string& name, std::unique_ptr<Directory>& out) override {
    out.reset();
    if (name == "." || name == "..") return kAccessDenied;
    return OpenHeld(::openat(fd_.Get(), name.c_str(), kDirectoryFlags), name, out);
  }

  ErrorCode OpenParent(std::unique_ptr<Directory>& out) override {
    out.reset();
    int fd = ::openat(fd_.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    // A parent this user may enter but not read is still held, for its
    // entries to be reached and removed; it cannot be listed.
    if (fd < 0 && errno == EACCES) fd = ::openat(fd_.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return OpenHeld(fd, {}, out);
  }

  // The files written through it with deferred durability are among the
  // pending writes of its file system: one call writes them all out. A file
  // system that cannot sync a directory is let be.
  ErrorCode Sync() override {
#if defined(__linux__) && !defined(O2T_SKIP_SYNC_FLUSH)
    if (::syncfs(fd_.Get()) != 0) return CodeOf(errno);
#elif !defined(O2T_SKIP_SYNC_FLUSH)
    ::sync();
#endif
    if (::fsync(fd_.Get()) == 0 || errno == EINVAL || errno == EROFS) return kOk;
    return CodeOf(errno);
  }

  ErrorCode FreeSpace(std::uint64_t& bytes) override {
    struct statvfs status {};
    if (::fstatvfs(fd_.Get(), &status) != 0) return CodeOf(errno);
    bytes = static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
    return kOk;
  }

  // The hold of a start on its base, as FileSystem::LockDirectory takes it.
  ErrorCode Lock(std::unique_ptr<DirectoryLock>& out) override {
    return HoldBaseAt(fd_.Get(), {}, out);
  }

  ErrorCode ReadAttributes(const std::string& name, EntryAttributes& out) override {
    return ReadAttributesOf(fd_.Get(), name, out);
  }
  ErrorCode ApplyAttributes(const std::string& name, const EntryAttributes& attributes) override {
    return ApplyAttributesTo(fd_.Get(), name, attributes);
  }
  ErrorCode ReadLink(const std::string& name, std::string& target) override {
    return ReadLinkOf(fd_.Get(), name, target);
  }
  ErrorCode CreateLink(const std::string& target, const std::string& name) override {
    return CreateLinkIn(fd_.Get(), target, name);
  }

  // ---- The base's own entries, by the rules of the path operations ----

  ErrorCode OpenFollowed(const std::string& name, std::unique_ptr<InputFile>& out) override {
    out.reset();
    EntryAt entry;
    if (const int error = LocateIn(fd_.Get(), name, entry); error != 0) return CodeOf(error);
    return rules_.OpenInput(entry, {}, out);
  }
  ErrorCode InspectFollowed(const std::string& name, FileFacts& facts) override {
    facts = {};
    EntryAt entry;
    if (const int error = LocateIn(fd_.Get(), name, entry); error != 0) return CodeOf(error);
    return rules_.Inspect(entry, {}, facts);
  }
  ErrorCode IdentifyFollowed(const std::string& name, FileIdentity& identity) override {
    identity = {};
    EntryAt entry;
    if (const int error = LocateIn(fd_.Get(), name, entry); error != 0) return CodeOf(error);
    return rules_.Identify(entry, {}, identity);
  }
  ErrorCode CheckReplaceable(const std::string& name) override {
    EntryAt entry;
    if (const int error = LocateIn(fd_.Get(), name, entry); error != 0) return CodeOf(error);
    return rules_.CheckReplaceable(entry, {});
  }
  ErrorCode OpenReplacement(const std::string& name, Durability durability,
                            std::unique_ptr<OutputFile>& out) override {
    out.reset();
    EntryAt entry;
    if (const int error = LocateIn(fd_.Get(), name, entry); error != 0) return CodeOf(error);
    return rules_.OpenReplacement(entry, {}, durability, out);
  }
  ErrorCode Replace(const std::string& from, const std::string& to,
                    Durability durability) override {
    EntryAt source;
    if (const int error = LocateIn(fd_.Get(), from, source); error != 0) return CodeOf(error);
    EntryAt target;
    if (const int error = LocateIn(fd_.Get(), to, target); error != 0) return CodeOf(error);
    return rules_.Replace(source, {}, target, {}, durability);
  }
  ErrorCode CheckOwnWorkFile(const std::string& name) override {
    EntryAt entry;
    if (const int error = LocateIn(fd_.Get(), name, entry); error != 0) return CodeOf(error);
    return rules_.CheckOwnWorkFile(entry, {});
  }
  ErrorCode CreateEmpty(const std::string& name) override {
    EntryAt entry;
    if (const int error = LocateIn(fd_.Get(), name, entry); error != 0) return CodeOf(error);
    return rules_.CreateEmpty(entry, {});
  }
  ErrorCode CheckTreeRemovable(const std::string& name) override {
    return rules_.CheckTree(fd_.Get(), name);
  }
  ErrorCode FindTreeObstacle(const std::string& name, std::string& entry) override {
    entry.clear();
    return CheckTreeRemovable(name);
  }
  ErrorCode RemoveTree(const std::string& name) override {
    return rules_.RemoveTree(fd_.Get(), name);
  }
  std::optional<int> LastWriteYear(const std::string& name) override {
    return LastWriteYearIn(fd_.Get(), name);
  }
  ErrorCode RenameWithoutReplacing(const std::string& from, const std::string& to) override {
    return RenameWithinWithoutReplacing(fd_.Get(), from, to);
  }

  // Holds the directory the open gave: anything but one (a link at `name`
  // above all, which O_NOFOLLOW refuses) is kAccessDenied.
  ErrorCode OpenHeld(int fd, const std::string& name, std::unique_ptr<Directory>& out) {
    FileDescriptor opened(fd);
    if (!opened.IsOpen()) {
      const int error = errno;
      struct stat status {};
      if ((error == ELOOP || error == ENOTDIR) && !name.empty() &&
          ::fstatat(fd_.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return kAccessDenied;
      }
      return CodeOf(error);
    }
    return HoldDirectory(std::move(opened), rules_, out);
  }

  int Descriptor() const { return fd_.Get(); }

 private:
  FileDescriptor fd_;
  struct stat status_;
  // Asked once: the entries are on the file system of the directory.
  std::optional<bool> keepsOwners_;
  EntryRules& rules_;  // of the file system, which outlives its directories
};

}  // namespace

ErrorCode HoldDirectory(FileDescriptor fd, EntryRules& rules, std::unique_ptr<Directory>& out) {
  out.reset();
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) return CodeOf(errno);
  out = std::make_unique<PosixDirectory>(std::move(fd), status, rules);
  return kOk;
}

int DescriptorOf(Directory& directory) {
  const auto* held = dynamic_cast<const PosixDirectory*>(&directory);
  return held != nullptr ? held->Descriptor() : -1;
}

ErrorCode PosixFileSystem::OpenDirectory(const std::string& path, std::unique_ptr<Directory>& out) {
  out.reset();
  // The directory this backend holds at `path` already (the base's hold),
  // not a second lookup of the path that a rename since could lead
  // elsewhere; links on the way followed by the owner rule.
  const std::string resolved = ResolveName(path);
  const int held = held_.Open(resolved);
  if (held < 0) return ErrorFromErrno(errno, resolved);
  FileDescriptor fd(::fcntl(held, F_DUPFD_CLOEXEC, 0));
  if (!fd.IsOpen()) return ErrorFromErrno(errno, resolved);
  return HoldDirectory(std::move(fd), rules_, out);
}

}  // namespace o2t
