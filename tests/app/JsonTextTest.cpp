// JSON strings of the report, names that are not UTF-8 included.
#include <gtest/gtest.h>

#include "app/console/JsonText.h"

namespace o2t {
namespace {

TEST(JsonText, EscapesWhatJsonMust) {
  EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(JsonString(std::string("\t\n\x01\x7F", 4)), "\"\\u0009\\u000a\\u0001\\u007f\"");
  EXPECT_EQ(JsonString("Склад №2"), "\"Склад №2\"");
}

TEST(JsonText, NamesThatAreNotUtf8KeepTheirBytesBeside) {
  const struct {
    std::string bytes;
    const char* members;
  } cases[] = {
      {"Etalon.dat", "\"name\": \"Etalon.dat\""},
      {"Приборы.dat", "\"name\": \"Приборы.dat\""},
      // Windows-1251 "Пр": each byte no part of UTF-8, shown as U+FFFD.
      {"\xCF\xF0.dat",
       "\"name\": \"\xEF\xBF\xBD\xEF\xBF\xBD.dat\", \"name_hex\": \"cff02e646174\""},
      // A sequence cut short, then a valid one.
      {"\xD0\xD0\x9F", "\"name\": \"\xEF\xBF\xBD\xD0\x9F\", \"name_hex\": \"d0d09f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonNameMembers("name", c.bytes), c.members) << c.bytes;
}

}  // namespace
}  // namespace o2t
