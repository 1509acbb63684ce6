// A directory held open on Windows: the hold, the facts of its entries and
// what changes its entries.
#include "platform/win32/Win32Directory.h"

#include "platform/win32/Win32FileSystem.h"
#include "platform/win32/Win32Links.h"
#include "platform/win32/Win32Relative.h"
#include "platform/win32/WindowsHeaders.h"

namespace o2t {
namespace {

// What the held handle may do: list, pass through, tell its facts. No
// deleting, so that holding it needs no right to remove it.
constexpr DWORD kDirectoryAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Everything but deleting: whoever opens the directory to rename or remove
// it fails with 32 while it is held.
constexpr DWORD kDirectoryShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

std::wstring WithoutFinalSeparators(std::wstring path) {
  while (path.size() > 1 && path.back() == L'\\') path.pop_back();
  // "\\?\C:" is the volume itself; its root directory is "\\?\C:\".
  if (!path.empty() && path.back() == L':') path += L'\\';
  return path;
}

}  // namespace

ErrorCode ListMatching(const std::wstring& pattern, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? kOk : error;
  }
  do {
    if (IsDots(found.cFileName)) continue;
    entries.push_back({Utf8(found.cFileName),
                       (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                       (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0,
                       Utf8(found.cAlternateFileName)});
  } while (::FindNextFileW(search, &found));
  // A search that broke off is no complete listing.
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  return error == ERROR_NO_MORE_FILES ? kOk : error;
}

ErrorCode CreateWin32Directory(const std::wstring& path) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) return kOk;
  const DWORD error = ::GetLastError();
  return error == ERROR_ALREADY_EXISTS ? kAlreadyExists : error;
}

ErrorCode FreeSpaceAt(const std::wstring& path, std::uint64_t& bytes) {
  bytes = 0;
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return ::GetLastError();
  bytes = available.QuadPart;
  return kOk;
}

Win32Directory::Win32Directory(HANDLE handle, std::wstring path, FileIdentity identity,
                               std::wstring final)
    : handle_(handle), path_(std::move(path)), identity_(identity), final_(std::move(final)) {}

ErrorCode Win32Directory::Open(std::wstring path, std::unique_ptr<Directory>& out) {
  out.reset();
  std::unique_ptr<Win32Directory> held;
  if (const ErrorCode code = OpenWin32(std::move(path), held); code != kOk) return code;
  out = std::move(held);
  return kOk;
}

ErrorCode Win32Directory::OpenWin32(std::wstring path, std::unique_ptr<Win32Directory>& out) {
  out.reset();
  path = WithoutFinalSeparators(std::move(path));
  if (path.empty()) return kPathNotFound;
  // A link at the last name is followed as the backend follows one to any
  // directory it works in: by the owner rule of CheckLinkToFollow (and the
  // names above it as the system resolves them).
  if (const ErrorCode code = CheckLinkToFollow(path); code != kOk) return code;
  return OpenHeld(path, Links::kFollow, out);
}

ErrorCode Win32Directory::Reopen(std::unique_ptr<Win32Directory>& out) const {
  out.reset();
  Handle again;
  if (const ErrorCode code = OpenRelative(handle_.Get(), L"",
                                          {kDirectoryAccess, kDirectoryShare, FILE_OPEN, 0}, again);
      code != kOk) {
    return code;
  }
  out.reset(new Win32Directory(again.Release(), path_, identity_, final_));
  return kOk;
}

ErrorCode Win32Directory::OpenHeld(std::wstring path, Links links,
                                   std::unique_ptr<Win32Directory>& out) {
  const DWORD asItself = links == Links::kRefuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
  Handle handle(::CreateFileW(path.c_str(), kDirectoryAccess, kDirectoryShare, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | asItself, nullptr));
  if (!handle.IsOpen()) return ::GetLastError();
  return Hold(handle, std::move(path), links, out);
}

ErrorCode Win32Directory::Hold(Handle& handle, std::wstring path, Links links,
                               std::unique_ptr<Win32Directory>& out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.Get(), &info)) return ::GetLastError();
  // A junction or symbolic link opened as itself is no directory to hold.
  const DWORD refused = links == Links::kRefuse ? FILE_ATTRIBUTE_REPARSE_POINT : 0;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | refused)) != FILE_ATTRIBUTE_DIRECTORY) {
    return kAccessDenied;
  }
  std::wstring final = FinalPathOf(handle.Get());
  out.reset(
      new Win32Directory(handle.Release(), std::move(path), IdentityOf(info), std::move(final)));
  return kOk;
}

std::wstring Win32Directory::WithSeparator() const {
  return path_.back() == L'\\' ? path_ : path_ + L'\\';
}

std::wstring Win32Directory::At(const std::string& name) const {
  return WithSeparator() + Wide(name);
}

