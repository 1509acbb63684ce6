// The fingerprint of each replacement written, and of files as they are.
#include "conversion/DigestingFiles.h"

#include <vector>

namespace o2t {

namespace {

// Taps the bytes of files on their way out and in. Wrap puts a DigestingOutput around each
// replacement, which feeds what the inner file accepted to the fingerprints held by
// DigestingFiles; ReadWhole hands a file's blocks to whatever its caller passes as `add`. An
// output refers to members of its DigestingFiles, which must outlive it, and the next replacement
// wrapped clears those same members, so one replacement is written at a time.
class DigestingOutput final : public OutputFile {
 public:
  DigestingOutput(std::unique_ptr<OutputFile> inner, ContentDigest& digest, Sha256* sha256)
      : inner_(std::move(inner)), digest_(digest), sha256_(sha256) {}

  ErrorCode Write(const char* data, std::size_t size) override {
    // The inner file goes first: a block it refuses is not counted.
    const ErrorCode code = inner_->Write(data, size);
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

// Feeds every byte of the file `open` opens to `add`.
template <typename Open, typename Add>
ErrorCode ReadWhole(const Open& open, FileWrapper* wrapper, const Add& add) {
  std::unique_ptr<InputFile> in;
  if (const ErrorCode code = open(in); code != kOk) return code;
  in = WrappedBy(wrapper, std::move(in));
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    std::size_t got = 0;
    if (const ErrorCode code = in->Read(buffer.data(), buffer.size(), got); code != kOk) {
      return code;
    }
    // An empty read with kOk is the end; an empty file gets here without a call of `add`.
    if (got == 0) return kOk;
    add(buffer.data(), got);
  }
}

}  // namespace

std::unique_ptr<OutputFile> DigestingFiles::Wrap(std::unique_ptr<OutputFile> file) {
  // Cleared before the null check, so a missing file leaves empty fingerprints, not those of the
  // replacement before it.
  digest_ = ContentDigest();
  sha256_ = Sha256();
  // next_ wraps first and so sits inside: the fingerprint is of the bytes as the caller writes
  // them, whatever next_ makes of them.
  file = WrappedBy(next_, std::move(file));
  if (file == nullptr) return file;
  return std::make_unique<DigestingOutput>(std::move(file), digest_,
                                           withSha256_ ? &sha256_ : nullptr);
}

ErrorCode DigestFile(Directory& directory, const std::string& name, ContentDigest& digest,
                     FileWrapper* wrapper) {
  digest = ContentDigest();
  return ReadWhole(
      [&](std::unique_ptr<InputFile>& in) { return directory.OpenForReading(name, in); }, wrapper,
      [&digest](const char* data, std::size_t size) { digest.Add(data, size); });
}

ErrorCode DigestTable(Directory& directory, const std::string& name, ContentDigest& digest,
                      FileWrapper* wrapper) {
  digest = ContentDigest();
  return ReadWhole([&](std::unique_ptr<InputFile>& in) { return directory.OpenFollowed(name, in); },
                   wrapper,
                   [&digest](const char* data, std::size_t size) { digest.Add(data, size); });
}

std::string Sha256OfTable(Directory& directory, const std::string& name, FileWrapper* wrapper) {
  Sha256 sha256;
  const ErrorCode code =
      ReadWhole([&](std::unique_ptr<InputFile>& in) { return directory.OpenFollowed(name, in); },
                wrapper, [&sha256](const char* data, std::size_t size) { sha256.Add(data, size); });
  // A read that fails halfway has already fed some blocks; their hash is dropped.
  return code == kOk ? sha256.Hex() : std::string();
}

}  // namespace o2t
