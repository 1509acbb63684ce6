// A fingerprint of a file's bytes: four independent lanes, so that it keeps
// up with writing.
#include "conversion/ContentDigest.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace o2t {

namespace {

constexpr std::uint64_t kMultiplier = 0x9FB21C651E98DF25u;

std::uint64_t Word(const unsigned char* bytes) {
  // Little-endian whatever the machine, so that a journal reads the same
  // everywhere.
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, bytes, sizeof word);
  } else {
    for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[i];
  }
  return word;
}

std::uint64_t Mix(std::uint64_t lane, std::uint64_t word) {
  return std::rotl(lane ^ (word * kMultiplier), 29) * 0xC2B2AE3D27D4EB4Fu;
}

// The final avalanche of MurmurHash3.
std::uint64_t Avalanche(std::uint64_t value) {
  value ^= value >> 33;
  value *= 0xFF51AFD7ED558CCDu;
  value ^= value >> 33;
  value *= 0xC4CEB9FE1A85EC53u;
  value ^= value >> 33;
  return value;
}

}  // namespace

void ContentDigest::AddBlocks(const unsigned char* blocks, std::size_t count) {
  // The lanes stay in registers through the loop: each is a chain of its
  // own, so that the four run side by side.
  auto [a, b, c, d] = lanes_;
  for (; count > 0; --count, blocks += kBlock) {
    a = Mix(a, Word(blocks));
    b = Mix(b, Word(blocks + 8));
    c = Mix(c, Word(blocks + 16));
    d = Mix(d, Word(blocks + 24));
  }
  lanes_ = {a, b, c, d};
}

void ContentDigest::Add(const char* data, std::size_t size) {
  if (size == 0) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  size_ += size;
  if (pendingSize_ > 0) {
    const std::size_t taken = std::min(size, kBlock - pendingSize_);
    std::memcpy(pending_.data() + pendingSize_, bytes, taken);
    pendingSize_ += taken;
    bytes += taken;
    size -= taken;
    if (pendingSize_ < kBlock) return;
    AddBlocks(pending_.data(), 1);
    pendingSize_ = 0;
  }
  AddBlocks(bytes, size / kBlock);
  bytes += size / kBlock * kBlock;
  size %= kBlock;
  std::memcpy(pending_.data(), bytes, size);
  pendingSize_ = size;
}

std::uint64_t ContentDigest::Value() const {
  std::uint64_t value = size_ * kMultiplier;
  for (std::uint64_t lane : lanes_) value = Mix(value, lane);
  for (std::size_t i = 0; i < pendingSize_; ++i) value = Mix(value, pending_[i] + 1u);
  return Avalanche(value);
}

}  // namespace o2t
