// Prints the short name that Windows gives a file, for the tests of the
// console program on hostile bases.
//
//   o2t_wine_short_name PATH
//
// Writes the last name of GetShortPathNameW(PATH) as UTF-8 and a line feed;
// exit code 1 when the system gives none.

#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: o2t_wine_short_name PATH\n", stderr);
    return 2;
  }
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetShortPathNameW(argv[1], path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return 1;
  path.resize(n);
  const std::size_t separator = path.find_last_of(L'\\');
  const std::wstring name = separator == std::wstring::npos ? path : path.substr(separator + 1);
  std::string utf8(name.size() * 4 + 1, '\0');
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, name.c_str(), static_cast<int>(name.size()), utf8.data(),
                            static_cast<int>(utf8.size()), nullptr, nullptr);
  if (bytes <= 0) return 1;
  utf8.resize(static_cast<std::size_t>(bytes));
  std::printf("%s\n", utf8.c_str());
  return 0;
}
