// Names and numbers as the console programs show them.
#include "app/console/ShownText.h"

#include "conversion/FailureNotes.h"

namespace o2t {

std::string Shown(std::string_view raw) {
  // Every control character, a terminal's commands among them: C0, DEL,
  // and C1 (U+0080 to U+009F, in UTF-8 the bytes C2 80 to C2 9F; a lone
  // byte of them is never left, ShownName gives UTF-8).
  const std::string text = ShownName(raw);
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const bool c1 = byte == 0xC2 && at + 1 < text.size() &&
                    static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[at + 1]) <= 0x9F;
    if (c1) ++at;
    shown += byte < 0x20 || byte == 0x7F || c1 ? '?' : text[at];
  }
  return shown;
}

std::string Grouped(std::uint64_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, " ");
  return digits;
}

namespace {

struct LayoutNames {
  const char* shown;
  const char* key;
};

LayoutNames NamesOf(ColumnLayout layout) {
  switch (layout) {
    case ColumnLayout::kGraph:
      return {"MaskGraph", "graph"};
    case ColumnLayout::kHistory:
      return {"MaskHistory", "history"};
    case ColumnLayout::kGeneral:
      break;
  }
  return {"общая", "general"};
}

}  // namespace

const char* LayoutName(ColumnLayout layout) { return NamesOf(layout).shown; }

const char* LayoutKey(ColumnLayout layout) { return NamesOf(layout).key; }

}  // namespace o2t
