// Finding the parts of the base, and the legacy renames and removals of the data directory.
#include "conversion/BaseLocations.h"

#include <array>
#include <optional>

#include "conversion/FailureNotes.h"
#include "conversion/ProgressFiles.h"
#include "conversion/RunProgress.h"
#include "conversion/TreeMeasure.h"
#include "platform/FileSystem.h"
#include "platform/InOutError.h"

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
  std::exception_ptr leftBehind;
  for (const LegacyMove& move : kLegacyMoves) {
    const std::string from = dir + std::string(move.legacyName);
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
    const std::string path = dir + std::string(name);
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
