// The base that --base names, in place of the program's own directory.
#pragma once

#include <string>

#include "platform/ForwardingFileSystem.h"

namespace o2t {

// The wrapped file system with ProgramDirectory() answering the directory
// given, so that the run takes DBF, BackUp and the marker from there. The
// template stays relative to the current directory.
class BaseDirectoryFileSystem final : public ForwardingFileSystem {
 public:
  // `directory` as the user gave it: relative or absolute, with or without
  // a separator at its end.
  BaseDirectoryFileSystem(FileSystem& target, const std::string& directory)
      : ForwardingFileSystem(target), directory_(WithSeparator(directory)) {}

  std::string ProgramDirectory() override { return directory_; }

 private:
  std::string WithSeparator(const std::string& directory) const {
    const std::string_view separator = Separator();
    // Windows takes "/" as a separator too.
    if (directory.ends_with(separator) || directory.ends_with('/')) return directory;
    return directory + std::string(separator);
  }

  std::string directory_;
};

}  // namespace o2t
