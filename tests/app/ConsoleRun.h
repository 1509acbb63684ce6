// Runs the console program on a file system of the test's, its streams kept.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/console/ConsoleProgram.h"
#include "platform/ForwardingFileSystem.h"

namespace o2t::testing {

// The file system the program creates, lent from the test.
class Lent final : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
};

struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
};

inline ProgramRun RunProgram(FileSystem& fs, const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  const ConsoleEnvironment env{"orvesk2talvero", "1.0", fs.Separator(), out, err, false, [&fs] {
                                 return std::make_unique<Lent>(fs);
                               }};
  ProgramRun run;
  run.code = RunConsoleProgram(arguments, env);
  run.out = out.str();
  run.err = err.str();
  return run;
}

}  // namespace o2t::testing
