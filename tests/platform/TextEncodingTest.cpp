// Tests of the text conversions.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/TextEncoding.h"

namespace o2t {
namespace {

// "ВНЕШНИЕ СВЯЗИC.dat": the legacy name with the Latin C before ".dat".
const std::string kLegacyCp1251 = "\xC2\xCD\xC5\xD8\xCD\xC8\xC5\x20\xD1\xC2\xDF\xC7\xC8\x43.dat";
const std::string kLegacyUtf8 = "ВНЕШНИЕ СВЯЗИC.dat";

// Every assigned byte decodes to a character of its own, so that two names
// of a base never become one name.
TEST(TextEncoding, Cp1251GivesEveryByteExceptTheUnassignedOneItsOwnCharacter) {
  std::set<std::string> characters;
  for (int b = 1; b < 256; ++b) {
    if (b == 0x98) continue;
    const std::string utf8 = Cp1251ToUtf8(std::string(1, static_cast<char>(b)));
    EXPECT_TRUE(IsValidUtf8(utf8)) << b;
    EXPECT_NE(utf8, "\xEF\xBF\xBD") << b;
    EXPECT_TRUE(characters.insert(utf8).second) << b;
  }
}

TEST(TextEncoding, KnownCharacters) {
  EXPECT_EQ(Cp1251ToUtf8(kLegacyCp1251), kLegacyUtf8);
  EXPECT_EQ(Cp1251ToUtf8("\xA8\xB8\xB9\x88"), "Ёё№€");
  EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xEF\xBF\xBD");
}

TEST(TextEncoding, Utf8Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"Ж€𝄞", true},
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong '/'
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xD0", false},              // cut short
      {"\xD0\x41", false},          // bad continuation
      {"\xC8\xE7\xEC", false},      // Windows-1251 "Изм"
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(TextEncoding, Utf16RoundTripIncludingSurrogatePairs) {
  const std::string text = "Base\\БД 𝄞 end";
  const std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide, u"Base\\БД 𝄞 end");
  EXPECT_EQ(Utf16ToUtf8(wide), text);
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', char16_t{0xD800}, u'b'}),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(Utf8ToUtf16("a\xFF"), std::u16string(u"a\xFFFD"));
}

TEST(TextEncoding, AsciiCaseFoldingLeavesOtherBytesAlone) {
  EXPECT_TRUE(EqualsIgnoringAsciiCase("MASK.BIN", "Mask.bin"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("Mask.bin", "Mask.bi"));
  // Cyrillic letters are compared exactly, in either encoding.
  EXPECT_FALSE(EqualsIgnoringAsciiCase("Ж", "ж"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\xC6", "\xE6"));
  // '@' and '`' sit next to the letters and must not fold onto them.
  EXPECT_FALSE(EqualsIgnoringAsciiCase("@", "`"));
  EXPECT_TRUE(EndsWithIgnoringAsciiCase("table.DAT", ".dat"));
  EXPECT_TRUE(EndsWithIgnoringAsciiCase(".dat", ".dat"));
  EXPECT_FALSE(EndsWithIgnoringAsciiCase("dat", ".dat"));
  EXPECT_FALSE(EndsWithIgnoringAsciiCase("table.dat.o2t~", ".dat"));
}

TEST(TextEncoding, LetterCaseFoldsAsWindowsComparesNames) {
  const std::pair<std::string, std::string> same[] = {
      {"MASK.DAT", "mask.dat"},
      {"\u0401\u043B\u043A\u0430.dat", "\u0451\u043B\u043A\u0430.dat"},  // Ёлка, ёлка
      {"\u0416\u0418\u0412", "\u0436\u0438\u0432"},                      // ЖИВ
      {"\u00C9T\u00C9", "\u00E9t\u00E9"},                                // ÉTÉ
      {"\u0490\u0404\u0406", "\u0491\u0454\u0456"},                      // Ukrainian
      {"\u03A3\u03A9", "\u03C3\u03C9"},                                  // Greek
  };
  for (const auto& [capital, small] : same) {
    EXPECT_EQ(FoldLetterCase(capital), FoldLetterCase(small)) << capital;
    EXPECT_EQ(FoldLetterCase(capital), small) << capital;
  }
  // Neighbours of the letters, and what is not UTF-8, stay as they are.
  for (const std::string text : {"@[`{", "\u00D7\u00F7", "\xC6\xE6", "\u0430\u0451"}) {
    EXPECT_EQ(FoldLetterCase(text), text);
  }
}

}  // namespace
}  // namespace o2t
