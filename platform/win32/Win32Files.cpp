// Reading and replacing files on Windows, keeping each file's identity.
#include "platform/win32/Win32Files.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/ReplacementFile.h"
#include "platform/TextEncoding.h"
#include "platform/win32/Win32Links.h"

namespace o2t {
namespace {

// The most one ReadFile or WriteFile call is asked to move.
constexpr std::size_t kMaxTransfer = 1u << 30;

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

// Writes a new file; Commit flushes it and, for a replacement, puts it in
// the place of its target. Until then the target is untouched, and an
// abandoned or failed file is removed.
class Win32OutputFile final : public ReplacementFile {
 public:
  Win32OutputFile(HANDLE handle, std::function<ErrorCode(HANDLE)> putInPlace)
      : handle_(handle), putInPlace_(std::move(putInPlace)) {}

  ~Win32OutputFile() override { AbandonUnlessFinished(); }

 private:
  ErrorCode WriteThrough(const char* data, std::size_t size) override {
    return WriteAll(handle_.Get(), data, size);
  }

  ErrorCode Finish() override {
    if (!::FlushFileBuffers(handle_.Get())) return ::GetLastError();
    if (putInPlace_) {
      if (const ErrorCode code = putInPlace_(handle_.Get()); code != kOk) return code;
    }
    return handle_.Close();
  }

  // Removed through its handle, never by a name that may lead elsewhere
  // by now.
  void Abandon() override {
    if (!handle_.IsOpen()) return;
    MarkForDeletion(handle_.Get());
    handle_.Close();
  }

  Handle handle_;
  std::function<ErrorCode(HANDLE)> putInPlace_;
};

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
  return std::make_unique<Win32OutputFile>(file, nullptr);
}

std::unique_ptr<OutputFile> ReplacementOutput(HANDLE file,
                                              std::function<ErrorCode(HANDLE)> putInPlace) {
  return std::make_unique<Win32OutputFile>(file, std::move(putInPlace));
}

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

}  // namespace o2t
