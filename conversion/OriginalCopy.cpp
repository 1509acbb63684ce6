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

// Builds a copy of a base's data and backup directories and shows it at the destination by one
// rename, after it was read back and compared. Make drives the work: it stops early when
// AlreadyMade accepts what is there, otherwise it clears leftovers, checks the room, has
// MakeStaging fill a sibling directory and renames that. Base, Data and Parent open their
// directories on first use and keep them in members, so later steps work on the same handles. The
// entries noted in copied_ while copying are what the read-back must match, and the digest of the
// read-back goes into the record that a later start checks.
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

// The trailing separator must be gone before the suffix is added: "/backup/old/" gives the sibling
// "/backup/old.o2t-copy", not a name inside the destination. As a sibling it can be renamed into
// place within one directory.
std::string OriginalCopy::Staging() const { return Root() + ".o2t-copy"; }

std::string OriginalCopy::BaseName() const {
  // The path must end in the three-letter directory name once its separators are cut:
  // "/srv/shop/DBF/" becomes "/srv/shop/DBF", and without its last three characters "/srv/shop/".
  // Base derives the program's directory in the same way.
  const std::string dataDir = WithoutTrailingSeparators(locations_.dataDir, fs_.Separator());
  return FullPathOf(fs_, dataDir.substr(0, dataDir.size() - 3));
}

void OriginalCopy::Fail(ErrorCode code, const std::string& what) const {
  throw EInOutError(code, ShownName(what) + ": " + std::string(step::kKeepOriginal));
}

std::string OriginalCopy::ParentPath() const {
  const std::string root = Root();
  // Either the system's separator or "/" ends the parent part. For "/backup/old" the cut is 7,
  // which gives "/backup/" here and "old" in RootName; a bare "old" lies in the current directory.
  const std::size_t cut = root.find_last_of(std::string(fs_.Separator()) + "/");
  return cut == std::string::npos ? fs_.CurrentDirectory() : root.substr(0, cut + 1);
}

std::string OriginalCopy::RootName() const {
  const std::string root = Root();
  const std::size_t cut = root.find_last_of(std::string(fs_.Separator()) + "/");
  return cut == std::string::npos ? root : root.substr(cut + 1);
}

// Must stay the last part of what Staging returns: the file operations take this name relative to
// the held parent, while Staging gives the path shown in messages.
std::string OriginalCopy::StagingName() const { return RootName() + ".o2t-copy"; }

Directory& OriginalCopy::Base() {
  if (base_ == nullptr) {
    const std::string dataDir = WithoutTrailingSeparators(locations_.dataDir, fs_.Separator());
    const std::string program = dataDir.substr(0, dataDir.size() - 3);
    if (const ErrorCode code = fs_.OpenDirectory(program, base_); code != kOk) {
      Fail(code, program);
    }
  }
  return *base_;
}

Directory& OriginalCopy::Data() {
  // DBF as the run holds it: a directory that cannot be opened is one that
  // cannot be listed.
  if (data_ == nullptr && fs_.OpenDirectory(locations_.dataDir, data_) != kOk) {
    Fail(kAccessDenied, WithoutTrailingSeparators(locations_.dataDir, fs_.Separator()));
  }
  return *data_;
}

Directory* OriginalCopy::TryParent(ErrorCode& code) {
  // Reset first, so that a parent already held counts as success. Callers that merely ask get null
  // and decide themselves what a failure means; Parent turns it into an exception.
  code = kOk;
  if (parent_ == nullptr) code = fs_.OpenDirectory(ParentPath(), parent_);
  return parent_.get();
}

Directory& OriginalCopy::Parent() {
  ErrorCode code = kOk;
  Directory* parent = TryParent(code);
  if (parent == nullptr) Fail(code, ParentPath());
  return *parent;
}

bool OriginalCopy::HasBackup() {
  // Asked so that a failure is told from an absence: a backup directory
  // left out of the copy would still be removed by the run.
  FileFacts facts;
  const ErrorCode code = Base().InspectFollowed(BackupName(), facts);
  if (code == kFileNotFound || code == kPathNotFound) return false;
  if (code != kOk) Fail(code, locations_.backupDir);
  // A plain file of that name is no backup directory and stays out of the copy. Whatever else is
  // there counts, so that opening it fails loudly later instead of its being passed over.
  return !facts.isDiskFile;
}

