// A directory held open on Windows, and the listing both it and the
// FileSystem give.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Directory.h"
#include "platform/win32/Win32Files.h"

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

  // What a copy of a tree needs (Win32DirectoryCopy.cpp). No link is read
  // or made: each is kAccessDenied (a missing entry the code of the open).
  ErrorCode ReadAttributes(const std::string& name, EntryAttributes& out) override;
  ErrorCode ApplyAttributes(const std::string& name, const EntryAttributes& attributes) override;
  ErrorCode ReadLink(const std::string& name, std::string& target) override;
  ErrorCode CreateLink(const std::string& target, const std::string& name) override;
  ErrorCode RenameNoReplace(const std::string& from, Directory& target,
                            const std::string& to) override;

 private:
  Win32Directory(HANDLE handle, std::wstring path, const BY_HANDLE_FILE_INFORMATION& info,
                 std::wstring final);
  // What opening a directory does with a link at its name.
  enum class Links { kFollow, kRefuse };
  // The directory at `path`, without final separators (but at a root),
  // held; kAccessDenied for anything but a directory.
  static ErrorCode OpenHeld(std::wstring path, Links links, std::unique_ptr<Win32Directory>& out);
  // The directory open at `handle` (by the path `path`) held; kAccessDenied
  // for anything but a directory.
  static ErrorCode Hold(Handle& handle, std::wstring path, Links links,
                        std::unique_ptr<Win32Directory>& out);
  // Rename and RenameNoReplace: `replace` tells whether an entry at `to`
  // is replaced.
  ErrorCode RenameEntry(const std::string& from, Directory& target, const std::string& to,
                        bool replace);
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
