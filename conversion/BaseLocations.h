// Where the parts of the base lie, and the legacy clean-up of its data directory.
#pragma once

#include <string>
#include <string_view>

namespace o2t {

class FileSystem;

// Where the parts of the base lie, fixed once at start from the program's
// own directory.
struct BaseLocations {
  std::string dataDir;     // program directory + "DBF" + separator
  std::string backupDir;   // program directory + "BackUp"
  std::string markerFile;  // dataDir + "Delen.bin" (the marker's path; nothing opened)
};

BaseLocations LocateBase(const std::string& programDirectory, std::string_view separator);

// Gives the legacy files of the data directory their new names and removes
// the four legacy tables. Reports nothing.
void RenameLegacyFiles(FileSystem& fs, const BaseLocations& locations);

}  // namespace o2t
