// Runs the console program on a file system of the test's, its streams kept.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/console/ConsoleProgram.h"
#include "platform/ForwardingFileSystem.h"
#include "platform/memory/MemoryFileSystem.h"
#include "tests/conversion/TestSupport.h"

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

// Puts the sample base into `directory` of `fs` (ending with the separator).
inline void AddSampleBaseAt(MemoryFileSystem& fs, const std::string& directory) {
  MemoryFileSystem sample;
  SampleBase().AddTo(sample);
  for (const auto& [path, entry] : sample.TakeSnapshot()) {
    if (!path.starts_with(kProgramDir)) continue;
    const std::string moved = directory + path.substr(kProgramDir.size());
    if (entry.isDirectory) {
      fs.AddDirectory(moved);
    } else {
      fs.AddFile(moved, entry.content);
    }
  }
}

}  // namespace o2t::testing
