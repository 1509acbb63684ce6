// The hold on a base directory on Windows, against a second start.
#include "platform/win32/Win32FileSystem.h"
#include "platform/win32/Win32Files.h"
#include "platform/win32/Win32Links.h"
#include "platform/win32/WindowsHeaders.h"

namespace o2t {

namespace {

// The hold on a directory: a work file in it (kHoldFileName), open without
// sharing and deleted when its last handle closes, which the system does
// also for a killed process. Its name does not match "*.dat", not even by a
// short name.

// Whether `path` is missing or a plain file itself: no link (marked or
// not), directory or device.
bool IsPlainFileOrMissing(const std::wstring& path) {
  const Handle entry(OpenAsItself(path));
  if (!entry.IsOpen()) return true;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(entry.Get(), &info)) return false;
  const Handle directory(OpenToInspect(ParentOf(path)));
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
         ::GetFileType(entry.Get()) == FILE_TYPE_DISK && directory.IsOpen() &&
         IsEntryItself(entry.Get(), FinalPathOf(directory.Get()), LastNameOf(path));
}

class LockFile final : public DirectoryLock {
 public:
  explicit LockFile(HANDLE handle) : handle_(handle) {}

 private:
  Handle handle_;
};

}  // namespace

ErrorCode Win32FileSystem::LockDirectory(const std::string& directory,
                                         std::unique_ptr<DirectoryLock>& out) {
  out.reset();
  const std::wstring wideDirectory = WidePath(directory);
  const DWORD attributes = ::GetFileAttributesW(wideDirectory.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ERROR_PATH_NOT_FOUND;
  if (const ErrorCode code = CheckLinkToFollow(wideDirectory); code != kOk) return code;
  const std::wstring path =
      wideDirectory + std::wstring(kHoldFileName.begin(), kHoldFileName.end());
  // The hold is deleted when closed: what stands at its name must be that
  // file itself, never a link to another.
  if (!IsPlainFileOrMissing(path)) return ERROR_ACCESS_DENIED;
  for (unsigned retry = 1;; ++retry) {
    const HANDLE handle = ::CreateFileW(
        path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      auto lock = std::make_unique<LockFile>(handle);
      // A link put there since the look: opened as itself, and gone with
      // this hold.
      BY_HANDLE_FILE_INFORMATION info{};
      if (!::GetFileInformationByHandle(handle, &info) ||
          (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return ERROR_ACCESS_DENIED;
      }
      out = std::move(lock);
      return kOk;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return kSharingViolation;
    if (error != ERROR_ACCESS_DENIED) return error;
    // Access denied without a lock file is the directory's own answer: a
    // base that cannot be written stops later with the file that shows it.
    // (A lock file being deleted answers access denied here too.)
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
        ::GetLastError() == ERROR_FILE_NOT_FOUND) {
      return kOk;
    }
    // The lock file of a start that is just ending: wait for it to go, as
    // for any brief hold.
    if (!PauseBeforeRetry(kAccessDenied, retry)) return kSharingViolation;
  }
}

}  // namespace o2t
