#include "table/Errors.h"

namespace o2t {

std::string InOutErrorMessage(ErrorCode code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 100:
      return "Read beyond end of file";
    case 101:
      return "Disk full";
    case 106:
      return "Invalid numeric input";
    default:
      return "I/O error " + std::to_string(code);
  }
}

EInOutError::EInOutError(ErrorCode code)
    : std::runtime_error(InOutErrorMessage(code)), code_(code) {}

EListError::EListError(long long index)
    : std::runtime_error("List index out of bounds (" + std::to_string(index) + ")") {}

}  // namespace o2t
