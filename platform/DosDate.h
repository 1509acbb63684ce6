// The years that an MS-DOS date can hold.
#pragma once

namespace o2t {

// An MS-DOS date counts years from 1980 in seven bits. The legacy program
// takes a file for there only when its last-write time, as local time, is
// such a date; FileExists answers as it does in every backend.
inline constexpr int kFirstDosYear = 1980;
inline constexpr int kLastDosYear = 2107;

inline constexpr bool IsDosYear(int year) { return year >= kFirstDosYear && year <= kLastDosYear; }

}  // namespace o2t
