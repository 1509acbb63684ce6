// What the console programs write on a terminal: counts of bytes, and the
// line that rewrites itself with the progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace o2t {

// A count of bytes in the largest unit that keeps it above 1, one decimal
// (with a comma) beyond bytes: "512 байт", "45,2 МБ".
std::string SizeText(std::uint64_t bytes);

// Characters of UTF-8 text.
std::size_t CharacterCount(std::string_view utf8);

// The progress line on a terminal, rewritten in place by carriage returns.
class TerminalLine {
 public:
  // Writes `line` over the one shown, blanking what is left of a longer one.
  void Draw(std::ostream& stream, const std::string& line);
  // Removes the line shown, if any, before other text is written.
  void Clear(std::ostream& stream);

 private:
  std::size_t width_ = 0;  // characters of the line shown, 0 for none
};

}  // namespace o2t
