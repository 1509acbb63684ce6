// SHA-256 of a stream of bytes, for the digests of the run's report, which
// anyone can check with the usual tools (sha256sum).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace o2t {

class Sha256 {
 public:
  void Add(const char* data, std::size_t size);
  // The digest of everything added, as 64 lowercase hexadecimal digits. Ends
  // the stream: nothing may be added afterwards.
  std::string Hex();

 private:
  void Compress(const unsigned char* block);

  std::array<std::uint32_t, 8> state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<unsigned char, 64> pending_{};
  std::size_t pendingSize_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace o2t
