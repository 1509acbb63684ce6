// Messages of the input/output error, chosen from its code.
#include "platform/InOutError.h"

#include <utility>

namespace o2t {

namespace {

// Runtime-error numbers of the old program's file routines, not Windows
// codes: no backend reports them, yet they keep their own messages. (Its
// "Disk full" is 101; the Windows disk-full code, kDiskFull = 112, falls to
// the default and reads "I/O error 112".)
constexpr ErrorCode kRuntimeReadBeyondEnd = 100;
constexpr ErrorCode kRuntimeDiskFull = 101;
constexpr ErrorCode kRuntimeInvalidNumericInput = 106;

}  // namespace

std::string InOutErrorMessage(ErrorCode code) {
  switch (code) {
    // Windows codes.
    case kFileNotFound:
      return "File not found";
    case kPathNotFound:
      return "Invalid filename";
    case kTooManyOpenFiles:
      return "Too many open files";
    case kAccessDenied:
      return "File access denied";
    // Runtime-error numbers.
    case kRuntimeReadBeyondEnd:
      return "Read beyond end of file";
    case kRuntimeDiskFull:
      return "Disk full";
    case kRuntimeInvalidNumericInput:
      return "Invalid numeric input";
    default:
      return "I/O error " + std::to_string(code);
  }
}

EInOutError::EInOutError(ErrorCode code)
    : std::runtime_error(InOutErrorMessage(code)), code_(code) {}

EInOutError::EInOutError(ErrorCode code, std::string detail)
    : std::runtime_error(InOutErrorMessage(code)), code_(code), detail_(std::move(detail)) {}

}  // namespace o2t
