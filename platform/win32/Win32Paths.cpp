// Paths for the W calls of Windows.
#include "platform/win32/Win32Paths.h"

#include <algorithm>
#include <vector>

#include "platform/TextEncoding.h"
#include "platform/win32/WindowsHeaders.h"

namespace o2t {
namespace {

bool StartsWith(const std::wstring& text, std::wstring_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// `rest`, a sequence of names separated by "\", with "." and ".." resolved
// and empty names dropped, appended to `root` (which ends with "\"). A final
// separator stays.
std::wstring Join(std::wstring root, std::wstring_view rest) {
  const bool finalSeparator = !rest.empty() && rest.back() == L'\\';
  std::vector<std::wstring_view> names;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(L'\\'), rest.size());
    const std::wstring_view name = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (name.empty() || name == L".") continue;
    if (name == L"..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) root += L'\\';
    root += names[i];
  }
  if (finalSeparator && !names.empty()) root += L'\\';
  return root;
}

// The full path of `anchor` ("." for the current directory, "X:" for the
// current directory of a drive, "\" for the root of the current drive).
std::wstring FullPathOf(const std::wstring& anchor) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(anchor.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return anchor;
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);
  }
}

}  // namespace

std::wstring Wide(std::string_view text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string Utf8(std::wstring_view text) {
  return Utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

std::wstring ParentOf(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L'\\');
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

std::wstring LastNameOf(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L'\\');
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

std::wstring WidePath(const std::string& path) {
  std::wstring wide = Wide(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  if (StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\") || StartsWith(wide, L"\\??\\")) {
    return wide;
  }
  if (wide.size() >= 3 && IsLetter(wide[0]) && wide[1] == L':' && wide[2] == L'\\') {
    return Join(L"\\\\?\\" + wide.substr(0, 3), std::wstring_view(wide).substr(3));
  }
  if (StartsWith(wide, L"\\\\")) {
    // \\server\share\rest: the server and the share name the root.
    const std::size_t server = wide.find(L'\\', 2);
    const std::size_t share = server == std::wstring::npos ? server : wide.find(L'\\', server + 1);
    const std::size_t end = share == std::wstring::npos ? wide.size() : share;
    std::wstring root = L"\\\\?\\UNC\\" + wide.substr(2, end - 2) + L"\\";
    return Join(std::move(root), std::wstring_view(wide).substr(std::min(end + 1, wide.size())));
  }
  // Relative to the current directory, to that of a drive, or to the root
  // of the current drive: only that anchor is resolved by the system, which
  // would otherwise also trim the names.
  std::wstring anchor = L".";
  std::size_t restStart = 0;
  if (wide.size() >= 2 && IsLetter(wide[0]) && wide[1] == L':') {
    anchor = wide.substr(0, 2);
    restStart = 2;
  } else if (StartsWith(wide, L"\\")) {
    anchor = L"\\";
    restStart = 1;
  }
  std::wstring full = FullPathOf(anchor);
  if (full.empty() || full.back() != L'\\') full += L'\\';
  full += wide.substr(restStart);
  if (full.size() >= 3 && IsLetter(full[0]) && full[1] == L':' && full[2] == L'\\') {
    return Join(L"\\\\?\\" + full.substr(0, 3), std::wstring_view(full).substr(3));
  }
  return full;
}

}  // namespace o2t
