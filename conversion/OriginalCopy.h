// A verified copy of what a start may change or remove, made before
// anything of the base changes (--keep-original).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "conversion/BaseLocations.h"
#include "conversion/RunProgress.h"
#include "platform/Directory.h"

namespace o2t {

class FileSystem;

// The copy of a base's DBF and BackUp in a directory of the user's choice,
// there complete and verified or not at all. It is made in a sibling of
// that directory under a name of ours, flushed, read back and compared,
// then renamed into place; a record of ours inside names the base and the
// digest of the copy, so that a later start of the same base knows the copy
// for complete and keeps it.
class OriginalCopy {
 public:
  // `destination`: the directory the copy goes to, as the user gave it.
  OriginalCopy(FileSystem& fs, const BaseLocations& locations, std::string destination);

  // What the copy holds: the files of DBF and BackUp and their bytes.
  // Raises EInOutError (5) for an entry that is no file, directory or link.
  TreeFacts Measure();
  // Bytes free where the copy goes.
  std::uint64_t Available();
  // Whether the destination holds a complete copy of this base already.
  bool AlreadyMade();
  // Raises EInOutError (183) when the destination is there and neither an
  // empty directory nor a complete copy of this base.
  void CheckDestination();
  // Makes the copy, unless AlreadyMade. Any failure raises EInOutError,
  // what was written removed, the base untouched.
  void Make();

  // The name of the record inside a copy.
  static constexpr std::string_view kRecordName = "o2t-original.o2t-record";

 private:
  struct Entry {
    std::string relative;  // below the copy's root, separated by the system's separator
    char kind = 'f';       // 'f' a file's bytes, 'l' a link, 'd' a directory
    std::string value;     // SHA-256 of the bytes, or the link's target
  };

  // The walks of a tree (OriginalCopyTree.cpp): each knows the names it
  // went down by; the measure, the copy, the read-back and the directories'
  // attributes given last.
  class Walk;
  class MeasureWalk;
  class CopyWalk;
  class ReadBackWalk;
  class AttributeWalk;

  std::string Root() const;  // the destination without a separator at its end
  // Where the destination lies, ending with the separator, and its name
  // there.
  std::string ParentPath() const;
  std::string RootName() const;
  std::string StagingName() const;
  // The backup directory's name in the program's directory.
  std::string BackupName() const;
  // The program's directory, DBF and the destination's parent, each opened
  // once; raise EInOutError when they cannot be.
  Directory& Base();
  Directory& Data();
  Directory& Parent();
  // The destination's parent, or null (the code in `code`) when it cannot
  // be opened.
  Directory* TryParent(ErrorCode& code);
  // Whether the base has a backup directory (or anything else there that is
  // no file); raises EInOutError when that cannot be told.
  bool HasBackup();
  // Whether anything is at the destination; raises EInOutError when that
  // cannot be told.
  bool DestinationExists();
  bool DestinationIsEmptyDirectory();
  std::string Staging() const;
  std::string BaseName() const;
  // Writes the whole copy, verified, with its record, into the new
  // directory of ours beside the destination in `parent`.
  void MakeStaging(Directory& parent);
  // Measures the tree `root`, shown as `shown`; with `tables`, a link named
  // like a table counts the bytes it leads to.
  void MeasureTree(Directory& root, const std::string& shown, bool tables, TreeFacts& facts);
  // Copies `tree`, the directory `name` of `parent` opened (shown as
  // `shownFrom`), into the new directory `name` of `into`; with `tables`, a
  // link named like a table is copied as the bytes it leads to.
  void CopyTree(Directory& parent, Directory& tree, const std::string& shownFrom, Directory& into,
                const std::string& name, bool tables);
  void CopyFile(Directory& from, Directory& into, const std::string& name,
                const std::string& shownFrom, const std::string& shownTo,
                const std::string& relative);
  // The entries of the copy `root` (shown as `shown`), as a digest reads
  // them back.
  std::vector<Entry> ReadBack(Directory& root, const std::string& shown);
  // Gives the directories of the copy `root` their attributes, deepest
  // first: a directory that may not be written is written no more.
  void ApplyDirectoryAttributes(Directory& root, const std::string& shown);
  // Gives the directory `name` of `in`, named `relative` below the copy
  // (shown as `shown`), the attributes kept for it.
  void ApplyKept(Directory& in, const std::string& name, const std::string& relative,
                 const std::string& shown);
  // Runs `walk` on `root`, shown as `shown`.
  void Run(Directory& root, Walk& walk, const std::string& shown);
  static std::string DigestOf(const std::vector<Entry>& entries);
  [[noreturn]] void Fail(ErrorCode code, const std::string& what) const;

  FileSystem& fs_;
  const BaseLocations& locations_;
  std::string destination_;
  std::unique_ptr<Directory> base_;
  std::unique_ptr<Directory> data_;
  std::unique_ptr<Directory> parent_;
  std::vector<Entry> copied_;
  // Directories made, by their names below the copy, with the attributes
  // they get once their contents are in.
  std::map<std::string, EntryAttributes> directories_;
};

}  // namespace o2t
