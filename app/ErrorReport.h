// How an error that escaped an event handler is worded and shown.
#pragma once

#include <exception>
#include <string>

namespace o2t {

// The text with which an error that escaped an event handler is reported:
// its message, with a full stop appended when the message is not empty and
// the code of its last character is greater than that of "." (46).
std::string ErrorReportText(const std::exception& error);

}  // namespace o2t
