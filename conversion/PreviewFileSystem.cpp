// A file system that answers like another one but refuses every change.
#include "conversion/PreviewFileSystem.h"

#include <algorithm>
#include <array>

#include "platform/ForwardingDirectory.h"
#include "platform/PathEntries.h"
#include "platform/TextEncoding.h"

namespace o2t {

// The replacement of a preview: counts what is written and keeps nothing.
class PreviewReplacement final : public OutputFile {
 public:
  explicit PreviewReplacement(PreviewFileSystem& fs) : fs_(fs) {}
  ErrorCode Write(const char* /*data*/, std::size_t size) override {
    written_ += size;
    return kOk;
  }
  ErrorCode Commit() override {
    fs_.lastReplacementSize_ = written_;
    return kOk;
  }

 private:
  PreviewFileSystem& fs_;
  std::uint64_t written_ = 0;
};

// A held directory of the preview: reads pass on, files are written into
// nothing, and every other change is refused. One opened by its path lists
// and removes as the view does by that path, so that what the view moved
// or removed shows there too, and a removal is only remembered.
class PreviewDirectory final : public ForwardingDirectory {
 public:
  // `path` ends with the separator; empty for a directory reached from
  // another one, which lists what is beneath and removes nothing.
  PreviewDirectory(PreviewFileSystem& fs, std::unique_ptr<Directory> target, std::string path = {})
      : ForwardingDirectory(std::move(target)), fs_(fs), path_(std::move(path)) {}

  ErrorCode List(std::string_view suffix, std::vector<DirectoryEntry>& entries) override {
    if (path_.empty()) return ForwardingDirectory::List(suffix, entries);
    entries.clear();
    return fs_.ListDirectory(path_, suffix, entries) ? kOk : kAccessDenied;
  }
  ErrorCode CreateNew(const std::string& /*name*/, Durability /*durability*/,
                      std::unique_ptr<OutputFile>& out) override {
    out = std::make_unique<PreviewReplacement>(fs_);
    return kOk;
  }
  ErrorCode OpenInPlace(const std::string& /*name*/, std::unique_ptr<OutputFile>& out) override {
    out = std::make_unique<PreviewReplacement>(fs_);
    return kOk;
  }
  ErrorCode Rename(const std::string& /*from*/, Directory& /*target*/,
                   const std::string& /*to*/) override {
    return fs_.Refuse();
  }
  ErrorCode Remove(const std::string& name) override {
    if (path_.empty()) return fs_.Refuse();
    return fs_.DeleteFile(path_ + name) ? kOk : kAccessDenied;
  }
  // A rename is only remembered, as a removal is.
  ErrorCode RenameWithoutReplacing(const std::string& from, const std::string& to) override {
    if (path_.empty()) return fs_.Refuse();
    return fs_.RememberMove(path_ + from, path_ + to);
  }
  std::optional<int> LastWriteYear(const std::string& name) override {
    if (path_.empty()) return ForwardingDirectory::LastWriteYear(name);
    return fs_.LastWriteYear(path_ + name);
  }
  // The base's own entries read as the view shows them at its path: gone
  // when it moved or removed them, found at their old name when moved.
  ErrorCode OpenFollowed(const std::string& name, std::unique_ptr<InputFile>& out) override {
    out.reset();
    return InView(name, [&](const std::string& beneath) {
      return ForwardingDirectory::OpenFollowed(beneath, out);
    });
  }
  ErrorCode InspectFollowed(const std::string& name, FileFacts& facts) override {
    facts = {};
    return InView(name, [&](const std::string& beneath) {
      return ForwardingDirectory::InspectFollowed(beneath, facts);
    });
  }
  ErrorCode IdentifyFollowed(const std::string& name, FileIdentity& identity) override {
    identity = {};
    return InView(name, [&](const std::string& beneath) {
      return ForwardingDirectory::IdentifyFollowed(beneath, identity);
    });
  }
  ErrorCode CheckReplaceable(const std::string& name) override {
    return InView(name, [&](const std::string& beneath) {
      return ForwardingDirectory::CheckReplaceable(beneath);
    });
  }
  ErrorCode CheckOwnWorkFile(const std::string& name) override {
    return InView(name, [&](const std::string& beneath) {
      return ForwardingDirectory::CheckOwnWorkFile(beneath);
    });
  }
  // A replacement is written into nothing, as a new file is.
  ErrorCode OpenReplacement(const std::string& /*name*/, Durability /*durability*/,
                            std::unique_ptr<OutputFile>& out) override {
    out = std::make_unique<PreviewReplacement>(fs_);
    return kOk;
  }

