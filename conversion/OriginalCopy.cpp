// The verified copy of a base's DBF and BackUp, made before anything changes.
#include "conversion/OriginalCopy.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "conversion/FailureNotes.h"
#include "conversion/Sha256.h"
#include "conversion/TemplateCopy.h"
#include "platform/FileSystem.h"
#include "platform/InOutError.h"
#include "platform/TextEncoding.h"
#include "platform/WholeFile.h"

namespace o2t {

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;

std::string WithoutTrailingSeparators(std::string path, std::string_view separator) {
  while (path.size() > 1 && (path.ends_with(separator) || path.ends_with('/'))) path.pop_back();
  return path;
}

}  // namespace

OriginalCopy::OriginalCopy(FileSystem& fs, const BaseLocations& locations, std::string destination)
    : fs_(fs), locations_(locations), destination_(std::move(destination)) {}

std::string OriginalCopy::Root() const {
  return WithoutTrailingSeparators(destination_, fs_.Separator());
}

std::string OriginalCopy::Staging() const { return Root() + ".o2t-copy"; }

std::string OriginalCopy::BaseName() const {
  const std::string dataDir = WithoutTrailingSeparators(locations_.dataDir, fs_.Separator());
  return FullPathOf(fs_, dataDir.substr(0, dataDir.size() - 3));
}

void OriginalCopy::Fail(ErrorCode code, const std::string& what) const {
  throw EInOutError(code, ShownName(what) + ": " + std::string(step::kKeepOriginal));
}

bool OriginalCopy::HasBackup() {
  // Asked so that a failure is told from an absence: a backup directory
  // left out of the copy would still be removed by the run.
  FileFacts facts;
  const ErrorCode code = fs_.InspectFile(locations_.backupDir, facts);
  if (code == kFileNotFound || code == kPathNotFound) return false;
  if (code != kOk) Fail(code, locations_.backupDir);
  return !facts.isDiskFile;
}

TreeFacts OriginalCopy::Measure() {
  TreeFacts facts;
  const std::string separator(fs_.Separator());
  std::vector<std::pair<std::string, bool>> pending{
      {WithoutTrailingSeparators(locations_.dataDir, separator), true}};
  std::string link;
  if (fs_.ReadLink(locations_.backupDir, link) == kOk) {
    ++facts.files;  // kept as the link it is
  } else if (HasBackup()) {
    pending.emplace_back(locations_.backupDir, false);
  }
  std::vector<DirectoryEntry> entries;
  while (!pending.empty()) {
    const auto [directory, tables] = std::move(pending.back());
    pending.pop_back();
    if (!fs_.ListDirectory(directory + separator, "", entries)) {
      Fail(kAccessDenied, directory);
    }
    for (const DirectoryEntry& entry : entries) {
      const std::string path = directory + separator + entry.name;
      if (tables && entry.name == kHoldFileName) continue;
      if (entry.isDirectory && !entry.isLink) {
        pending.emplace_back(path, false);
        continue;
      }
      ++facts.files;
      // A table behind a link is copied as the bytes it leads to.
      if (entry.isLink && !(tables && EndsWithIgnoringAsciiCase(entry.name, ".dat"))) continue;
      FileFacts file;
      if (const ErrorCode code = fs_.InspectFile(path, file); code != kOk) Fail(code, path);
      if (!file.isDiskFile) {
        throw EInOutError(kAccessDenied, ShownName(path) + ": " + std::string(step::kKeepOriginal) +
                                             std::string(text::kNotADiskFile))
            .SetCause(FailureCause::kNotADiskFile);
      }
      facts.bytes += file.size;
    }
  }
  return facts;
}

std::uint64_t OriginalCopy::Available() {
  const std::string root = Root();
  const std::size_t cut = root.find_last_of(std::string(fs_.Separator()) + "/");
  const std::string parent =
      cut == std::string::npos ? fs_.CurrentDirectory() : root.substr(0, cut + 1);
  std::uint64_t bytes = 0;
  if (const ErrorCode code = fs_.FreeSpace(parent, bytes); code != kOk) Fail(code, parent);
  return bytes;
}

void OriginalCopy::CopyFile(const std::string& from, const std::string& to,
                            const std::string& relative) {
  std::unique_ptr<InputFile> in;
  if (const ErrorCode code = fs_.OpenInput(from, in); code != kOk) Fail(code, from);
  std::unique_ptr<OutputFile> out;
  if (const ErrorCode code = fs_.OpenReplacement(to, Durability::kDeferred, out); code != kOk) {
    Fail(code, to);
  }
  Sha256 digest;
  std::vector<char> buffer(kBlock);
  for (;;) {
    std::size_t got = 0;
    if (const ErrorCode code = in->Read(buffer.data(), buffer.size(), got); code != kOk) {
      Fail(code, from);
    }
    if (got == 0) break;
    digest.Add(buffer.data(), got);
    if (const ErrorCode code = out->Write(buffer.data(), got); code != kOk) Fail(code, to);
  }
  if (const ErrorCode code = out->Commit(); code != kOk) Fail(code, to);
  copied_.push_back({relative, 'f', digest.Hex()});
}

