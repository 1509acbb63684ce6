// The bases of one command, checked together before any of them is touched.
#pragma once

#include <string>
#include <vector>

namespace o2t {

class FileSystem;
struct ConsoleEnvironment;

// 0 when the bases (existing directories, as the user gave them) may be
// converted by one command; else 64, with a message on the error stream,
// for one directory named twice, by any spelling (through "..", a link,
// another letter case on Windows), for a base inside another base's DBF or
// BackUp, which converting that one changes or removes, and, with
// `sameNamesClash` (--keep-original), for two bases of one directory name.
// Compares what the system says a path opens (FileSystem::IdentifyFile)
// and, where it cannot tell, the spelling made full.
int CheckBaseSet(FileSystem& system, const std::vector<std::string>& bases, bool sameNamesClash,
                 const ConsoleEnvironment& env);

// The name of the base directory itself, as spelled: "Склад" of "/srv/Склад/".
std::string BaseDirectoryName(FileSystem& system, const std::string& base);

}  // namespace o2t
