// The error codes that file operations report, with the values Windows gives them.
#pragma once

#include <cstdint>

namespace o2t {

// Windows error codes. Every backend reports failures in these terms, so the
// messages the user sees are the same on every platform.
using ErrorCode = std::uint32_t;

inline constexpr ErrorCode kOk = 0;
inline constexpr ErrorCode kFileNotFound = 2;
inline constexpr ErrorCode kPathNotFound = 3;
inline constexpr ErrorCode kTooManyOpenFiles = 4;
inline constexpr ErrorCode kAccessDenied = 5;
inline constexpr ErrorCode kNotEnoughMemory = 8;
inline constexpr ErrorCode kSharingViolation = 32;
inline constexpr ErrorCode kFileExists = 80;
inline constexpr ErrorCode kDiskFull = 112;
inline constexpr ErrorCode kAlreadyExists = 183;
inline constexpr ErrorCode kFileNameTooLong = 206;
// Any failure without a closer match (an I/O error of the device).
inline constexpr ErrorCode kGeneralFailure = 31;

}  // namespace o2t