void OriginalCopy::CopyTree(const std::string& from, const std::string& to,
                            const std::string& relative, bool tables) {
  const std::string separator(fs_.Separator());
  struct PendingDirectory {
    std::string from, to, relative;
  };
  std::vector<PendingDirectory> pending{{from, to, relative}};
  std::vector<DirectoryEntry> entries;
  while (!pending.empty()) {
    const PendingDirectory at = std::move(pending.back());
    pending.pop_back();
    if (const ErrorCode code = fs_.CreateDirectory(at.to); code != kOk) Fail(code, at.to);
    EntryAttributes attributes;
    if (const ErrorCode code = fs_.ReadAttributes(at.from, attributes); code != kOk) {
      Fail(code, at.from);
    }
    directories_.emplace_back(at.to, attributes);
    copied_.push_back({at.relative, 'd', {}});
    if (!fs_.ListDirectory(at.from + separator, "", entries)) Fail(kAccessDenied, at.from);
    // Only DBF's own entries are tables.
    const bool tablesHere = tables && at.from == from;
    for (const DirectoryEntry& entry : entries) {
      // This start's own hold.
      if (tablesHere && entry.name == kHoldFileName) continue;
      const std::string source = at.from + separator + entry.name;
      const std::string target = at.to + separator + entry.name;
      const std::string name = at.relative + separator + entry.name;
      if (entry.isDirectory && !entry.isLink) {
        pending.push_back({source, target, name});
        continue;
      }
      if (entry.isLink && !(tablesHere && EndsWithIgnoringAsciiCase(entry.name, ".dat"))) {
        std::string link;
        if (const ErrorCode code = fs_.ReadLink(source, link); code != kOk) Fail(code, source);
        if (const ErrorCode code = fs_.CreateLink(link, target); code != kOk) Fail(code, target);
        copied_.push_back({name, 'l', link});
      } else {
        CopyFile(source, target, name);
      }
      EntryAttributes kept;
      if (fs_.ReadAttributes(source, kept) == kOk && !entry.isLink) {
        if (const ErrorCode code = fs_.ApplyAttributes(target, kept); code != kOk) {
          Fail(code, target);
        }
      }
    }
  }
}

std::vector<OriginalCopy::Entry> OriginalCopy::ReadBack(const std::string& root) {
  const std::string separator(fs_.Separator());
  std::vector<Entry> found;
  std::vector<std::string> pending;
  for (const char* top : {"DBF", "BackUp"}) {
    if (std::string link; fs_.ReadLink(root + separator + top, link) == kOk) {
      found.push_back({top, 'l', link});
    } else if (fs_.DirectoryExists(root + separator + top)) {
      pending.emplace_back(top);
    }
  }
  std::vector<DirectoryEntry> entries;
  while (!pending.empty()) {
    const std::string relative = std::move(pending.back());
    pending.pop_back();
    found.push_back({relative, 'd', {}});
    if (!fs_.ListDirectory(root + separator + relative + separator, "", entries)) {
      Fail(kAccessDenied, root + separator + relative);
    }
    for (const DirectoryEntry& entry : entries) {
      const std::string name = relative + separator + entry.name;
      const std::string path = root + separator + name;
      if (entry.isLink) {
        std::string link;
        if (const ErrorCode code = fs_.ReadLink(path, link); code != kOk) Fail(code, path);
        found.push_back({name, 'l', link});
      } else if (entry.isDirectory) {
        pending.push_back(name);
      } else {
        Sha256 digest;
        std::unique_ptr<InputFile> in;
        if (const ErrorCode code = fs_.OpenInput(path, in); code != kOk) Fail(code, path);
        std::vector<char> buffer(kBlock);
        for (std::size_t got = 1; got != 0;) {
          if (const ErrorCode code = in->Read(buffer.data(), buffer.size(), got); code != kOk) {
            Fail(code, path);
          }
          digest.Add(buffer.data(), got);
        }
        found.push_back({name, 'f', digest.Hex()});
      }
    }
  }
  std::sort(found.begin(), found.end(),
            [](const Entry& a, const Entry& b) { return a.relative < b.relative; });
  return found;
}

std::string OriginalCopy::DigestOf(const std::vector<Entry>& entries) {
  Sha256 digest;
  for (const Entry& entry : entries) {
    const std::string line =
        std::string(1, entry.kind) + "\t" + entry.relative + "\t" + entry.value + "\n";
    digest.Add(line.data(), line.size());
  }
  return digest.Hex();
}

bool OriginalCopy::AlreadyMade() {
  const std::string record = Root() + std::string(fs_.Separator()) + std::string(kRecordName);
  std::string text;
  bool found = false;
  if (!fs_.DirectoryExists(Root()) || ReadFileToString(fs_, record, text, found) != kOk || !found) {
    return false;
  }
  return text == "base\t" + BaseName() + "\ndigest\t" + DigestOf(ReadBack(Root())) + "\n";
}

