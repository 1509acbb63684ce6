// SHA-256 against the published test vectors, however the input is cut.
#include <gtest/gtest.h>

#include <string>

#include "conversion/Sha256.h"

namespace o2t {
namespace {

std::string DigestInPieces(const std::string& input, std::size_t piece) {
  Sha256 digest;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    digest.Add(input.data() + at, std::min(piece, input.size() - at));
  }
  return digest.Hex();
}

TEST(Sha256, GivesThePublishedDigestsWhateverThePieces) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the block of the last byte.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{4096}}) {
      EXPECT_EQ(DigestInPieces(c.input, piece), c.digest)
          << c.input.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace o2t
