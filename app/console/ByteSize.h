// Counts of bytes as the console shows them.
#pragma once

#include <cstdint>
#include <string>

namespace o2t {

// A count of bytes in the largest unit that keeps it above 1, one decimal
// (with a comma) beyond bytes: "512 байт", "45,2 МБ".
std::string SizeText(std::uint64_t bytes);

}  // namespace o2t
