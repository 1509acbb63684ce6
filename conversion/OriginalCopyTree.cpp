// The walks of the trees a copy of a base reads and writes, each through
// held directories, a bounded number of them open however deep the tree.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "conversion/FailureNotes.h"
#include "conversion/OriginalCopy.h"
#include "conversion/Sha256.h"
#include "platform/FileSystem.h"
#include "platform/InOutError.h"
#include "platform/TextEncoding.h"
#include "platform/TreeWalk.h"

namespace o2t {

namespace {

// Measures, copies and reads back the trees of a base's copy and gives its directories their
// attributes, each task being a visitor that WalkTree leads through a tree. The shared Walk tracks
// the names gone down by, and from that position the others build the paths for messages and the
// names below the copy. Copying fills copied_, which the result of ReadBack is later compared
// with, and directories_, which ApplyDirectoryAttributes uses up afterwards, so the copy has to
// come first on the same object. Measuring and copying choose entries by the same rules and must
// be changed together.
constexpr std::size_t kBlock = std::size_t{1} << 20;

bool SameDirectory(const FileIdentity& left, const FileIdentity& found) {
  // An identity that is not known cannot contradict, so the check refuses a directory only when
  // both identities are known and differ.
  return !left.known || !found.known || left == found;
}

}  // namespace

// A walk that knows where it is: the names it went down by, below its root.
class OriginalCopy::Walk : public TreeVisitor {
 public:
  Walk(OriginalCopy& copy, std::string shown) : copy_(copy), shown_(std::move(shown)) {}

  ErrorCode Entering(Directory& /*in*/, const std::string& name, Directory& /*opened*/,
                     bool& /*walk*/) override {
    // The length before the name is added is what Leave cuts back to. Going into "a" and then "b"
    // gives marks 0 and 2 and the position "/a/b"; leaving "b" cuts it to 2 characters, "/a".
    marks_.push_back(below_.size());
    below_ += Separator() + name;
    return kOk;
  }
  ErrorCode Leave(Directory& /*in*/, const std::string& /*name*/) override {
    below_.resize(marks_.back());
    marks_.pop_back();
    return kOk;
  }
  // As a listing that failed: the directory cannot be read.
  ErrorCode Unreadable(Directory& /*in*/, const std::string& name, ErrorCode /*code*/) override {
    // Fail does not return, so no code is needed here; an unreadable directory ends the walk by an
    // exception instead of being skipped.
    copy_.Fail(kAccessDenied, Shown(name));
  }

 protected:
  // Holds as long as overrides of Entering and Leave call those of Walk, which keep the marks.
  bool AtTop() const { return marks_.empty(); }
  // The entry `name` of the directory walked now, below `start`.
  std::string Under(const std::string& start, const std::string& name) const {
    // The position is empty or starts with a separator, so "DBF", "/a" and "x" give "DBF/a/x", and
    // at the top "DBF/x".
    return start + below_ + Separator() + name;
  }
  // The directory walked now, below `start`.
  std::string Here(const std::string& start) const { return start + below_; }
  std::string Shown(const std::string& name) const { return Under(shown_, name); }
  std::string Separator() const { return std::string(copy_.fs_.Separator()); }

  OriginalCopy& copy_;
  std::string shown_;

 private:
  std::string below_;
  std::vector<std::size_t> marks_;
};

class OriginalCopy::MeasureWalk final : public Walk {
 public:
  MeasureWalk(OriginalCopy& copy, std::string shown, bool tables, TreeFacts& facts)
      : Walk(copy, std::move(shown)), tables_(tables), facts_(facts) {}

  ErrorCode Visit(Directory& in, const DirectoryEntry& entry, bool& enter) override {
    // Tables lie directly in DBF. A link named like a table in a subdirectory, or anywhere in the
    // backup directory, is treated as a plain link.
    const bool tablesHere = tables_ && AtTop();
    // CopyWalk leaves this file out as well, so it must not count here.
    if (tablesHere && entry.name == kHoldFileName) return kOk;
    if (entry.isDirectory && !entry.isLink) {
      enter = true;
      return kOk;
    }
    ++facts_.files;
    // A table behind a link is copied as the bytes it leads to.
    if (entry.isLink && !(tablesHere && EndsWithIgnoringAsciiCase(entry.name, ".dat"))) {
      return kOk;
    }
    const std::string path = Shown(entry.name);
    FileFacts file;
    if (const ErrorCode code = in.InspectFollowed(entry.name, file); code != kOk) {
      copy_.Fail(code, path);
    }
    // Make measures before it copies, so an entry without ordinary file contents, or a table link
    // that leads to a directory, stops the run before the staging directory exists.
    if (!file.isDiskFile) {
      throw EInOutError(kAccessDenied, ShownName(path) + ": " + std::string(step::kKeepOriginal) +
                                           std::string(text::kNotADiskFile))
          .SetCause(FailureCause::kNotADiskFile);
    }
    facts_.bytes += file.size;
    return kOk;
  }

