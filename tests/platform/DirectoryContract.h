// The contract every held Directory keeps, on each backend's ContractDisk.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <stdexcept>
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
  // The directory at `path` held; a failure to hold it ends the test.
  std::unique_ptr<Directory> Hold(const std::string& path) {
    std::unique_ptr<Directory> held;
    const ErrorCode code = fs.OpenDirectory(path, held);
    return Held(code, std::move(held), path);
  }
  std::unique_ptr<Directory> Subdirectory(Directory& in, const std::string& name) {
    std::unique_ptr<Directory> held;
    const ErrorCode code = in.OpenSubdirectory(name, held);
    return Held(code, std::move(held), name);
  }
  std::unique_ptr<Directory> HoldRoot() { return Hold(disk.Root()); }
  static std::unique_ptr<Directory> Held(ErrorCode code, std::unique_ptr<Directory> held,
                                         const std::string& what) {
    if (code != kOk || held == nullptr) {
      throw std::runtime_error("cannot hold " + what + ": code " + std::to_string(code));
    }
    return held;
  }

  // Makes the entries below the test directory, in order: "a/" a
  // directory, "a/b.dat=text" a file and its bytes; "/" stands for the
  // separator.
  void Make(std::initializer_list<std::string_view> entries) {
    for (const std::string_view entry : entries) {
      const std::size_t equals = entry.find('=');
      std::string relative(entry.substr(0, std::min(equals, entry.size())));
      std::replace(relative.begin(), relative.end(), '/', fs.Separator().front());
      const std::string path = At(relative);
      if (equals != std::string_view::npos) {
        disk.WriteFile(path, entry.substr(equals + 1));
      } else {
        disk.MakeDirectory(path.substr(0, path.size() - 1));
      }
    }
  }
};

// The whole file `name` of `in`, opened as itself (OpenForReading) or, with
// `followed`, as a path finds it (OpenFollowed); `code` is the first
// failure, kOk at its end.
inline std::string ReadWhole(Directory& in, const std::string& name, ErrorCode& code,
                             bool followed = false) {
  std::unique_ptr<InputFile> file;
  std::string text;
  code = followed ? in.OpenFollowed(name, file) : in.OpenForReading(name, file);
  if (code != kOk) return text;
  char buffer[64];
  std::size_t got = 0;
  while ((code = file->Read(buffer, sizeof buffer, got)) == kOk && got > 0)
    text.append(buffer, got);
  return text;
}

// Writes `text` to the new file `name` of `in` and commits it.
inline ErrorCode CreateWith(Directory& in, const std::string& name, std::string_view text,
                            Durability durability = Durability::kDurable) {
  std::unique_ptr<OutputFile> out;
  const ErrorCode opened = in.CreateNew(name, durability, out);
  return WriteAndCommit(opened, out.get(), text);
}

}  // namespace o2t
