// Checks of the listed table names before a run reads or writes anything.
#include "conversion/TableNameChecks.h"

#include <map>
#include <string_view>

#include "conversion/FailureNotes.h"
#include "platform/Directory.h"
#include "platform/InOutError.h"
#include "platform/TextEncoding.h"

namespace o2t {
namespace {

constexpr ErrorCode kInvalidName = 123;

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool HasCharacterWindowsRefuses(std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return name.find_first_of("<>:\"/\\|?*") != std::string_view::npos;
}

std::string OneNameNote(std::string_view separator, const std::string& first,
                        const std::string& second, std::string_view shortName) {
  return DataFilePath(separator, first) + std::string(text::kAnd) +
         DataFilePath(separator, second) + std::string(text::kOneNameWithShortName) +
         ShownName(shortName) + std::string(text::kRenameOneOfThem);
}

}  // namespace

bool IsWritableTableName(const std::string& name, bool windowsNames) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  if (!windowsNames) return name.find('/') == std::string::npos;
  return !HasCharacterWindowsRefuses(name) && name.find(kReplacementCharacter) == std::string::npos;
}

void CheckTableNames(Directory& dataDir, std::string_view separator,
                     const std::vector<DirectoryEntry>& tables) {
  if (!dataDir.NamesIgnoreCase()) return;
  for (const DirectoryEntry& table : tables) {
    if (HasCharacterWindowsRefuses(table.name)) {
      throw EInOutError(kInvalidName,
                        DataFileNote(separator, table.name, text::kNameWindowsRefuses));
    }
    if (table.name.find(kReplacementCharacter) != std::string::npos) {
      throw EInOutError(kInvalidName, DataFileNote(separator, table.name, text::kNameUnreadable));
    }
  }
  // Every long name, and every short name that is not its entry's long name
  // too, to the entry it names.
  std::map<std::string, const DirectoryEntry*> longNames;
  for (const DirectoryEntry& table : tables) longNames.emplace(FoldLetterCase(table.name), &table);
  for (const DirectoryEntry& table : tables) {
    if (table.shortName.empty()) continue;
    const auto other = longNames.find(FoldLetterCase(table.shortName));
    if (other != longNames.end() && other->second != &table) {
      throw EInOutError(kAlreadyExists,
                        OneNameNote(separator, table.name, other->second->name, table.shortName));
    }
  }
  // What each short name opens, asked of the system: the entry itself, or
  // one that no listing shows (another file took the name since).
  for (const DirectoryEntry& table : tables) {
    if (table.shortName.empty() || table.isDirectory) continue;
    FileIdentity byName;
    FileIdentity byShortName;
    if (dataDir.IdentifyFollowed(table.name, byName) != kOk || !byName.known) continue;
    const ErrorCode code = dataDir.IdentifyFollowed(table.shortName, byShortName);
    if (code == kOk && byShortName.known && byShortName != byName) {
      throw EInOutError(kAlreadyExists,
                        OneNameNote(separator, table.name, table.shortName, table.shortName));
    }
  }
}

}  // namespace o2t
