// Counting the files of a tree and the lines of a file, for the account.
#include "conversion/TreeMeasure.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/FileWrapper.h"
#include "platform/NameSpelling.h"
#include "platform/TreeWalk.h"

namespace o2t {

namespace {

// Counts each entry that is not a directory to enter, and the bytes of the
// files on disk among them; what cannot be opened is left out.
class Measure final : public TreeVisitor {
 public:
  explicit Measure(TreeFacts& facts) : facts_(facts) {}

  ErrorCode Visit(Directory& in, const DirectoryEntry& entry, bool& enter) override {
    enter = entry.isDirectory && !entry.isLink;
    if (enter) return kOk;
    ++facts_.files;
    EntryFacts file;
    if (!entry.isLink && in.Stat(entry.name, file) == kOk && file.kind == EntryKind::kFile) {
      facts_.bytes += file.size;
    }
    return kOk;
  }
  ErrorCode Unreadable(Directory& /*in*/, const std::string& /*name*/,
                       ErrorCode /*code*/) override {
    return kOk;
  }

 private:
  TreeFacts& facts_;
};

}  // namespace

TreeFacts MeasureTree(Directory& base, const std::string& name) {
  TreeFacts facts;
  std::unique_ptr<Directory> root;
  // Spelled on disk in another letter case, it is found as a path finds it.
  if (base.OpenSubdirectory(name, root) == kFileNotFound) {
    std::vector<DirectoryEntry> entries;
    std::string spelled;
    if (base.List("", entries) != kOk) return facts;
    for (const DirectoryEntry& entry : entries) {
      if (IsBetterSpelling(entry.name, name, spelled)) spelled = entry.name;
    }
    if (spelled.empty()) return facts;
    base.OpenSubdirectory(spelled, root);
  }
  if (root == nullptr) return facts;
  Measure measure(facts);
  // A tree changed under the walk counts as far as it was walked.
  WalkTree(*root, measure);
  return facts;
}

std::uint64_t CountLines(FileSystem& fs, const std::string& path, FileWrapper* wrapper) {
  FileFacts facts;
  if (fs.InspectFile(path, facts) != kOk || !facts.isDiskFile) return 0;
  std::unique_ptr<InputFile> in;
  if (fs.OpenInput(path, in) != kOk) return 0;
  in = WrappedBy(wrapper, std::move(in));
  std::vector<char> buffer(std::size_t{1} << 16);
  std::uint64_t lines = 0;
  char last = '\n';
  for (;;) {
    std::size_t got = 0;
    if (in->Read(buffer.data(), buffer.size(), got) != kOk) return lines;
    if (got == 0) break;
    lines += static_cast<std::uint64_t>(std::count(buffer.data(), buffer.data() + got, '\n'));
    last = buffer[got - 1];
  }
  return last == '\n' ? lines : lines + 1;
}

}  // namespace o2t
