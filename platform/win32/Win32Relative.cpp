// Entries reached through the handle of their directory: NtCreateFile with
// the directory as the root of the name, renames into a directory's handle,
// and listings read through the handle.
#include "platform/win32/Win32Relative.h"

#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/win32/WindowsHeaders.h"

namespace o2t {
namespace {

using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                          ULONG, PVOID, ULONG);
using SetInformationCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                            FILE_INFORMATION_CLASS);
using StatusToErrorCall = ULONG(NTAPI*)(NTSTATUS);

// The calls of ntdll the backend makes, found once. ntdll is in every
// process, and the calls are in every Windows the program runs on; they
// are looked up rather than imported, as the program imports from the
// documented libraries only.
struct NtCalls {
  NtCreateFileCall createFile = nullptr;
  SetInformationCall setInformation = nullptr;
  StatusToErrorCall statusToError = nullptr;
};

template <typename Call>
Call Lookup(HMODULE module, const char* name) {
  // GetProcAddress returns a generic function pointer; the caller names
  // the real type.
  return reinterpret_cast<Call>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

const NtCalls& Nt() {
  static const NtCalls calls = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    NtCalls found;
    if (ntdll == nullptr) return found;
    found.createFile = Lookup<NtCreateFileCall>(ntdll, "NtCreateFile");
    found.setInformation = Lookup<SetInformationCall>(ntdll, "NtSetInformationFile");
    found.statusToError = Lookup<StatusToErrorCall>(ntdll, "RtlNtStatusToDosError");
    // All of them, or none.
    const bool all = found.createFile != nullptr && found.setInformation != nullptr &&
                     found.statusToError != nullptr;
    return all ? found : NtCalls{};
  }();
  return calls;
}

// FileRenameInformation, which the headers leave out of the class list;
// its record is FILE_RENAME_INFO's.
const auto kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);

// What a listing reads at a time: many entries a call, and room for the
// longest name.
constexpr std::size_t kListingBytes = 64 * 1024;

std::wstring NameOf(const WCHAR* name, std::size_t bytes) {
  return std::wstring(name, bytes / sizeof(WCHAR));
}

}  // namespace

ErrorCode OpenRelative(HANDLE directory, std::wstring_view name, const RelativeOpen& how,
                       Handle& out) {
  out.Close();
  const NtCalls& nt = Nt();
  if (nt.createFile == nullptr) return ERROR_PROC_NOT_FOUND;
  if (name.size() * sizeof(wchar_t) > 0xFFFE) return ERROR_FILENAME_EXCED_RANGE;
  UNICODE_STRING text{};
  text.Buffer = const_cast<PWSTR>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = directory;
  attributes.ObjectName = &text;
  // The letter case is ignored, as CreateFileW ignores it.
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK status{};
  HANDLE opened = nullptr;
  const NTSTATUS code =
      nt.createFile(&opened, how.access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &status,
                    nullptr, how.attributes, how.share, how.disposition,
                    how.options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (code < 0) return nt.statusToError(code);
  out.Reset(opened);
  return kOk;
}

RenameRecord::RenameRecord(HANDLE directory, std::wstring_view name, bool replace) {
  const std::size_t nameBytes = name.size() * sizeof(wchar_t);
  size_ = offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t);
  storage_.resize((size_ + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage_.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = directory;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(reinterpret_cast<char*>(storage_.data()) + offsetof(FILE_RENAME_INFO, FileName),
              name.data(), nameBytes);
}

ErrorCode RenameOpenEntryInto(HANDLE entry, HANDLE directory, std::wstring_view name,
                              bool replace) {
  const NtCalls& nt = Nt();
  if (nt.createFile == nullptr) return ERROR_PROC_NOT_FOUND;
  RenameRecord record(directory, name, replace);
  // Straight to the system: SetFileInformationByHandle may take the bare
  // name for a path of the current directory (Wine).
  IO_STATUS_BLOCK status{};
  const NTSTATUS code = nt.setInformation(
      entry, &status, record.Data(), static_cast<ULONG>(record.Size()), kFileRenameInformation);
  return code < 0 ? nt.statusToError(code) : kOk;
}

ErrorCode ListThrough(HANDLE directory, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  std::vector<std::uint64_t> buffer(kListingBytes / sizeof(std::uint64_t));
  // The first read starts the listing over, whatever read it before.
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (::GetFileInformationByHandleEx(directory, kind, buffer.data(), kListingBytes)) {
    kind = FileIdBothDirectoryInfo;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    for (std::size_t at = 0;;) {
      const auto* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + at);
      const std::wstring name = NameOf(found->FileName, found->FileNameLength);
      if (!IsDots(name.c_str())) {
        entries.push_back(
            {Utf8(name), (found->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
             (found->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0,
             Utf8(NameOf(found->ShortName, static_cast<unsigned char>(found->ShortNameLength)))});
      }
      if (found->NextEntryOffset == 0) break;
      at += found->NextEntryOffset;
    }
  }
  // A listing that broke off is no complete listing.
  const DWORD error = ::GetLastError();
  // ERROR_FILE_NOT_FOUND: nothing at all to list (the root of an empty volume).
  if (error == ERROR_NO_MORE_FILES ||
      (error == ERROR_FILE_NOT_FOUND && kind == FileIdBothDirectoryRestartInfo)) {
    return kOk;
  }
  entries.clear();
  return error;
}

bool EndsInSuffix(const DirectoryEntry& entry, std::wstring_view suffix) {
  if (suffix.empty()) return true;
  for (const std::string* name : {&entry.name, &entry.shortName}) {
    const std::wstring wide = Wide(*name);
    if (wide.size() >= suffix.size() &&
        ::CompareStringOrdinal(wide.c_str() + wide.size() - suffix.size(),
                               static_cast<int>(suffix.size()), suffix.data(),
                               static_cast<int>(suffix.size()), TRUE) == CSTR_EQUAL) {
      return true;
    }
  }
  return false;
}

}  // namespace o2t
