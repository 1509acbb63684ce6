// Removing a directory tree on Windows, and finding out first whether it
// can go: the Windows rules for each entry, over the walk of held
// directories (TreeWalk).
#include "platform/win32/Win32Tree.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/TreeWalk.h"
#include "platform/win32/Win32Directory.h"
#include "platform/win32/Win32Files.h"

namespace o2t {
namespace {

// FileDispositionInfoEx and its flags, which the headers declare only for
// Windows 10 builds: the program also runs on Windows 7, where the call
// fails (87) and the walk falls back to the classic deletion.
const auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
struct DispositionInfoEx {
  DWORD flags;
};

// What removing an entry needs: deleting it, and clearing its read-only
// attribute first.
constexpr DWORD kRemovalAccess = DELETE | FILE_WRITE_ATTRIBUTES;

// Names tried in turn for an entry moved out of the tree; one is taken only
// by a leftover still waiting for its own holder.
constexpr unsigned kMoveOutAttempts = 16;

ErrorCode OpenFailure(ErrorCode error, bool listedAsLink) {
  // A link whose target is missing, where links are followed.
  if (listedAsLink && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
    return ERROR_ACCESS_DENIED;
  }
  return error;
}

// The Windows rules of the walk: each entry is first opened as itself and
// found to be the entry its directory lists; a directory (no link) is
// entered, anything else removed or checked at once, and a directory once
// its contents are done. In a check the first failure stops the walk; in a
// removal the walk goes on, leaving each directory that kept a failure.
class Win32TreeRules final : public TreeVisitor {
 public:
  // `outside`: the directory holding the tree.
  Win32TreeRules(TreeAction action, const Win32Directory& outside)
      : remove_(action == TreeAction::kRemove), outside_(outside) {}