 private:
  bool tables_;
  TreeFacts& facts_;
};

// The copy of a tree, written into a new tree beside it: the directory of
// the copy walked down and up with the one of the base.
class OriginalCopy::CopyWalk final : public Walk {
 public:
  // The three paths name the same place: one in the base and one in the copy, both for messages,
  // and one below the copy's root as the key of entries and attributes. The walk owns the handle
  // of the directory it writes to.
  CopyWalk(OriginalCopy& copy, std::string from, std::string to, std::string relative, bool tables,
           std::unique_ptr<Directory> into)
      : Walk(copy, std::move(from)),
        to_(std::move(to)),
        relative_(std::move(relative)),
        tables_(tables),
        into_(std::move(into)) {}

  ErrorCode Visit(Directory& in, const DirectoryEntry& entry, bool& enter) override {
    const std::string& name = entry.name;
    // Only DBF's own entries are tables; this start's own hold stays out.
    const bool tablesHere = tables_ && AtTop();
    if (tablesHere && name == kHoldFileName) return kOk;
    const std::string source = Shown(name);
    const std::string target = Under(to_, name);
    const std::string relative = Under(relative_, name);
    if (entry.isDirectory && !entry.isLink) {
      // Created here and opened in Entering, so it must exist before the walk goes down.
      if (const ErrorCode code = into_->CreateSubdirectory(name); code != kOk) {
        copy_.Fail(code, target);
      }
      EntryAttributes attributes;
      if (const ErrorCode code = in.ReadAttributes(name, attributes); code != kOk) {
        copy_.Fail(code, source);
      }
      // Kept for later instead of applied now, since a directory made read-only could refuse its
      // own contents. The key must equal the name that AttributeWalk builds for the same
      // directory.
      copy_.directories_[relative] = attributes;
      // Noted with an empty value, so that an empty directory is compared as well.
      copy_.copied_.push_back({relative, 'd', {}});
      enter = true;
      return kOk;
    }
    if (entry.isLink && !(tablesHere && EndsWithIgnoringAsciiCase(name, ".dat"))) {
      std::string link;
      // The link's target is copied as text and not followed; the read-back compares that text.
      if (const ErrorCode code = in.ReadLink(name, link); code != kOk) copy_.Fail(code, source);
      if (const ErrorCode code = into_->CreateLink(link, name); code != kOk) {
        copy_.Fail(code, target);
      }
      copy_.copied_.push_back({relative, 'l', link});
      return kOk;
    }
    copy_.CopyFile(in, *into_, name, source, target, relative);
    EntryAttributes kept;
    // Applied after CopyFile has committed the file, as a read-only file could refuse the writing.
    // For a file, attributes that cannot be read are passed over, unlike those of a directory; a
    // table copied from behind a link gets none.
    if (!entry.isLink && in.ReadAttributes(name, kept) == kOk) {
      if (const ErrorCode code = into_->ApplyAttributes(name, kept); code != kOk) {
        copy_.Fail(code, target);
      }
    }
    return kOk;
  }

  ErrorCode Entering(Directory& in, const std::string& name, Directory& opened,
                     bool& walk) override {
    std::unique_ptr<Directory> below;
    if (const ErrorCode code = into_->OpenSubdirectory(name, below); code != kOk) {
      copy_.Fail(code, Under(to_, name));
    }
    // Remembers the directory being left before into_ moves on. Keeping the identity and not the
    // handle means that depth costs no open directories on the copy's side.
    way_.push_back(into_->Identity());
    into_ = std::move(below);
    return Walk::Entering(in, name, opened, walk);
  }

  // What was written in the directory left is made durable, and the copy
  // goes back up to the very directory it came down from.
  ErrorCode Leave(Directory& in, const std::string& name) override {
    // Runs before Walk::Leave shortens the position, so a failure names the directory being left.
    Finish();
    std::unique_ptr<Directory> above;
    if (const ErrorCode code = into_->OpenParent(above); code != kOk) {
      copy_.Fail(code, Here(to_));
    }
    // If the directory was moved while it was written, its parent may be another one. Going on
    // would put the remaining files there, so the copy fails instead.
    if (!SameDirectory(way_.back(), above->Identity())) copy_.Fail(kAccessDenied, Here(to_));
    way_.pop_back();
    into_ = std::move(above);
    return Walk::Leave(in, name);
  }

