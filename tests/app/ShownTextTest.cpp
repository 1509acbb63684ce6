// Names as the console programs show them: nothing of a name may reach the
// terminal as a command.
#include <gtest/gtest.h>

#include <string>

#include "app/console/ShownText.h"

namespace o2t {
namespace {

TEST(ShownText, EveryControlCharacterBecomesAQuestionMark) {
  const struct {
    const char* what;
    std::string raw;
    std::string shown;
  } cases[] = {
      {"C0, both ends",
       std::string("a\x00"
                   "b\x1F"
                   "c",
                   5),
       "a?b?c"},
      {"escape", "\x1B[2J.dat", "?[2J.dat"},
      {"DEL",
       "a\x7F"
       "b",
       "a?b"},
      {"C1, both ends (U+0080, U+009F)",
       "a\xC2\x80"
       "b\xC2\x9F"
       "c",
       "a?b?c"},
      {"CSI (U+009B)",
       "\xC2\x9B"
       "2J.dat",
       "?2J.dat"},
      // The characters on either side of the C1 range stay.
      {"U+007E, U+00A0", "~\xC2\xA0", "~\xC2\xA0"},
      {"Cyrillic", "\xD0\x90\xD1\x8F.dat", "\xD0\x90\xD1\x8F.dat"},
      // Not UTF-8: read as Windows-1251, where 0x9B is a letter-like sign
      // (U+203A) and 0x98, which has no character, is shown as U+FFFD.
      {"Windows-1251", "\xC0\x9B\x98", "\xD0\x90\xE2\x80\xBA\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shown(c.raw), c.shown) << c.what;
  }
}

}  // namespace
}  // namespace o2t
