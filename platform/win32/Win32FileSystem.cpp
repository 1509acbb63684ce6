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
namespace {

// Calls `call` with the held directory that holds `path` and the last name
// of `path`: each path operation is the operation of that directory on
// that name. A missing directory, or one that is no directory, is
// kPathNotFound, as the system reports it for a path; a device is
// kAccessDenied.
template <typename Call>
ErrorCode InParent(const std::string& path, Call call) {
  std::wstring wide = WidePath(path);
  while (wide.size() > 7 && wide.back() == L'\\') wide.pop_back();
  const std::size_t separator = wide.find_last_of(L'\\');
  if (separator == std::wstring::npos) return kPathNotFound;
  const std::wstring parent = wide.substr(0, separator + 1);
  std::unique_ptr<Win32Directory> held;
  if (ErrorCode code = Win32Directory::OpenWin32(parent, held); code != kOk) {
    // A device ("\\.\NUL") is in no directory, and no file on disk.
    if (const Handle device(OpenToInspect(wide));
        device.IsOpen() && ::GetFileType(device.Get()) != FILE_TYPE_DISK) {
      return kAccessDenied;
    }
    if (code == kFileNotFound) return kPathNotFound;
    if (const DWORD attributes = ::GetFileAttributesW(wide.substr(0, separator).c_str());
        code == kAccessDenied && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return kPathNotFound;
    }
    return code;
  }
  return call(*held, Utf8(wide.substr(separator + 1)));
}

}  // namespace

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
  out.reset();
  return InParent(path, [&](Win32Directory& in, const std::string& name) {
    return in.OpenFollowed(name, out);
  });
}

ErrorCode Win32FileSystem::OpenReplacement(const std::string& path, Durability durability,
                                           std::unique_ptr<OutputFile>& out) {
  out.reset();
  return InParent(path, [&](Win32Directory& in, const std::string& name) {
    return in.OpenReplacement(name, durability, out);
  });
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

ErrorCode Win32FileSystem::InspectFile(const std::string& path, FileFacts& facts) {
  facts = {};
  const ErrorCode code = InParent(path, [&](Win32Directory& in, const std::string& name) {
    return in.InspectFollowed(name, facts);
  });
  // Behind another user's link the entry is there, but as nothing the
  // program may read or write through: no file on disk.
  return code == kAccessDenied ? kOk : code;
}

ErrorCode Win32FileSystem::IdentifyFile(const std::string& path, FileIdentity& identity) {
  identity = {};
  return InParent(path, [&](Win32Directory& in, const std::string& name) {
    return in.IdentifyFollowed(name, identity);
  });
}

ErrorCode Win32FileSystem::FreeSpace(const std::string& directory, std::uint64_t& bytes) {
  return FreeSpaceAt(WidePath(directory), bytes);
}

ErrorCode Win32FileSystem::DeleteDirectoryTree(const std::string& path) {
  return InParent(path,
                  [](Win32Directory& in, const std::string& name) { return in.RemoveTree(name); });
}

std::unique_ptr<FileSystem> CreateSystemFileSystem() { return std::make_unique<Win32FileSystem>(); }

}  // namespace o2t
