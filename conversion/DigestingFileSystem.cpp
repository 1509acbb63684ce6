// Fingerprints of files written, and of files as they are.
#include "conversion/DigestingFileSystem.h"

#include <vector>

namespace o2t {

namespace {

// Passes writes on to the wrapped file and adds the same bytes to digests that belong to the
// DigestingFileSystem, not to this object. They can therefore still be read once the output is
// gone, but the file system must outlive it, and the next OpenReplacement starts them afresh.
class DigestingOutput final : public OutputFile {
 public:
  DigestingOutput(std::unique_ptr<OutputFile> inner, ContentDigest& digest, Sha256* sha256)
      : inner_(std::move(inner)), digest_(digest), sha256_(sha256) {}

  ErrorCode Write(const char* data, std::size_t size) override {
    const ErrorCode code = inner_->Write(data, size);
    // Bytes of a failed write are left out, so the digests cover only what the wrapped file
    // accepted.
    if (code == kOk) {
      digest_.Add(data, size);
      if (sha256_ != nullptr) sha256_->Add(data, size);
    }
    return code;
  }
  ErrorCode Commit() override { return inner_->Commit(); }

 private:
  std::unique_ptr<OutputFile> inner_;
  ContentDigest& digest_;
  Sha256* sha256_;
};

// Feeds every byte of the file at `path` to `add`.
template <typename Add>
ErrorCode ReadWhole(FileSystem& fs, const std::string& path, const Add& add) {
  std::unique_ptr<InputFile> in;
  if (const ErrorCode code = fs.OpenInput(path, in); code != kOk) return code;
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    std::size_t got = 0;
    if (const ErrorCode code = in->Read(buffer.data(), buffer.size(), got); code != kOk) {
      return code;
    }
    // A successful read of zero bytes marks the end; an empty file thus never reaches `add`.
    if (got == 0) return kOk;
    add(buffer.data(), got);
  }
}

}  // namespace

ErrorCode DigestingFileSystem::OpenReplacement(const std::string& path, Durability durability,
                                               std::unique_ptr<OutputFile>& out) {
  // Reset before the open, so that a failed one cannot leave the previous file's digests behind.
  digest_ = ContentDigest();
  sha256_ = Sha256();
  std::unique_ptr<OutputFile> inner;
  const ErrorCode code = Target().OpenReplacement(path, durability, inner);
  if (inner != nullptr) {
    out = std::make_unique<DigestingOutput>(std::move(inner), digest_,
                                            withSha256_ ? &sha256_ : nullptr);
  }
  return code;
}

ErrorCode DigestFile(FileSystem& fs, const std::string& path, ContentDigest& digest) {
  // After a failure `digest` covers only the part read, so it counts only with kOk.
  digest = ContentDigest();
  return ReadWhole(fs, path,
                   [&digest](const char* data, std::size_t size) { digest.Add(data, size); });
}

std::string Sha256OfFile(FileSystem& fs, const std::string& path) {
  Sha256 sha256;
  const ErrorCode code = ReadWhole(
      fs, path, [&sha256](const char* data, std::size_t size) { sha256.Add(data, size); });
  // A hash of a partly read file is never returned.
  return code == kOk ? sha256.Hex() : std::string();
}

}  // namespace o2t
