// The template of a command over many bases, read once for all of them.
#pragma once

#include <memory>
#include <string>

#include "platform/ForwardingFileSystem.h"

namespace o2t {

// The wrapped file system, with the template at `path` answered from the
// bytes read before the first base was touched: every base gets the same
// template, and a template that changes or goes while the command runs
// changes nothing.
class TemplateOnceFileSystem final : public ForwardingFileSystem {
 public:
  TemplateOnceFileSystem(FileSystem& target, std::string path,
                         std::shared_ptr<const std::string> bytes)
      : ForwardingFileSystem(target), path_(std::move(path)), bytes_(std::move(bytes)) {}

  ErrorCode OpenInput(const std::string& path, std::unique_ptr<InputFile>& out) override;

 private:
  std::string path_;
  std::shared_ptr<const std::string> bytes_;
};

}  // namespace o2t