bool OriginalCopy::DestinationExists() {
  // Asked so that a failure is told from an absence: what is there is the
  // user's and must not be taken for free room.
  FileFacts facts;
  const ErrorCode code = fs_.InspectFile(Root(), facts);
  if (code == kFileNotFound || code == kPathNotFound) return false;
  if (code != kOk) Fail(code, Root());
  return true;
}

bool OriginalCopy::DestinationIsEmptyDirectory() {
  std::vector<DirectoryEntry> entries;
  return fs_.DirectoryExists(Root()) &&
         fs_.ListDirectory(Root() + std::string(fs_.Separator()), "", entries) && entries.empty();
}

void OriginalCopy::CheckDestination() {
  if (!DestinationExists() || AlreadyMade() || DestinationIsEmptyDirectory()) return;
  throw EInOutError(kAlreadyExists, ShownName(Root()) + ": " + std::string(step::kKeepOriginal))
      .SetCause(FailureCause::kCopyTargetNotEmpty);
}

void OriginalCopy::Make() {
  if (AlreadyMade()) return;
  const std::string root = Root();
  const std::string staging = Staging();
  const std::string separator(fs_.Separator());
  CheckDestination();
  // What an interrupted start of ours left is incomplete: it goes.
  if (fs_.DirectoryExists(staging)) {
    if (const ErrorCode code = fs_.DeleteDirectoryTree(staging); code != kOk) Fail(code, staging);
  }
  // An empty directory is where the copy goes: it comes back as the copy.
  // Anything else there stopped the start above.
  if (DestinationExists()) {
    if (!DestinationIsEmptyDirectory()) {
      throw EInOutError(kAlreadyExists, ShownName(root) + ": " + std::string(step::kKeepOriginal))
          .SetCause(FailureCause::kCopyTargetNotEmpty);
    }
    if (const ErrorCode code = fs_.DeleteDirectoryTree(root); code != kOk) Fail(code, root);
  }
  const TreeFacts size = Measure();
  if (const std::uint64_t available = Available(); available < size.bytes) {
    ENotEnoughSpace error(size.bytes, available);
    error.SetDetail(ShownName(root) + ": " + std::string(step::kKeepOriginal));
    throw error;
  }
  try {
    if (const ErrorCode code = fs_.CreateDirectory(staging); code != kOk) Fail(code, staging);
    CopyTree(WithoutTrailingSeparators(locations_.dataDir, separator), staging + separator + "DBF",
             "DBF", /*tables=*/true);
    // A backup directory that is a link is removed as a link: it is kept so.
    if (std::string link; fs_.ReadLink(locations_.backupDir, link) == kOk) {
      if (const ErrorCode code = fs_.CreateLink(link, staging + separator + "BackUp");
          code != kOk) {
        Fail(code, staging);
      }
      copied_.push_back({"BackUp", 'l', link});
    } else if (HasBackup()) {
      CopyTree(locations_.backupDir, staging + separator + "BackUp", "BackUp", /*tables=*/false);
    }
    if (const ErrorCode code = fs_.FlushDirectory(staging + separator); code != kOk) {
      Fail(code, staging);
    }
    // Read back from the disk and compared with what was read of the base.
    std::sort(copied_.begin(), copied_.end(),
              [](const Entry& a, const Entry& b) { return a.relative < b.relative; });
    const std::vector<Entry> back = ReadBack(staging);
    const auto same = [](const Entry& a, const Entry& b) {
      return a.relative == b.relative && a.kind == b.kind && a.value == b.value;
    };
    if (!std::equal(back.begin(), back.end(), copied_.begin(), copied_.end(), same)) {
      Fail(kGeneralFailure, staging);
    }
    const std::string record = "base\t" + BaseName() + "\ndigest\t" + DigestOf(back) + "\n";
    if (const ErrorCode code = WriteStringToFile(
            fs_, record, staging + separator + std::string(kRecordName), Durability::kDurable);
        code != kOk) {
      Fail(code, staging);
    }
    // Deepest first: a directory that may not be written is written no more.
    for (auto it = directories_.rbegin(); it != directories_.rend(); ++it) {
      if (const ErrorCode code = fs_.ApplyAttributes(it->first, it->second); code != kOk) {
        Fail(code, it->first);
      }
    }
    if (const ErrorCode code = fs_.FlushDirectory(staging + separator); code != kOk) {
      Fail(code, staging);
    }
    if (const ErrorCode code = fs_.MoveFile(staging, root); code != kOk) Fail(code, root);
  } catch (...) {
    fs_.DeleteDirectoryTree(staging);
    throw;
  }
  const std::size_t cut = root.find_last_of(separator + "/");
  const std::string parent =
      cut == std::string::npos ? fs_.CurrentDirectory() : root.substr(0, cut + 1);
  if (const ErrorCode code = fs_.FlushDirectory(parent); code != kOk) Fail(code, parent);
}

}  // namespace o2t
