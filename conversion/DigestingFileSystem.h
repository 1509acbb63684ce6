// A file system that takes the fingerprint of every file written through it.
#pragma once

#include <memory>
#include <string>

#include "conversion/ContentDigest.h"
#include "platform/ForwardingFileSystem.h"

namespace o2t {

// Passes everything on; the bytes of each replacement are also fed to a
// fingerprint, which holds those of the replacement opened last.
class DigestingFileSystem final : public ForwardingFileSystem {
 public:
  explicit DigestingFileSystem(FileSystem& inner) : ForwardingFileSystem(inner) {}

  ErrorCode OpenReplacement(const std::string& path, Durability durability,
                            std::unique_ptr<OutputFile>& out) override;
  const ContentDigest& LastWritten() const { return digest_; }

 private:
  ContentDigest digest_;
};

// The fingerprint of the file at `path` as it is now.
ErrorCode DigestFile(FileSystem& fs, const std::string& path, ContentDigest& digest);

}  // namespace o2t
