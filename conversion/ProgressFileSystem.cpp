// A file system that reports the bytes read and written to a RunProgress.
#include "conversion/ProgressFileSystem.h"

#include <algorithm>

#include "conversion/RunProgress.h"

namespace o2t {

namespace {

// Puts a counting wrapper around the files that a base file system opens, for input and for
// replacement. The two open methods call the base first and wrap only a file it handed back; the
// wrappers then pass data through unchanged and report its size to the shared progress. That
// progress is held by reference, so it must outlive the opened files.
class ProgressInput final : public InputFile {
 public:
  ProgressInput(std::unique_ptr<InputFile> inner, RunProgress& progress)
      : inner_(std::move(inner)), progress_(progress) {}

  ErrorCode Read(char* buffer, std::size_t capacity, std::size_t& got) override {
    // A request above kBlock is cut, not looped: asked for 3 MiB, this reads at most 1 MiB, so a
    // caller wanting more must call again.
    const ErrorCode code =
        inner_->Read(buffer, std::min(capacity, ProgressFileSystem::kBlock), got);
    // Judged by the count, not the code, so bytes that arrive along with an error are still
    // reported.
    if (got > 0) progress_.DataMoved(got);
    return code;
  }
  std::uint64_t SizeHint() const override { return inner_->SizeHint(); }
  std::unique_ptr<MappedFile> Map() override {
    std::unique_ptr<MappedFile> mapped = inner_->Map();
    // Reads from a mapping don't pass through Read, so its full size is reported once, here.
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
    while (size > 0) {
      const std::size_t block = std::min(size, ProgressFileSystem::kBlock);
      // A failure ends the loop at once; the blocks before it stay written and reported, the
      // failed one is not reported.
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

ErrorCode ProgressFileSystem::OpenInput(const std::string& path, std::unique_ptr<InputFile>& out) {
  std::unique_ptr<InputFile> inner;
  const ErrorCode code = Target().OpenInput(path, inner);
  // Without a file from the base, `out` keeps what the caller had in it.
  if (inner != nullptr) out = std::make_unique<ProgressInput>(std::move(inner), progress_);
  return code;
}

ErrorCode ProgressFileSystem::OpenReplacement(const std::string& path, Durability durability,
                                              std::unique_ptr<OutputFile>& out) {
  std::unique_ptr<OutputFile> inner;
  const ErrorCode code = Target().OpenReplacement(path, durability, inner);
  if (inner != nullptr) out = std::make_unique<ProgressOutput>(std::move(inner), progress_);
  return code;
}

}  // namespace o2t
