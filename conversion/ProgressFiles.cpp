// The files of a run wrapped to tell a RunProgress of the bytes they move.
#include "conversion/ProgressFiles.h"

#include <algorithm>

#include "conversion/RunProgress.h"

namespace o2t {

namespace {

// Wraps files that are already open, so that the bytes passing through them are reported to a
// progress. The two Wrap overloads take ownership of a file and give back either the same file or
// a wrapper that owns it. The wrappers cut long transfers into blocks and report after each one;
// they refer to the progress without owning it, so it must outlive them.
class ProgressInput final : public InputFile {
 public:
  ProgressInput(std::unique_ptr<InputFile> inner, RunProgress& progress)
      : inner_(std::move(inner)), progress_(progress) {}

  ErrorCode Read(char* buffer, std::size_t capacity, std::size_t& got) override {
    // May return less than `capacity` even in the middle of a file; a short read is no sign of its
    // end.
    const ErrorCode code = inner_->Read(buffer, std::min(capacity, ProgressFiles::kBlock), got);
    if (got > 0) progress_.DataMoved(got);
    return code;
  }
  std::uint64_t SizeHint() const override { return inner_->SizeHint(); }
  std::unique_ptr<MappedFile> Map() override {
    std::unique_ptr<MappedFile> mapped = inner_->Map();
    // A null mapping is handed back with nothing reported.
    if (mapped != nullptr) progress_.DataMoved(mapped->Size());
    return mapped;
  }

 private:
  std::unique_ptr<InputFile> inner_;
  RunProgress& progress_;
};

class ProgressOutput final : public OutputFile {
 public:
  ProgressOutput(std::unique_ptr<OutputFile> inner, RunProgress& progress)
      : inner_(std::move(inner)), progress_(progress) {}

  ErrorCode Write(const char* data, std::size_t size) override {
    // With 2.5 MiB to write, the inner file gets blocks of 1, 1 and 0.5 MiB; with a size of 0 it
    // isn't called at all.
    while (size > 0) {
      const std::size_t block = std::min(size, ProgressFiles::kBlock);
      if (const ErrorCode code = inner_->Write(data, block); code != kOk) return code;
      progress_.DataMoved(block);
      data += block;
      size -= block;
    }
    return kOk;
  }
  ErrorCode Commit() override { return inner_->Commit(); }

 private:
  std::unique_ptr<OutputFile> inner_;
  RunProgress& progress_;
};

}  // namespace

std::unique_ptr<InputFile> ProgressFiles::Wrap(std::unique_ptr<InputFile> file) {
  // Both tests come before the wrapper is made, since it dereferences the progress here and its
  // file on every call.
  if (progress_ == nullptr || file == nullptr) return file;
  return std::make_unique<ProgressInput>(std::move(file), *progress_);
}

std::unique_ptr<OutputFile> ProgressFiles::Wrap(std::unique_ptr<OutputFile> file) {
  if (progress_ == nullptr || file == nullptr) return file;
  return std::make_unique<ProgressOutput>(std::move(file), *progress_);
}

}  // namespace o2t