  // Leave calls this for subdirectories. The top of the tree is not left by the walk, so CopyTree
  // has to call it once more at the end.
  void Finish() {
    if (const ErrorCode code = into_->Sync(); code != kOk) copy_.Fail(code, Here(to_));
  }

 private:
  std::string to_;
  std::string relative_;
  bool tables_;
  std::unique_ptr<Directory> into_;  // the directory of the copy walked now
  std::vector<FileIdentity> way_;    // those above it, as the way back checks them
};

class OriginalCopy::ReadBackWalk final : public Walk {
 public:
  ReadBackWalk(OriginalCopy& copy, std::string shown, std::string relative,
               std::vector<Entry>& found)
      : Walk(copy, std::move(shown)), relative_(std::move(relative)), found_(found) {}

  ErrorCode Visit(Directory& in, const DirectoryEntry& entry, bool& enter) override {
    const std::string relative = Under(relative_, entry.name);
    const std::string path = Shown(entry.name);
    // Tested before isDirectory, because an entry can be both. A table copied from behind a link
    // is a plain file in the copy and is read as one, which matches the kind 'f' that CopyFile
    // noted.
    if (entry.isLink) {
      std::string link;
      if (const ErrorCode code = in.ReadLink(entry.name, link); code != kOk) {
        copy_.Fail(code, path);
      }
      found_.push_back({relative, 'l', link});
    } else if (entry.isDirectory) {
      found_.push_back({relative, 'd', {}});
      enter = true;
    } else {
      std::unique_ptr<InputFile> input;
      if (const ErrorCode code = in.OpenForReading(entry.name, input); code != kOk) {
        copy_.Fail(code, path);
      }
      Sha256 digest;
      std::vector<char> buffer(kBlock);
      // The 1 merely lets the loop start; a read of 0 bytes ends it. That last round adds nothing
      // to the digest, so an empty file gets the same digest here as in CopyFile.
      for (std::size_t got = 1; got != 0;) {
        if (const ErrorCode code = input->Read(buffer.data(), buffer.size(), got); code != kOk) {
          copy_.Fail(code, path);
        }
        digest.Add(buffer.data(), got);
      }
      found_.push_back({relative, 'f', digest.Hex()});
    }
    return kOk;
  }

 private:
  std::string relative_;
  std::vector<Entry>& found_;
};

// Each directory of the copy gets its attributes once the walk has left
// it, so deepest first.
class OriginalCopy::AttributeWalk final : public Walk {
 public:
  AttributeWalk(OriginalCopy& copy, std::string shown, std::string relative)
      : Walk(copy, std::move(shown)), relative_(std::move(relative)) {}

  ErrorCode Visit(Directory& /*in*/, const DirectoryEntry& entry, bool& enter) override {
    enter = entry.isDirectory && !entry.isLink;
    return kOk;
  }
  ErrorCode Leave(Directory& in, const std::string& name) override {
    // Done before Walk::Leave, while the position still includes the directory left: "DBF" and
    // "/a" give "DBF/a", the key under which CopyWalk stored the attributes.
    copy_.ApplyKept(in, name, Here(relative_), Here(shown_));
    return Walk::Leave(in, name);
  }

