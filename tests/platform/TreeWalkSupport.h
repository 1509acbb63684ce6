// Visitors and wrappers the tests of the tree walk share.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ForwardingDirectory.h"
#include "platform/TreeWalk.h"

namespace o2t {

// Wraps a directory and all it opens, counting how many are open at once.
class CountedDirectory final : public ForwardingDirectory {
 public:
  struct Count {
    int open = 0;
    int most = 0;
  };
  CountedDirectory(std::unique_ptr<Directory> target, Count& count)
      : ForwardingDirectory(std::move(target)), count_(count) {
    count_.most = std::max(count_.most, ++count_.open);
  }
  ~CountedDirectory() override { --count_.open; }
  CountedDirectory(const CountedDirectory&) = delete;
  CountedDirectory& operator=(const CountedDirectory&) = delete;

 private:
  std::unique_ptr<Directory> WrapDirectory(std::unique_ptr<Directory> opened) override {
    return std::make_unique<CountedDirectory>(std::move(opened), count_);
  }

  Count& count_;
};

// Enters every directory and writes down what the walk told it.
class RecordingVisitor : public TreeVisitor {
 public:
  ErrorCode Visit(Directory& /*in*/, const DirectoryEntry& entry, bool& enter) override {
    events.push_back("visit " + entry.name);
    enter = entry.name != skipped;
    ++visits;
    return kOk;
  }
  ErrorCode Leave(Directory& /*in*/, const std::string& name) override {
    events.push_back("leave " + name);
    ++leaves;
    return kOk;
  }

  std::string skipped;  // the one directory not entered
  std::vector<std::string> events;
  std::size_t visits = 0;
  std::size_t leaves = 0;
};

// Removes the tree below the walked directory: each file when visited,
// each directory once its contents are gone.
class RemovingVisitor final : public TreeVisitor {
 public:
  ErrorCode Visit(Directory& in, const DirectoryEntry& entry, bool& enter) override {
    enter = entry.isDirectory && !entry.isLink;
    return enter ? kOk : in.Remove(entry.name);
  }
  ErrorCode Leave(Directory& in, const std::string& name) override { return in.Remove(name); }
};

// Makes a chain of `depth` directories named `name` below `top`, each
// reached from the one above it, never by a path.
inline ErrorCode MakeChain(Directory& top, std::size_t depth, const std::string& name) {
  std::unique_ptr<Directory> at;
  for (std::size_t level = 0; level < depth; ++level) {
    Directory& in = at != nullptr ? *at : top;
    if (const ErrorCode code = in.CreateSubdirectory(name); code != kOk) return code;
    std::unique_ptr<Directory> next;
    if (const ErrorCode code = in.OpenSubdirectory(name, next); code != kOk) return code;
    at = std::move(next);
  }
  return kOk;
}

}  // namespace o2t
