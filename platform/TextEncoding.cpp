// Conversions between UTF-8, Windows-1251 and the system's text forms.
#include "platform/TextEncoding.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace o2t {
namespace {

// Stands in for whatever has no valid character: a malformed UTF-8 byte or a lone surrogate.
constexpr char32_t kReplacement = 0xFFFD;

// Characters of the Windows-1251 bytes 0x80 to 0xFF (0x98 has none).
constexpr std::array<char16_t, 128> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  //
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  //
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  //
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  //
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  //
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  //
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  //
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  //
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  //
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  //
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  //
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Plain char may be signed; without this, bytes from 0x80 up would compare as negative and spoil
// the range tests and the table index.
unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

// Decodes one UTF-8 sequence at `text[pos]`, advancing `pos`. Malformed
// input (overlong forms, surrogates, values past U+10FFFF, cut sequences)
// yields nothing and advances by one byte.
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& pos) {
  // The caller must ensure that `pos` is inside `text`; both loops that call this test it first.
  const unsigned char lead = Byte(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only begin overlong forms, and
  // leads from 0xF5 up would pass U+10FFFF; all of these fall to the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    minimum = 0x10000;
  } else {
    ++pos;
    return std::nullopt;
  }
  // Written as a subtraction because `pos` is below the size, so it cannot wrap.
  if (text.size() - pos < length) {
    ++pos;
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = Byte(text[pos + i]);
    if ((next & 0xC0u) != 0x80u) {
      // Only the lead is skipped, so the byte that broke the sequence is decoded afresh: 0xD0 0x41
      // fails once and then gives "A".
      ++pos;
      return std::nullopt;
    }
    // Each continuation byte adds six bits: 0xD0 0x96 starts as 0x10 and becomes 0x400 | 0x16 =
    // 0x416.
    value = (value << 6) | (next & 0x3Fu);
  }
  // Catches what the lead byte alone cannot: 0xE0 0x80 0x80 is an overlong 0, 0xED 0xA0 0x80 is
  // the surrogate 0xD800, and 0xF4 0x90 0x80 0x80 is 0x110000.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return std::nullopt;
  }
  pos += length;
  return value;
}

// Does not check `c`: callers must pass no surrogate and nothing above U+10FFFF. For example,
// 0x20AC takes three bytes, 0xE2 0x82 0xAC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string Cp1251ToUtf8(std::string_view bytes) {
  std::string out;
  // Enough for two-byte letters; characters such as 0x20AC need three, and then the string grows.
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const unsigned char b = Byte(c);
    AppendUtf8(out, b < 0x80 ? char32_t{b} : char32_t{kCp1251High[b - 0x80u]});
  }
  return out;
}

std::string NameAsUtf8(std::string_view rawName) {
  // UTF-8 is tried first, so Windows-1251 bytes that happen to form valid UTF-8 are kept as they
  // stand.
  return IsValidUtf8(rawName) ? std::string(rawName) : Cp1251ToUtf8(rawName);
}

bool IsValidUtf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (!DecodeUtf8(bytes, pos)) return false;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // An upper bound: no sequence gives more units than it has bytes, and a malformed byte gives
  // one.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = DecodeUtf8(text, pos).value_or(kReplacement);
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // Splits the 20 bits above 0x10000 into a surrogate pair: 0x1F600 leaves 0xF600, whose
      // halves 0x3D and 0x200 give 0xD83D 0xDE00.
      const char32_t v = c - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    char32_t c = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // The reverse of the split in Utf8ToUtf16. The low half is consumed here too, or the next
      // round would take it for a lone surrogate.
      c = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      c = kReplacement;  // a lone surrogate
    }
    AppendUtf8(out, c);
  }
  return out;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so texts of different length can never be equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) {
  // The length test must come first, since the subtraction would wrap for a suffix longer than the
  // text. An empty suffix matches any text.
  return text.size() >= suffix.size() &&
         EqualsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

namespace {

// The small letter of a capital one, by the blocks that hold such pairs.
char16_t SmallLetter(char16_t c) {
  const auto odd = [](char16_t u) { return (u & 1) != 0; };
  // Blocks whose small letters lie 0x20 higher, as 0x0410 and 0x0430. The codes 0x00D7 (the
  // multiplication sign) and 0x03A2 (unassigned) sit inside them but are no capitals.
  if ((c >= u'A' && c <= u'Z') || (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7) ||
      (c >= 0x0391 && c <= 0x03AB && c != 0x03A2) || (c >= 0x0410 && c <= 0x042F)) {
    return static_cast<char16_t>(c + 0x20);
  }
  // These Cyrillic capitals lie before the main block and their small letters after it: 0x0401
  // becomes 0x0451.
  if (c >= 0x0400 && c <= 0x040F) return static_cast<char16_t>(c + 0x50);
  // Pairs of a capital at an even code and its small letter after it.
  const bool evenPair = (c >= 0x0100 && c <= 0x0137) || (c >= 0x014A && c <= 0x0177) ||
                        (c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF) ||
                        (c >= 0x04D0 && c <= 0x052F);
  if (evenPair && !odd(c)) return static_cast<char16_t>(c + 1);
  // In these ranges the capital has the odd code instead, as 0x0139 with 0x013A.
  const bool oddPair = (c >= 0x0139 && c <= 0x0148) || (c >= 0x04C1 && c <= 0x04CE);
  if (oddPair && odd(c)) return static_cast<char16_t>(c + 1);
  return c;
}

}  // namespace

std::string FoldLetterCase(std::string_view text) {
  // Converting malformed text would turn its bad bytes into U+FFFD and could make different names
  // equal, so it comes back unfolded.
  if (!IsValidUtf8(text)) return std::string(text);
  std::u16string wide = Utf8ToUtf16(text);
  // Works unit by unit: surrogates lie outside SmallLetter's ranges, so pairs pass through whole.
  for (char16_t& c : wide) c = SmallLetter(c);
  return Utf16ToUtf8(wide);
}

}  // namespace o2t
