// The FileSystem of Windows.
#include "platform/win32/Win32FileSystem.h"

#include <vector>

#include "platform/HeldFileRetry.h"
#include "platform/win32/Win32Directory.h"
#include "platform/win32/Win32Files.h"
#include "platform/win32/Win32Links.h"
#include "platform/win32/Win32Tree.h"
#include "platform/win32/WindowsHeaders.h"

namespace o2t {

std::string_view Win32FileSystem::Separator() const { return "\\"; }

std::string Win32FileSystem::CurrentDirectory() {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::wstring path(size, L'\0');
  const DWORD n = ::GetCurrentDirectoryW(size, path.data());
  if (n == 0 || n >= size) return {};
  path.resize(n);
  if (path.back() != L'\\') path += L'\\';
  return Utf8(path);
}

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
  return Utf8(path);
}

ErrorCode Win32FileSystem::OpenDirectory(const std::string& path, std::unique_ptr<Directory>& out) {
  return Win32Directory::Open(WidePath(path), out);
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
  // A staged file swapped for another user's link would put what it leads
  // to in the table's place.
  if (const ErrorCode code = CheckLinksToFollow(source); code != kOk) return code;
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
  // CREATE_ALWAYS would refuse protected files by itself on Windows; the
  // checks are made first all the same, so that every system that runs the
  // program (Wine as root, for one) refuses them alike. They also refuse
  // another user's link.
  const std::wstring wide = WidePath(path);
  bool exists = false;
  if (const ErrorCode code = CheckWritableTarget(wide, exists); code != kOk) return code;
  // A new file is created as one, never through whatever appeared at the
  // name meanwhile; an existing one is emptied where it lies.
  HANDLE opened = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    if (const DWORD error = ::GetLastError(); error != ERROR_FILE_EXISTS) return error;
    opened = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
      // There, yet not to be opened as a file: a link that leads nowhere.
      const DWORD error = ::GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_ACCESS_DENIED
                                                                            : error;
    }
  }
  Handle file(opened);
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK) return ERROR_ACCESS_DENIED;
  // A file of one name only: another name of it, planted by someone else
  // where the program creates its own file, may be any file of theirs or
  // of another user, inside the base or out.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.Get(), &info)) return ::GetLastError();
  if (info.nNumberOfLinks > 1) return ERROR_ACCESS_DENIED;
  if (const ErrorCode code = CheckInsideItsDirectory(file.Get(), wide); code != kOk) return code;
  if (!::SetEndOfFile(file.Get())) return ::GetLastError();
  if (!::FlushFileBuffers(file.Get())) return ::GetLastError();
  return file.Close();
}

