// The template table: read before anything changes, copied at the end.
#include "conversion/TemplateCopy.h"

#include <new>

#include "conversion/FailureNotes.h"
#include "platform/FileSystem.h"
#include "platform/InOutError.h"
#include "platform/WholeFile.h"
#include "table/CellArena.h"
#include "table/CellTable.h"

namespace o2t {

namespace {

bool IsAbsolute(std::string_view path, std::string_view separator) {
  if (path.starts_with('/')) return true;
  if (separator != "\\") return false;
  // "C:\…", "C:…" (a drive's own current directory), "\…" and "\\server\…".
  return path.starts_with('\\') || (path.size() >= 2 && path[1] == ':');
}

// Holes of a sparse file take no room on disk; a few blocks short of the
// size may also be a file system that packs or compresses small files, so
// only a shortfall beyond this counts.
constexpr std::uint64_t kUnallocatedSlack = std::uint64_t{1} << 20;

bool IsSparse(const FileFacts& facts) {
  return facts.isDiskFile && facts.allocated && *facts.allocated < facts.size / 2 &&
         facts.size - *facts.allocated > kUnallocatedSlack;
}

}  // namespace

std::uint64_t TemplateLimit(const TCellTable& table) {
  // As a table's load bounds it: the arena keeps one byte after the file.
  const std::size_t adoptable = table.Arena()->AdoptableSize();
  return adoptable > 0 ? adoptable - 1 : 0;
}

std::uint64_t TemplateLimit() { return TemplateLimit(TCellTable()); }

std::string FullPathOf(FileSystem& fs, const std::string& path) {
  if (IsAbsolute(path, fs.Separator())) return path;
  return fs.CurrentDirectory() + path;
}

void ReadTemplate(FileSystem& fs, const std::string& templatePath, std::string& bytes,
                  std::uint64_t limit, FileWrapper* wrapper) {
  const auto note = [&](std::string_view why = {}) {
    return ShownName(FullPathOf(fs, templatePath)) + ": " + std::string(step::kReadTemplate) +
           std::string(why) + std::string(text::kCurrentDirectory) +
           ShownName(fs.CurrentDirectory()) + ")";
  };
  if (FileFacts facts; fs.InspectFile(templatePath, facts) == kOk && IsSparse(facts)) {
    throw EInOutError(kAccessDenied, note(std::string(text::kSparse) + std::to_string(facts.size) +
                                          std::string(text::kBytesOnDisk)));
  }
  bool found = false;
  ErrorCode code = kOk;
  try {
    code = ReadFileToString(fs, templatePath, bytes, found, limit, wrapper);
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

ErrorCode CopyTemplate(Directory& directory, std::string_view bytes, const std::string& target,
                       FileWrapper* wrapper) {
  return WriteStringToFile(directory, bytes, target, Durability::kDurable, wrapper);
}

}  // namespace o2t
