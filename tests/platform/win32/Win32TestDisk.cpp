// The test directory of the Windows file system tests.
#include <windows.h>

#include <algorithm>
#include <stdexcept>

#include "platform/TextEncoding.h"
#include "tests/platform/TestDisk.h"

namespace o2t::testdisk {
namespace {

// Throws with the thread's last error in the text. That number is read in here, so a further
// system call placed between the failed one and this check may replace it.
void Check(bool ok, const std::string& what) {
  if (!ok) {
    throw std::runtime_error("test disk: " + what + " (error " + std::to_string(::GetLastError()) +
                             ")");
  }
}

// Adds no literal prefix: a path passed on from here follows the ordinary Windows rules, trimming
// included, unless the caller wrote the prefix.
std::wstring Wide(const std::string& path) {
  const std::u16string wide = Utf8ToUtf16(path);
  return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(const std::wstring& text) {
  return Utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

}  // namespace

namespace {

// Works by best effort: a missing path returns at once and failed deletions are not reported.
void RemoveWide(const std::wstring& path) {
  // Read before the reset to normal, which lifts the read-only flag that would stop a deletion;
  // the old value still tells files, directories and links apart below.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::DeleteFileW(path.c_str());
    return;
  }
  // A junction or directory link is removed itself; going into it would delete the contents of its
  // target.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    // The names are collected and the search closed before the first child goes, so deletion does
    // not disturb the listing.
    for (const std::string& name : EntryNames(Narrow(path) + "\\")) {
      RemoveWide(path + L"\\" + Wide(name));
    }
  }
  ::RemoveDirectoryW(path.c_str());
}

}  // namespace

// Literal, so that names Windows would trim or take for devices go too.
void RemoveAll(const std::string& path) {
  const std::wstring wide = Wide(path);
  // "C:\t\x" becomes "\\?\C:\t\x". The system does not normalize this form, so the path must be
  // absolute and use backslashes.
  RemoveWide(wide.starts_with(L"\\\\") ? wide : L"\\\\?\\" + wide);
}

TemporaryDirectory::TemporaryDirectory() {
  wchar_t base[MAX_PATH + 1] = {};
  Check(::GetTempPathW(MAX_PATH + 1, base) != 0, "GetTempPath");
  for (unsigned attempt = 0;; ++attempt) {
    const std::wstring candidate =
        std::wstring(base) + L"o2t-platform-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
        std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(attempt);
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      // The closing backslash lets callers append a name directly.
      path_ = Narrow(candidate) + "\\";
      return;
    }
    // Only a name already in use leads to another try; any other error throws, as does a collision
    // at attempt 100.
    Check(::GetLastError() == ERROR_ALREADY_EXISTS && attempt < 100, "CreateDirectory");
  }
}

// The closing backslash is cut off because RemoveWide adds its own, and a literal path may not
// hold two in a row.
TemporaryDirectory::~TemporaryDirectory() { RemoveAll(path_.substr(0, path_.size() - 1)); }

void WriteFile(const std::string& path, std::string_view bytes) {
  const HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(file != INVALID_HANDLE_VALUE, "create " + path);
  DWORD written = 0;
  const BOOL ok =
      ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
  // Checked after the handle is closed, so the exception leaks nothing; a short write counts as a
  // failure too.
  Check(ok && written == bytes.size(), "write " + path);
}

// An empty file gives an empty string, one that cannot be opened gives no value.
std::optional<std::string> ReadFile(const std::string& path) {
  const HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string text;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    text.append(buffer, got);
  ::CloseHandle(file);
  return text;
}

void MakeDirectory(const std::string& path) {
  Check(::CreateDirectoryW(Wide(path).c_str(), nullptr) != FALSE, "mkdir " + path);
}

// The directory must end in a separator, since "*" is appended as it stands. One that cannot be
// searched looks like an empty one.
std::vector<std::string> EntryNames(const std::string& directory) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(Wide(directory + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Narrow(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  // The system's order depends on the file system; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

void AddAttribute(const std::string& path, DWORD attribute) {
  const std::wstring wide = Wide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  Check(attributes != INVALID_FILE_ATTRIBUTES, "attributes " + path);
  // Added to the present attributes, so that read-only and hidden can be set one after the other.
  Check(::SetFileAttributesW(wide.c_str(), attributes | attribute) != FALSE, "set " + path);
}

}  // namespace

void SetReadOnly(const std::string& path) { AddAttribute(path, FILE_ATTRIBUTE_READONLY); }

bool SetHidden(const std::string& path) {
  AddAttribute(path, FILE_ATTRIBUTE_HIDDEN);
  return true;
}

void SetLastWriteYear(const std::string& path, int year) {
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(year);
  // Noon in mid-June stays in the same year in every time zone, whether read as local or universal
  // time.
  local.wMonth = 6;
  local.wDay = 15;
  local.wHour = 12;
  SYSTEMTIME universal{};
  FILETIME time{};
  Check(::TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal) != FALSE, "local time");
  Check(::SystemTimeToFileTime(&universal, &time) != FALSE, "file time");
  const HANDLE file = ::CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(file != INVALID_HANDLE_VALUE, "open " + path);
  // The null arguments leave the creation and access times as they are.
  const BOOL ok = ::SetFileTime(file, nullptr, nullptr, &time);
  ::CloseHandle(file);
  Check(ok != FALSE, "SetFileTime " + path);
}

std::optional<unsigned> PermissionBits(const std::string&) { return std::nullopt; }

void SetPermissionBits(const std::string&, unsigned) {}

// With no sharing, other attempts to open the file for reading or writing fail until the last copy
// of the returned pointer is gone.
std::shared_ptr<void> HoldExclusively(const std::string& path) {
  const HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(file != INVALID_HANDLE_VALUE, "hold " + path);
  return std::shared_ptr<void>(file, [](void* handle) { ::CloseHandle(handle); });
}

bool WriteFileWithRawName(const std::string&, std::string_view, std::string_view) { return false; }

bool MakeDirectoryLink(const std::string&, const std::string&) { return false; }

std::shared_ptr<void> MountSmallDisk(const std::string&, unsigned) { return nullptr; }

}  // namespace o2t::testdisk
