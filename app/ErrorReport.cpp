// The text of the error box for an error that escaped an event handler.
#include "app/ErrorReport.h"

namespace o2t {

std::string ErrorReportText(const std::exception& error) {
  std::string text = error.what();
  // The code is that of the byte, so every byte of a UTF-8 sequence counts as
  // greater than 46 and a message ending in a Cyrillic letter gets its stop.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

}  // namespace o2t
