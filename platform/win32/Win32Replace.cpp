// Putting a staged file in place of an existing one on Windows, keeping the
// file's identity; the replacement of a held directory's file.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win32/Win32Directory.h"
#include "platform/win32/Win32Files.h"
#include "platform/win32/Win32Links.h"
#include "platform/win32/Win32Relative.h"

namespace o2t {
namespace {

// Whether replacing `target` by a rename would give its name another file:
// a link, a file with several hard links. `targetFile` is open on it.
bool RenameLosesIdentity(const std::wstring& target, HANDLE targetFile,
                         const BY_HANDLE_FILE_INFORMATION& info) {
  if (info.nNumberOfLinks > 1) return true;
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return true;
  }
  // A link that the system does not mark as one still resolves elsewhere.
  const std::wstring directory = FinalPathOfDirectory(ParentOf(target));
  return !directory.empty() && !IsEntryItself(targetFile, directory, LastNameOf(target));
}

// Writes the bytes of `source` over `target` in place, makes them durable,
// then removes `source`. Room for a larger content is reserved first, so
// that a full disk usually fails before the target changes.
ErrorCode WriteBackOver(const std::wstring& source, const std::wstring& target) {
  Handle in(::CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.IsOpen()) return ::GetLastError();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(in.Get(), &size)) return ::GetLastError();
  Handle out(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.IsOpen()) return ::GetLastError();
  if (::GetFileType(out.Get()) != FILE_TYPE_DISK) return ERROR_ACCESS_DENIED;
  // Written only where the target's name puts it: a link swapped in since
  // the checks, or one the system follows unmarked, takes no byte out.
  if (const ErrorCode code = CheckInsideItsDirectory(out.Get(), target); code != kOk) return code;
  LARGE_INTEGER current{};
  if (::GetFileSizeEx(out.Get(), &current) && size.QuadPart > current.QuadPart) {
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize = size;
    if (!::SetFileInformationByHandle(out.Get(), FileAllocationInfo, &allocation,
                                      sizeof allocation) &&
        ::GetLastError() == ERROR_DISK_FULL) {
      return ERROR_DISK_FULL;
    }
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return ::GetLastError();
    }
    if (got == 0) break;
    if (const ErrorCode code = WriteAll(out.Get(), buffer.data(), got); code != kOk) return code;
  }
  if (!::SetFilePointerEx(out.Get(), size, nullptr, FILE_BEGIN) || !::SetEndOfFile(out.Get())) {
    return ::GetLastError();
  }
  // The staged bytes may go only once the target holds them for good.
  if (!::FlushFileBuffers(out.Get())) return ::GetLastError();
  if (const DWORD error = out.Close(); error != 0) return error;
  in.Close();
  return ::DeleteFileW(source.c_str()) ? kOk : ::GetLastError();
}

}  // namespace

ErrorCode ReplaceExisting(const std::wstring& source, const std::wstring& target) {
  bool writeBack = false;
  {
    const Handle targetFile(OpenToInspect(target));
    if (!targetFile.IsOpen()) return ::GetLastError();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(targetFile.Get(), &info)) return ::GetLastError();
    const Handle sourceFile(OpenToInspect(source));
    BY_HANDLE_FILE_INFORMATION sourceInfo{};
    if (sourceFile.IsOpen() && ::GetFileInformationByHandle(sourceFile.Get(), &sourceInfo) &&
        SameFile(sourceInfo, info)) {
      return kOk;  // already in place
    }
    writeBack = RenameLosesIdentity(target, targetFile.Get(), info);
  }
  if (writeBack) return WriteBackOver(source, target);
  // The replaced file steps aside under a name of ours, never under one
  // the system picks: where ReplaceFileW is cut short between its renames
  // (a kill, a power cut, a failed second rename), what it leaves is a
  // temporary file that the next start knows and removes.
  const std::wstring aside = target + Wide(kTemporarySuffix);
  ::DeleteFileW(aside.c_str());
  if (::ReplaceFileW(target.c_str(), source.c_str(), aside.c_str(), REPLACEFILE_WRITE_THROUGH,
                     nullptr, nullptr)) {
    // Held for a moment by a scanner, it goes with the run's other
    // leftovers at the end.
    ::DeleteFileW(aside.c_str());
    return kOk;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    // Where the target has stepped aside and the source kept its name,
    // what remains is the move of a first creation.
    if (::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
        ::GetLastError() == ERROR_FILE_NOT_FOUND &&
        ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      ::DeleteFileW(aside.c_str());
      return kOk;
    }
    return error;
  }
  return error;
}

