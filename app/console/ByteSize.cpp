// Counts of bytes as the console shows them.
#include "app/console/ByteSize.h"

#include <iterator>

namespace o2t {

// A count of bytes in the largest unit that keeps it above 1, one decimal
// (with a comma) beyond bytes: "512 байт", "45,2 МБ".
std::string SizeText(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"КБ", "МБ", "ГБ", "ТБ"};
  if (bytes < 1024) return std::to_string(bytes) + " байт";
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  const auto tenths = static_cast<std::uint64_t>(value * 10 + 0.5);
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " " + kUnits[unit];
}

}  // namespace o2t
