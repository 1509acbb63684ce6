// Where the parts of the base lie, and the legacy clean-up of its data directory.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace o2t {

class FileSystem;
class RunProgress;

// Where the parts of the base lie, fixed once at start from the program's
// own directory.
struct BaseLocations {
  std::string dataDir;     // program directory + "DBF" + separator
  std::string backupDir;   // program directory + "BackUp"
  std::string markerFile;  // dataDir + "Delen.bin" (the marker's path; nothing opened)
};

BaseLocations LocateBase(const std::string& programDirectory, std::string_view separator);

// Gives the legacy files of the data directory their new names and removes
// the four legacy tables. A move that fails while the legacy file stays and
// its new name is free would leave a table behind, unconverted for good
// once the base is marked: the first such failure is returned (with a note
// of the file), and the caller must not convert the base. Every other
// outcome of a move or removal leaves that file as it is, unreported.
// Null when nothing was left behind. Where names are not Windows's, each
// legacy name is found in one listing of the data directory, by the letter
// case rule of the backend (NameSpelling.h), and a name not listed is not
// asked for; without a listing, each is asked by path.
// `progress`, when given, hears of each rename and removal made.
std::exception_ptr RenameLegacyFiles(FileSystem& fs, const BaseLocations& locations,
                                     RunProgress* progress = nullptr);

}  // namespace o2t
