// The console program as a function of its arguments, its streams and its
// file system, shared by the Linux and the Windows console programs.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace o2t {

class FileSystem;

// Exit codes of the console programs.
inline constexpr int kExitConverted = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitRefused = 2;
inline constexpr int kExitUsage = 64;  // wrong options (EX_USAGE of BSD)
// Another start or another program held the base or a file, and nothing of
// the tables changed: trying again later may succeed (EX_TEMPFAIL of BSD).
inline constexpr int kExitBusy = 75;

// What the program runs with, given by its entry point (or a test).
struct ConsoleEnvironment {
  std::string_view programName;  // as the help and the messages name it
  std::string_view version;
  std::string_view separator;     // of the system's paths, for the help text
  std::ostream& out;              // notices, help, the dry run's report
  std::ostream& err;              // error reports, progress
  bool errorsOnTerminal = false;  // progress and summary are shown only then
  // The file system of the machine; may throw, which is reported.
  std::function<std::unique_ptr<FileSystem>()> createFileSystem;
};

// Runs the program with `arguments` (UTF-8, without the program's own name)
// and returns its exit code: 0 converted (or would be, with --dry-run), 2
// refused as already converted, 1 an error, 75 busy, 64 wrong options.
int RunConsoleProgram(const std::vector<std::string>& arguments, const ConsoleEnvironment& env);

}  // namespace o2t
