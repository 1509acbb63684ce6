// The notes that tell, after the message of a failure, which file failed and
// at which step.
#pragma once

#include <string>
#include <string_view>

#include "conversion/RunTexts.h"
#include "platform/ErrorCodes.h"
#include "platform/InOutError.h"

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

// A path relative to the base directory ("DBF", "BackUp"), ": " and the step.
std::string BaseNote(std::string_view shownPath, std::string_view step);

// Runs `action`. An EInOutError it raises without a note of its own leaves
// with the one that `note()` builds. A lack of memory (8) is noted too: a
// table too large to hold, or a row too wide, is a fault of that file.
template <typename Note, typename Action>
decltype(auto) Noted(const Note& note, const Action& action) {
  try {
    return action();
  } catch (EInOutError& error) {
    if (error.Detail().empty()) error.SetDetail(note());
    throw;
  }
}

}  // namespace o2t
