#include "platform/win32/Win32Files.h"

#include <algorithm>
#include <vector>

#include "platform/ReplacementFile.h"
#include "platform/TextEncoding.h"

namespace o2t {
namespace {

// The most one ReadFile or WriteFile call is asked to move.
constexpr std::size_t kMaxTransfer = 1u << 30;

constexpr DWORD kProtectingAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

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
// abandoned or failed replacement removes its temporary file.
class Win32OutputFile final : public ReplacementFile {
 public:
  Win32OutputFile(HANDLE handle, std::wstring temporary, std::wstring target)
      : handle_(handle), temporary_(std::move(temporary)), target_(std::move(target)) {}

  ~Win32OutputFile() override { AbandonUnlessFinished(); }

 private:
  ErrorCode WriteThrough(const char* data, std::size_t size) override {
    while (size > 0) {
      DWORD n = 0;
      if (!::WriteFile(handle_.Get(), data, static_cast<DWORD>(std::min(size, kMaxTransfer)), &n,
                       nullptr)) {
        return ::GetLastError();
      }
      if (n == 0) return ERROR_DISK_FULL;
      data += n;
      size -= n;
    }
    return kOk;
  }

  ErrorCode Finish() override {
    if (!::FlushFileBuffers(handle_.Get())) return ::GetLastError();
    if (const DWORD error = handle_.Close(); error != 0) return error;
    // The target may have been protected since the replacement began.
    const DWORD attributes = ::GetFileAttributesW(target_.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (kProtectingAttributes | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      return ERROR_ACCESS_DENIED;
    }
    if (!::MoveFileExW(temporary_.c_str(), target_.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return ::GetLastError();
    }
    return kOk;
  }

  void Abandon() override {
    handle_.Close();
    ::DeleteFileW(temporary_.c_str());
  }

  Handle handle_;
  std::wstring temporary_;
  std::wstring target_;
};

}  // namespace

std::wstring WidePath(const std::string& path) {
  const std::u16string wide = Utf8ToUtf16(path);
  return std::wstring(wide.begin(), wide.end());
}

DWORD Handle::Close() {
  if (handle_ == INVALID_HANDLE_VALUE) return 0;
  const BOOL closed = ::CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  return closed ? 0 : ::GetLastError();
}

ErrorCode CheckWritableTarget(const std::wstring& target, bool& exists) {
  exists = false;
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? kOk : error;
  }
  exists = true;
  if ((attributes & (kProtectingAttributes | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  // Opened for writing as the in-place write would, without truncating,
  // only to learn whether another program holds it.
  const Handle probe(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return probe.IsOpen() ? kOk : ::GetLastError();
}

ErrorCode OpenWin32Input(const std::wstring& path, std::unique_ptr<InputFile>& out) {
  out.reset();
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ::GetLastError();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) size.QuadPart = 0;
  out = std::make_unique<Win32InputFile>(handle, static_cast<std::uint64_t>(size.QuadPart));
  return kOk;
}

ErrorCode OpenWin32Replacement(const std::wstring& target, std::unique_ptr<OutputFile>& out) {
  out.reset();
  bool exists = false;
  if (const ErrorCode code = CheckWritableTarget(target, exists); code != kOk) return code;
  std::wstring renameTo = target;
  if (exists) {
    // Renamed over the stored spelling of the name, which therefore stays.
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(target.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      ::FindClose(search);
      const std::size_t separator = target.find_last_of(L"\\/:");
      renameTo =
          target.substr(0, separator == std::wstring::npos ? 0 : separator + 1) + found.cFileName;
    }
  }
  const std::wstring temporary =
      WidePath(TemporaryPathFor(Utf16ToUtf8(std::u16string(target.begin(), target.end()))));
  // What an interrupted run left there is ours to replace, whatever its
  // attributes.
  ::SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
  HANDLE handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ::GetLastError();
  out = std::make_unique<Win32OutputFile>(handle, temporary, renameTo);
  return kOk;
}

}  // namespace o2t
