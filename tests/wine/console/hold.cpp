// Holds a file open the way another program would, for the tests of the
// console program on hostile bases.
//
//   o2t_wine_hold SHARE PATH READY
//
// SHARE is the share mode: "none", "read", "read-write" (no delete sharing).
// Opens PATH for reading (as a viewer would) with that share mode, creates the file
// READY once the file is held, and holds it until its standard input ends.

#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fputs("usage: o2t_wine_hold none|read|read-write PATH READY\n", stderr);
    return 2;
  }
  const std::wstring share = argv[1];
  DWORD mode = 0;
  if (share == L"read") {
    mode = FILE_SHARE_READ;
  } else if (share == L"read-write") {
    mode = FILE_SHARE_READ | FILE_SHARE_WRITE;
  } else if (share != L"none") {
    std::fputs("o2t_wine_hold: unknown share mode\n", stderr);
    return 2;
  }
  const HANDLE held = ::CreateFileW(argv[2], GENERIC_READ, mode, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "o2t_wine_hold: cannot open (error %lu)\n", ::GetLastError());
    return 1;
  }
  const HANDLE ready = ::CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready != INVALID_HANDLE_VALUE) ::CloseHandle(ready);
  char buffer[64];
  DWORD got = 0;
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  while (::ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  ::CloseHandle(held);
  return 0;
}
