// Pieces of JSON text for the report the console programs write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace o2t {

// `text` (UTF-8) as a JSON string, quotes included.
std::string JsonString(std::string_view text);

// `bytes` as UTF-8 text, each byte that is no part of a valid UTF-8
// sequence given as U+FFFD.
std::string Utf8WithReplacement(std::string_view bytes);

// The member `key` of a name kept as bytes: `"key": "…"`, and where the
// bytes are not valid UTF-8 also `"key_hex": "…"` with every byte in
// hexadecimal, the string then showing each stray byte as U+FFFD.
std::string JsonNameMembers(std::string_view key, std::string_view bytes);

}  // namespace o2t
