// Paths and names for the W calls of Windows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace o2t {

// A path for the W calls: absolute and literal. A relative or drive-relative
// path is made absolute against the current directory (GetFullPathNameW on
// its anchor only), "." and ".." are resolved and "/" becomes "\"; then the
// path gets the "\\?\" prefix ("\\?\UNC\" for a share). So a path may be
// longer than MAX_PATH, and every name is taken as written: a trailing dot
// or space stays, and "NUL.dat" is the file of that name, not the device.
// Paths that already carry "\\?\", "\\.\" or "\??\" are left as they are.
std::wstring WidePath(const std::string& path);

// UTF-8 text (a name of the program's) as UTF-16 for the W calls, and back.
std::wstring Wide(std::string_view text);
std::string Utf8(std::wstring_view text);

// The directory part of a wide path (empty without a separator) and its
// last name.
std::wstring ParentOf(const std::wstring& path);
std::wstring LastNameOf(const std::wstring& path);

// Whether a listed name is "." or "..".
inline bool IsDots(const wchar_t* name) {
  return std::wstring_view(name) == L"." || std::wstring_view(name) == L"..";
}

// The longest path that the literal form allows.
inline constexpr std::size_t kMaxLiteralPath = 32767;

}  // namespace o2t
