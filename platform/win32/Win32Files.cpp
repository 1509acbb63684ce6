// Reading and replacing files on Windows, keeping each file's identity.
#include "platform/win32/Win32Files.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/ReplacementFile.h"
#include "platform/TextEncoding.h"
#include "platform/win32/Win32Links.h"
#include "platform/win32/Win32Relative.h"

namespace o2t {
namespace {

// The most one ReadFile or WriteFile call is asked to move.
constexpr std::size_t kMaxTransfer = 1u << 30;

constexpr DWORD kProtectingAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Trailing dots and spaces of the last name of `path` removed, as some
// systems report final paths.
std::wstring_view TrimmedLastName(std::wstring_view path) {
  while (!path.empty() && (path.back() == L'.' || path.back() == L' ')) path.remove_suffix(1);
  return path;
}

bool SamePath(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

class Win32InputFile final : public InputFile {
 public:
  Win32InputFile(HANDLE handle, std::uint64_t size) : handle_(handle), size_(size) {}

  ErrorCode Read(char* buffer, std::size_t capacity, std::size_t& got) override {
    got = 0;
    DWORD n = 0;
    if (!::ReadFile(handle_.Get(), buffer, static_cast<DWORD>(std::min(capacity, kMaxTransfer)), &n,
                    nullptr)) {
      return ::GetLastError();
    }
    got = n;
    return kOk;
  }

  std::uint64_t SizeHint() const override { return size_; }

 private:
  Handle handle_;
  std::uint64_t size_;
};

// Writes to the temporary file beside the target; Commit flushes it and
// moves it over the target. Until then the target is untouched, and an
// abandoned or failed replacement removes its temporary file. Without a
// target, the file written is new and stays where it was created.
class Win32OutputFile final : public ReplacementFile {
 public:
  Win32OutputFile(HANDLE handle, std::wstring target)
      : handle_(handle), target_(std::move(target)) {}

  ~Win32OutputFile() override { AbandonUnlessFinished(); }

 private:
  ErrorCode WriteThrough(const char* data, std::size_t size) override {
    return WriteAll(handle_.Get(), data, size);
  }

  ErrorCode Finish() override {
    if (!::FlushFileBuffers(handle_.Get())) return ::GetLastError();
    if (target_.empty()) return handle_.Close();
    // The target may have been protected or opened since the replacement
    // began.
    bool exists = false;
    if (const ErrorCode code = CheckWritableTarget(target_, exists); code != kOk) return code;
    // Renamed through the handle it was written by: whatever another user
    // put at the temporary file's name meanwhile is not what takes the
    // target's place.
    if (!RenameOpenEntry(handle_.Get(), target_, /*replace=*/true)) return ::GetLastError();
    return handle_.Close();
  }

  // Removed through its handle too, never by a name that may lead
  // elsewhere by now.
  void Abandon() override {
    if (!handle_.IsOpen()) return;
    MarkForDeletion(handle_.Get());
    handle_.Close();
  }

  Handle handle_;
  std::wstring target_;
};

// Whether the last name of `path`, an existing entry, is the long name of
// an entry of its directory (whatever its letter case), rather than only
// the short name of another entry: a listing by that name shows the entry
// of that name. True when the system cannot tell.
bool NamesItsOwnEntry(const std::wstring& path) {
  const std::wstring name = LastNameOf(path);
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return true;
  bool own = false;
  do {
    own = own || SamePath(found.cFileName, name) ||
          SamePath(TrimmedLastName(found.cFileName), TrimmedLastName(name));
  } while (!own && ::FindNextFileW(search, &found));
  ::FindClose(search);
  return own;
}

}  // namespace

ErrorCode WriteAll(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD n = 0;
    if (!::WriteFile(file, data, static_cast<DWORD>(std::min(size, kMaxTransfer)), &n, nullptr)) {
      return ::GetLastError();
    }
    if (n == 0) return ERROR_DISK_FULL;
    data += n;
    size -= n;
  }
  return kOk;
}

HANDLE OpenToInspect(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

HANDLE OpenAsItself(const std::wstring& path, DWORD access) {
  return ::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

bool MarkForDeletion(HANDLE entry) {
  // Its one member is spelled through the DeleteFile macro of the headers.
  FILE_DISPOSITION_INFO disposition{TRUE};
  return ::SetFileInformationByHandle(entry, FileDispositionInfo, &disposition,
                                      sizeof disposition) != FALSE;
}

std::wstring FinalPathOfDirectory(const std::wstring& path) {
  const Handle directory(OpenToInspect(path));
  return directory.IsOpen() ? FinalPathOf(directory.Get()) : std::wstring();
}

bool RenameOpenEntry(HANDLE entry, const std::wstring& target, bool replace) {
  RenameRecord record(nullptr, NativePath(target), replace);
  return ::SetFileInformationByHandle(entry, FileRenameInfo, record.Data(),
                                      static_cast<DWORD>(record.Size())) != FALSE;
}

std::wstring StoredSpelling(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return path;
  ::FindClose(search);
  return ParentOf(path) + L"\\" + found.cFileName;
}

DWORD Handle::Close() {
  if (handle_ == INVALID_HANDLE_VALUE) return 0;
  const BOOL closed = ::CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  return closed ? 0 : ::GetLastError();
}

ErrorCode CheckWritableTarget(const std::wstring& target, bool& exists) {
  exists = false;
  // Another user's link, or one whose directory is, is never written
  // through; nor reported as missing, which would let a first creation
  // follow it.
  if (const ErrorCode code = CheckLinksToFollow(target); code != kOk) return code;
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return error == ERROR_FILE_NOT_FOUND ? kOk : error;
    }
    // Some systems give no attributes for a device.
    const Handle entry(OpenToInspect(target));
    return entry.IsOpen() && ::GetFileType(entry.Get()) != FILE_TYPE_DISK ? ERROR_ACCESS_DENIED
                                                                          : error;
  }
  exists = true;
  if ((attributes & (kProtectingAttributes | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  // A name that opens another entry (the short name of another file, once
  // the file of that long name is gone) never takes a replacement.
  if (!NamesItsOwnEntry(target)) return ERROR_ALREADY_EXISTS;
  // Opened, without truncating, with the access that the commit needs:
  // writing for an in-place write, deleting for the rename over it. A
  // program that shares the file for reading and writing but not for
  // deleting stops the replacement here, before anything changes.
  const Handle probe(::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                   FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
  if (!probe.IsOpen()) return ::GetLastError();
  return ::GetFileType(probe.Get()) == FILE_TYPE_DISK ? kOk : ERROR_ACCESS_DENIED;
}

std::wstring FinalPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
}

bool IsEntryItself(HANDLE handle, const std::wstring& directoryFinal, const std::wstring& name) {
  return IsEntryItself(FinalPathOf(handle), directoryFinal, name);
}

bool IsEntryItself(const std::wstring& final, const std::wstring& directoryFinal,
                   const std::wstring& name) {
  if (final.empty() || directoryFinal.empty()) return true;
  std::wstring expected = directoryFinal;
  if (expected.back() != L'\\') expected += L'\\';
  expected += name;
  return SamePath(TrimmedLastName(final), TrimmedLastName(expected));
}

ErrorCode OpenWin32Input(const std::wstring& path, std::unique_ptr<InputFile>& out) {
  out.reset();
  // Another user's link, or one as its directory, would read out a file
  // of someone else's.
  if (const std::size_t separator = path.find_last_of(L'\\');
      separator != std::wstring::npos && separator > 6) {
    if (const ErrorCode code = CheckLinkToFollow(path.substr(0, separator)); code != kOk) {
      return code;
    }
  }
  DWORD error = 0;
  Handle handle(OpenToRead(path, error));
  if (!handle.IsOpen()) return error;
  return ReadThrough(handle, out);
}

ErrorCode ReadThrough(Handle& file, std::unique_ptr<InputFile>& out) {
  out.reset();
  // A table is a file on disk: a device or pipe would feed the reader
  // without end or block it.
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK) {
    file.Close();
    return ERROR_ACCESS_DENIED;
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.Get(), &size)) size.QuadPart = 0;
  out = std::make_unique<Win32InputFile>(file.Release(), static_cast<std::uint64_t>(size.QuadPart));
  return kOk;
}

std::unique_ptr<OutputFile> NewFileOutput(HANDLE file) {
  return std::make_unique<Win32OutputFile>(file, std::wstring());
}

ErrorCode OpenWin32Replacement(const std::wstring& target, std::unique_ptr<OutputFile>& out) {
  out.reset();
  bool exists = false;
  if (const ErrorCode code = CheckWritableTarget(target, exists); code != kOk) return code;
  // Renamed over the stored spelling of the name, which therefore stays.
  const std::wstring renameTo = exists ? StoredSpelling(target) : target;
  const std::wstring temporary = target + Wide(kTemporarySuffix);
  // A plain file that an interrupted run left there goes, whatever its
  // attributes; whatever else stands at the name is never opened.
  DWORD error = 0;
  const HANDLE handle = CreateWorkFile(temporary, 0, error);
  if (handle == INVALID_HANDLE_VALUE) return error;
  out = std::make_unique<Win32OutputFile>(handle, renameTo);
  return kOk;
}

}  // namespace o2t
