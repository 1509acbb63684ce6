// The notes that tell which file failed and at which step.
#include "conversion/FailureNotes.h"

#include "platform/TextEncoding.h"

namespace o2t {

// Builds failure notes in layers: the name is made showable, DataFilePath puts it under "DBF", and
// DataFileNote adds the step.
std::string ShownName(std::string_view rawName) {
  return IsValidUtf8(rawName) ? std::string(rawName) : Cp1251ToUtf8(rawName);
}

std::string DataFilePath(std::string_view separator, std::string_view rawName) {
  // The base's own location is left out: "Mask.dat" with the separator "/" gives "DBF/Mask.dat".
  std::string path = "DBF";
  path.append(separator).append(ShownName(rawName));
  return path;
}

std::string DataFileNote(std::string_view separator, std::string_view rawName,
                         std::string_view step) {
  return DataFilePath(separator, rawName).append(": ").append(step);
}

std::string BaseNote(std::string_view shownPath, std::string_view step) {
  return std::string(shownPath).append(": ").append(step);
}

}  // namespace o2t
