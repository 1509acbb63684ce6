// The FileSystem of Windows.
#include "platform/win32/Win32FileSystem.h"

#include <vector>

#include "platform/HeldFileRetry.h"
#include "platform/TextEncoding.h"
#include "platform/win32/Win32Files.h"
#include "platform/win32/WindowsHeaders.h"

namespace o2t {
namespace {

std::string Utf8(const wchar_t* text) {
  const std::wstring_view view(text);
  return Utf16ToUtf8(std::u16string(view.begin(), view.end()));
}

bool IsDots(const wchar_t* name) {
  return std::wstring_view(name) == L"." || std::wstring_view(name) == L"..";
}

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

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Walks the tree below one entry, removing it or only finding out whether
// it could be removed. Each entry is opened as itself (a link as the link,
// FILE_FLAG_OPEN_REPARSE_POINT), with the access its removal needs, and
// held without delete sharing while its contents are walked, so that it
// cannot be swapped for a link meanwhile. A link, junction or mount point
// is removed as an entry and never entered; where the system would follow
// it instead (the handle is not the entry listed), nothing is removed and
// the walk reports 5.
class TreeWalker {
 public:
  explicit TreeWalker(bool remove) : remove_(remove) {}

  ErrorCode Visit(const std::wstring& path, const std::wstring& directoryFinal,
                  const std::wstring& name, DWORD listedAttributes) {
    if (path.size() >= kMaxLiteralPath) return ERROR_FILENAME_EXCED_RANGE;
    const bool listedAsLink = (listedAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    BY_HANDLE_FILE_INFORMATION info{};
    ErrorCode first = kOk;
    {
      // Held without delete sharing while its contents are walked, so that
      // it cannot be renamed or swapped for a link meanwhile.
      const Handle entry(OpenEntry(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE));
      if (!entry.IsOpen()) return OpenFailure(listedAsLink);
      if (!::GetFileInformationByHandle(entry.Get(), &info)) return ::GetLastError();
      const bool isLink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      // Where the system follows a link that it lists as one, the link
      // cannot be removed without reaching what it points to.
      if (listedAsLink && !isLink) return ERROR_ACCESS_DENIED;
      if (!IsEntryItself(entry.Get(), directoryFinal, name)) return ERROR_ACCESS_DENIED;
      if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !isLink) {
        std::vector<ListedEntry> children;
        first = ListEntries(path, children);
        const std::wstring final = FinalPathOf(entry.Get());
        for (const ListedEntry& child : children) {
          if (first != kOk && !remove_) break;
          const ErrorCode code =
              Visit(path + L"\\" + child.name, final, child.name, child.attributes);
          if (first == kOk) first = code;
        }
      }
    }
    if (first != kOk) return first;
    // Opened again with the access that the removal needs: 32 while
    // another program holds the entry without delete sharing.
    Handle removal(
        OpenEntry(path, DELETE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (!removal.IsOpen()) return OpenFailure(listedAsLink);
    BY_HANDLE_FILE_INFORMATION again{};
    if (!::GetFileInformationByHandle(removal.Get(), &again)) return ::GetLastError();
    if (!SameFile(info, again)) return ERROR_ACCESS_DENIED;
    if (!remove_) return kOk;
    return RemoveOpenEntry(removal, again.dwFileAttributes);
  }

 private:
  static ErrorCode OpenFailure(bool listedAsLink) {
    const DWORD error = ::GetLastError();
    // A link whose target is missing, where links are followed.
    if (listedAsLink && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
      return ERROR_ACCESS_DENIED;
    }
    return error;
  }

  // Removes the entry open as `entry`: read-only ones too.
  static ErrorCode RemoveOpenEntry(Handle& entry, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      FILE_BASIC_INFO basic{};  // times of 0 stay as they are
      constexpr DWORD kKept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
      basic.FileAttributes =
          (attributes & kKept) != 0 ? (attributes & kKept) : FILE_ATTRIBUTE_NORMAL;
      if (!::SetFileInformationByHandle(entry.Get(), FileBasicInfo, &basic, sizeof basic)) {
        return ::GetLastError();
      }
    }
    // Its one member is spelled through the DeleteFile macro of the headers.
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!::SetFileInformationByHandle(entry.Get(), FileDispositionInfo, &disposition,
                                      sizeof disposition)) {
      return ::GetLastError();
    }
    return entry.Close();
  }

