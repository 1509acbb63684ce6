// JSON strings, and names that may not be UTF-8.
#include "app/console/JsonText.h"

#include "platform/TextEncoding.h"

namespace o2t {

// Builds JSON strings from bytes that may not be UTF-8. JsonString only escapes, and copies bytes
// from 0x80 up as they are, so its input must already be valid UTF-8. Utf8WithReplacement makes it
// so; JsonNameMembers chains the two and adds the raw bytes in hexadecimal where replacement would
// lose them.
std::string JsonString(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string json = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      json += "\\u00";
      json += kDigits[byte >> 4];
      json += kDigits[byte & 0xF];
    } else {
      json += c;
    }
  }
  return json + "\"";
}

std::string Utf8WithReplacement(std::string_view bytes) {
  std::string text;
  for (std::size_t at = 0; at < bytes.size();) {
    // The longest valid sequence of at most four bytes that starts here.
    std::size_t length = 0;
    // Stops at the first length that is valid, which is one whole character.
    for (std::size_t n = 1; n <= 4 && at + n <= bytes.size(); ++n) {
      if (IsValidUtf8(bytes.substr(at, n))) {
        length = n;
        break;
      }
    }
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      // Moves on by one byte only, so a cut sequence E2 82 gives two U+FFFD and a valid character
      // after it is kept.
      ++at;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

std::string JsonNameMembers(std::string_view key, std::string_view bytes) {
  std::string members = JsonString(key) + ": " + JsonString(Utf8WithReplacement(bytes));
  if (IsValidUtf8(bytes)) return members;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return members + ", " + JsonString(std::string(key) + "_hex") + ": " + JsonString(hex);
}

}  // namespace o2t
