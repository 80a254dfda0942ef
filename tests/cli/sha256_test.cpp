// The image digest that `version` prints: the standard test vectors of FIPS 180-4, and feeding
// the message in pieces that straddle block boundaries.
#include "cli/sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::cli {
namespace {

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(Sha256, StandardVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sha256Hex(Bytes(c.message)), c.digest) << c.message.substr(0, 40);
  }
}

// The padding's length field starts a block of its own from 56 bytes on: every length around
// the block size, fed in uneven pieces, gives the one-shot digest.
TEST(Sha256, PiecesAcrossBlockBoundaries) {
  for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    std::string message(length, '\0');
    for (size_t i = 0; i < length; ++i) message[i] = static_cast<char>(i * 7 + 3);
    Sha256 pieces;
    for (size_t at = 0, step = 1; at < length; at += step, step = step * 2 + 1) {
      pieces.Update(Bytes(message).subspan(at, std::min(step, length - at)));
    }
    Sha256 whole;
    whole.Update(Bytes(message));
    EXPECT_EQ(pieces.Finish(), whole.Finish()) << "length " << length;
  }
}

}  // namespace
}  // namespace qx::cli
