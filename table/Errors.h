#pragma once

#include <stdexcept>
#include <string>

#include "platform/ErrorCodes.h"

namespace o2t {

// A failed text-file operation. Carries the Windows error code and the
// message chosen from it.
class EInOutError : public std::runtime_error {
 public:
  explicit EInOutError(ErrorCode code);
  ErrorCode Code() const { return code_; }

 private:
  ErrorCode code_;
};

// The message that belongs to an input/output error code.
std::string InOutErrorMessage(ErrorCode code);

// A cell table operation refused (an index or a fixed count out of range).
class EInvalidGridOperation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A negative (or unsupported) cell index.
class EListError : public std::runtime_error {
 public:
  explicit EListError(long long index);
};

}  // namespace o2t
