// Names of the run's own files in the data directory, and their removal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/InOutError.h"

namespace o2t {

class Directory;

// Files the run creates for itself in the data directory. Every one carries
// ".o2t" at the start of its extension, and none has an extension that
// begins with "dat", so none of them is ever listed as a table file, not even
// through a Windows short name.

// A converted table waiting to be put in place; its name is numbered, so
// tables whose names differ only in letter case never share one.
inline constexpr std::string_view kStagedSuffix = ".o2t-new";
std::string StagedFileName(std::size_t index);
bool IsStagedFileName(std::string_view name);

// The record of a commit in progress.
inline constexpr std::string_view kJournalName = "o2t-commit.o2t-journal";

// Removes the staged and temporary files that an interrupted run left in
// the data directory `dataDir`. Raises EInOutError (its note naming a file
// with `separator`) when the directory cannot be listed or a leftover
// cannot be removed; with `failures`, each such failure is added there
// instead and the removal goes on with the rest.
void RemoveLeftoverWorkFiles(Directory& dataDir, std::string_view separator,
                             std::vector<EInOutError>* failures = nullptr);

}  // namespace o2t
