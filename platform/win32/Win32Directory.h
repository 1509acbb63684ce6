// A directory held open on Windows, and the listing both it and the
// FileSystem give.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Directory.h"
#include "platform/win32/Win32Files.h"
#include "platform/win32/Win32Relative.h"

namespace o2t {

// The entries matching the literal search pattern `pattern` ("dir\*.dat"),
// "." and ".." left out, each with its short name: the pattern may have
// matched the short name alone, and it opens the entry too. kOk for a
// listing without matches, the code of the failure for one that could not
// start or broke off.
ErrorCode ListMatching(const std::wstring& pattern, std::vector<DirectoryEntry>& entries);

// Creates the directory at the literal path `path`: kAlreadyExists when any
// entry has that name.
ErrorCode CreateWin32Directory(const std::wstring& path);

// Bytes free for the running user on the volume of the directory `path`.
ErrorCode FreeSpaceAt(const std::wstring& path, std::uint64_t& bytes);

// The directory at the literal path `path` (WidePath), held by a handle that
// shares reading and writing but not deleting, so that nobody renames or
// removes it while it is held. Every entry is opened relative to that
// handle by its bare name, never by a path, so the path is not checked
// again before each call: a rename of a directory above (which Wine lets
// happen) cannot redirect such an open. Only what the system finds by the
// path checks first that it still leads here: the target directory of a
// rename (Wine) and the hold file of Lock. Each entry's handle is found to
// lie in this directory by its name, so that a link the system follows
// unmarked is refused with kAccessDenied.
class Win32Directory final : public Directory {
 public:
  // Opens the directory `path`, a link there followed by the rule of
  // CheckLinkToFollow (kAccessDenied for one not followed, and for anything
  // that is no directory).
  static ErrorCode Open(std::wstring path, std::unique_ptr<Directory>& out);
  // The same, held as this backend's own.
  static ErrorCode OpenWin32(std::wstring path, std::unique_ptr<Win32Directory>& out);

  bool NamesIgnoreCase() const override { return true; }
  FileIdentity Identity() const override { return identity_; }
  ErrorCode List(std::string_view suffix, std::vector<DirectoryEntry>& entries) override;
  ErrorCode Stat(const std::string& name, EntryFacts& facts) override;
  ErrorCode OpenForReading(const std::string& name, std::unique_ptr<InputFile>& out) override;
  // Every file is flushed to disk when committed, deferred or not.
  ErrorCode CreateNew(const std::string& name, Durability durability,
                      std::unique_ptr<OutputFile>& out) override;
  ErrorCode OpenInPlace(const std::string& name, std::unique_ptr<OutputFile>& out) override;
  // kAccessDenied for a target of another backend, or one whose path
  // leads to another directory by now.
  ErrorCode Rename(const std::string& from, Directory& target, const std::string& to) override;
  // A read-only file is refused (5), as Windows refuses it.
  ErrorCode Remove(const std::string& name) override;
  ErrorCode CreateSubdirectory(const std::string& name) override;
  ErrorCode OpenSubdirectory(const std::string& name, std::unique_ptr<Directory>& out) override;
  // The directory at the path without its last name, which must hold this
  // one as itself by its name (kAccessDenied otherwise); the root of a
  // volume is its own parent.
  ErrorCode OpenParent(std::unique_ptr<Directory>& out) override;
  // Nothing is left to flush: every file was flushed when committed.
  ErrorCode Sync() override;
  ErrorCode FreeSpace(std::uint64_t& bytes) override;
  // The hold file of LockDirectory (kHoldFileName) in this directory.
  ErrorCode Lock(std::unique_ptr<DirectoryLock>& out) override;

