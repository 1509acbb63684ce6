// The fingerprint of each replacement written, and of files as they are.
#pragma once

#include <memory>
#include <string>

#include "conversion/ContentDigest.h"
#include "conversion/Sha256.h"
#include "platform/FileSystem.h"
#include "platform/FileWrapper.h"

namespace o2t {

// Wraps each replacement, around what `next` wraps it in, so that its bytes
// are also fed to a fingerprint, which holds those of the replacement
// wrapped last, and, when asked for, to a SHA-256 as well. Files read are
// wrapped by `next` alone.
class DigestingFiles final : public FileWrapper {
 public:
  explicit DigestingFiles(FileWrapper* next = nullptr, bool sha256 = false)
      : next_(next), withSha256_(sha256) {}

  std::unique_ptr<InputFile> Wrap(std::unique_ptr<InputFile> file) override {
    return WrappedBy(next_, std::move(file));
  }
  std::unique_ptr<OutputFile> Wrap(std::unique_ptr<OutputFile> file) override;

  const ContentDigest& LastWritten() const { return digest_; }
  // The SHA-256 of the replacement wrapped last, in hexadecimal; empty
  // unless asked for.
  std::string LastWrittenSha256() { return withSha256_ ? sha256_.Hex() : std::string(); }

 private:
  FileWrapper* next_;
  ContentDigest digest_;
  bool withSha256_;
  Sha256 sha256_;
};

// The fingerprint of the file `name` of `directory` as it is now, a link
// at it not followed (a work file of the run), read as `wrapper` wraps it.
ErrorCode DigestFile(Directory& directory, const std::string& name, ContentDigest& digest,
                     FileWrapper* wrapper = nullptr);
// The same for a table, found as a path finds it (Directory::OpenFollowed).
ErrorCode DigestTable(Directory& directory, const std::string& name, ContentDigest& digest,
                      FileWrapper* wrapper = nullptr);
// The SHA-256 of a table in hexadecimal, or empty when it cannot be read.
std::string Sha256OfTable(Directory& directory, const std::string& name,
                          FileWrapper* wrapper = nullptr);

}  // namespace o2t
