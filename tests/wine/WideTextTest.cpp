// Tests of the UTF-16 conversion of texts, run under Wine.
#include <gtest/gtest.h>

#include <string>

#include "app/win32/WideText.h"

namespace o2t {
namespace {

// Checks the conversion of UTF-8 and Windows-1251 bytes to UTF-16, with expected texts written as
// escapes so that the source file's encoding plays no part. Notice texts run as a table of these
// cases through one parameterized test, which also covers line ends; the two plain conversions
// have tests of their own.
struct NoticeCase {
  const char* name;
  std::string utf8;
  std::wstring expected;
};

class NoticeBoxTextTest : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(NoticeBoxTextTest, EveryCarriageReturnStartsOneLine) {
  EXPECT_EQ(NoticeBoxText(GetParam().utf8), GetParam().expected);
}

// A line feed already behind a carriage return is not doubled, while two returns in a row give two
// line ends. The byte FF cannot occur in UTF-8 and becomes U+FFFD. The lambda turns each name into
// part of the test's name, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Texts, NoticeBoxTextTest,
    ::testing::Values(NoticeCase{"Empty", "", L""},
                      NoticeCase{"ThreeLines", "\xD0\x91\xD0\xB0\xD0\xB7\xD0\xB0.\rB\rC",
                                 L"\u0411\u0430\u0437\u0430.\r\nB\r\nC"},
                      NoticeCase{"TrailingReturn", "A\r", L"A\r\n"},
                      NoticeCase{"LineFeedKept", "A\r\nB", L"A\r\nB"},
                      NoticeCase{"TwoReturns", "A\r\rB", L"A\r\n\r\nB"},
                      NoticeCase{"TabStays", "A\tB", L"A\tB"},
                      NoticeCase{"BrokenUtf8Replaced",
                                 "A\xFF"
                                 "B",
                                 L"A\uFFFDB"}),
    [](const ::testing::TestParamInfo<NoticeCase>& param) { return param.param.name; });

TEST(WideFromCp1251Test, CellBytesAreWindows1251WhateverTheSystemCodePage) {
  // "№ в ГРСИ" and "Цена дел." as the layouts write them.
  EXPECT_EQ(WideFromCp1251("\xB9\x20\xE2\x20\xC3\xD0\xD1\xC8"),
            L"\u2116 \u0432 \u0413\u0420\u0421\u0418");
  EXPECT_EQ(WideFromCp1251("\xD6\xE5\xED\xE0 \xE4\xE5\xEB."),
            L"\u0426\u0435\u043D\u0430 \u0434\u0435\u043B.");
  // The explicit length of 3 keeps the zero byte, at which a plain literal would end.
  EXPECT_EQ(WideFromCp1251(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
  EXPECT_EQ(WideFromCp1251(""), L"");
}

TEST(WideFromUtf8Test, TitleAndErrorTexts) {
  EXPECT_EQ(WideFromUtf8("File access denied."), L"File access denied.");
  EXPECT_EQ(WideFromUtf8("\xD0\x9A\xD0\xBE\xD0\xBD"), L"\u041A\u043E\u043D");
}

}  // namespace
}  // namespace o2t
