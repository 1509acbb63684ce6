// Links made for the Win32 backend's tests: junctions, and under Wine the
// host's own symbolic links, which Wine follows without marking them.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace o2t {

// A link made for a test, removed again when this goes.
class TestLink {
 public:
  explicit TestLink(std::function<void()> remove) : remove_(std::move(remove)) {}
  ~TestLink() { remove_(); }
  TestLink(const TestLink&) = delete;
  TestLink& operator=(const TestLink&) = delete;

 private:
  std::function<void()> remove_;
};

// A symbolic link of the host at `link` to the file or directory `target`
// (Wine runs the host's programs), removed again when the result goes.
// Null where there is no host (Windows itself).
std::unique_ptr<TestLink> MakeHostLink(const std::string& target, const std::string& link);

// A junction at `link` to the directory `target` (the link Windows lets any
// user make), else, under Wine, a symbolic link of the host; removed again
// when the result goes. Null when neither can be made.
std::unique_ptr<TestLink> MakeDirectoryLinkHere(const std::string& target, const std::string& link);

}  // namespace o2t
