// The error every failed file operation raises: a Windows error code and its message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/ErrorCodes.h"

namespace o2t {

// What the run found out about a failure beyond its code, so that the
// console programs can say what it means and what to do.
enum class FailureCause {
  kUnknown,
  kReadOnly,            // the file may not be written: read-only attribute, no write bit
  kHidden,              // the hidden attribute, which Windows keeps only to itself
  kSystem,              // the system attribute, likewise
  kNotADiskFile,        // a directory, FIFO, socket or device where a file belongs
  kNoTemplate,          // the template is not where it is looked for
  kCopyTargetNotEmpty,  // the directory for the copy of the original holds something
};

// A failed text-file operation. Carries the Windows error code and the
// message chosen from it.
class EInOutError : public std::runtime_error {
 public:
  explicit EInOutError(ErrorCode code);
  // With a note of the file and the step that failed, which the console
  // programs show on a line after the message; the message stays the one
  // of the code.
  EInOutError(ErrorCode code, std::string detail);
  ErrorCode Code() const { return code_; }
  // Empty when nothing was noted.
  const std::string& Detail() const { return detail_; }
  // Notes the file and step on an error raised without one, as it passes a
  // caller that knows them (the object is rethrown with `throw;`, so it
  // keeps its type).
  void SetDetail(std::string detail) { detail_ = std::move(detail); }
  FailureCause Cause() const { return cause_; }
  EInOutError& SetCause(FailureCause cause) {
    cause_ = cause;
    return *this;
  }

 private:
  ErrorCode code_;
  std::string detail_;
  FailureCause cause_ = FailureCause::kUnknown;
};

// The data directory's file system has no room for the converted tables
// beside the originals: "I/O error 112", raised before anything is written.
class ENotEnoughSpace : public EInOutError {
 public:
  ENotEnoughSpace(std::uint64_t needed, std::uint64_t available)
      : EInOutError(kDiskFull), needed_(needed), available_(available) {}
  std::uint64_t Needed() const { return needed_; }
  std::uint64_t Available() const { return available_; }

 private:
  std::uint64_t needed_;
  std::uint64_t available_;
};

// The message that belongs to an input/output error code.
std::string InOutErrorMessage(ErrorCode code);

}  // namespace o2t
