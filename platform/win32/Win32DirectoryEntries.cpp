// The base's own entries in a directory held open on Windows: each found
// by the system as a path is, a link at it followed only by the owner rule,
// and every handle opened through the held directory's.
#include <vector>

#include "platform/win32/Win32Directory.h"
#include "platform/win32/Win32Links.h"
#include "platform/win32/Win32Relative.h"
#include "platform/win32/WindowsHeaders.h"

namespace o2t {
namespace {

constexpr DWORD kProtectingAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Opened only to look at what a name leads to, links followed: opening a
// device for reading may act on it.
constexpr RelativeOpen kToInspect{0, kShareAll, FILE_OPEN, kFollowing};

bool SameName(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

ErrorCode Win32Directory::Attributes(const std::string& name, DWORD& attributes) const {
  attributes = 0;
  Entry entry;
  if (const ErrorCode code = OpenEntry(name, 0, kShareAll, entry); code != kOk) return code;
  attributes = entry.tag.FileAttributes;
  // Wine shows a name beginning with a dot as hidden when asked by the
  // path alone, which the native call does not take relative to a handle
  // there. Asked by the path, it can only add attributes, never take one.
  if (const DWORD byPath = ::GetFileAttributesW(At(name).c_str());
      byPath != INVALID_FILE_ATTRIBUTES) {
    attributes |=
        byPath & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
  }
  return kOk;
}

bool Win32Directory::LongName(const std::string& name, std::string& stored) const {
  stored = name;
  Handle itself;
  if (OpenAsItself(name, 0, kShareAll, itself) != kOk) return true;
  const std::wstring final = FinalPathOf(itself.Get());
  if (final.empty()) return true;
  const std::wstring wide = Wide(name);
  if (IsEntryItself(final, final_, wide)) {
    // The disk's spelling, unless the system reports the name trimmed of
    // final dots or spaces.
    if (SameName(LastNameOf(final), wide)) stored = Utf8(LastNameOf(final));
    return true;
  }
  // Another file opened by that name: a link at it, or the entry whose
  // short name it is. Only the listing tells which, as the system's search
  // by that name would.
  std::vector<DirectoryEntry> entries;
  if (ListThrough(handle_.Get(), entries) != kOk) return true;
  for (const DirectoryEntry& entry : entries) {
    if (SameName(Wide(entry.name), wide)) return true;
  }
  for (const DirectoryEntry& entry : entries) {
    if (SameName(Wide(entry.shortName), wide)) {
      stored = entry.name;
      return false;
    }
  }
  return true;
}

ErrorCode Win32Directory::CheckLinkRule(const std::string& name) const {
  Entry entry;
  // Whatever cannot be opened is reported by the operation itself.
  if (OpenEntry(name, READ_CONTROL, kShareAll, entry) != kOk) return kOk;
  if (entry.Has(FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Other reparse points (deduplicated, compressed or cloud files) are
    // the file itself to every program.
    if (!IsReparseTagNameSurrogate(entry.tag.ReparseTag)) return kOk;
    Handle target;
    OpenHere(name, {READ_CONTROL, kShareAll, FILE_OPEN, kToInspect.options}, target);
    return CheckLinkOwners(entry.handle.Get(), target.Get());
  }
  // A link the system followed unmarked (Wine with the host's links) only
  // where it leads inside this directory.
  const std::wstring final = FinalPathOf(entry.handle.Get());
  return SeenAsItself(final, name) || LiesInside(final, final_) ? kOk : kAccessDenied;
}

ErrorCode Win32Directory::OpenFollowing(const std::string& name, DWORD access, DWORD share,
                                        Handle& out) const {
  out.Close();
  Entry entry;
  if (const ErrorCode code = OpenEntry(name, access | READ_CONTROL, share, entry); code != kOk) {
    return code;
  }
  if (!entry.Has(FILE_ATTRIBUTE_REPARSE_POINT)) {
    // No link to the system; one it follows unmarked only where it leads
    // inside this directory. Either way the handle that looked is used.
    const std::wstring final = FinalPathOf(entry.handle.Get());
    if (!SeenAsItself(final, name) && !LiesInside(final, final_)) return kAccessDenied;
    out.Reset(entry.handle.Release());
    return kOk;
  }
  // A link, or a file whose data another reparse point stands for: opened
  // through the system, a link's target only when its owners allow it.
  Handle target;
  if (const ErrorCode code =
          OpenHere(name, {access | READ_CONTROL, share, FILE_OPEN, kToInspect.options}, target);
      code != kOk) {
    return code;
  }
  if (IsReparseTagNameSurrogate(entry.tag.ReparseTag) &&
      CheckLinkOwners(entry.handle.Get(), target.Get()) != kOk) {
    return kAccessDenied;
  }
  out.Reset(target.Release());
  return kOk;
}

ErrorCode Win32Directory::OpenFollowed(const std::string& name, std::unique_ptr<InputFile>& out) {
  out.reset();
  Handle file;
  if (const ErrorCode code = OpenFollowing(name, GENERIC_READ, FILE_SHARE_READ, file);
      code != kOk) {
    return code;
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(file.Get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return ::GetLastError();
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kAccessDenied;
  return ReadThrough(file, out);
}

ErrorCode Win32Directory::InspectFollowed(const std::string& name, FileFacts& facts) {
  facts = {};
  // Another user's link is there, but as nothing the program may read or
  // write through: no file on disk. Only whether it leads to a directory
  // is told, so that a tree in its place is not taken for missing.
  const bool followed = CheckLinkRule(name) == kOk;
  Handle file;
  if (const ErrorCode code = OpenHere(name, kToInspect, file); code != kOk) {
    return followed ? code : kOk;
  }
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK) return kOk;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.Get(), &info)) return kOk;
  facts.isDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!followed) return kOk;
  facts.isDiskFile = !facts.isDirectory;
  facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (FILE_STANDARD_INFO standard{};
      facts.isDiskFile &&
      ::GetFileInformationByHandleEx(file.Get(), FileStandardInfo, &standard, sizeof standard)) {
    facts.allocated = static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
  }
  // What the name shows besides (Attributes), which is also what refuses
  // a writer.
  DWORD attributes = info.dwFileAttributes;
  if (DWORD byName = 0; Attributes(name, byName) == kOk) attributes |= byName;
  facts.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  facts.hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  facts.system = (attributes & FILE_ATTRIBUTE_SYSTEM) != 0;
  return kOk;
}

ErrorCode Win32Directory::IdentifyFollowed(const std::string& name, FileIdentity& identity) {
  identity = {};
  Handle file;
  if (const ErrorCode code = OpenHere(name, kToInspect, file); code != kOk) {
    return code;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file.Get(), &info)) identity = IdentityOf(info);
  return kOk;
}

ErrorCode Win32Directory::CheckWritable(const std::string& name, bool& exists,
                                        std::string& stored) const {
  exists = false;
  stored = name;
  // Another user's link is never written through; nor reported as missing,
  // which would let a first creation follow it.
  if (const ErrorCode code = CheckLinkRule(name); code != kOk) return code;
  DWORD attributes = 0;
  if (const ErrorCode code = Attributes(name, attributes); code != kOk) {
    if (code == kFileNotFound) return kOk;
    if (code == kPathNotFound) return code;
    // Some systems give no attributes for a device.
    Handle entry;
    return OpenHere(name, kToInspect, entry) == kOk && ::GetFileType(entry.Get()) != FILE_TYPE_DISK
               ? kAccessDenied
               : code;
  }
  exists = true;
  if ((attributes & (kProtectingAttributes | FILE_ATTRIBUTE_DIRECTORY)) != 0) return kAccessDenied;
  // A name that opens another entry (the short name of another file, once
  // the file of that long name is gone) never takes a replacement.
  if (!LongName(name, stored)) return kAlreadyExists;
  // Opened, without truncating, with the access that the commit needs:
  // writing for an in-place write, deleting for the rename over it. A
  // program that shares the file for reading and writing but not for
  // deleting stops the replacement here, before anything changes.
  Handle probe;
  if (const ErrorCode code = OpenHere(
          name, {GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, FILE_OPEN, kNoDirectory},
          probe);
      code != kOk) {
    return code;
  }
  return ::GetFileType(probe.Get()) == FILE_TYPE_DISK ? kOk : kAccessDenied;
}

ErrorCode Win32Directory::CheckReplaceable(const std::string& name) {
  bool exists = false;
  std::string stored;
  return CheckWritable(name, exists, stored);
}

ErrorCode Win32Directory::CheckOwnWorkFile(const std::string& name) {
  // Opened as itself, never through a reparse point, to look at it only.
  Entry entry;
  if (const ErrorCode code = OpenEntry(name, 0, kShareAll, entry); code != kOk) return code;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(entry.handle.Get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(entry.handle.Get(), &info)) {
    return kAccessDenied;
  }
  const DWORD refused = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  if ((info.dwFileAttributes & refused) != 0 || info.nNumberOfLinks > 1) return kAccessDenied;
  // Nor a link the system followed unmarked.
  return SeenAsItself(entry.handle.Get(), name) ? kOk : kAccessDenied;
}

ErrorCode Win32Directory::CreateEmpty(const std::string& name) {
  // Creating over a protected file would be refused by Windows itself; the
  // checks are made first all the same, so that every system that runs the
  // program (Wine as root, for one) refuses them alike. They also refuse
  // another user's link.
  bool exists = false;
  std::string stored;
  if (const ErrorCode code = CheckWritable(name, exists, stored); code != kOk) return code;
  // A new file is created as one, never through whatever appeared at the
  // name meanwhile; an existing one is emptied where it lies.
  Handle file;
  ErrorCode code =
      OpenHere(name, {GENERIC_WRITE, FILE_SHARE_READ, FILE_CREATE, kNoDirectory}, file);
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
    code = OpenHere(name, {GENERIC_WRITE, FILE_SHARE_READ, FILE_OPEN, kNoDirectory}, file);
    // There, yet not to be opened as a file: a link that leads nowhere.
    if (code == kFileNotFound || code == kPathNotFound) return kAccessDenied;
  }
  if (code != kOk) return code;
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK) return kAccessDenied;
  // A file of one name only: another name of it, planted by someone else
  // where the program creates its own file, may be any file of theirs or
  // of another user, inside the base or out.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.Get(), &info)) return ::GetLastError();
  if (info.nNumberOfLinks > 1) return kAccessDenied;
  // Written only where its name puts it.
  if (!LiesHere(file.Get())) return kAccessDenied;
  if (!::SetEndOfFile(file.Get()) || !::FlushFileBuffers(file.Get())) return ::GetLastError();
  return file.Close();
}

}  // namespace o2t