 private:
  std::string relative_;
};

void OriginalCopy::Run(Directory& root, Walk& walk, const std::string& shown) {
  // The visitors here throw on failure and return kOk otherwise, so another code comes from
  // WalkTree itself. It is reported as access denied, whatever it was.
  if (WalkTree(root, walk) != kOk) Fail(kAccessDenied, shown);
}

void OriginalCopy::MeasureTree(Directory& root, const std::string& shown, bool tables,
                               TreeFacts& facts) {
  MeasureWalk walk(*this, shown, tables, facts);
  Run(root, walk, shown);
}

void OriginalCopy::CopyFile(Directory& from, Directory& into, const std::string& name,
                            const std::string& shownFrom, const std::string& shownTo,
                            const std::string& relative) {
  std::unique_ptr<InputFile> in;
  // Opened through a link if there is one, which is how a linked table ends up as its bytes.
  if (const ErrorCode code = from.OpenFollowed(name, in); code != kOk) Fail(code, shownFrom);
  std::unique_ptr<OutputFile> out;
  if (const ErrorCode code = into.CreateNew(name, Durability::kDeferred, out); code != kOk) {
    Fail(code, shownTo);
  }
  Sha256 digest;
  // Reads take at most 1 << 20 = 1,048,576 bytes at a time, so memory does not grow with the size
  // of a table.
  std::vector<char> buffer(kBlock);
  for (;;) {
    std::size_t got = 0;
    if (const ErrorCode code = in->Read(buffer.data(), buffer.size(), got); code != kOk) {
      Fail(code, shownFrom);
    }
    if (got == 0) break;
    // Taken over the bytes as read from the base, before they are written. The later read-back
    // therefore shows a fault in writing, which a digest of the finished copy alone could not.
    digest.Add(buffer.data(), got);
    if (const ErrorCode code = out->Write(buffer.data(), got); code != kOk) Fail(code, shownTo);
  }
  if (const ErrorCode code = out->Commit(); code != kOk) Fail(code, shownTo);
  // Noted after the commit, so the list holds files that were written to their end.
  copied_.push_back({relative, 'f', digest.Hex()});
}

void OriginalCopy::CopyTree(Directory& parent, Directory& tree, const std::string& shownFrom,
                            Directory& into, const std::string& name, bool tables) {
  const std::string shownTo = Staging() + std::string(fs_.Separator()) + name;
  if (const ErrorCode code = into.CreateSubdirectory(name); code != kOk) Fail(code, shownTo);
  EntryAttributes attributes;
  if (const ErrorCode code = parent.ReadAttributes(name, attributes); code != kOk) {
    Fail(code, shownFrom);
  }
  // The walk visits what is inside the tree, not its top, so the top's attributes and entry are
  // noted here.
  directories_[name] = attributes;
  copied_.push_back({name, 'd', {}});
  std::unique_ptr<Directory> copy;
  if (const ErrorCode code = into.OpenSubdirectory(name, copy); code != kOk) Fail(code, shownTo);
  CopyWalk walk(*this, shownFrom, shownTo, name, tables, std::move(copy));
  Run(tree, walk, shownFrom);
  // Makes the top directory's own entries durable, which no Leave does.
  walk.Finish();
}

std::vector<OriginalCopy::Entry> OriginalCopy::ReadBack(Directory& root, const std::string& shown) {
  const std::string separator(fs_.Separator());
  std::vector<Entry> found;
  // Looks at these two names alone and passes over one that is absent. A lost tree then shows as
  // missing entries when the lists or digests are compared.
  for (const char* top : {"DBF", "BackUp"}) {
    EntryFacts facts;
    // Asked first, since a backup directory that was a link is kept as a link and must not be
    // walked into.
    if (std::string link; root.ReadLink(top, link) == kOk) {
      found.push_back({top, 'l', link});
    } else if (root.Stat(top, facts) == kOk && facts.kind == EntryKind::kDirectory) {
      const std::string path = shown + separator + top;
      found.push_back({top, 'd', {}});
      std::unique_ptr<Directory> tree;
      if (root.OpenSubdirectory(top, tree) != kOk) Fail(kAccessDenied, path);
      ReadBackWalk walk(*this, path, top, found);
      Run(*tree, walk, path);
    }
  }
  // DigestOf and the comparison in MakeStaging both rely on this order, which has to be the one
  // used for copied_.
  std::sort(found.begin(), found.end(),
            [](const Entry& a, const Entry& b) { return a.relative < b.relative; });
  return found;
}

void OriginalCopy::ApplyKept(Directory& in, const std::string& name, const std::string& relative,
                             const std::string& shown) {
  const auto kept = directories_.find(relative);
  // Nothing was kept for this name, so the directory stays as it was created.
  if (kept == directories_.end()) return;
  if (const ErrorCode code = in.ApplyAttributes(name, kept->second); code != kOk) {
    Fail(code, shown);
  }
}

void OriginalCopy::ApplyDirectoryAttributes(Directory& root, const std::string& shown) {
  const std::string separator(fs_.Separator());
  for (const char* top : {"DBF", "BackUp"}) {
    // A backup that is absent or was copied as a link has no attributes kept and must not be
    // opened as a tree.
    if (!directories_.contains(top)) continue;
    const std::string path = shown + separator + top;
    std::unique_ptr<Directory> tree;
    if (const ErrorCode code = root.OpenSubdirectory(top, tree); code != kOk) Fail(code, path);
    AttributeWalk walk(*this, path, top);
    Run(*tree, walk, path);
    tree.reset();
    // The top comes last, after everything below it and with its handle closed, because from then
    // on it may refuse changes.
    ApplyKept(root, top, top, path);
  }
}

}  // namespace o2t
