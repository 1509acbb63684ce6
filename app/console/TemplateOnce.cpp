// The template read once, opened as often as the bases ask.
#include "app/console/TemplateOnce.h"

#include <algorithm>
#include <cstring>

namespace o2t {

namespace {

// Each open of the held path gets a new reader with its own position over the same shared bytes,
// while other paths go to the wrapped file system.
class BytesInput final : public InputFile {
 public:
  explicit BytesInput(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}

  ErrorCode Read(char* buffer, std::size_t capacity, std::size_t& got) override {
    // Ten bytes read with a capacity of 4 give 4, 4, 2, then 0 with kOk at the end.
    got = std::min(capacity, bytes_->size() - at_);
    std::memcpy(buffer, bytes_->data() + at_, got);
    at_ += got;
    return kOk;
  }
  std::uint64_t SizeHint() const override { return bytes_->size(); }

 private:
  std::shared_ptr<const std::string> bytes_;
  std::size_t at_ = 0;
};

}  // namespace

ErrorCode TemplateOnceFileSystem::OpenInput(const std::string& path,
                                            std::unique_ptr<InputFile>& out) {
  // Compared as text, so another spelling of the path is forwarded.
  if (path != path_) return ForwardingFileSystem::OpenInput(path, out);
  out = std::make_unique<BytesInput>(bytes_);
  return kOk;
}

}  // namespace o2t