std::optional<int> Win32FileSystem::LastWriteYear(const std::string& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(WidePath(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  ::FindClose(search);
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  // Local time as Windows gives it: with the bias of today, not of the date.
  FILETIME local{};
  SYSTEMTIME fields{};
  if (!::FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) ||
      !::FileTimeToSystemTime(&local, &fields)) {
    return std::nullopt;
  }
  return fields.wYear;
}

bool Win32FileSystem::DirectoryExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Win32FileSystem::ListDirectory(const std::string& directory, std::string_view suffix,
                                    std::vector<DirectoryEntry>& entries) {
  // "*" + suffix matches long and short names alike, every attribute
  // included (the attribute mask 63).
  return ListMatching(WidePath(directory + "*" + std::string(suffix)), entries) == kOk;
}

ErrorCode Win32FileSystem::MoveFile(const std::string& from, const std::string& to) {
  // A rename moves the entry itself; only a directory reached through
  // another user's link would put it elsewhere.
  const std::wstring source = WidePath(from);
  if (const ErrorCode code = CheckLinksToFollow(source); code != kOk) return code;
  // Where the system renames what a link leads to, by its name (Wine),
  // the link is left where it is.
  if (const ErrorCode code = CheckEntryIsItself(source); code != kOk) return code;
  if (::MoveFileW(source.c_str(), WidePath(to).c_str())) return kOk;
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_EXISTS ? kAlreadyExists : error;
}

bool Win32FileSystem::DeleteFile(const std::string& path) {
  // DeleteFileW removes a link itself; its directory must be no other
  // user's link.
  const std::wstring wide = WidePath(path);
  const std::size_t separator = wide.find_last_of(L'\\');
  if (separator != std::wstring::npos && CheckLinkToFollow(wide.substr(0, separator)) != kOk) {
    return false;
  }
  // Nor removes what a link leads to, where the system would (Wine).
  if (CheckEntryIsItself(wide) != kOk) return false;
  return ::DeleteFileW(wide.c_str()) != FALSE;
}

bool Win32FileSystem::PauseBeforeRetry(ErrorCode code, unsigned retry) {
  if (!MayBeBriefHold(code) || retry > kBriefHoldRetries) return false;
  ::Sleep(kBriefHoldPauseMs);
  return true;
}

ErrorCode Win32FileSystem::CheckOwnWorkFile(const std::string& path) {
  // Opened as itself, never through a reparse point, to look at it only.
  const Handle file(OpenAsItself(WidePath(path)));
  if (!file.IsOpen()) return ::GetLastError();
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file.Get(), &info)) {
    return kAccessDenied;
  }
  const DWORD refused = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  return (info.dwFileAttributes & refused) != 0 || info.nNumberOfLinks > 1 ? kAccessDenied : kOk;
}

ErrorCode Win32FileSystem::InspectFile(const std::string& path, FileFacts& facts) {
  facts = {};
  const std::wstring wide = WidePath(path);
  // Another user's link is there, but as nothing the program may read or
  // write through: no file on disk.
  if (CheckLinksToFollow(wide) != kOk) return kOk;
  // Opened to look at it, not to read: opening a device for reading may
  // act on it.
  const Handle file(OpenToInspect(wide));
  if (!file.IsOpen()) return ::GetLastError();
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK) return kOk;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.Get(), &info)) return kOk;
  facts.isDiskFile = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (FILE_STANDARD_INFO standard{};
      facts.isDiskFile &&
      ::GetFileInformationByHandleEx(file.Get(), FileStandardInfo, &standard, sizeof standard)) {
    facts.allocated = static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
  }
  // Wine shows a name beginning with a dot as hidden to GetFileAttributesW
  // alone, which is also what refuses a writer.
  DWORD attributes = info.dwFileAttributes;
  if (const DWORD byName = ::GetFileAttributesW(wide.c_str()); byName != INVALID_FILE_ATTRIBUTES) {
    attributes |= byName;
  }
  facts.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  facts.hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  facts.system = (attributes & FILE_ATTRIBUTE_SYSTEM) != 0;
  return kOk;
}

ErrorCode Win32FileSystem::IdentifyFile(const std::string& path, FileIdentity& identity) {
  identity = {};
  const Handle file(OpenToInspect(WidePath(path)));
  if (!file.IsOpen()) return ::GetLastError();
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file.Get(), &info)) identity = IdentityOf(info);
  return kOk;
}

ErrorCode Win32FileSystem::FreeSpace(const std::string& directory, std::uint64_t& bytes) {
  return FreeSpaceAt(WidePath(directory), bytes);
}

ErrorCode Win32FileSystem::CheckTreeRemovable(const std::string& path) {
  return WalkWin32Tree(WidePath(path), TreeAction::kCheck);
}

ErrorCode Win32FileSystem::FindTreeObstacle(const std::string& path, std::string& entry) {
  std::wstring obstacle;
  const ErrorCode code = WalkWin32Tree(WidePath(path), TreeAction::kCheck, &obstacle);
  entry = Utf8(obstacle);
  return code;
}

ErrorCode Win32FileSystem::DeleteDirectoryTree(const std::string& path) {
  return WalkWin32Tree(WidePath(path), TreeAction::kRemove);
}

std::unique_ptr<FileSystem> CreateSystemFileSystem() { return std::make_unique<Win32FileSystem>(); }

}  // namespace o2t
