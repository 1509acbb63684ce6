// The copy of the template table over the converted one.
#include "conversion/TemplateCopy.h"

#include <new>

#include "platform/FileSystem.h"
#include "platform/WholeFile.h"

namespace o2t {

ErrorCode CopyTemplate(FileSystem& fs, const std::string& templatePath, const std::string& target) {
  std::string bytes;
  bool found = false;
  ErrorCode code = kOk;
  try {
    code = ReadFileToString(fs, templatePath, bytes, found);
  } catch (const std::bad_alloc&) {
    // A template too large to hold is one that cannot be copied; that
    // never stops the run.
    return kNotEnoughMemory;
  }
  if (code != kOk) return code;
  if (!found) return kOk;  // started elsewhere
  return WriteStringToFile(fs, bytes, target, Durability::kDurable);
}

}  // namespace o2t
