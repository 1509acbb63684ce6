// The entry operations of a held directory for an entry named by a path.
#include "platform/PathEntries.h"

#include <memory>
#include <utility>

namespace o2t {
namespace {

// The directory part of `path` (ending with a separator, "." for a bare
// name) and its last component; separators at its end are ignored. Every
// backend takes "/" as a separator too.
std::pair<std::string, std::string> Split(const FileSystem& fs, std::string path) {
  const auto isSeparator = [&fs](char c) { return c == '/' || c == fs.Separator().front(); };
  while (path.size() > 1 && isSeparator(path.back())) path.pop_back();
  // Scans back to the last separator, which stays with the directory: "data/out/T.db" gives
  // "data/out/" and "T.db", and "/T.db" gives "/" rather than an empty directory.
  std::size_t last = path.size();
  while (last > 0 && !isSeparator(path[last - 1])) --last;
  if (last == 0) return {".", path};
  return {path.substr(0, last), path.substr(last)};
}

// Runs `act` on the name of `path` in its held directory.
template <typename Act>
ErrorCode InHolder(FileSystem& fs, const std::string& path, const Act& act) {
  const auto [directory, name] = Split(fs, path);
  // Owns the opened directory until `act` has returned, so `act` must not keep the reference it is
  // given.
  std::unique_ptr<Directory> held;
  if (const ErrorCode code = fs.OpenDirectory(directory, held); code != kOk) {
    // A missing holder is told apart from a missing entry: kFileNotFound from here would read as
    // if the name were absent from an existing directory.
    return code == kFileNotFound ? kPathNotFound : code;
  }
  return act(*held, name);
}

}  // namespace

ErrorCode CheckReplaceableByPath(FileSystem& fs, const std::string& path) {
  return InHolder(fs, path,
                  [](Directory& in, const std::string& name) { return in.CheckReplaceable(name); });
}

ErrorCode CreateEmptyFileByPath(FileSystem& fs, const std::string& path) {
  return InHolder(fs, path,
                  [](Directory& in, const std::string& name) { return in.CreateEmpty(name); });
}

ErrorCode CheckOwnWorkFileByPath(FileSystem& fs, const std::string& path) {
  return InHolder(fs, path,
                  [](Directory& in, const std::string& name) { return in.CheckOwnWorkFile(name); });
}

ErrorCode CheckTreeRemovableByPath(FileSystem& fs, const std::string& path) {
  return InHolder(
      fs, path, [](Directory& in, const std::string& name) { return in.CheckTreeRemovable(name); });
}

ErrorCode FindTreeObstacleByPath(FileSystem& fs, const std::string& path, std::string& entry) {
  // Cleared before the directory is opened, so that a failure to open it doesn't leave the caller
  // an entry from an earlier call.
  entry.clear();
  return InHolder(fs, path, [&entry](Directory& in, const std::string& name) {
    return in.FindTreeObstacle(name, entry);
  });
}

ErrorCode ReplaceFileByPath(FileSystem& fs, const std::string& from, const std::string& to,
                            Durability durability) {
  const auto [fromDirectory, fromName] = Split(fs, from);
  const auto [toDirectory, toName] = Split(fs, to);
  // Directories are compared as spelled, not by identity: "x" splits to "." and "./y" to "./",
  // which count as different. The test comes before any opening, so this code wins even when the
  // directory of `to` is missing.
  if (fromDirectory != toDirectory) return kAccessDenied;
  return InHolder(fs, to, [&](Directory& in, const std::string& name) {
    return in.Replace(fromName, name, durability);
  });
}

ErrorCode RenameWithoutReplacingByPath(FileSystem& fs, const std::string& from,
                                       const std::string& to) {
  const auto [fromDirectory, fromName] = Split(fs, from);
  const auto [toDirectory, toName] = Split(fs, to);
  return InHolder(fs, to, [&](Directory& in, const std::string& name) {
    // Tested only once the directory of `to` is open, unlike in ReplaceFileByPath, so a failure to
    // open it is reported first.
    return fromDirectory == toDirectory ? in.RenameWithoutReplacing(fromName, name) : kAccessDenied;
  });
}

ErrorCode SyncDirectoryByPath(FileSystem& fs, const std::string& directory) {
  std::unique_ptr<Directory> held;
  // The directory is itself the object here, so the code is passed on as it is, without InHolder's
  // change of kFileNotFound to kPathNotFound.
  if (const ErrorCode code = fs.OpenDirectory(directory, held); code != kOk) return code;
  return held->Sync();
}

}  // namespace o2t
