// Counting the files of a tree and the lines of a file, for the account.
#include "conversion/TreeMeasure.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/FileWrapper.h"

namespace o2t {

TreeFacts MeasureTree(FileSystem& fs, const std::string& directory) {
  TreeFacts facts;
  const std::string separator(fs.Separator());
  // A list of directories still to walk, not a recursion: a tree may be
  // deeper than any stack.
  std::vector<std::string> pending{directory};
  std::vector<DirectoryEntry> entries;
  while (!pending.empty()) {
    const std::string at = std::move(pending.back());
    pending.pop_back();
    if (!fs.ListDirectory(at, "", entries)) continue;
    for (const DirectoryEntry& entry : entries) {
      const std::string path = at + entry.name;
      if (entry.isDirectory && !entry.isLink) {
        pending.push_back(path + separator);
        continue;
      }
      ++facts.files;
      FileFacts file;
      if (!entry.isLink && fs.InspectFile(path, file) == kOk && file.isDiskFile) {
        facts.bytes += file.size;
      }
    }
  }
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
