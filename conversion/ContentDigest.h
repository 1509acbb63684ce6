// A fingerprint of a file's bytes, taken as they are written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace o2t {

// A 64-bit fingerprint of a stream of bytes, the same however the stream is
// cut into pieces. Not cryptographic: it tells a file the program wrote from
// any other file it may find under that name, not from a forgery.
class ContentDigest {
 public:
  void Add(const char* data, std::size_t size);
  std::uint64_t Value() const;
  std::uint64_t Size() const { return size_; }

 private:
  static constexpr std::size_t kBlock = 32;  // four lanes of eight bytes
  void AddBlocks(const unsigned char* blocks, std::size_t count);

  std::array<std::uint64_t, 4> lanes_{0x9E3779B97F4A7C15u, 0xC2B2AE3D27D4EB4Fu, 0x165667B19E3779F9u,
                                      0x85EBCA77C2B2AE63u};
  std::array<unsigned char, kBlock> pending_{};
  std::size_t pendingSize_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace o2t
