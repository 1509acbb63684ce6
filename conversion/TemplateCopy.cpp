// The template table: read before anything changes, copied at the end.
#include "conversion/TemplateCopy.h"

#include <new>

#include "conversion/FailureNotes.h"
#include "platform/FileSystem.h"
#include "platform/InOutError.h"
#include "platform/WholeFile.h"

namespace o2t {

namespace {

bool IsAbsolute(std::string_view path, std::string_view separator) {
  if (path.starts_with('/')) return true;
  if (separator != "\\") return false;
  // "C:\…", "C:…" (a drive's own current directory), "\…" and "\\server\…".
  return path.starts_with('\\') || (path.size() >= 2 && path[1] == ':');
}

}  // namespace

std::string FullPathOf(FileSystem& fs, const std::string& path) {
  if (IsAbsolute(path, fs.Separator())) return path;
  return fs.CurrentDirectory() + path;
}

void ReadTemplate(FileSystem& fs, const std::string& templatePath, std::string& bytes) {
  const auto note = [&] {
    return ShownName(FullPathOf(fs, templatePath)) + ": " + std::string(step::kReadTemplate) +
           " (текущий каталог " + ShownName(fs.CurrentDirectory()) + ")";
  };
  bool found = false;
  ErrorCode code = kOk;
  try {
    code = ReadFileToString(fs, templatePath, bytes, found);
  } catch (const std::bad_alloc&) {
    throw EInOutError(kNotEnoughMemory, note());
  }
  if (code == kOk && found) return;
  if (code == kOk) throw EInOutError(kFileNotFound, note()).SetCause(FailureCause::kNoTemplate);
  EInOutError error(code, note());
  FileFacts facts;
  if (fs.InspectFile(templatePath, facts) == kOk && !facts.isDiskFile) {
    error.SetCause(FailureCause::kNotADiskFile);
  }
  throw error;
}

ErrorCode CopyTemplate(FileSystem& fs, std::string_view bytes, const std::string& target) {
  return WriteStringToFile(fs, bytes, target, Durability::kDurable);
}

}  // namespace o2t
