// Counts of bytes and the progress line on a terminal.
#include "app/console/TerminalLine.h"

#include <algorithm>
#include <iterator>
#include <ostream>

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

std::size_t CharacterCount(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

void TerminalLine::Draw(std::ostream& stream, const std::string& line) {
  const std::size_t width = CharacterCount(line);
  stream << '\r' << line;
  if (width < width_) stream << std::string(width_ - width, ' ') << '\r' << line;
  stream.flush();
  width_ = width;
}

void TerminalLine::Clear(std::ostream& stream) {
  if (width_ == 0) return;
  stream << '\r' << std::string(width_, ' ') << '\r';
  stream.flush();
  width_ = 0;
}

}  // namespace o2t