  // The base's own entries (Win32DirectoryEntries.cpp), found by the
  // system as a path is: any letter case, short names. A link at the name
  // is followed by the rule of CheckLinkToFollow, checked on the handles
  // opened through this directory's.
  ErrorCode OpenFollowed(const std::string& name, std::unique_ptr<InputFile>& out) override;
  ErrorCode InspectFollowed(const std::string& name, FileFacts& facts) override;
  ErrorCode IdentifyFollowed(const std::string& name, FileIdentity& identity) override;
  ErrorCode CheckReplaceable(const std::string& name) override;
  ErrorCode CheckOwnWorkFile(const std::string& name) override;
  ErrorCode CreateEmpty(const std::string& name) override;
  // The replacement is written to `name` + kTemporarySuffix, created new
  // through the handle, and renamed over `name` through it when committed
  // (Win32Replace.cpp).
  ErrorCode OpenReplacement(const std::string& name, Durability durability,
                            std::unique_ptr<OutputFile>& out) override;
  // ReplaceFileW (ReplaceExisting) takes paths: they are used only once the
  // path of this directory is found to lead here still. A first creation
  // is a rename through the handle.
  ErrorCode Replace(const std::string& from, const std::string& to, Durability durability) override;
  // The tree walk of Win32Tree.h from the directory `name` of this one.
  ErrorCode CheckTreeRemovable(const std::string& name) override;
  ErrorCode FindTreeObstacle(const std::string& name, std::string& entry) override;
  ErrorCode RemoveTree(const std::string& name) override;
  // The entry itself, as the system's search by its name shows it (a link
  // as the link): a directory has no year (Win32DirectoryLegacy.cpp).
  std::optional<int> LastWriteYear(const std::string& name) override;
  // Through the handle of the entry, as Rename, but refused with
  // kAlreadyExists by the system where `to` names another entry.
  ErrorCode RenameWithoutReplacing(const std::string& from, const std::string& to) override;

  // What the tree walk of this backend asks of a directory in it (see
  // Win32Tree.h). `path_\name`, the literal path of entry `name`.
  std::wstring At(const std::string& name) const;
  // Opens entry `name` as itself (a link as the link) with `access` besides
  // FILE_READ_ATTRIBUTES, sharing as given: the code of the open when it
  // fails.
  ErrorCode OpenAsItself(const std::string& name, DWORD access, DWORD share, Handle& out) const;
  // The final path of this directory when it was opened: where the final
  // paths of its entries lie (see IsEntryItself). It cannot change while
  // the directory is held on Windows; Wine keeps the one of the opening.
  const std::wstring& FinalPath() const { return final_; }
  // The attributes of entry `name` itself, as GetFileAttributesW gives
  // them: the code of the failure.
  ErrorCode Attributes(const std::string& name, DWORD& attributes) const;
  // The long name of the entry `name` opens, as the disk spells it, when
  // it lies in this directory; `name` when it lies elsewhere or the system
  // cannot tell. False when `name` opens another entry than its own (it is
  // the short name of another one).
  bool LongName(const std::string& name, std::string& stored) const;
  // Gives the open entry (opened with DELETE access) the name `name` here,
  // never replacing another entry: through the handle, once the path of
  // this directory still leads to it (the system may find the target of a
  // rename by that path).
  ErrorCode MoveInto(HANDLE entry, const std::string& name) const;

  // What a copy of a tree needs (Win32DirectoryCopy.cpp). No link is read
  // or made: each is kAccessDenied (a missing entry the code of the open).
  ErrorCode ReadAttributes(const std::string& name, EntryAttributes& out) override;
  ErrorCode ApplyAttributes(const std::string& name, const EntryAttributes& attributes) override;
  ErrorCode ReadLink(const std::string& name, std::string& target) override;
  ErrorCode CreateLink(const std::string& target, const std::string& name) override;

