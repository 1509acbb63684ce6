// A file system that takes the fingerprint of every file written through it.
#pragma once

#include <memory>
#include <string>

#include "conversion/ContentDigest.h"
#include "conversion/Sha256.h"
#include "platform/ForwardingFileSystem.h"

namespace o2t {

// Passes everything on; the bytes of each replacement are also fed to a
// fingerprint, which holds those of the replacement opened last, and, when
// asked for, to a SHA-256 as well.
class DigestingFileSystem final : public ForwardingFileSystem {
 public:
  explicit DigestingFileSystem(FileSystem& inner, bool sha256 = false)
      : ForwardingFileSystem(inner), withSha256_(sha256) {}

  ErrorCode OpenReplacement(const std::string& path, Durability durability,
                            std::unique_ptr<OutputFile>& out) override;
  const ContentDigest& LastWritten() const { return digest_; }
  // The SHA-256 of the replacement opened last, in hexadecimal; empty unless
  // asked for.
  std::string LastWrittenSha256() { return withSha256_ ? sha256_.Hex() : std::string(); }

 private:
  ContentDigest digest_;
  bool withSha256_;
  Sha256 sha256_;
};

// The fingerprint of the file at `path` as it is now.
ErrorCode DigestFile(FileSystem& fs, const std::string& path, ContentDigest& digest);
// Its SHA-256 in hexadecimal, or empty when it cannot be read.
std::string Sha256OfFile(FileSystem& fs, const std::string& path);

}  // namespace o2t