  bool remove_;
};

}  // namespace

ErrorCode Win32FileSystem::WalkTree(const std::string& path, TreeAction action) {
  std::wstring root = WidePath(path);
  while (root.size() > 7 && root.back() == L'\\') root.pop_back();
  const DWORD attributes = ::GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
  const std::size_t separator = root.find_last_of(L'\\');
  if (separator == std::wstring::npos) return ERROR_ACCESS_DENIED;
  std::wstring directoryFinal;
  {
    const Handle directory(
        ::CreateFileW(root.substr(0, separator + 1).c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (directory.IsOpen()) directoryFinal = FinalPathOf(directory.Get());
  }
  return TreeWalker(action == TreeAction::kRemove)
      .Visit(root, directoryFinal, root.substr(separator + 1), attributes);
}

std::string_view Win32FileSystem::Separator() const { return "\\"; }

std::string Win32FileSystem::ProgramDirectory() {
  std::wstring path(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  // Up to and including the last "\" or ":".
  const std::size_t end = path.find_last_of(L"\\:");
  path.resize(end == std::wstring::npos ? 0 : end + 1);
  return Utf8(path.c_str());
}

ErrorCode Win32FileSystem::OpenInput(const std::string& path, std::unique_ptr<InputFile>& out) {
  return OpenWin32Input(WidePath(path), out);
}

ErrorCode Win32FileSystem::OpenReplacement(const std::string& path, Durability,
                                           std::unique_ptr<OutputFile>& out) {
  return OpenWin32Replacement(WidePath(path), out);
}

ErrorCode Win32FileSystem::CheckReplaceable(const std::string& path) {
  bool exists = false;
  return CheckWritableTarget(WidePath(path), exists);
}

ErrorCode Win32FileSystem::ReplaceFile(const std::string& from, const std::string& to,
                                       Durability /*durability*/) {
  const std::wstring source = WidePath(from);
  const std::wstring target = WidePath(to);
  const DWORD attributes = ::GetFileAttributesW(source.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_ACCESS_DENIED;
  bool exists = false;
  if (const ErrorCode code = CheckWritableTarget(target, exists); code != kOk) return code;
  if (exists) return ReplaceExisting(source, StoredSpelling(target));
  // A first creation; an entry that appeared meanwhile is not replaced.
  if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return ::GetLastError();
  }
  return kOk;
}

ErrorCode Win32FileSystem::FlushDirectory(const std::string& directory) {
  const DWORD attributes = ::GetFileAttributesW(WidePath(directory).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return ERROR_PATH_NOT_FOUND;
  }
  return kOk;
}

ErrorCode Win32FileSystem::CreateEmptyFile(const std::string& path) {
  // CREATE_ALWAYS refuses protected files by itself on Windows; the checks
  // are made first all the same, so that every system that runs the program
  // (Wine as root, for one) refuses them alike.
  bool exists = false;
  if (const ErrorCode code = CheckWritableTarget(WidePath(path), exists); code != kOk) return code;
  Handle file(::CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsOpen()) return ::GetLastError();
  if (!::FlushFileBuffers(file.Get())) return ::GetLastError();
  return file.Close();
}

bool Win32FileSystem::FileExists(const std::string& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(WidePath(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  // The last-write time, as local time, must be an MS-DOS date and time.
  // The year is tested as well: not every implementation of
  // FileTimeToDosDateTime refuses the years after 2107.
  FILETIME local{};
  WORD date = 0;
  WORD time = 0;
  SYSTEMTIME fields{};
  return ::FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) &&
         ::FileTimeToDosDateTime(&local, &date, &time) && ::FileTimeToSystemTime(&local, &fields) &&
         fields.wYear >= 1980 && fields.wYear <= 2107;
}

bool Win32FileSystem::DirectoryExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Win32FileSystem::ListDirectory(const std::string& directory, std::string_view suffix,
                                    std::vector<DirectoryEntry>& entries) {
  entries.clear();
  // "*" + suffix matches long and short names alike, every attribute
  // included (the attribute mask 63).
  const std::wstring pattern = WidePath(directory + "*" + std::string(suffix));
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES;
  }
  do {
    if (IsDots(found.cFileName)) continue;
    entries.push_back(
        {Utf8(found.cFileName), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (::FindNextFileW(search, &found));
  // A search that broke off is no complete listing.
  const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(search);
  return complete;
}

bool Win32FileSystem::MoveFile(const std::string& from, const std::string& to) {
  return ::MoveFileW(WidePath(from).c_str(), WidePath(to).c_str()) != FALSE;
}

bool Win32FileSystem::DeleteFile(const std::string& path) {
  return ::DeleteFileW(WidePath(path).c_str()) != FALSE;
}

bool Win32FileSystem::PauseBeforeRetry(ErrorCode code, unsigned retry) {
  if (!MayBeBriefHold(code) || retry > kBriefHoldRetries) return false;
  ::Sleep(kBriefHoldPauseMs);
  return true;
}

ErrorCode Win32FileSystem::InspectFile(const std::string& path, FileFacts& facts) {
  facts = {};
  // Opened to look at it, not to read: opening a device for reading may
  // act on it.
  const Handle file(::CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.IsOpen()) return ::GetLastError();
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK) return kOk;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.Get(), &info)) return kOk;
  facts.isDiskFile = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return kOk;
}

ErrorCode Win32FileSystem::FreeSpace(const std::string& directory, std::uint64_t& bytes) {
  bytes = 0;
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(WidePath(directory).c_str(), &available, nullptr, nullptr)) {
    return ::GetLastError();
  }
  bytes = available.QuadPart;
  return kOk;
}

ErrorCode Win32FileSystem::CheckTreeRemovable(const std::string& path) {
  return WalkTree(path, TreeAction::kCheck);
}

ErrorCode Win32FileSystem::DeleteDirectoryTree(const std::string& path) {
  return WalkTree(path, TreeAction::kRemove);
}

std::unique_ptr<FileSystem> CreateSystemFileSystem() { return std::make_unique<Win32FileSystem>(); }

}  // namespace o2t