  // The tree `root` of `outside`, listed with `attributes`: the root's own
  // step of the walk (TreeWalk walks what is below it), then its removal.
  ErrorCode WalkFrom(Win32Directory& outside, const std::string& root, DWORD attributes) {
    const DirectoryEntry entry(root, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                               (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
    bool enter = false;
    ErrorCode code = Visit(outside, entry, enter);
    if (code != kOk || !enter) return remove_ ? first_ : code;
    std::unique_ptr<Directory> tree;
    code = outside.OpenSubdirectory(root, tree);
    if (code == kOk) code = WalkTree(*tree, *this);
    // The tree's own hold goes before its removal, which the hold forbids.
    tree.reset();
    if (code != kOk && (remove_ || first_ == kOk)) {
      // The walk itself broke off (a listing, or the way back up): the tree
      // stays.
      frames_.resize(1);
      relative_.clear();
      code = Unreadable(outside, root, code);
    } else if (code == kOk) {
      code = Leave(outside, root);
    }
    return remove_ ? first_ : code;
  }

  // The entry the walk failed on first, relative to the root ("sub\held"):
  // empty for the root itself.
  const std::string& Obstacle() const { return obstacle_; }

  ErrorCode Visit(Directory& in, const DirectoryEntry& entry, bool& enter) override {
    auto* directory = dynamic_cast<Win32Directory*>(&in);
    // The directory walked must be the one entered: another one put in its
    // place before the walk held it is not touched.
    if (directory == nullptr ||
        (!frames_.empty() && in.Identity() != IdentityOf(frames_.back().info))) {
      return Report(entry.name, ERROR_ACCESS_DENIED);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    Handle opened;
    if (const ErrorCode code = Inspect(*directory, entry, opened, info); code != kOk) {
      return Report(entry.name, code);
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
        FILE_ATTRIBUTE_DIRECTORY) {
      opened.Close();
      return Report(entry.name, Finish(*directory, entry.name, info, entry.isLink));
    }
    frames_.push_back({info, relative_.size(), false});
    if (frames_.size() > 1) relative_ += entry.name + "\\";
    enter = true;
    return kOk;
  }

  ErrorCode Leave(Directory& in, const std::string& name) override {
    const Frame left = Pop();
    if (left.failed) return kOk;
    auto* directory = dynamic_cast<Win32Directory*>(&in);
    if (directory == nullptr) return Report(name, ERROR_ACCESS_DENIED);
    return Report(name, Finish(*directory, name, left.info, /*listedAsLink=*/false));
  }

  ErrorCode Unreadable(Directory& /*in*/, const std::string& name, ErrorCode code) override {
    Pop();
    return Report(name, code);
  }

 private:
  // A directory entered: what it was when opened, where its name starts
  // in relative_, and whether anything in it failed (then it stays).
  struct Frame {
    BY_HANDLE_FILE_INFORMATION info;
    std::size_t relativeLength;
    bool failed;
  };

  // Back from the directory left.
  Frame Pop() {
    const Frame left = frames_.back();
    frames_.pop_back();
    relative_.resize(left.relativeLength);
    // A directory that keeps an entry keeps the directories above it.
    if (left.failed && !frames_.empty()) frames_.back().failed = true;
    return left;
  }

  // The outcome of entry `name` of the directory walked now: the first
  // failure is kept with its path; a check stops at it.
  ErrorCode Report(const std::string& name, ErrorCode code) {
    if (code == kOk) return kOk;
    if (first_ == kOk) {
      first_ = code;
      obstacle_ = frames_.empty() ? std::string() : relative_ + name;
    }
    if (!frames_.empty()) frames_.back().failed = true;
    return remove_ ? kOk : code;
  }

  // Opens the entry listed as `entry` in `in` as itself, sharing all but
  // deleting, and finds it to be the entry by that name.
  static ErrorCode Inspect(const Win32Directory& in, const DirectoryEntry& entry, Handle& opened,
                           BY_HANDLE_FILE_INFORMATION& info) {
    // Opened through the handle of `in`, but reported by the path, which
    // the literal form must be able to name.
    if (in.At(entry.name).size() >= kMaxLiteralPath) return ERROR_FILENAME_EXCED_RANGE;
    if (const ErrorCode code =
            in.OpenAsItself(entry.name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, opened);
        code != kOk) {
      return OpenFailure(code, entry.isLink);
    }
    if (!::GetFileInformationByHandle(opened.Get(), &info)) return ::GetLastError();
    // Where the system follows a link that it lists as one, the link
    // cannot be removed without reaching what it points to.
    if (entry.isLink && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return ERROR_ACCESS_DENIED;
    }
    return IsEntryItself(opened.Get(), in.FinalPath(), Wide(entry.name)) ? kOk
                                                                         : ERROR_ACCESS_DENIED;
  }

  ErrorCode Finish(const Win32Directory& in, const std::string& name,
                   const BY_HANDLE_FILE_INFORMATION& info, bool listedAsLink) {
    return remove_ ? Remove(in, name, info, listedAsLink)
                   : CheckRemovable(in, name, info, listedAsLink);
  }

  // Opened again with the access that the removal needs: 32 while another
  // program holds the entry without delete sharing.
  static ErrorCode CheckRemovable(const Win32Directory& in, const std::string& name,
                                  const BY_HANDLE_FILE_INFORMATION& info, bool listedAsLink) {
    Handle removal;
    if (const ErrorCode code =
            in.OpenAsItself(name, kRemovalAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, removal);
        code != kOk) {
      return OpenFailure(code, listedAsLink);
    }
    BY_HANDLE_FILE_INFORMATION again{};
    if (!::GetFileInformationByHandle(removal.Get(), &again)) return ::GetLastError();
    return SameFile(info, again) ? kOk : ERROR_ACCESS_DENIED;
  }

  // Removes entry `name` of `in`, which must still be the one of `info`.
  ErrorCode Remove(const Win32Directory& in, const std::string& name,
                   const BY_HANDLE_FILE_INFORMATION& info, bool listedAsLink) {
    // Opened alone where it can be: then no other program holds the entry,
    // and none can open it before it is gone. Otherwise another program
    // holds it, with delete sharing if the second open works.
    Handle removal;
    ErrorCode code = in.OpenAsItself(name, kRemovalAccess, 0, removal);
    const bool held = code == ERROR_SHARING_VIOLATION;
    if (held)
      code = in.OpenAsItself(name, kRemovalAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, removal);
    if (code != kOk) return OpenFailure(code, listedAsLink);
    BY_HANDLE_FILE_INFORMATION again{};
    if (!::GetFileInformationByHandle(removal.Get(), &again)) return ::GetLastError();
    if (!SameFile(info, again)) return ERROR_ACCESS_DENIED;
    if (const ErrorCode cleared = ClearReadOnly(removal.Get(), again.dwFileAttributes);
        cleared != kOk) {
      return cleared;
    }
    if (!DeleteAtOnce(removal.Get())) {
      // The classic deletion keeps the name of a held entry until its
      // holder lets go: out of the tree with it first.
      if (held) {
        if (const ErrorCode moved = MoveOut(removal.Get()); moved != kOk) return moved;
      }
      if (!MarkForDeletion(removal.Get())) return ::GetLastError();
    }
    return removal.Close();
  }

  // Deletes the open entry with POSIX semantics: its name goes at once,
  // whoever else holds it. False where the system or the volume cannot
  // (Windows 7 and 8, Windows 10 before 1709, FAT and exFAT, Wine); once
  // it failed, it is not asked again.
  bool DeleteAtOnce(HANDLE entry) {
    if (!posixDeletion_) return false;
    DispositionInfoEx disposition{kDispositionDelete | kDispositionPosixSemantics};
    if (::SetFileInformationByHandle(entry, kFileDispositionInfoEx, &disposition,
                                     sizeof disposition)) {
      return true;
    }
    posixDeletion_ = false;
    return false;
  }

  // Renames the open entry into the directory that holds the tree, under a
  // work-file name of this process, where it waits for its holder.
  ErrorCode MoveOut(HANDLE entry) {
    const std::string process = std::to_string(::GetCurrentProcessId());
    ErrorCode error = ERROR_ACCESS_DENIED;
    for (unsigned attempt = 0; attempt < kMoveOutAttempts; ++attempt) {
      error = outside_.MoveInto(entry, "o2t-" + process + "-" + std::to_string(movedOut_++) +
                                           std::string(kRemovedSuffix));
      // The name is taken, maybe by an entry deleted but still held.
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS &&
          error != ERROR_ACCESS_DENIED) {
        break;
      }
    }
    return error;
  }

  bool remove_;
  const Win32Directory& outside_;
  bool posixDeletion_ = true;
  unsigned movedOut_ = 0;
  ErrorCode first_ = kOk;
  std::string obstacle_;
  std::vector<Frame> frames_;  // the root first
  std::string relative_;       // of the directory walked, below the root
};

}  // namespace

ErrorCode WalkWin32Tree(Win32Directory& outside, const std::string& name, TreeAction action,
                        std::string* obstacle) {
  if (obstacle != nullptr) obstacle->clear();
  DWORD attributes = 0;
  if (const ErrorCode code = outside.Attributes(name, attributes); code != kOk) return code;
  // Walked by its long name, which its entries' final paths show.
  std::string root;
  outside.LongName(name, root);
  Win32TreeRules rules(action, outside);
  const ErrorCode code = rules.WalkFrom(outside, root, attributes);
  if (obstacle != nullptr) *obstacle = rules.Obstacle();
  return code;
}

ErrorCode Win32Directory::CheckTreeRemovable(const std::string& name) {
  return WalkWin32Tree(*this, name, TreeAction::kCheck, nullptr);
}

ErrorCode Win32Directory::FindTreeObstacle(const std::string& name, std::string& entry) {
  return WalkWin32Tree(*this, name, TreeAction::kCheck, &entry);
}

ErrorCode Win32Directory::RemoveTree(const std::string& name) {
  return WalkWin32Tree(*this, name, TreeAction::kRemove, nullptr);
}

}  // namespace o2t
