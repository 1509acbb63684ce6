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

// Opened only to look at what a name leads to, links followed.
constexpr RelativeOpen kToInspect{0, kShareAll, FILE_OPEN, kFollowing};

// Writes the bytes of the file open at `in` over the one open at `out`, in
// place, and makes them durable. Room for a larger content is reserved
// first, so that a full disk usually fails before the target changes.
ErrorCode WriteBytesOver(HANDLE in, HANDLE out) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(in, &size)) return ::GetLastError();
  LARGE_INTEGER current{};
  if (::GetFileSizeEx(out, &current) && size.QuadPart > current.QuadPart) {
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize = size;
    if (!::SetFileInformationByHandle(out, FileAllocationInfo, &allocation, sizeof allocation) &&
        ::GetLastError() == ERROR_DISK_FULL) {
      return ERROR_DISK_FULL;
    }
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return ::GetLastError();
    }
    if (got == 0) break;
    if (const ErrorCode code = WriteAll(out, buffer.data(), got); code != kOk) return code;
  }
  if (!::SetFilePointerEx(out, size, nullptr, FILE_BEGIN) || !::SetEndOfFile(out)) {
    return ::GetLastError();
  }
  return ::FlushFileBuffers(out) ? kOk : ::GetLastError();
}

}  // namespace

void Win32Directory::RemoveLeftover(const std::string& name) const {
  Entry left;
  if (OpenEntry(name, DELETE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, left) ==
          kOk &&
      !left.Has(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY) &&
      ::GetFileType(left.handle.Get()) == FILE_TYPE_DISK && SeenAsItself(left.handle.Get(), name) &&
      ClearReadOnly(left.handle.Get(), left.tag.FileAttributes) == kOk) {
    MarkForDeletion(left.handle.Get());
  }
}

ErrorCode Win32Directory::WriteBack(const std::string& source, const std::string& target) const {
  Handle in;
  if (const ErrorCode code =
          OpenHere(source, {GENERIC_READ | DELETE, FILE_SHARE_READ, FILE_OPEN, kNoDirectory}, in);
      code != kOk) {
    return code;
  }
  Handle out;
  if (const ErrorCode code =
          OpenHere(target, {GENERIC_WRITE, FILE_SHARE_READ, FILE_OPEN, kNoDirectory}, out);
      code != kOk) {
    return code;
  }
  if (::GetFileType(out.Get()) != FILE_TYPE_DISK) return kAccessDenied;
  // Written only where the target's name puts it: a link swapped in since
  // the checks, or one the system follows unmarked, takes no byte out.
  if (!LiesHere(out.Get())) return kAccessDenied;
  if (const ErrorCode code = WriteBytesOver(in.Get(), out.Get()); code != kOk) return code;
  if (const DWORD error = out.Close(); error != 0) return error;
  // The staged bytes go only now that the target holds them for good.
  if (!MarkForDeletion(in.Get())) return ::GetLastError();
  return in.Close();
}

ErrorCode Win32Directory::ReplaceExisting(const std::string& source,
                                          const std::string& target) const {
  bool writeBack = false;
  {
    Handle targetFile;
    if (const ErrorCode code = OpenHere(target, kToInspect, targetFile); code != kOk) {
      return code;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(targetFile.Get(), &info)) return ::GetLastError();
    Handle sourceFile;
    BY_HANDLE_FILE_INFORMATION sourceInfo{};
    if (OpenHere(source, kToInspect, sourceFile) == kOk &&
        ::GetFileInformationByHandle(sourceFile.Get(), &sourceInfo) && SameFile(sourceInfo, info)) {
      return kOk;  // already in place
    }
    // A rename would give the name another file: a link (marked, or one
    // the system follows unmarked), a file with several hard links.
    DWORD attributes = 0;
    writeBack = info.nNumberOfLinks > 1 ||
                (Attributes(target, attributes) == kOk &&
                 (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) ||
                !IsEntryItself(targetFile.Get(), final_, Wide(target));
  }
  if (writeBack) return WriteBack(source, target);
  // The replaced file steps aside under a name of ours, never under one
  // the system picks: where ReplaceFileW is cut short between its renames
  // (a kill, a power cut, a failed second rename), what it leaves is a
  // temporary file that the next start knows and removes.
  const std::string aside = target + std::string(kTemporarySuffix);
  RemoveLeftover(aside);
  // ReplaceFileW takes the paths of all three, which must still lead here.
  if (const ErrorCode code = StillHere(); code != kOk) return code;
  if (::ReplaceFileW(At(target).c_str(), At(source).c_str(), At(aside).c_str(),
                     REPLACEFILE_WRITE_THROUGH, nullptr, nullptr)) {
    // Held for a moment by a scanner, it goes with the run's other
    // leftovers at the end.
    RemoveLeftover(aside);
    return kOk;
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    return error;
  }
  // Where the target has stepped aside and the source kept its name, what
  // remains is the move of a first creation.
  Entry entry;
  DWORD attributes = 0;
  if (Attributes(target, attributes) != kFileNotFound ||
      OpenEntry(source, DELETE, kShareAll, entry) != kOk || !IsItselfOrMarked(entry, source) ||
      MoveInto(entry.handle.Get(), target) != kOk) {
    return error;
  }
  entry.handle.Close();
  RemoveLeftover(aside);
  return kOk;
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
  RemoveLeftover(temporary);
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
    const ErrorCode code = ReplaceExisting(from, stored);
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
