// The console programs' options: their help text and how they are read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace o2t {

struct ConsoleEnvironment;

// The most bases converted at once: each holds its largest table in memory.
inline constexpr unsigned kMostJobs = 64;

// What the options ask for.
struct Options {
  bool help = false;
  bool version = false;
  bool dryRun = false;
  bool quiet = false;
  // Each --base in the order given; none for the program's own directory.
  std::vector<std::string> bases;
  // How many of the bases are converted at once (--jobs).
  unsigned jobs = 1;
  std::optional<std::string> templatePath;
  std::optional<std::string> report;
  std::optional<std::string> keepOriginal;
};

// The help text, with the program's name and the separator of its paths.
std::string HelpText(std::string_view program, std::string_view separator);

// Reads the options; false, with a message on the error stream, for
// anything else.
bool ParseOptions(const std::vector<std::string>& arguments, Options& options,
                  const ConsoleEnvironment& env);

}  // namespace o2t
