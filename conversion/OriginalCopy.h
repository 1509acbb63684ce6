// A verified copy of what a start may change or remove, made before
// anything of the base changes (--keep-original).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conversion/BaseLocations.h"
#include "conversion/RunProgress.h"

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

  std::string Root() const;  // the destination without a separator at its end
  // Whether the base has a backup directory (or anything else there that is
  // no file); raises EInOutError when that cannot be told.
  bool HasBackup();
  // Whether anything is at the destination; raises EInOutError when that
  // cannot be told.
  bool DestinationExists();
  bool DestinationIsEmptyDirectory();
  std::string Staging() const;
  std::string BaseName() const;
  // Copies the tree `from` into the new directory `to`; with `tables`, a
  // link named like a table is copied as the bytes it leads to.
  void CopyTree(const std::string& from, const std::string& to, const std::string& relative,
                bool tables);
  void CopyFile(const std::string& from, const std::string& to, const std::string& relative);
  // The entries of the copy at `root`, as a digest reads them back.
  std::vector<Entry> ReadBack(const std::string& root);
  static std::string DigestOf(const std::vector<Entry>& entries);
  [[noreturn]] void Fail(ErrorCode code, const std::string& what) const;

  FileSystem& fs_;
  const BaseLocations& locations_;
  std::string destination_;
  std::vector<Entry> copied_;
  // Directories made, with the attributes they get once their contents
  // are in.
  std::vector<std::pair<std::string, EntryAttributes>> directories_;
};

}  // namespace o2t
