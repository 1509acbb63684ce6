// Calling an operation again while another program holds its file for a moment.
#pragma once

#include "platform/FileSystem.h"

namespace o2t {

// The failures that another program's brief hold causes on Windows: a
// sharing violation, or access denied (a file open without delete sharing
// cannot be renamed, replaced or removed).
inline bool MayBeBriefHold(ErrorCode code) {
  return code == kSharingViolation || code == kAccessDenied;
}

// The patience of a system where such holds happen: the retries granted to
// one operation and the pause before each, about two seconds in all (enough
// for a scanner to look at a file just written).
inline constexpr unsigned kBriefHoldRetries = 100;
inline constexpr unsigned kBriefHoldPauseMs = 20;

// Calls `operation`, which returns an ErrorCode and must be one that can
// simply be called again after a failure, until it succeeds or fails in a
// way that `fs` does not wait out (FileSystem::PauseBeforeRetry).
template <typename Operation>
ErrorCode RetryWhileHeld(FileSystem& fs, Operation&& operation) {
  ErrorCode code = operation();
  for (unsigned retry = 1; code != kOk && fs.PauseBeforeRetry(code, retry); ++retry) {
    code = operation();
  }
  return code;
}

}  // namespace o2t
