// What the legacy step asks of a held directory on Windows: the year of an
// entry's last write and a rename that never replaces, each name opened
// through the held handle, where the system finds it in any letter case
// and by its short name.
#include "platform/win32/Win32Directory.h"
#include "platform/win32/WindowsHeaders.h"

namespace o2t {

std::optional<int> Win32Directory::LastWriteYear(const std::string& name) {
  Entry entry;
  if (OpenEntry(name, 0, kShareAll, entry) != kOk || entry.Has(FILE_ATTRIBUTE_DIRECTORY)) {
    return std::nullopt;
  }
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(entry.handle.Get(), FileBasicInfo, &basic, sizeof basic)) {
    return std::nullopt;
  }
  // Local time as Windows gives it: with the bias of today, not of the date.
  FILETIME written{};
  written.dwLowDateTime = static_cast<DWORD>(basic.LastWriteTime.QuadPart & 0xFFFFFFFF);
  written.dwHighDateTime = static_cast<DWORD>(basic.LastWriteTime.QuadPart >> 32);
  FILETIME local{};
  SYSTEMTIME fields{};
  if (!::FileTimeToLocalFileTime(&written, &local) || !::FileTimeToSystemTime(&local, &fields)) {
    return std::nullopt;
  }
  return fields.wYear;
}

ErrorCode Win32Directory::RenameWithoutReplacing(const std::string& from, const std::string& to) {
  Entry entry;
  if (const ErrorCode code = OpenEntry(from, DELETE, kShareAll, entry); code != kOk) return code;
  // A marked link is renamed as itself; where the system renames what an
  // unmarked one leads to (Wine), the link stays.
  if (!IsItselfOrMarked(entry, from)) return kAccessDenied;
  const ErrorCode code = MoveInto(entry.handle.Get(), to);
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return kAlreadyExists;
  if (code != kOk) return code;
  return entry.handle.Close();
}

}  // namespace o2t
