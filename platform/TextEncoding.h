// Conversions between UTF-8, Windows-1251 and the system's text forms.
#pragma once

#include <string>
#include <string_view>

namespace o2t {

// Windows-1251 bytes to UTF-8. Bytes without a character (0x98) become U+FFFD.
std::string Cp1251ToUtf8(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);
// A name listed by the system as the program reads it: UTF-8 as it is,
// other bytes as Windows-1251 (the legacy program's names).
std::string NameAsUtf8(std::string_view rawName);
// UTF-8 to UTF-16 and back (Windows paths and user texts).
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// ASCII-only case folding, as the file systems of Windows compare names.
// `text` with its capital letters made small, as Windows compares names
// without regard to letter case: Latin (ASCII, Latin-1, Latin Extended-A),
// Greek and Cyrillic letters. Other characters, and bytes that are not
// UTF-8, stay as they are.
std::string FoldLetterCase(std::string_view text);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix);

}  // namespace o2t
