// What a copy of a base needs of Windows: new directories, and the
// attributes and last write time of an entry carried over. Links are not
// copied here: making one needs a right that ordinary users lack.
#include "platform/win32/Win32Directory.h"
#include "platform/win32/Win32FileSystem.h"
#include "platform/win32/Win32Files.h"
#include "platform/win32/WindowsHeaders.h"

namespace o2t {

namespace {

constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

}  // namespace

ErrorCode Win32FileSystem::CreateDirectory(const std::string& path) {
  return CreateWin32Directory(WidePath(path));
}

ErrorCode Win32FileSystem::ReadAttributes(const std::string& path, EntryAttributes& out) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) {
    return ::GetLastError();
  }
  out = {};
  out.mode = data.dwFileAttributes & kKeptAttributes;
  out.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  out.modifiedNs = NsSince1970(data.ftLastWriteTime);
  return kOk;
}

ErrorCode Win32FileSystem::ApplyAttributes(const std::string& path,
                                           const EntryAttributes& attributes) {
  const std::wstring wide = WidePath(path);
  {
    const Handle entry(OpenAsItself(wide, FILE_WRITE_ATTRIBUTES));
    if (!entry.IsOpen()) return ::GetLastError();
    const std::int64_t ticks = attributes.modifiedNs / 100 + kFileTimeOf1970;
    FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    if (!::SetFileTime(entry.Get(), nullptr, nullptr, &written)) return ::GetLastError();
  }
  // Last, as the read-only attribute would refuse the time.
  const DWORD now = ::GetFileAttributesW(wide.c_str());
  if (now == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
  DWORD wanted = (now & ~kKeptAttributes) | (attributes.mode & kKeptAttributes);
  if (attributes.readOnly) wanted |= FILE_ATTRIBUTE_READONLY;
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileAttributesW(wide.c_str(), wanted) ? kOk : ::GetLastError();
}

ErrorCode Win32FileSystem::ReadLink(const std::string& /*path*/, std::string& /*target*/) {
  return ERROR_ACCESS_DENIED;
}

ErrorCode Win32FileSystem::CreateLink(const std::string& /*target*/, const std::string& /*path*/) {
  return ERROR_ACCESS_DENIED;
}

}  // namespace o2t
