// Which links the Windows backend follows, and where it lets a write land.
#include "platform/win32/Win32Links.h"

#include <aclapi.h>

#include <cstdint>
#include <vector>

#include "platform/win32/Win32Files.h"

namespace o2t {
namespace {

// A security identifier, copied out of whatever held it.
using Sid = std::vector<BYTE>;

Sid CopyOf(PSID sid) {
  if (sid == nullptr || !::IsValidSid(sid)) return {};
  Sid copy(::GetLengthSid(sid));
  if (!::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
  return copy;
}

bool Same(const Sid& a, const Sid& b) {
  return !a.empty() && !b.empty() &&
         ::EqualSid(const_cast<BYTE*>(a.data()), const_cast<BYTE*>(b.data())) != FALSE;
}

// The owner of the open file or directory, empty when the system does not
// tell (the handle needs READ_CONTROL).
Sid OwnerOf(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  Sid copy = CopyOf(owner);
  ::LocalFree(descriptor);
  return copy;
}

// A part of the running process's token: TokenUser or TokenOwner.
Sid FromToken(TOKEN_INFORMATION_CLASS part) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  const Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, part, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  if (!::GetTokenInformation(token, part, buffer.data(), size, &size)) return {};
  // Both parts begin with the identifier they name.
  return CopyOf(part == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                  : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner);
}

// Whether `owner` is the running user: the user of its token, or the owner
// the token gives what it creates (an elevated administrator's files belong
// to the Administrators group).
bool IsRunningUser(const Sid& owner) {
  return Same(owner, FromToken(TokenUser)) || Same(owner, FromToken(TokenOwner));
}

std::wstring WithoutFinalSeparators(std::wstring path) {
  while (path.size() > 7 && path.back() == L'\\') path.pop_back();
  return path;
}

// The rule for a symbolic link or junction open as itself (`link`) at
// `path`: followed when it is the running user's or its target has its
// owner.
ErrorCode OwnersAllowFollowing(HANDLE link, const std::wstring& path) {
  const Handle target(::CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return CheckLinkOwners(link, target.Get());
}

}  // namespace

ErrorCode CheckLinkOwners(HANDLE link, HANDLE target) {
  const Sid linkOwner = OwnerOf(link);
  if (linkOwner.empty()) return kAccessDenied;
  if (IsRunningUser(linkOwner)) return kOk;
  // Another user's link leading nowhere yet: following it would create a
  // file wherever they chose.
  if (target == INVALID_HANDLE_VALUE) return kAccessDenied;
  return Same(linkOwner, OwnerOf(target)) ? kOk : kAccessDenied;
}

ErrorCode CheckLinkToFollow(const std::wstring& path) {
  const std::wstring entryPath = WithoutFinalSeparators(path);
  const Handle entry(OpenAsItself(entryPath, READ_CONTROL));
  // Whatever cannot be opened is reported by the operation itself.
  if (!entry.IsOpen()) return kOk;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(entry.Get(), FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // Other reparse points (deduplicated, compressed or cloud files) are
    // the file itself to every program.
    if (!IsReparseTagNameSurrogate(tag.ReparseTag)) return kOk;
    return OwnersAllowFollowing(entry.Get(), entryPath);
  }
  const std::wstring directory = FinalPathOfDirectory(ParentOf(entryPath));
  const std::wstring final = FinalPathOf(entry.Get());
  if (IsEntryItself(final, directory, LastNameOf(entryPath))) return kOk;
  return LiesInside(final, directory) ? kOk : kAccessDenied;
}

ErrorCode CheckEntryIsItself(const std::wstring& path) {
  const std::wstring entryPath = WithoutFinalSeparators(path);
  const Handle entry(OpenAsItself(entryPath));
  if (!entry.IsOpen()) return kOk;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(entry.Get(), &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return kOk;
  }
  return IsEntryItself(entry.Get(), FinalPathOfDirectory(ParentOf(entryPath)),
                       LastNameOf(entryPath))
             ? kOk
             : kAccessDenied;
}

bool LiesInside(std::wstring_view path, std::wstring_view directory) {
  // "\\?\UNC\server\share" and "\\server\share" are one path: both become
  // "\server\share" here (the UNC form keeps one of its separators).
  const auto plain = [](std::wstring_view p) {
    if (p.starts_with(L"\\\\?\\UNC\\")) return p.substr(7);
    if (p.starts_with(L"\\\\?\\")) return p.substr(4);
    if (p.starts_with(L"\\\\")) return p.substr(1);
    return p;
  };
  path = plain(path);
  directory = plain(directory);
  while (!directory.empty() && directory.back() == L'\\') directory.remove_suffix(1);
  if (directory.empty() || path.size() < directory.size()) return false;
  const std::wstring_view head = path.substr(0, directory.size());
  if (::CompareStringOrdinal(head.data(), static_cast<int>(head.size()), directory.data(),
                             static_cast<int>(directory.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  return path.size() == directory.size() || path[directory.size()] == L'\\';
}

ErrorCode CheckInsideItsDirectory(HANDLE handle, const std::wstring& path) {
  const std::wstring final = FinalPathOf(handle);
  const std::wstring directory = FinalPathOfDirectory(ParentOf(WithoutFinalSeparators(path)));
  if (final.empty() || directory.empty()) return kOk;
  return LiesInside(final, directory) ? kOk : kAccessDenied;
}

}  // namespace o2t
