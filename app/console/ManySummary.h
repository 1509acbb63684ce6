// What a command over many bases says at its end: one line per base, and
// one exit code for all.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace o2t {

// How one base of the command ended.
struct BaseEnd {
  std::string base;  // as the user gave it
  int exitCode = 0;  // what a start of this base alone gives
  std::exception_ptr error;
};

// The exit code of the command from those of its bases: 0 when every base
// is converted now (converted, or found converted already: 2), else 1 when
// one stopped on an error, else 75 when one was busy. A dry run's codes
// give the code the run would give.
int CombinedExitCode(const std::vector<int>& codes);

// The summary: a line of counts, then one line per base in the order
// given, "  base: converted", "  base: stopped: code 5 (...), DBF/x.dat:
// step", in the dry run's tense with `dryRun`.
std::string SummaryText(const std::vector<BaseEnd>& ends, bool dryRun);

}  // namespace o2t
