// Links made for the Win32 backend's tests.
#include "tests/platform/win32/Win32TestLinks.h"

// The Windows headers first, as the backend includes them.
#include "platform/win32/Win32Files.h"
// Then the rest.
#include <winioctl.h>

#include <cstring>
#include <vector>

namespace o2t {
namespace {

// A literal path ("\\?\C:\...") in the form of the native API
// ("\??\C:\..."), which a junction holds.
std::wstring NativePath(const std::wstring& path) {
  return path.starts_with(L"\\\\?\\") ? L"\\??\\" + path.substr(4) : path;
}

// A junction at `link` to the directory whose native path is `target`:
// false where the system makes none (Wine).
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  bool made = false;
  {
    const Handle junction(::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr));
    // The mount-point reparse data: its tag and length, the offsets and
    // lengths of the target and of an empty name to show, then both.
    const auto nameBytes = static_cast<WORD>(target.size() * sizeof(wchar_t));
    std::vector<WORD> data(8 + target.size() + 2, 0);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(data.data(), &tag, sizeof tag);
    data[2] = static_cast<WORD>(8 + nameBytes + 2 * sizeof(wchar_t));
    data[5] = nameBytes;
    data[6] = static_cast<WORD>(nameBytes + sizeof(wchar_t));
    std::memcpy(&data[8], target.c_str(), nameBytes);
    DWORD got = 0;
    made = junction.IsOpen() &&
           ::DeviceIoControl(junction.Get(), FSCTL_SET_REPARSE_POINT, data.data(),
                             static_cast<DWORD>(8 + data[2]), nullptr, 0, &got, nullptr);
  }
  if (!made) ::RemoveDirectoryW(link.c_str());
  return made;
}

// Runs the host's program `command` (Wine runs host programs too) and
// waits until `path` exists or not, as `exists` says: Wine lets the host
// program run on after its process handle is signalled.
bool RunOnHost(std::wstring command, const std::wstring& path, bool exists) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return false;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  for (unsigned look = 0; look < 500; ++look) {
    if ((::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) == exists) return true;
    ::Sleep(10);
  }
  return false;
}

}  // namespace

std::unique_ptr<TestLink> MakeHostLink(const std::string& target, const std::string& link) {
  const std::wstring linkPath = WidePath(link);
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return nullptr;
  const auto quoted = [&](const std::string& path) {
    char* name = unixName(Wide(path).c_str());
    std::string text = name != nullptr ? name : "";
    ::HeapFree(::GetProcessHeap(), 0, name);
    return Wide(" \"" + text + "\"");
  };
  const std::wstring hostLink = quoted(link);
  if (!RunOnHost(L"/bin/ln -s" + quoted(target) + hostLink, linkPath, true)) return nullptr;
  return std::make_unique<TestLink>(
      [hostLink, linkPath] { RunOnHost(L"/bin/rm -f" + hostLink, linkPath, false); });
}

std::unique_ptr<TestLink> MakeDirectoryLinkHere(const std::string& target,
                                                const std::string& link) {
  const std::wstring linkPath = WidePath(link);
  if (MakeJunction(linkPath, NativePath(WidePath(target)))) {
    return std::make_unique<TestLink>([linkPath] { ::RemoveDirectoryW(linkPath.c_str()); });
  }
  return MakeHostLink(target, link);
}

}  // namespace o2t