ErrorCode Win32Directory::StillHere() const {
  const Handle now(OpenToInspect(path_));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!now.IsOpen() || !::GetFileInformationByHandle(now.Get(), &info) ||
      IdentityOf(info) != identity_) {
    return kAccessDenied;
  }
  return kOk;
}

bool Win32Directory::SeenAsItself(HANDLE entry, const std::string& name) const {
  return SeenAsItself(FinalPathOf(entry), name);
}

bool Win32Directory::SeenAsItself(const std::wstring& final, const std::string& name) const {
  if (IsEntryItself(final, final_, Wide(name))) return true;
  // A short name opens the entry of its long name.
  return IsEntryItself(final, final_, LastNameOf(StoredSpelling(At(name))));
}

bool Win32Directory::LiesHere(HANDLE entry) const {
  const std::wstring final = FinalPathOf(entry);
  return final.empty() || final_.empty() || LiesInside(final, final_);
}

ErrorCode Win32Directory::OpenHere(const std::string& name, const RelativeOpen& how,
                                   Handle& out) const {
  return OpenRelative(handle_.Get(), Wide(name), how, out);
}

ErrorCode Win32Directory::OpenAsItself(const std::string& name, DWORD access, DWORD share,
                                       Handle& out) const {
  return OpenHere(name, {access, share, FILE_OPEN, kAsItself}, out);
}

ErrorCode Win32Directory::OpenEntry(const std::string& name, DWORD access, DWORD share,
                                    Entry& entry) const {
  entry.tag = {};
  if (const ErrorCode code = OpenAsItself(name, access, share, entry.handle); code != kOk) {
    return code;
  }
  // The attributes and tag alone, which the system tells without the
  // volume's serial number (slow to ask under Wine).
  return ::GetFileInformationByHandleEx(entry.handle.Get(), FileAttributeTagInfo, &entry.tag,
                                        sizeof entry.tag)
             ? kOk
             : ::GetLastError();
}

bool Win32Directory::IsLink(const Entry& entry, const std::string& name) const {
  // Other reparse points (deduplicated, compressed or cloud files) are the
  // file itself to every program.
  if (entry.Has(FILE_ATTRIBUTE_REPARSE_POINT))
    return IsReparseTagNameSurrogate(entry.tag.ReparseTag);
  // A link that the system followed without marking it (Wine with the
  // host's links) resolves elsewhere.
  return !SeenAsItself(entry.handle.Get(), name);
}

bool Win32Directory::IsItselfOrMarked(const Entry& entry, const std::string& name) const {
  return entry.Has(FILE_ATTRIBUTE_REPARSE_POINT) || SeenAsItself(entry.handle.Get(), name);
}

ErrorCode Win32Directory::List(std::string_view suffix, std::vector<DirectoryEntry>& entries) {
  if (const ErrorCode code = ListThrough(handle_.Get(), entries); code != kOk) return code;
  // What the search pattern "*" + suffix keeps: long and short names
  // alike, every attribute included.
  const std::wstring wide = Wide(suffix);
  std::erase_if(entries, [&](const DirectoryEntry& entry) { return !EndsInSuffix(entry, wide); });
  return kOk;
}
ErrorCode Win32Directory::Stat(const std::string& name, EntryFacts& facts) {
  facts = {};
  Entry entry;
  if (const ErrorCode code = OpenEntry(name, 0, kShareAll, entry); code != kOk) return code;
  const bool link = IsLink(entry, name);
  // What the system followed unmarked is another entry: the link's own
  // facts are not to be had.
  if (link && !entry.Has(FILE_ATTRIBUTE_REPARSE_POINT)) {
    facts.kind = EntryKind::kLink;
    return kOk;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(entry.handle.Get(), &info)) return ::GetLastError();
  const bool directory = entry.Has(FILE_ATTRIBUTE_DIRECTORY);
  if (link) {
    facts.kind = EntryKind::kLink;
  } else if (directory) {
    facts.kind = EntryKind::kDirectory;
    // A volume mounted here without a reparse point of its own (a host
    // mount under Wine) shows its own serial number.
    facts.otherMount = info.dwVolumeSerialNumber != identity_.volume;
  } else {
    facts.kind =
        ::GetFileType(entry.handle.Get()) == FILE_TYPE_DISK ? EntryKind::kFile : EntryKind::kOther;
  }
  facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (FILE_STANDARD_INFO standard{};
      !directory && ::GetFileInformationByHandleEx(entry.handle.Get(), FileStandardInfo, &standard,
                                                   sizeof standard)) {
    facts.allocated = static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
  }
  facts.modifiedNs = NsSince1970(info.ftLastWriteTime);
  facts.links = info.nNumberOfLinks;
  facts.readOnly = entry.Has(FILE_ATTRIBUTE_READONLY);
  facts.identity = IdentityOf(info);
  return kOk;
}