std::string OriginalCopy::BackupName() const {
  const std::string backup = WithoutTrailingSeparators(locations_.backupDir, fs_.Separator());
  // Without a separator find_last_of returns npos, and npos + 1 wraps to 0, so the whole string is
  // the name.
  return backup.substr(backup.find_last_of(std::string(fs_.Separator()) + "/") + 1);
}

// Has to take the same branches as MakeStaging, link before directory, or the bytes compared with
// the free room would not be those copied.
TreeFacts OriginalCopy::Measure() {
  TreeFacts facts;
  MeasureTree(Data(), WithoutTrailingSeparators(locations_.dataDir, fs_.Separator()),
              /*tables=*/true, facts);
  std::string link;
  if (Base().ReadLink(BackupName(), link) == kOk) {
    ++facts.files;  // kept as the link it is
  } else if (HasBackup()) {
    std::unique_ptr<Directory> backup;
    if (Base().OpenSubdirectory(BackupName(), backup) != kOk) {
      Fail(kAccessDenied, locations_.backupDir);
    }
    MeasureTree(*backup, locations_.backupDir, /*tables=*/false, facts);
  }
  return facts;
}

std::uint64_t OriginalCopy::Available() {
  std::uint64_t bytes = 0;
  if (const ErrorCode code = Parent().FreeSpace(bytes); code != kOk) Fail(code, ParentPath());
  return bytes;
}

std::string OriginalCopy::DigestOf(const std::vector<Entry>& entries) {
  Sha256 digest;
  for (const Entry& entry : entries) {
    // One line for an entry, such as "d", tab, "DBF", tab and an empty value for a directory. The
    // digest depends on the order of the entries, so they must come sorted, as ReadBack returns
    // them.
    const std::string line =
        std::string(1, entry.kind) + "\t" + entry.relative + "\t" + entry.value + "\n";
    digest.Add(line.data(), line.size());
  }
  return digest.Hex();
}

bool OriginalCopy::AlreadyMade() {
  ErrorCode code = kOk;
  Directory* parent = TryParent(code);
  std::unique_ptr<Directory> root;
  std::unique_ptr<InputFile> record;
  std::string text;
  // The order matters: the record is opened through the root, and the root through the parent. A
  // failure at one of these steps means there is no complete copy, and CheckDestination then
  // decides whether the place may be used.
  if (parent == nullptr || parent->OpenSubdirectory(RootName(), root) != kOk ||
      root->OpenForReading(std::string(kRecordName), record) != kOk ||
      ReadOpenFileToString(std::move(record), text) != kOk) {
    return false;
  }
  // The record is rebuilt from the files as they are now and compared as a whole. A changed byte
  // in the copy alters the digest, and a copy of another base differs in the first line; both give
  // false.
  return text == "base\t" + BaseName() + "\ndigest\t" + DigestOf(ReadBack(*root, Root())) + "\n";
}

bool OriginalCopy::DestinationExists() {
  // Asked so that a failure is told from an absence: what is there is the
  // user's and must not be taken for free room.
  ErrorCode code = kOk;
  Directory* parent = TryParent(code);
  if (parent == nullptr) {
    if (code == kFileNotFound || code == kPathNotFound) return false;
    Fail(code, Root());
  }
  FileFacts facts;
  code = parent->InspectFollowed(RootName(), facts);
  if (code == kFileNotFound || code == kPathNotFound) return false;
  if (code != kOk) Fail(code, Root());
  return true;
}

