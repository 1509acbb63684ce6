// Holds a file or directory open the way another program would, for the
// tests of the console program on hostile bases.
//
//   o2t_wine_hold SHARE PATH READY
//   o2t_wine_hold SHARE PATH READY RELEASE
//
// SHARE is the share mode: "none", "read", "read-write" (no delete sharing)
// or "read-write-delete" (as virus scanners, indexers and backup agents
// hold files). PATH is opened for reading, as a viewer would.
//
// With three arguments PATH is opened at once, the file READY is created
// once it is held, and it is held until standard input ends.
//
// With RELEASE it acts as a scanner that looks at a file just written: READY
// is created at once, PATH is caught as soon as it can be opened, and let go
// a moment after the file RELEASE appears. Exit code 3 when RELEASE was
// already there when PATH was caught (the hold came too late to stand in
// anyone's way), 1 when PATH or RELEASE did not appear within a minute.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

bool Exists(const wchar_t* path) { return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

void CreateEmpty(const wchar_t* path) {
  const HANDLE file =
      ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
}

HANDLE Open(const wchar_t* path, DWORD share) {
  // Directories too: FILE_FLAG_BACKUP_SEMANTICS.
  return ::CreateFileW(path, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

constexpr ULONGLONG kPatienceMs = 60000;

int HoldUntilInputEnds(const wchar_t* path, DWORD share, const wchar_t* ready) {
  const HANDLE held = Open(path, share);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "o2t_wine_hold: cannot open (error %lu)\n", ::GetLastError());
    return 1;
  }
  CreateEmpty(ready);
  char buffer[64];
  DWORD got = 0;
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  while (::ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  ::CloseHandle(held);
  return 0;
}

int HoldLikeAScanner(const wchar_t* path, DWORD share, const wchar_t* ready,
                     const wchar_t* release) {
  CreateEmpty(ready);
  const ULONGLONG start = ::GetTickCount64();
  HANDLE held = INVALID_HANDLE_VALUE;
  while ((held = Open(path, share)) == INVALID_HANDLE_VALUE) {
    if (::GetTickCount64() - start > kPatienceMs) {
      std::fputs("o2t_wine_hold: the file never appeared\n", stderr);
      return 1;
    }
    ::Sleep(1);
  }
  const bool tooLate = Exists(release);
  while (!Exists(release)) {
    if (::GetTickCount64() - start > kPatienceMs) {
      std::fputs("o2t_wine_hold: the release file never appeared\n", stderr);
      ::CloseHandle(held);
      return 1;
    }
    ::Sleep(5);
  }
  // Long enough for the program to meet the hold, short of its patience.
  ::Sleep(300);
  ::CloseHandle(held);
  if (tooLate) std::fputs("o2t_wine_hold: the file was caught too late\n", stderr);
  return tooLate ? 3 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 && argc != 5) {
    std::fputs("usage: o2t_wine_hold none|read|read-write|read-write-delete PATH READY [RELEASE]\n",
               stderr);
    return 2;
  }
  const std::wstring share = argv[1];
  DWORD mode = 0;
  if (share == L"read") {
    mode = FILE_SHARE_READ;
  } else if (share == L"read-write") {
    mode = FILE_SHARE_READ | FILE_SHARE_WRITE;
  } else if (share == L"read-write-delete") {
    mode = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  } else if (share != L"none") {
    std::fputs("o2t_wine_hold: unknown share mode\n", stderr);
    return 2;
  }
  return argc == 4 ? HoldUntilInputEnds(argv[2], mode, argv[3])
                   : HoldLikeAScanner(argv[2], mode, argv[3], argv[4]);
}
