// The table file form read and written the simplest way, byte by byte: what
// the table reader and writer are checked against.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace o2t::reference {

using Lines = std::vector<std::vector<std::string>>;

// The file form read the simplest way: a line feed ends a line, carriage
// returns are dropped, a Ctrl-Z at a line start ends the data and one
// inside a line ends that line's text.
inline Lines ReferenceRead(const std::string& bytes) {
  Lines lines;
  std::size_t i = 0;
  while (i < bytes.size() && bytes[i] != '\x1A') {
    std::vector<std::string> cells(1);
    bool cut = false;
    for (; i < bytes.size() && bytes[i] != '\n'; ++i) {
      const char c = bytes[i];
      if (c == '\x1A') cut = true;
      if (cut || c == '\r') continue;
      if (c == '\t') {
        cells.emplace_back();
      } else {
        cells.back() += c;
      }
    }
    ++i;
    lines.push_back(std::move(cells));
  }
  return lines;
}

inline std::string ReferenceWrite(const Lines& lines) {
  std::size_t width = 1;
  for (const auto& line : lines) width = std::max(width, line.size());
  std::string out;
  const std::size_t rows = std::max<std::size_t>(lines.size(), 1);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < width; ++c) {
      if (r < lines.size() && c < lines[r].size()) out += lines[r][c];
      out += c + 1 < width ? "\t" : "\r\n";
    }
  }
  return out;
}

}  // namespace o2t::reference
