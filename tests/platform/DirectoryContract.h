// The contract every held Directory keeps, on each backend's ContractDisk.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/Directory.h"
#include "tests/platform/FileSystemContract.h"

namespace o2t {

// The FileSystem contract's fixture, with the held directories of its test
// directory. A backend's test program instantiates it with the same
// ContractBackend values as FileSystemContractTest.
class DirectoryContractTest : public FileSystemContractTest {
 public:
  // The directory at `path` held, or null after a failure of the test.
  std::unique_ptr<Directory> Hold(const std::string& path) {
    std::unique_ptr<Directory> held;
    const ErrorCode code = fs.OpenDirectory(path, held);
    EXPECT_EQ(code, kOk) << path;
    return held;
  }
  std::unique_ptr<Directory> HoldRoot() { return Hold(disk.Root()); }
  std::unique_ptr<Directory> Subdirectory(Directory& in, const std::string& name) {
    std::unique_ptr<Directory> held;
    const ErrorCode code = in.OpenSubdirectory(name, held);
    EXPECT_EQ(code, kOk) << name;
    return held;
  }
};

// Writes `text` to the new file `name` of `in` and commits it.
inline ErrorCode CreateWith(Directory& in, const std::string& name, std::string_view text,
                            Durability durability = Durability::kDurable) {
  std::unique_ptr<OutputFile> out;
  if (const ErrorCode code = in.CreateNew(name, durability, out); code != kOk) return code;
  if (const ErrorCode code = out->Write(text.data(), text.size()); code != kOk) return code;
  return out->Commit();
}

}  // namespace o2t