bool OriginalCopy::DestinationIsEmptyDirectory() {
  ErrorCode code = kOk;
  Directory* parent = TryParent(code);
  std::unique_ptr<Directory> root;
  std::vector<DirectoryEntry> entries;
  // A directory that cannot be opened or listed counts as not empty, so Make refuses it rather
  // than removing it.
  return parent != nullptr && parent->OpenSubdirectory(RootName(), root) == kOk &&
         root->List("", entries) == kOk && entries.empty();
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
  // Comes before the first removal, so a start refused here has changed nothing on the disk.
  CheckDestination();
  // What an interrupted start of ours left is incomplete: it goes.
  ErrorCode opened = kOk;
  if (Directory* parent = TryParent(opened); parent != nullptr) {
    FileFacts facts;
    if (parent->InspectFollowed(StagingName(), facts) == kOk && facts.isDirectory) {
      if (const ErrorCode code = parent->RemoveTree(StagingName()); code != kOk) {
        Fail(code, staging);
      }
    }
  }
  // An empty directory is where the copy goes: it comes back as the copy.
  // Anything else there stopped the start above.
  if (DestinationExists()) {
    // Asked again right before RemoveTree, which would take the user's files along if something
    // had been put there since the check above.
    if (!DestinationIsEmptyDirectory()) {
      throw EInOutError(kAlreadyExists, ShownName(root) + ": " + std::string(step::kKeepOriginal))
          .SetCause(FailureCause::kCopyTargetNotEmpty);
    }
    // The name has to be free, because the rename below does not replace.
    if (const ErrorCode code = Parent().RemoveTree(RootName()); code != kOk) Fail(code, root);
  }
  const TreeFacts size = Measure();
  // Equal is enough: 5000 bytes to copy pass with 5000 free and fail with 4999. It is tested
  // before the staging directory is made.
  if (const std::uint64_t available = Available(); available < size.bytes) {
    ENotEnoughSpace error(size.bytes, available);
    error.SetDetail(ShownName(root) + ": " + std::string(step::kKeepOriginal));
    throw error;
  }
  Directory& parent = Parent();
  try {
    MakeStaging(parent);
    // If something appeared at the destination during the copying, this fails and the staging
    // directory is removed, rather than the newcomer being overwritten.
    if (const ErrorCode code = parent.RenameWithoutReplacing(StagingName(), RootName());
        code != kOk) {
      Fail(code, root);
    }
  } catch (...) {
    // MakeStaging's handle on the directory is already closed here by the unwinding. The result is
    // ignored so that the first failure is the one reported.
    parent.RemoveTree(StagingName());
    throw;
  }
  // The new name is an entry of the parent, so it is the parent that has to be synced for the
  // rename to last.
  if (const ErrorCode code = parent.Sync(); code != kOk) Fail(code, ParentPath());
}

// The order is the guarantee: contents, sync, read-back and comparison, then the record, then the
// directory attributes. A record written earlier could vouch for a copy that was not yet compared.
void OriginalCopy::MakeStaging(Directory& parent) {
  const std::string staging = Staging();
  if (const ErrorCode code = parent.CreateSubdirectory(StagingName()); code != kOk) {
    Fail(code, staging);
  }
  // Held only while it is written: it is renamed and may be removed.
  std::unique_ptr<Directory> copy;
  if (const ErrorCode code = parent.OpenSubdirectory(StagingName(), copy); code != kOk) {
    Fail(code, staging);
  }
  CopyTree(Base(), Data(), WithoutTrailingSeparators(locations_.dataDir, fs_.Separator()), *copy,
           "DBF", /*tables=*/true);
  // A backup directory that is a link is removed as a link: it is kept so.
  if (std::string link; Base().ReadLink(BackupName(), link) == kOk) {
    if (const ErrorCode code = copy->CreateLink(link, "BackUp"); code != kOk) Fail(code, staging);
    copied_.push_back({"BackUp", 'l', link});
  } else if (HasBackup()) {
    std::unique_ptr<Directory> backup;
    if (Base().OpenSubdirectory(BackupName(), backup) != kOk) {
      Fail(kAccessDenied, locations_.backupDir);
    }
    CopyTree(Base(), *backup, locations_.backupDir, *copy, "BackUp", /*tables=*/false);
  }
  if (const ErrorCode code = copy->Sync(); code != kOk) Fail(code, staging);
  // Read back from the disk and compared with what was read of the base.
  std::sort(copied_.begin(), copied_.end(),
            [](const Entry& a, const Entry& b) { return a.relative < b.relative; });
  const std::vector<Entry> back = ReadBack(*copy, staging);
  const auto same = [](const Entry& a, const Entry& b) {
    return a.relative == b.relative && a.kind == b.kind && a.value == b.value;
  };
  // With both ends given, lists of different length are unequal too, so a missing or an additional
  // entry fails like a changed digest.
  if (!std::equal(back.begin(), back.end(), copied_.begin(), copied_.end(), same)) {
    Fail(kGeneralFailure, staging);
  }
  // AlreadyMade builds the same text and compares it byte for byte, so a change of the form here
  // must be made there too. The record lies beside DBF and BackUp, where ReadBack does not look,
  // and so does not alter the digest.
  const std::string record = "base\t" + BaseName() + "\ndigest\t" + DigestOf(back) + "\n";
  if (const ErrorCode code =
          WriteStringToFile(*copy, record, std::string(kRecordName), Durability::kDurable);
      code != kOk) {
    Fail(code, staging);
  }
  ApplyDirectoryAttributes(*copy, staging);
  // The sync above came before the record and the attributes, so a second one is needed for them.
  if (const ErrorCode code = copy->Sync(); code != kOk) Fail(code, staging);
}

}  // namespace o2t