ErrorCode Win32Directory::OpenReplacement(const std::string& name, Durability /*durability*/,
                                          std::unique_ptr<OutputFile>& out) {
  out.reset();
  bool exists = false;
  std::string stored;
  if (const ErrorCode code = CheckWritable(name, exists, stored); code != kOk) return code;
  // Renamed over the stored spelling of the name, which therefore stays.
  const std::string target = exists ? stored : name;
  std::shared_ptr<Win32Directory> into;
  {
    std::unique_ptr<Win32Directory> again;
    if (const ErrorCode code = Reopen(again); code != kOk) return code;
    into = std::move(again);
  }
  // A plain file that an interrupted run left there goes, whatever its
  // attributes; whatever else stands at the name is never opened.
  const std::string temporary = name + std::string(kTemporarySuffix);
  if (Entry left; OpenEntry(temporary, DELETE | FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, left) == kOk &&
                  !left.Has(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY) &&
                  ::GetFileType(left.handle.Get()) == FILE_TYPE_DISK &&
                  SeenAsItself(left.handle.Get(), temporary) &&
                  ClearReadOnly(left.handle.Get(), left.tag.FileAttributes) == kOk) {
    MarkForDeletion(left.handle.Get());
  }
  Handle file;
  if (const ErrorCode code = CreateHere(temporary, 0, file); code != kOk) {
    return code == kAlreadyExists ? ERROR_FILE_EXISTS : code;
  }
  out = ReplacementOutput(
      file.Release(), [into, target](HANDLE written) { return into->PutInPlace(written, target); });
  return kOk;
}

ErrorCode Win32Directory::PutInPlace(HANDLE file, const std::string& target) const {
  // The target may have been protected or opened since the replacement
  // began.
  bool exists = false;
  std::string stored;
  if (const ErrorCode code = CheckWritable(target, exists, stored); code != kOk) return code;
  if (const ErrorCode code = StillHere(); code != kOk) return code;
  // Renamed through the handle it was written by: whatever another user
  // put at the temporary file's name meanwhile is not what takes the
  // target's place.
  return RenameOpenEntryInto(file, handle_.Get(), Wide(target), /*replace=*/true);
}

ErrorCode Win32Directory::Replace(const std::string& from, const std::string& to,
                                  Durability /*durability*/) {
  // A staged file swapped for another user's link would put what it leads
  // to in the table's place.
  if (const ErrorCode code = CheckLinkRule(from); code != kOk) return code;
  DWORD attributes = 0;
  if (const ErrorCode code = Attributes(from, attributes); code != kOk) return code;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kAccessDenied;
  bool exists = false;
  std::string stored;
  if (const ErrorCode code = CheckWritable(to, exists, stored); code != kOk) return code;
  if (exists) {
    // ReplaceFileW takes the paths of both files.
    if (const ErrorCode code = StillHere(); code != kOk) return code;
    const ErrorCode code = ReplaceExisting(At(from), At(stored));
    if (code != ERROR_UNABLE_TO_REMOVE_REPLACED) return code;
    // Both are unchanged; the reason is the target's.
    const ErrorCode why = CheckWritable(to, exists, stored);
    return why != kOk ? why : kAccessDenied;
  }
  // A first creation; an entry that appeared meanwhile is not replaced.
  // Opened to be flushed after the rename too, as a rename written through
  // is, where the file may be written.
  Entry entry;
  const bool flush = OpenEntry(from, DELETE | FILE_WRITE_DATA, kShareAll, entry) == kOk;
  if (!flush) {
    if (const ErrorCode code = OpenEntry(from, DELETE, kShareAll, entry); code != kOk) return code;
  }
  if (!IsItselfOrMarked(entry, from)) return kAccessDenied;
  if (const ErrorCode code = MoveInto(entry.handle.Get(), to); code != kOk) return code;
  if (flush && !::FlushFileBuffers(entry.handle.Get())) return ::GetLastError();
  return entry.handle.Close();
}

}  // namespace o2t
