// Finding the parts of the base, and the legacy renames and removals of the data directory.
#include "conversion/BaseLocations.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "conversion/FailureNotes.h"
#include "conversion/ProgressFiles.h"
#include "conversion/RunProgress.h"
#include "conversion/TreeMeasure.h"
#include "platform/Directory.h"
#include "platform/FileSystem.h"
#include "platform/InOutError.h"
#include "platform/NameSpelling.h"

namespace o2t {

namespace {

struct LegacyMove {
  std::string_view legacyName;
  std::string_view newName;
};

// Handled in this order; no new name is the legacy name of a later move.
// The character before ".bin" in "CmBox0.bin" is the digit zero.
constexpr std::array<LegacyMove, 7> kLegacyMoves{{
    {"Mask.bin", "Mask.dat"},
    {"MaskC.bin", "MaskC.dat"},
    {"MaskGraph.bin", "MaskGraph.dat"},
    {"MaskHistory.bin", "MaskHistory.dat"},
    {"MaskObj.bin", "MaskObj.dat"},
    {"CmBox0.bin", "Object.bin"},
    {"CmBoxVS.bin", "Vneshka.bin"},
}};

// Legacy tables that Talvero no longer has, removed in this order. The
// letter directly before ".dat" in the second and the fourth name is the
// Latin capital C, not the Cyrillic one that begins the word "СВЯЗИ".
constexpr std::array<std::string_view, 4> kLegacyTables{{
    "\u041E\u0411\u042A\u0415\u041A\u0422\u042B.dat",  // ОБЪЕКТЫ.dat
    "\u041E\u0411\u042A\u0415\u041A\u0422\u042B"
    "C.dat",  // ОБЪЕКТЫC.dat
    "\u0412\u041D\u0415\u0428\u041D\u0418\u0415 \u0421\u0412\u042F\u0417\u0418.dat",  // ВНЕШНИЕ
                                                                                      // СВЯЗИ.dat
    "\u0412\u041D\u0415\u0428\u041D\u0418\u0415 \u0421\u0412\u042F\u0417\u0418"
    "C.dat",  // ВНЕШНИЕ СВЯЗИC.dat
}};

// The legacy program takes a file for there only when its last write, as
// local time, is an MS-DOS date, whose seven bits count the years from 1980.
constexpr int kFirstDosYear = 1980;
constexpr int kLastDosYear = 2107;

bool LegacyFileIsThere(FileSystem& fs, const std::string& path) {
  const std::optional<int> year = fs.LastWriteYear(path);
  return year && *year >= kFirstDosYear && *year <= kLastDosYear;
}

// The data directory's entries, listed once, in which each legacy name is
// found. Where names are not Windows's, a backend finds a name not spelled
// as it stands by scanning the directory for it in another letter case:
// once for each of the eleven legacy names of a base that has none, in a
// directory of thousands of tables. The listing gives the same answer with
// the same rule (NameSpelling.h). Where names ignore case, the system finds
// a name by its own rule (any letter, short names), so each name is asked
// of it by path.
class LegacyListing {
 public:
  LegacyListing(FileSystem& fs, const std::string& dataDir) {
    std::unique_ptr<Directory> dir;
    if (fs.OpenDirectory(dataDir, dir) != kOk || dir->NamesIgnoreCase()) return;
    std::vector<DirectoryEntry> entries;
    // A listing that fails tells nothing: every name is then asked by path.
    if (dir->List("", entries) != kOk) return;
    listed_.emplace();
    listed_->reserve(entries.size());
    for (DirectoryEntry& entry : entries) listed_->push_back(std::move(entry.name));
  }

  // The spelling under which `name` is to be asked for: the exact one when
  // listed, else the least of the others in byte order; none when nothing
  // listed spells it. Without a listing, `name` itself.
  std::optional<std::string> Find(std::string_view name) const {
    if (!listed_) return std::string(name);
    const std::string* found = nullptr;
    for (const std::string& candidate : *listed_) {
      if (candidate == name) return candidate;
      if (IsBetterSpelling(candidate, name, found != nullptr ? *found : std::string_view{}))
        found = &candidate;
    }
    if (found == nullptr) return std::nullopt;
    return *found;
  }

 private:
  std::optional<std::vector<std::string>> listed_;
};

}  // namespace

BaseLocations LocateBase(const std::string& programDirectory, std::string_view separator) {
  BaseLocations locations;
  locations.dataDir = programDirectory + "DBF" + std::string(separator);
  locations.backupDir = programDirectory + "BackUp";
  locations.markerFile = locations.dataDir + "Delen.bin";
  return locations;
}

std::exception_ptr RenameLegacyFiles(FileSystem& fs, const BaseLocations& locations,
                                     RunProgress* progress) {
  const std::string& dir = locations.dataDir;
  const LegacyListing listing(fs, dir);
  std::exception_ptr leftBehind;
  for (const LegacyMove& move : kLegacyMoves) {
    const std::optional<std::string> spelling = listing.Find(move.legacyName);
    if (!spelling) continue;
    const std::string from = dir + *spelling;
    if (!LegacyFileIsThere(fs, from)) continue;
    const std::string to = dir + std::string(move.newName);
    const ErrorCode code = fs.MoveFile(from, to);
    if (code == kOk && progress != nullptr)
      progress->LegacyFileRenamed(move.legacyName, move.newName);
    // A new name that exists keeps the legacy file where it is, by rule.
    if (code == kOk || code == kAlreadyExists || leftBehind) continue;
    FileFacts facts;
    const bool newNameFree = fs.InspectFile(to, facts) != kOk;
    if (LegacyFileIsThere(fs, from) && newNameFree) {
      leftBehind = std::make_exception_ptr(
          EInOutError(code, DataFileNote(fs.Separator(), move.legacyName,
                                         std::string(text::kMovedTo) + std::string(move.newName))));
    }
  }
  for (std::string_view name : kLegacyTables) {
    const std::optional<std::string> spelling = listing.Find(name);
    if (!spelling) continue;
    const std::string path = dir + *spelling;
    if (!LegacyFileIsThere(fs, path)) continue;
    // Counted before it goes, for the account of what the conversion drops.
    const bool account = progress != nullptr && progress->WantsAccount();
    ProgressFiles progressFiles(progress);
    const std::uint64_t rows = account ? CountLines(fs, path, &progressFiles) : 0;
    if (fs.DeleteFile(path) && progress != nullptr) progress->LegacyTableRemoved(name, rows);
  }
  return leftBehind;
}

}  // namespace o2t
