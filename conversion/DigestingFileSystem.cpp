// Fingerprints of files written, and of files as they are.
#include "conversion/DigestingFileSystem.h"

#include <vector>

namespace o2t {

namespace {

class DigestingOutput final : public OutputFile {
 public:
  DigestingOutput(std::unique_ptr<OutputFile> inner, ContentDigest& digest)
      : inner_(std::move(inner)), digest_(digest) {}

  ErrorCode Write(const char* data, std::size_t size) override {
    const ErrorCode code = inner_->Write(data, size);
    if (code == kOk) digest_.Add(data, size);
    return code;
  }
  ErrorCode Commit() override { return inner_->Commit(); }

 private:
  std::unique_ptr<OutputFile> inner_;
  ContentDigest& digest_;
};

}  // namespace

ErrorCode DigestingFileSystem::OpenReplacement(const std::string& path, Durability durability,
                                               std::unique_ptr<OutputFile>& out) {
  digest_ = ContentDigest();
  std::unique_ptr<OutputFile> inner;
  const ErrorCode code = Target().OpenReplacement(path, durability, inner);
  if (inner != nullptr) out = std::make_unique<DigestingOutput>(std::move(inner), digest_);
  return code;
}

ErrorCode DigestFile(FileSystem& fs, const std::string& path, ContentDigest& digest) {
  digest = ContentDigest();
  std::unique_ptr<InputFile> in;
  if (const ErrorCode code = fs.OpenInput(path, in); code != kOk) return code;
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    std::size_t got = 0;
    if (const ErrorCode code = in->Read(buffer.data(), buffer.size(), got); code != kOk) {
      return code;
    }
    if (got == 0) return kOk;
    digest.Add(buffer.data(), got);
  }
}

}  // namespace o2t
