// An output file that keeps what is written in a string, for checking what
// the table writer writes without a file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ErrorCodes.h"
#include "platform/FileSystem.h"

namespace o2t {

// Keeps what is written; the write numbered `failAt` (from 0) fails with
// disk full.
class StringOutput final : public OutputFile {
 public:
  explicit StringOutput(std::size_t failAt = SIZE_MAX) : failAt_(failAt) {}
  ErrorCode Write(const char* data, std::size_t size) override {
    if (writes_++ == failAt_) return kDiskFull;
    bytes.append(data, size);
    return kOk;
  }
  ErrorCode Commit() override { return kOk; }
  std::string bytes;

 private:
  std::size_t failAt_;
  std::size_t writes_ = 0;
};

}  // namespace o2t
