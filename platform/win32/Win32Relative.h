// Entries reached through the handle of their directory, never by a path:
// what a rename of a directory above cannot redirect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/FileObjects.h"
#include "platform/win32/Win32Files.h"

namespace o2t {

// How an entry is opened or created relative to its directory's handle,
// in the terms of NtCreateFile. Every open is synchronous and ignores the
// letter case, as CreateFileW opens.
struct RelativeOpen {
  ACCESS_MASK access = 0;  // SYNCHRONIZE and FILE_READ_ATTRIBUTES added
  ULONG share = 0;
  ULONG disposition = 0;  // FILE_OPEN, FILE_CREATE
  ULONG options = 0;      // besides FILE_SYNCHRONOUS_IO_NONALERT
  ULONG attributes = FILE_ATTRIBUTE_NORMAL;
};

// The options of an entry opened as itself, a link as the link, whatever
// its kind (CreateFileW's FILE_FLAG_BACKUP_SEMANTICS and
// FILE_FLAG_OPEN_REPARSE_POINT).
inline constexpr ULONG kAsItself = 0x00004000 | 0x00200000;
// The options of an entry opened whatever its kind, a link followed
// (FILE_FLAG_BACKUP_SEMANTICS alone).
inline constexpr ULONG kFollowing = 0x00004000;
// The options that create or open a directory only, or anything else only
// (FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE).
inline constexpr ULONG kDirectoryOnly = 0x00000001;
inline constexpr ULONG kNoDirectory = 0x00000040;

// Opens `name` (a bare name, or "" for the directory itself) in the
// directory open at `directory`, which needs no more than traversing: the
// Win32 code of the failure (RtlNtStatusToDosError), `out` closed then.
ErrorCode OpenRelative(HANDLE directory, std::wstring_view name, const RelativeOpen& how,
                       Handle& out);

// The record of a rename to `name`: relative to the directory open at
// `directory`, or a native path ("\\??\\C:\\...") where that is null. It is
// FILE_RENAME_INFO, followed by the name and a final zero.
class RenameRecord {
 public:
  RenameRecord(HANDLE directory, std::wstring_view name, bool replace);
  void* Data() { return storage_.data(); }
  std::size_t Size() const { return size_; }

 private:
  std::vector<std::uint64_t> storage_;  // aligned for the record
  std::size_t size_ = 0;
};

// Gives the open entry (opened with DELETE access) the name `name` in the
// directory open at `directory`; an entry there is replaced only when
// `replace` is true, and then as an entry: what a link there leads to is
// not touched. The Win32 code of the failure.
ErrorCode RenameOpenEntryInto(HANDLE entry, HANDLE directory, std::wstring_view name, bool replace);

// Every entry of the directory open at `directory` (opened for listing),
// "." and ".." left out, in the order the system lists them, each with its
// short name: the code of the failure for a listing that could not start
// or broke off.
ErrorCode ListThrough(HANDLE directory, std::vector<DirectoryEntry>& entries);

// Whether the entry, by its long or short name, ends in `suffix` in any
// letter case: what the search pattern "*" + suffix matches.
bool EndsInSuffix(const DirectoryEntry& entry, std::wstring_view suffix);

}  // namespace o2t
