// Conversion of texts to UTF-16 for the wide functions of Windows.
#pragma once

#include <string>
#include <string_view>

namespace o2t {

// Text for the wide (UTF-16) functions of Windows. Bytes that do not decode
// become U+FFFD; nothing fails.
std::wstring WideFromUtf8(std::string_view text);
// Cell texts are Windows-1251 bytes whatever the system's code page.
std::wstring WideFromCp1251(std::string_view bytes);
// A notice for a message box: every carriage return that no line feed
// follows becomes CR LF, so that each one starts a line.
std::wstring NoticeBoxText(std::string_view utf8);

}  // namespace o2t
