// The notes that tell, after the message of a failure, which file failed and
// at which step.
#pragma once

#include <string>
#include <string_view>

namespace o2t {

// A name of the data directory as it can be shown: UTF-8, a name whose bytes
// are not UTF-8 read as Windows-1251.
std::string ShownName(std::string_view rawName);

// An entry of the data directory as the base's user finds it: "DBF" +
// separator + its name, shown.
std::string DataFilePath(std::string_view separator, std::string_view rawName);

// The entry's path, then ": " and the step, for example
// "DBF/Mask.bin: перенос в Mask.dat".
std::string DataFileNote(std::string_view separator, std::string_view rawName,
                         std::string_view step);

}  // namespace o2t
