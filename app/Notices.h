// The texts the program tells the user after a run, in Windows-1251.
#pragma once

#include <string_view>

namespace o2t {

// The texts the run shows the user, UTF-8. Lines are joined by one carriage
// return each, with nothing after the last line.

// Shown when the data directory already carries the marker.
inline constexpr std::string_view kAlreadyConvertedNotice =
    "База ранее была конвертирована под приложение Talvero.\r"
    "Удалите конвертер из директории \"Talvero Bases\".";

// Shown when the base has been converted.
inline constexpr std::string_view kConvertedNotice =
    "База конвертирована в формат Talvero мульти.\r"
    "Переместите директории DBF и Photo в директорию с именем нужной базы.\r"
    "Конвертер больше не нужен.";

}  // namespace o2t
