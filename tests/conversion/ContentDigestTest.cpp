// Tests of the fingerprint of staged files.
#include <gtest/gtest.h>

#include <string>

#include "conversion/ContentDigest.h"

namespace o2t {
namespace {

// The last piece may be shorter: 100 bytes in pieces of 7 are fourteen full ones and one of 2.
// Empty input adds nothing and gives the digest's initial value.
std::uint64_t DigestInPieces(const std::string& bytes, std::size_t piece) {
  ContentDigest digest;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    digest.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
  }
  return digest.Value();
}

TEST(ContentDigest, SameHoweverTheBytesArePieced) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7 + i / 13);
  const std::uint64_t whole = DigestInPieces(bytes, bytes.size());
  // The sizes lie around multiples of 32; 999 leaves a single byte for the second piece.
  for (std::size_t piece : {1u, 3u, 31u, 32u, 33u, 64u, 999u}) {
    EXPECT_EQ(DigestInPieces(bytes, piece), whole) << piece;
  }
}

TEST(ContentDigest, TellsApartWhatDiffersInAByteOrInLength) {
  const std::string base(100, 'x');
  // Strings of zero bytes would equal the empty one if length didn't count.
  std::vector<std::string> variants = {"",   std::string(1, '\0'), std::string(2, '\0'),
                                       base, base + "x",           base.substr(1)};
  // With 100 bytes, 96 and 99 lie in the 4-byte rest after three blocks of 32.
  for (std::size_t at : {0u, 31u, 32u, 63u, 96u, 99u}) {
    std::string changed = base;
    changed[at] = 'y';
    variants.push_back(changed);
  }
  for (std::size_t i = 0; i < variants.size(); ++i) {
    for (std::size_t j = i + 1; j < variants.size(); ++j) {
      EXPECT_NE(DigestInPieces(variants[i], 7), DigestInPieces(variants[j], 7)) << i << " " << j;
    }
  }
}

}  // namespace
}  // namespace o2t
