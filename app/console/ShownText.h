// Names and numbers as the console programs show them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "conversion/ColumnLayout.h"

namespace o2t {

// A name or path as it can be shown: UTF-8 (names that are not UTF-8 read
// as Windows-1251), every control character (C0, DEL, C1) as "?".
std::string Shown(std::string_view raw);

// 1234567 as "1 234 567".
std::string Grouped(std::uint64_t number);

// The layout as the dry run and the account name it: "общая", "MaskGraph",
// "MaskHistory".
const char* LayoutName(ColumnLayout layout);
// The layout as the JSON report names it: "general", "graph", "history".
const char* LayoutKey(ColumnLayout layout);

}  // namespace o2t
