// Which listed name a name finds where none is spelled exactly so.
#pragma once

#include <string_view>

#include "platform/TextEncoding.h"

namespace o2t {

// Whether the listed name `candidate` is a better spelling of `wanted` (a
// name as the program writes it, UTF-8) than `chosen`, the best found so
// far (empty for none): Windows finds a name without regard to letter case,
// and of several such names the least in byte order is taken, so that the
// choice never depends on the order of the listing. Listed names that are
// not UTF-8 are read as Windows-1251.
inline bool IsBetterSpelling(std::string_view candidate, std::string_view wanted,
                             std::string_view chosen) {
  return EqualsIgnoringAsciiCase(NameAsUtf8(candidate), wanted) &&
         (chosen.empty() || candidate < chosen);
}

}  // namespace o2t
