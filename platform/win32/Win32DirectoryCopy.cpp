// What a copy of a tree needs of a directory held open on Windows: the
// attributes and last write time of an entry read and carried over through
// the entry's own handle. Links are not copied here: making one needs a
// right that ordinary users lack.
#include "platform/win32/Win32Directory.h"
#include "platform/win32/Win32Files.h"
#include "platform/win32/WindowsHeaders.h"

namespace o2t {

namespace {

constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

}  // namespace

ErrorCode Win32Directory::ReadAttributes(const std::string& name, EntryAttributes& out) {
  Entry entry;
  if (const ErrorCode code = OpenEntry(name, 0, kShareAll, entry); code != kOk) return code;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(entry.handle.Get(), &info)) return ::GetLastError();
  out = {};
  out.mode = info.dwFileAttributes & kKeptAttributes;
  out.readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  out.modifiedNs = NsSince1970(info.ftLastWriteTime);
  return kOk;
}

ErrorCode Win32Directory::ApplyAttributes(const std::string& name,
                                          const EntryAttributes& attributes) {
  Entry entry;
  if (const ErrorCode code = OpenEntry(name, FILE_WRITE_ATTRIBUTES, kShareAll, entry);
      code != kOk) {
    return code;
  }
  // The time and the attributes in one call on the handle opened before
  // the read-only attribute is given, which would refuse the time.
  FILE_BASIC_INFO basic{};
  basic.LastWriteTime.QuadPart = attributes.modifiedNs / 100 + kFileTimeOf1970;
  DWORD wanted =
      (entry.tag.FileAttributes & ~kKeptAttributes) | (attributes.mode & kKeptAttributes);
  if (attributes.readOnly) wanted |= FILE_ATTRIBUTE_READONLY;
  basic.FileAttributes = wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
  return ::SetFileInformationByHandle(entry.handle.Get(), FileBasicInfo, &basic, sizeof basic)
             ? kOk
             : ::GetLastError();
}

ErrorCode Win32Directory::ReadLink(const std::string& name, std::string& /*target*/) {
  Entry entry;
  if (const ErrorCode code = OpenEntry(name, 0, kShareAll, entry); code != kOk) return code;
  return ERROR_ACCESS_DENIED;
}

ErrorCode Win32Directory::CreateLink(const std::string& /*target*/, const std::string& /*name*/) {
  return ERROR_ACCESS_DENIED;
}

}  // namespace o2t