ErrorCode Win32Directory::Rename(const std::string& from, Directory& target,
                                 const std::string& to) {
  auto* into = dynamic_cast<Win32Directory*>(&target);
  if (into == nullptr) return kAccessDenied;
  Entry entry;
  if (const ErrorCode code = OpenEntry(from, DELETE, kShareAll, entry); code != kOk) return code;
  // A marked link is renamed as itself; where the system renames what
  // an unmarked one leads to (Wine), the link stays.
  if (!IsItselfOrMarked(entry, from)) return kAccessDenied;
  // Wine finds the target of a rename by the path its directory was opened
  // by, not through the handle: that path must still lead there.
  if (const ErrorCode code = into->StillHere(); code != kOk) return code;
  if (const ErrorCode code =
          RenameOpenEntryInto(entry.handle.Get(), into->handle_.Get(), Wide(to), /*replace=*/true);
      code != kOk) {
    return code;
  }
  return entry.handle.Close();
}

ErrorCode Win32Directory::MoveInto(HANDLE entry, const std::string& name) const {
  if (const ErrorCode code = StillHere(); code != kOk) return code;
  return RenameOpenEntryInto(entry, handle_.Get(), Wide(name), /*replace=*/false);
}

ErrorCode Win32Directory::Remove(const std::string& name) {
  Entry entry;
  if (const ErrorCode code = OpenEntry(name, DELETE, kShareAll, entry); code != kOk) return code;
  // Removed through the handle that was checked: a link as the link, and
  // never what an unmarked one leads to.
  if (!IsItselfOrMarked(entry, name)) return kAccessDenied;
  if (!MarkForDeletion(entry.handle.Get())) return ::GetLastError();
  return entry.handle.Close();
}

ErrorCode Win32Directory::CreateSubdirectory(const std::string& name) {
  Handle made;
  const ErrorCode code = OpenHere(
      name, {FILE_LIST_DIRECTORY, kDirectoryShare, FILE_CREATE, kDirectoryOnly | kAsItself}, made);
  return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? kAlreadyExists : code;
}

ErrorCode Win32Directory::OpenSubdirectory(const std::string& name,
                                           std::unique_ptr<Directory>& out) {
  out.reset();
  Handle handle;
  if (const ErrorCode code =
          OpenHere(name, {kDirectoryAccess, kDirectoryShare, FILE_OPEN, kAsItself}, handle);
      code != kOk) {
    return code;
  }
  std::unique_ptr<Win32Directory> held;
  if (const ErrorCode code = Hold(handle, At(name), Links::kRefuse, held); code != kOk) {
    return code;
  }
  if (!SeenAsItself(held->final_, name)) return kAccessDenied;
  out = std::move(held);
  return kOk;
}

ErrorCode Win32Directory::OpenParent(std::unique_ptr<Directory>& out) {
  out.reset();
  // At a root that is "\\?\C:", which is the root again.
  std::unique_ptr<Win32Directory> parent;
  if (const ErrorCode code =
          OpenHeld(WithoutFinalSeparators(ParentOf(path_)), Links::kFollow, parent);
      code != kOk) {
    return code;
  }
  // The parent is reached by the path, which may lead elsewhere by now: it
  // must hold this very directory, as itself, by its name.
  if (parent->identity_ != identity_) {
    const std::string name = Utf8(LastNameOf(path_));
    Entry entry;
    BY_HANDLE_FILE_INFORMATION info{};
    if (parent->OpenEntry(name, 0, kShareAll, entry) != kOk ||
        entry.Has(FILE_ATTRIBUTE_REPARSE_POINT) ||
        !::GetFileInformationByHandle(entry.handle.Get(), &info) || IdentityOf(info) != identity_ ||
        !parent->SeenAsItself(entry.handle.Get(), name)) {
      return kAccessDenied;
    }
  }
  out = std::move(parent);
  return kOk;
}

ErrorCode Win32Directory::Sync() { return kOk; }

ErrorCode Win32Directory::FreeSpace(std::uint64_t& bytes) {
  return FreeSpaceAt(WithSeparator(), bytes);
}

ErrorCode Win32Directory::Lock(std::unique_ptr<DirectoryLock>& out) {
  out.reset();
  // The hold file is made by the path, which must still lead here.
  if (const ErrorCode code = StillHere(); code != kOk) return code;
  // The hold of the FileSystem, on this directory's literal path (which
  // WidePath leaves as it is); it keeps no state of its own.
  return Win32FileSystem().LockDirectory(Utf8(WithSeparator()), out);
}

}  // namespace o2t
