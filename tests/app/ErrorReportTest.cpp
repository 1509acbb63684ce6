// Tests of the wording of the error report.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/ErrorReport.h"
#include "platform/InOutError.h"

namespace o2t {
namespace {

// The last byte decides: a stop is added if it is above "." (46). So ")" (41) and "-" (45) get
// none, "/" (47) does, and a final "." is not doubled. The Cyrillic word ends in byte 0xB0, which
// is 176 unsigned but negative as a signed char, so the comparison has to be unsigned.
TEST(ErrorReportText, FullStopFollowsCharactersAboveTheFullStop) {
  const std::pair<std::string, std::string> cases[] = {
      {"File not found", "File not found."},
      {"I/O error 112", "I/O error 112."},
      {"Invalid filename.", "Invalid filename."},
      {"List index out of bounds (5)", "List index out of bounds (5)"},  // ")" is 41
      {"", ""},
      {"minus-", "minus-"},   // 45
      {"slash/", "slash/."},  // 47
      {"\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0",
       "\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0."},
  };
  for (const auto& [message, shown] : cases) {
    EXPECT_EQ(ErrorReportText(std::runtime_error(message)), shown) << message;
  }
}

// Codes 5 and 3 have words of their own, while 32 is shown by its number.
TEST(ErrorReportText, InputOutputErrorsShowTheirMessageWithAStop) {
  EXPECT_EQ(ErrorReportText(EInOutError(5)), "File access denied.");
  EXPECT_EQ(ErrorReportText(EInOutError(3)), "Invalid filename.");
  EXPECT_EQ(ErrorReportText(EInOutError(32)), "I/O error 32.");
}

}  // namespace
}  // namespace o2t