 private:
  // Passes on the calls that only read; refuses every other one, as the
  // view does: a call added to Directory changes nothing in a preview
  // until it is named here.
  ErrorCode Around(const ForwardedCall& call, FunctionRef<ErrorCode()> passOn) override;

  // Runs `read` on the name beneath the view of the entry `name`: 2 when
  // the view moved or removed it. A directory reached from another one
  // shows what is beneath.
  template <typename Read>
  ErrorCode InView(const std::string& name, const Read& read) {
    if (path_.empty()) return read(name);
    const std::string path = path_ + name;
    if (fs_.Gone(path)) return kFileNotFound;
    const std::string& beneath = fs_.Beneath(path);
    return read(beneath.size() > path_.size() ? beneath.substr(path_.size()) : name);
  }
  std::unique_ptr<Directory> WrapDirectory(std::unique_ptr<Directory> opened) override {
    return std::make_unique<PreviewDirectory>(fs_, std::move(opened));
  }

  PreviewFileSystem& fs_;
  std::string path_;
};

namespace {

// What the view passes on without a look of its own: calls that only read,
// and the hold on a base, which changes none of its files. Any other call is
// a change, refused: an operation added to FileSystem changes nothing in a
// preview until it is named here.
constexpr auto kQueries = std::to_array<std::string_view>(
    {"OpenDirectory", "FreeSpace", "CheckHeldDirectories", "LockDirectory"});

// A listed name as the program reads it: UTF-8, or Windows-1251 when the
// bytes are not UTF-8.
std::string AsText(const std::string& rawName) {
  return IsValidUtf8(rawName) ? rawName : Cp1251ToUtf8(rawName);
}

// The entry of `listing` that the name `spelled` finds, the way the file
// systems look names up: the exact spelling, else the least in byte order of
// those equal to it without regard to ASCII letter case. Null for none.
const DirectoryEntry* Lookup(const std::vector<DirectoryEntry>& listing,
                             const std::string& spelled) {
  const DirectoryEntry* found = nullptr;
  for (const DirectoryEntry& entry : listing) {
    if (entry.name == spelled) return &entry;
    if (EqualsIgnoringAsciiCase(AsText(entry.name), spelled) &&
        (found == nullptr || entry.name < found->name)) {
      found = &entry;
    }
  }
  return found;
}

constexpr auto kDirectoryQueries = std::to_array<std::string_view>(
    {"List", "Stat", "OpenForReading", "OpenSubdirectory", "OpenParent", "FreeSpace", "Lock",
     "OpenFollowed", "InspectFollowed", "IdentifyFollowed", "CheckReplaceable", "CheckOwnWorkFile",
     "CheckTreeRemovable", "FindTreeObstacle", "ReadAttributes", "ReadLink"});

}  // namespace

ErrorCode PreviewDirectory::Around(const ForwardedCall& call, FunctionRef<ErrorCode()> passOn) {
  if (std::find(kDirectoryQueries.begin(), kDirectoryQueries.end(), call.name) !=
      kDirectoryQueries.end()) {
    return passOn();
  }
  return fs_.Refuse();
}

bool PreviewFileSystem::Gone(const std::string& path) const {
  const auto same = [&path](const std::string& other) {
    return EqualsIgnoringAsciiCase(other, path);
  };
  return std::any_of(deletions_.begin(), deletions_.end(), same) ||
         std::any_of(moves_.begin(), moves_.end(),
                     [&same](const Move& move) { return same(move.from); });
}

const std::string& PreviewFileSystem::Beneath(const std::string& path) const {
  for (const Move& move : moves_) {
    if (EqualsIgnoringAsciiCase(move.to, path)) return move.from;
  }
  return path;
}

ErrorCode PreviewFileSystem::Refuse() {
  ++refused_;
  return kAccessDenied;
}

ErrorCode PreviewFileSystem::OpenDirectory(const std::string& path,
                                           std::unique_ptr<Directory>& out) {
  const ErrorCode code = ForwardingFileSystem::OpenDirectory(path, out);
  if (out == nullptr) return code;
  std::string held = path;
  if (!held.ends_with(Separator())) held += Separator();
  out = std::make_unique<PreviewDirectory>(*this, std::move(out), std::move(held));
  return code;
}

ErrorCode PreviewFileSystem::OpenInput(const std::string& path, std::unique_ptr<InputFile>& out) {
  if (Gone(path)) return kFileNotFound;
  return Target().OpenInput(Beneath(path), out);
}

ErrorCode PreviewFileSystem::OpenReplacement(const std::string& /*path*/, Durability /*durability*/,
                                             std::unique_ptr<OutputFile>& out) {
  out = std::make_unique<PreviewReplacement>(*this);
  return kOk;
}

ErrorCode PreviewFileSystem::Around(const ForwardedCall& call, FunctionRef<ErrorCode()> passOn) {
  if (std::find(kQueries.begin(), kQueries.end(), call.name) != kQueries.end()) return passOn();
  return Refuse();
}

ErrorCode PreviewFileSystem::InspectFile(const std::string& path, FileFacts& facts) {
  if (Gone(path)) return kFileNotFound;
  return Target().InspectFile(Beneath(path), facts);
}

ErrorCode PreviewFileSystem::IdentifyFile(const std::string& path, FileIdentity& identity) {
  identity = {};
  if (Gone(path)) return kFileNotFound;
  return Target().IdentifyFile(Beneath(path), identity);
}

std::optional<int> PreviewFileSystem::LastWriteYear(const std::string& path) {
  if (Gone(path)) return std::nullopt;
  return Target().LastWriteYear(Beneath(path));
}

bool PreviewFileSystem::DirectoryExists(const std::string& path) {
  return !Gone(path) && Target().DirectoryExists(Beneath(path));
}

bool PreviewFileSystem::ListDirectory(const std::string& directory, std::string_view suffix,
                                      std::vector<DirectoryEntry>& entries) {
  if (!Target().ListDirectory(directory, suffix, entries)) return false;
  // The name within `directory` of a path in it, or empty.
  const auto nameIn = [&directory, this](const std::string& path) {
    if (path.size() <= directory.size() ||
        !EqualsIgnoringAsciiCase(std::string_view(path).substr(0, directory.size()), directory)) {
      return std::string();
    }
    std::string name = path.substr(directory.size());
    return name.find(Separator()) == std::string::npos ? name : std::string();
  };

  std::vector<std::string> goneNames;
  for (const std::string& path : deletions_) goneNames.push_back(nameIn(path));
  for (const Move& move : moves_) goneNames.push_back(nameIn(move.from));
  std::erase(goneNames, std::string());
  if (!goneNames.empty()) {
    std::vector<DirectoryEntry> all;
    if (!Target().ListDirectory(directory, "", all)) return false;
    for (const std::string& name : goneNames) {
      if (const DirectoryEntry* gone = Lookup(all, name)) {
        std::erase_if(entries, [gone](const DirectoryEntry& e) { return e.name == gone->name; });
      }
    }
  }
  for (const Move& move : moves_) {
    const std::string name = nameIn(move.to);
    if (!name.empty() && EndsWithIgnoringAsciiCase(name, suffix) && !Gone(move.to)) {
      entries.push_back({name, false});
    }
  }
  return true;
}

ErrorCode PreviewFileSystem::RememberMove(const std::string& from, const std::string& to) {
  if (!LastWriteYear(from)) return kFileNotFound;
  FileFacts facts;
  if (InspectFile(to, facts) == kOk) return kAlreadyExists;  // whatever stands there
  // A file that another program holds without letting it be deleted keeps
  // its name too (Windows); read-only or not, any other file may be renamed.
  if (CheckReplaceableByPath(Target(), Beneath(from)) == kSharingViolation) {
    return kSharingViolation;
  }
  for (Move& move : moves_) {
    if (EqualsIgnoringAsciiCase(move.to, from)) {  // moved on again
      move.to = to;
      return kOk;
    }
  }
  moves_.push_back({from, to});
  return kOk;
}

bool PreviewFileSystem::DeleteFile(const std::string& path) {
  FileFacts facts;
  if (Gone(path) || DirectoryExists(path) || InspectFile(path, facts) != kOk) return false;
  deletions_.push_back(path);
  return true;
}

}  // namespace o2t
