// The checks on the path of --report, made before anything changes.
#pragma once

#include <string>
#include <vector>

namespace o2t {

class FileSystem;
struct ConsoleEnvironment;

// `path` made full, with "." and ".." resolved and empty names dropped: its
// names, in Windows without regard to letter case. Two paths of one
// spelling name one entry; links aside, which only the system can tell.
std::vector<std::string> PathComponents(FileSystem& fs, const std::string& path);

// Whether the path of `inner` is that of `outer` or lies below it, both
// as PathComponents gives them.
bool PathWithin(const std::vector<std::string>& inner, const std::vector<std::string>& outer);

// 0 when the report can be written at `path`; else, with a message on the
// error stream, 64 for a path in the data directory of the base of `based`
// that a listing of its tables would take for one (the report would be
// converted by the next start), and 1 for a report that cannot be written
// there. Leaves nothing behind.
int CheckReportPath(FileSystem& system, FileSystem& based, const std::string& path,
                    const ConsoleEnvironment& env);

// 0 when the copy of the original may go to `path`; else, with a message,
// 64 for a directory inside the base's DBF or BackUp, which the start
// changes or removes.
int CheckKeepOriginalPath(FileSystem& system, FileSystem& based, const std::string& path,
                          const ConsoleEnvironment& env);

}  // namespace o2t
