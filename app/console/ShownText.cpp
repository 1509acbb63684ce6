// Names and numbers as the console programs show them.
#include "app/console/ShownText.h"

#include <algorithm>

#include "conversion/FailureNotes.h"

namespace o2t {

std::string Shown(std::string_view raw) {
  std::string text = ShownName(raw);
  std::replace_if(
      text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
  return text;
}

std::string Grouped(std::uint64_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, " ");
  return digits;
}

const char* LayoutName(ColumnLayout layout) {
  switch (layout) {
    case ColumnLayout::kGraph:
      return "MaskGraph";
    case ColumnLayout::kHistory:
      return "MaskHistory";
    case ColumnLayout::kGeneral:
      break;
  }
  return "общая";
}

}  // namespace o2t
