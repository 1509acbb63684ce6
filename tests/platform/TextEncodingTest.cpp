// Tests of the text conversions.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// The UTF-8 text of one UTF-16 code.
std::string Letter(char16_t code) { return Utf16ToUtf8(std::u16string(1, code)); }

TEST(TextEncoding, LetterCaseFoldsEveryCyrillicLetterAndBothEndsOfEveryRange) {
  std::vector<std::pair<char16_t, char16_t>> pairs = {{0x0401, 0x0451}};  // Ё ё
  for (char16_t capital = 0x0410; capital <= 0x042F; ++capital) {         // А..Я
    pairs.emplace_back(capital, static_cast<char16_t>(capital + 0x20));
  }
  // The first and the last capital of every other range, with its small letter.
  const std::pair<char16_t, char16_t> ends[] = {
      {u'A', u'a'},     {u'Z', u'z'},     {0x00C0, 0x00E0}, {0x00DE, 0x00FE}, {0x0391, 0x03B1},
      {0x03AB, 0x03CB}, {0x0400, 0x0450}, {0x040F, 0x045F}, {0x0100, 0x0101}, {0x0136, 0x0137},
      {0x014A, 0x014B}, {0x0176, 0x0177}, {0x0460, 0x0461}, {0x0480, 0x0481}, {0x048A, 0x048B},
      {0x04BE, 0x04BF}, {0x04D0, 0x04D1}, {0x052E, 0x052F}, {0x0139, 0x013A}, {0x0147, 0x0148},
      {0x04C1, 0x04C2}, {0x04CD, 0x04CE},
  };
  pairs.insert(pairs.end(), std::begin(ends), std::end(ends));
  for (const auto& [capital, small] : pairs) {
    EXPECT_EQ(FoldLetterCase(Letter(capital)), Letter(small)) << std::hex << int{capital};
    EXPECT_EQ(FoldLetterCase(Letter(small)), Letter(small)) << std::hex << int{small};
  }
  // The gaps inside the ranges are no capitals: the multiplication sign and
  // the code Greek leaves free.
  for (const char16_t other : {char16_t{0x00D7}, char16_t{0x03A2}}) {
    EXPECT_EQ(FoldLetterCase(Letter(other)), Letter(other)) << std::hex << int{other};
  }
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
