// The rules for one entry of the base (a table, the marker, a staged file,
// "BackUp"), written once for both ways of naming it: a path, which
// PosixFileSystem locates, and a name in a held PosixDirectory.
#pragma once

#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "platform/posix/PosixEntries.h"
#include "platform/posix/PosixKnownAnswers.h"

namespace o2t {

class HeldDirectories;

// Finds the entry `name` of the open `directory` as a path component is
// found (ResolveName): as spelled when it is there or has no other
// spelling, else the least of the names equal to it without regard to
// ASCII letter case; not following a link. 0 or an errno.
int LocateIn(int directory, const std::string& name, EntryAt& entry);

// What the operations on an entry share with the file system that made
// them: the running user, what was asked once, and the directories it
// holds. Owned by the PosixFileSystem; its held directories refer to it.
// Each method takes the entry located (a link at it not followed) and
// `path`, what names it in error codes: empty for an entry of a held
// directory, whose missing entry is 2.
class EntryRules {
 public:
  EntryRules(const RunningUser& user, KnownAnswers& known, HeldDirectories& held)
      : user_(user), known_(known), held_(held) {}

  ErrorCode OpenInput(EntryAt& entry, const std::string& path, std::unique_ptr<InputFile>& out);
  ErrorCode Inspect(EntryAt& entry, const std::string& path, FileFacts& facts);
  ErrorCode Identify(EntryAt& entry, const std::string& path, FileIdentity& identity);
  ErrorCode CheckReplaceable(const EntryAt& entry, const std::string& path);
  ErrorCode OpenReplacement(const EntryAt& entry, const std::string& path, Durability durability,
                            std::unique_ptr<OutputFile>& out);
  ErrorCode Replace(const EntryAt& source, const std::string& from, const EntryAt& target,
                    const std::string& to, Durability durability);
  ErrorCode CheckOwnWorkFile(const EntryAt& entry, const std::string& path);
  ErrorCode CreateEmpty(EntryAt& entry, const std::string& path);
  // The tree `name` of the held directory `parent` (PosixTree.cpp), as
  // the path forms check and remove a tree; the tree's own directory is
  // opened from `parent` and must be none other that this file system
  // holds (the data directory swapped in for it above all).
  ErrorCode CheckTree(int parent, const std::string& name);
  ErrorCode RemoveTree(int parent, const std::string& name);

 private:
  // Whether the entry (`located` not followed) could be written over now:
  // kOk, with `final` the status of the file it leads to, if any.
  ErrorCode Replaceable(const std::string& path, const EntryAt& located, bool& exists,
                        struct stat& final);
  // The same for the entry alone, not for the replacement to be made beside
  // it in its directory.
  ErrorCode FileReplaceable(const std::string& path, const EntryAt& located, bool& exists,
                            struct stat& final);

  const RunningUser& user_;
  KnownAnswers& known_;
  HeldDirectories& held_;
};

}  // namespace o2t
