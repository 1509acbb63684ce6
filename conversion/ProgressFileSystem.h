// A file system that reports the bytes read and written to a RunProgress.
#pragma once

#include <memory>
#include <string>

#include "platform/ForwardingFileSystem.h"

namespace o2t {

class RunProgress;

// A file system that passes everything to another one and tells a
// RunProgress of the bytes its files read and write. Long reads and writes
// are split into blocks of at most kBlock bytes, so the progress hears of
// them every few milliseconds, however large a table is.
class ProgressFileSystem final : public ForwardingFileSystem {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  ProgressFileSystem(FileSystem& inner, RunProgress& progress)
      : ForwardingFileSystem(inner), progress_(progress) {}

  ErrorCode OpenInput(const std::string& path, std::unique_ptr<InputFile>& out) override;
  ErrorCode OpenReplacement(const std::string& path, Durability durability,
                            std::unique_ptr<OutputFile>& out) override;

 private:
  RunProgress& progress_;
};

}  // namespace o2t