 private:
  Win32Directory(HANDLE handle, std::wstring path, FileIdentity identity, std::wstring final);
  // What opening a directory does with a link at its name.
  enum class Links { kFollow, kRefuse };
  // The directory at `path`, without final separators (but at a root),
  // held; kAccessDenied for anything but a directory.
  static ErrorCode OpenHeld(std::wstring path, Links links, std::unique_ptr<Win32Directory>& out);
  // The directory open at `handle` (by the path `path`) held; kAccessDenied
  // for anything but a directory.
  static ErrorCode Hold(Handle& handle, std::wstring path, Links links,
                        std::unique_ptr<Win32Directory>& out);
  // Whether the open entry lies in this directory, by its final path (true
  // when the system cannot tell).
  bool LiesHere(HANDLE entry) const;
  // Opens `name` relative to the held handle (OpenRelative).
  ErrorCode OpenHere(const std::string& name, const RelativeOpen& how, Handle& out) const;
  // Another hold of this very directory, opened through its handle.
  ErrorCode Reopen(std::unique_ptr<Win32Directory>& out) const;
  // kOk when a link at `name` may be followed by the rule of
  // CheckLinkToFollow (and when nothing can be opened there, which the
  // operation itself then reports); kAccessDenied otherwise.
  ErrorCode CheckLinkRule(const std::string& name) const;
  // Opens `name` with `access` and sharing as given, a link followed by
  // that rule, checked on the handles opened: kAccessDenied for a link not
  // followed.
  ErrorCode OpenFollowing(const std::string& name, DWORD access, DWORD share, Handle& out) const;
  // Why the file `name` could not be replaced now (the codes of
  // FileSystem::OpenReplacement); `exists` tells whether it is there, and
  // `stored` its name as the disk spells it (`name` when it is not).
  ErrorCode CheckWritable(const std::string& name, bool& exists, std::string& stored) const;
  // Creates the file `name` new (FILE_CREATE, which never opens what
  // stands there) for writing and deleting, sharing as given, and finds it
  // to lie here by that name (kAccessDenied otherwise, the file removed).
  ErrorCode CreateHere(const std::string& name, DWORD share, Handle& out) const;
  // Removes the plain file `name` that an interrupted run left, as itself,
  // whatever its attributes; leaves anything else.
  void RemoveLeftover(const std::string& name) const;
  // Puts the bytes of the file `source` in place of the existing `target`
  // and removes `source`, keeping `target` the same file: ReplaceFileW for
  // a plain file (it keeps attributes, ACL, creation time and short name),
  // the bytes written over it in place (WriteBack) for a link or a file
  // with several hard links. ReplaceFileW moves the replaced file aside as
  // `target` + kTemporarySuffix, so that an interruption between its
  // renames leaves a file that the next start removes. Called again after
  // an interruption, it finishes the job.
  ErrorCode ReplaceExisting(const std::string& source, const std::string& target) const;
  // Writes the bytes of `source` over `target` in place and makes them
  // durable, then removes `source`.
  ErrorCode WriteBack(const std::string& source, const std::string& target) const;
  // Puts the committed replacement open at `file` in place of `target`.
  ErrorCode PutInPlace(HANDLE file, const std::string& target) const;

  // This directory's path ending with the separator.
  std::wstring WithSeparator() const;
  // kAccessDenied when the path of this directory leads to another one by
  // now (one above it was renamed, where the system lets that happen): for
  // what is reached by the path rather than through the handle.
  ErrorCode StillHere() const;

  // An entry opened by name, with its attributes and reparse tag.
  struct Entry {
    Handle handle;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    bool Has(DWORD attribute) const { return (tag.FileAttributes & attribute) != 0; }
  };
  // Opens entry `name` as itself (a link as the link) with `access` besides
  // FILE_READ_ATTRIBUTES, sharing as given, and reads its attributes: the
  // code of the open when it fails.
  ErrorCode OpenEntry(const std::string& name, DWORD access, DWORD share, Entry& entry) const;
  // Whether the open entry `entry`, opened by `name`, lies in this
  // directory by that name, or by the long name that `name` is the short
  // one of.
  bool SeenAsItself(HANDLE entry, const std::string& name) const;
  // The same for the entry whose final path is `final`.
  bool SeenAsItself(const std::wstring& final, const std::string& name) const;
  // Whether the open entry is a link: a reparse point for another name, or
  // what the system followed without marking it.
  bool IsLink(const Entry& entry, const std::string& name) const;
  // Whether it is a plain entry seen as itself, or a link marked as one:
  // what a rename or removal acts on as the entry itself.
  bool IsItselfOrMarked(const Entry& entry, const std::string& name) const;

  Handle handle_;
  std::wstring path_;  // literal, without a final separator but at a root
  FileIdentity identity_;
  std::wstring final_;
};

}  // namespace o2t
