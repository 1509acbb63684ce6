// Removing a directory tree on Windows, and finding out first whether it can go.
#include "platform/win32/Win32Tree.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/FileSystem.h"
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

// One entry of a directory, as listed.
struct ListedEntry {
  std::wstring name;
  DWORD attributes = 0;
};

// The entries of the directory `path`, without "." and "..". The names are
// read first: removing entries while a search is open may make it skip
// some.
ErrorCode ListEntries(const std::wstring& path, std::vector<ListedEntry>& entries) {
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? kOk : error;
  }
  do {
    if (!IsDots(found.cFileName)) entries.push_back({found.cFileName, found.dwFileAttributes});
  } while (::FindNextFileW(search, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  return error == ERROR_NO_MORE_FILES ? kOk : error;
}

// Opens the entry at `path` as itself: a link as the link.
HANDLE OpenEntry(const std::wstring& path, DWORD access, DWORD share) {
  return ::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

// Clears the read-only attribute of the open entry, which would keep it
// from being deleted; the other attributes stay.
ErrorCode ClearReadOnly(HANDLE entry, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return kOk;
  FILE_BASIC_INFO basic{};  // times of 0 stay as they are
  constexpr DWORD kKept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  basic.FileAttributes = (attributes & kKept) != 0 ? (attributes & kKept) : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic)
             ? kOk
             : ::GetLastError();
}

class TreeWalker {
 public:
  // `outside`: the directory that holds the tree, ending with "\".
  TreeWalker(TreeAction action, std::wstring outside)
      : remove_(action == TreeAction::kRemove), outside_(NativePath(outside)) {}

  // The entry that the walk failed on first, with its full path (the
  // deepest one: a directory fails after the entry in it that kept it).
  const std::wstring& Obstacle() const { return obstacle_; }

  // Walks the tree at `root`, named `name` in the directory whose final
  // path is `outsideFinal`: each directory's entries in the order listed,
  // then the directory. Each entry being walked has a level, kept here
  // rather than on the stack, that holds it open: a directory's own and
  // those of all the directories above it while its contents are walked.
  ErrorCode Walk(const std::wstring& root, const std::wstring& outsideFinal,
                 const std::wstring& name, DWORD listedAttributes) {
    path_ = root;
    finals_ = outsideFinal;
    ErrorCode result = kOk;
    Enter({0, finals_.size()}, name, listedAttributes, result);
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next < level.children.size() && (level.first == kOk || remove_)) {
        const ListedEntry& child = level.children[level.next++];
        path_.resize(level.pathLength);
        path_ += L'\\';
        path_ += child.name;
        finals_.resize(level.final.begin + level.final.length);
        Enter(level.final, child.name, child.attributes, result);
        continue;
      }
      path_.resize(level.pathLength);
      const ErrorCode code = Leave(level);
      levels_.pop_back();
      Report(code, result);
    }
    return result;
  }

 private:
  // Where a final path lies in finals_.
  struct FinalSpan {
    std::size_t begin = 0;
    std::size_t length = 0;
  };

  // An entry being walked: held without delete sharing while its contents
  // are walked, so that it cannot be renamed or swapped for a link
  // meanwhile.
  struct Level {
    explicit Level(HANDLE held) : entry(held) {}
    Handle entry;
    BY_HANDLE_FILE_INFORMATION info{};
    bool listedAsLink = false;
    std::size_t pathLength = 0;  // of its path, path_'s start
    FinalSpan final;             // of a directory
    std::vector<ListedEntry> children;
    std::size_t next = 0;  // the child walked next
    ErrorCode first = kOk;
  };

  // Opens the entry at path_, named `name` in the directory whose final
  // path is at `directoryFinal`, and adds its level; the code it failed
  // with goes to Report.
  void Enter(FinalSpan directoryFinal, const std::wstring& name, DWORD listedAttributes,
             ErrorCode& result) {
    const ErrorCode code = Open(directoryFinal, name, listedAttributes);
    if (code != kOk) Report(code, result);
  }

  ErrorCode Open(FinalSpan directoryFinal, const std::wstring& name, DWORD listedAttributes) {
    if (path_.size() >= kMaxLiteralPath) return ERROR_FILENAME_EXCED_RANGE;
    const bool listedAsLink = (listedAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    Handle entry(OpenEntry(path_, 0, FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (!entry.IsOpen()) return OpenFailure(listedAsLink);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(entry.Get(), &info)) return ::GetLastError();
    const bool isLink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // Where the system follows a link that it lists as one, the link
    // cannot be removed without reaching what it points to.
    if (listedAsLink && !isLink) return ERROR_ACCESS_DENIED;
    const std::wstring parentFinal = finals_.substr(directoryFinal.begin, directoryFinal.length);
    if (!IsEntryItself(entry.Get(), parentFinal, name)) return ERROR_ACCESS_DENIED;
    Level& level = levels_.emplace_back(entry.Release());
    level.info = info;
    level.listedAsLink = listedAsLink;
    level.pathLength = path_.size();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !isLink) {
      level.first = ListEntries(path_, level.children);
      level.final = KeepFinal(directoryFinal, FinalPathOf(level.entry.Get()));
    }
    return kOk;
  }

  // Appends a directory's final path to finals_, which ends with that of
  // the directory holding it. Where it extends that one, as it does unless
  // something was moved, only what it adds is appended: the final paths of
  // all the levels then take no more room than the deepest one.
  FinalSpan KeepFinal(FinalSpan directoryFinal, const std::wstring& final) {
    const bool extends = final.size() >= directoryFinal.length &&
                         final.compare(0, directoryFinal.length, finals_, directoryFinal.begin,
                                       directoryFinal.length) == 0;
    const FinalSpan kept{extends ? directoryFinal.begin : finals_.size(), final.size()};
    finals_.append(final, extends ? directoryFinal.length : 0);
    return kept;
  }

  // Lets go of the level's entry, its contents walked, and removes it or
  // finds out whether it could go.
  ErrorCode Leave(Level& level) {
    static_cast<void>(level.entry.Close());
    if (level.first != kOk) return level.first;
    return remove_ ? Remove(path_, level.info, level.listedAsLink)
                   : CheckRemovable(path_, level.info, level.listedAsLink);
  }

  // The outcome of the entry at path_: the obstacle if it is the first
  // failure, the first failure in its directory, or the walk's own.
  void Report(ErrorCode code, ErrorCode& result) {
    if (code != kOk && obstacle_.empty()) obstacle_ = path_;
    if (levels_.empty()) {
      result = code;
    } else if (levels_.back().first == kOk) {
      levels_.back().first = code;
    }
  }

  static ErrorCode OpenFailure(bool listedAsLink) {
    const DWORD error = ::GetLastError();
    // A link whose target is missing, where links are followed.
    if (listedAsLink && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
      return ERROR_ACCESS_DENIED;
    }
    return error;
  }

  // Opened again with the access that the removal needs: 32 while another
  // program holds the entry without delete sharing.
  static ErrorCode CheckRemovable(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& info,
                                  bool listedAsLink) {
    const Handle removal(OpenEntry(path, kRemovalAccess, FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (!removal.IsOpen()) return OpenFailure(listedAsLink);
    BY_HANDLE_FILE_INFORMATION again{};
    if (!::GetFileInformationByHandle(removal.Get(), &again)) return ::GetLastError();
    return SameFile(info, again) ? kOk : ERROR_ACCESS_DENIED;
  }

  // Removes the entry at `path`, which must still be the one of `info`.
  ErrorCode Remove(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& info,
                   bool listedAsLink) {
    // Opened alone where it can be: then no other program holds the entry,
    // and none can open it before it is gone. Otherwise another program
    // holds it, with delete sharing if the second open works.
    Handle alone(OpenEntry(path, kRemovalAccess, 0));
    const bool held = !alone.IsOpen() && ::GetLastError() == ERROR_SHARING_VIOLATION;
    Handle removal(held ? OpenEntry(path, kRemovalAccess, FILE_SHARE_READ | FILE_SHARE_WRITE)
                        : alone.Release());
    if (!removal.IsOpen()) return OpenFailure(listedAsLink);
    BY_HANDLE_FILE_INFORMATION again{};
    if (!::GetFileInformationByHandle(removal.Get(), &again)) return ::GetLastError();
    if (!SameFile(info, again)) return ERROR_ACCESS_DENIED;
    if (const ErrorCode code = ClearReadOnly(removal.Get(), again.dwFileAttributes); code != kOk) {
      return code;
    }
    if (!DeleteAtOnce(removal.Get())) {
      // The classic deletion keeps the name of a held entry until its
      // holder lets go: out of the tree with it first.
      if (held) {
        if (const ErrorCode code = MoveOut(removal.Get()); code != kOk) return code;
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
    const std::wstring suffix(kRemovedSuffix.begin(), kRemovedSuffix.end());
    const std::wstring process = std::to_wstring(::GetCurrentProcessId());
    DWORD error = ERROR_ACCESS_DENIED;
    for (unsigned attempt = 0; attempt < kMoveOutAttempts; ++attempt) {
      const std::wstring target =
          outside_ + L"o2t-" + process + L"-" + std::to_wstring(movedOut_++) + suffix;
      if (RenameOpenEntry(entry, target, /*replace=*/false)) return kOk;
      error = ::GetLastError();
      // The name is taken, maybe by an entry deleted but still held.
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS &&
          error != ERROR_ACCESS_DENIED) {
        break;
      }
    }
    return error;
  }

  bool remove_;
  std::wstring outside_;
  bool posixDeletion_ = true;
  unsigned movedOut_ = 0;
  std::wstring obstacle_;
  std::deque<Level> levels_;  // the root first; a deque, for Level stays put
  std::wstring path_;         // of the entry being opened or left
  std::wstring finals_;       // the final paths of the levels' directories
};

}  // namespace

ErrorCode WalkWin32Tree(std::wstring root, TreeAction action, std::wstring* obstacle) {
  if (obstacle != nullptr) obstacle->clear();
  while (root.size() > 7 && root.back() == L'\\') root.pop_back();
  const DWORD attributes = ::GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
  const std::size_t separator = root.find_last_of(L'\\');
  if (separator == std::wstring::npos) return ERROR_ACCESS_DENIED;
  const std::wstring outside = root.substr(0, separator + 1);
  TreeWalker walker(action, outside);
  const ErrorCode code =
      walker.Walk(root, FinalPathOfDirectory(outside), root.substr(separator + 1), attributes);
  if (obstacle != nullptr && walker.Obstacle().size() > root.size() + 1) {
    *obstacle = walker.Obstacle().substr(root.size() + 1);
  }
  return code;
}

}  // namespace o2t
