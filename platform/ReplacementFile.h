// The common frame of every backend's file replacement.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/FileSystem.h"

namespace o2t {

// The frame of every backend's OutputFile: small writes are gathered into
// blocks (in a buffer taken at the first of them), Commit runs once, and a
// replacement that fails or is dropped without Commit is abandoned (its
// temporary file removed). A backend supplies the three steps below and
// calls AbandonUnlessFinished from its destructor.
class ReplacementFile : public OutputFile {
 public:
  ErrorCode Write(const char* data, std::size_t size) final {
    if (finished_) return kGeneralFailure;
    if (size < kSmallWrite) {
      if (buffer_.size() + size > kBlock) {
        if (const ErrorCode code = Flush(); code != kOk) return code;
      }
      if (buffer_.capacity() == 0) buffer_.reserve(kBlock);
      buffer_.insert(buffer_.end(), data, data + size);
      return kOk;
    }
    // A larger write goes through as it is, after what was gathered: its
    // caller writes from a buffer of its own and needs none here.
    if (const ErrorCode code = Flush(); code != kOk) return code;
    return WriteThrough(data, size);
  }

  ErrorCode Commit() final {
    if (finished_) return kGeneralFailure;
    ErrorCode code = Flush();
    if (code == kOk) code = Finish();
    finished_ = true;
    if (code != kOk) Abandon();
    return code;
  }

 protected:
  ReplacementFile() = default;

  // Writes all of `data` to the temporary file.
  virtual ErrorCode WriteThrough(const char* data, std::size_t size) = 0;
  // Makes the written data durable as asked, closes the temporary file and
  // renames it over the target.
  virtual ErrorCode Finish() = 0;
  // Closes and removes the temporary file.
  virtual void Abandon() = 0;

  void AbandonUnlessFinished() {
    if (finished_) return;
    finished_ = true;
    Abandon();
  }

 private:
  // Writes smaller than kSmallWrite are gathered to kBlock bytes before
  // they reach the system.
  static constexpr std::size_t kBlock = 1 << 16;
  static constexpr std::size_t kSmallWrite = 4096;

  ErrorCode Flush() {
    if (buffer_.empty()) return kOk;
    const ErrorCode code = WriteThrough(buffer_.data(), buffer_.size());
    buffer_.clear();
    return code;
  }

  std::vector<char> buffer_;
  bool finished_ = false;
};

}  // namespace o2t
