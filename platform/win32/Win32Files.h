// Reading and replacing files on Windows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/win32/Win32Paths.h"
#include "platform/win32/WindowsHeaders.h"

namespace o2t {

// `path` of an existing entry with its last name spelled as stored (the
// letter case of the disk), so that a rename over it keeps that spelling.
std::wstring StoredSpelling(const std::wstring& path);

// Owns a handle and closes it once.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return handle_; }
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Closes now; the error code of a failed close, or 0.
  DWORD Close();
  // Closes the handle held, then owns `handle`.
  void Reset(HANDLE handle) {
    Close();
    handle_ = handle;
  }
  // Gives up ownership of the handle, which stays open.
  HANDLE Release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

// Whether both facts are of one file: the same volume and file index.
inline bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Which file the facts are of, as a FileIdentity.
inline FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {.known = true,
          .volume = info.dwVolumeSerialNumber,
          .index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Every sharing: opened only to look, the entry stays free for others.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens a file or directory to look at it (FILE_READ_ATTRIBUTES, every
// sharing), following links.
HANDLE OpenToInspect(const std::wstring& path);

// Opens the entry at `path` as itself, a link as the link, with `access`
// besides FILE_READ_ATTRIBUTES and every sharing.
HANDLE OpenAsItself(const std::wstring& path, DWORD access = 0);

// Marks the open entry (opened with DELETE access) to be removed when its
// last handle closes: through the handle, never by a name that may lead
// elsewhere by now.
bool MarkForDeletion(HANDLE entry);

// Writes all of `data` to `file`: 112 when the disk takes no more.
ErrorCode WriteAll(HANDLE file, const char* data, std::size_t size);

// The final path of an open file or directory as the system resolved it,
// or empty when the system cannot tell.
std::wstring FinalPathOf(HANDLE handle);

// The final path of the directory `path`, empty when it cannot be opened.
std::wstring FinalPathOfDirectory(const std::wstring& path);

// Whether the entry whose final path is `final`, opened by the name `name`
// in the directory whose final path is `directoryFinal`, is that entry
// itself and not what a link of that name points to. True when the system
// cannot tell.
bool IsEntryItself(const std::wstring& final, const std::wstring& directoryFinal,
                   const std::wstring& name);
// The same for an open handle.
bool IsEntryItself(HANDLE handle, const std::wstring& directoryFinal, const std::wstring& name);

// The input file read through `file`, open for reading, which it takes
// over: kAccessDenied (and `file` closed) for anything but a file on disk.
ErrorCode ReadThrough(Handle& file, std::unique_ptr<InputFile>& out);

// The output file of the file just created at `file` (open for writing and
// deleting), which it takes over: Commit flushes it to disk and closes it,
// and a file never committed is removed.
std::unique_ptr<OutputFile> NewFileOutput(HANDLE file);

// The same for a replacement: Commit flushes it, then `putInPlace` puts
// the file open at its handle in the place of its target.
std::unique_ptr<OutputFile> ReplacementOutput(HANDLE file,
                                              std::function<ErrorCode(HANDLE)> putInPlace);

// Clears the read-only attribute of the open entry (opened with
// FILE_WRITE_ATTRIBUTES), which would keep it from being deleted; the
// other attributes a file may be given stay.
ErrorCode ClearReadOnly(HANDLE entry, DWORD attributes);

// The 100-nanosecond intervals of a FILETIME between 1601 and 1970.
inline constexpr std::int64_t kFileTimeOf1970 = 116444736000000000;

// A FILETIME as nanoseconds since 1970 (UTC).
inline std::int64_t NsSince1970(const FILETIME& time) {
  const std::int64_t ticks =
      (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (ticks - kFileTimeOf1970) * 100;
}

}  // namespace o2t
