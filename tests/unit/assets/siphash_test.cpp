// SipHash against the published SipHash-2-4 vectors (key 00 01 .. 0f, message 00 01 .. n-1), and
// the 1-3 variant that the asset map uses against its own known hash.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "transom/assets.hpp"

namespace {

constexpr std::uint64_t kK0 = 0x0706050403020100ULL;  // key bytes 00..07, little-endian
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;  // key bytes 08..0f

std::vector<std::uint8_t> counting_message(std::size_t n) {
  std::vector<std::uint8_t> m(n);
  std::iota(m.begin(), m.end(), std::uint8_t{0});
  return m;
}

struct Vector64 {
  std::size_t length;
  std::uint64_t expected;
};

class SipHash24Vectors : public testing::TestWithParam<Vector64> {};

TEST_P(SipHash24Vectors, SixtyFourBitOutput) {
  const auto& v = GetParam();
  EXPECT_EQ(transom::siphash_64(2, 4, kK0, kK1, counting_message(v.length)), v.expected);
}

INSTANTIATE_TEST_SUITE_P(Published, SipHash24Vectors,
                         testing::Values(Vector64{0, 0x726fdb47dd0e0e31ULL},
                                         Vector64{1, 0x74f839c593dc67fdULL},
                                         Vector64{8, 0x93f5f5799a932462ULL},
                                         Vector64{15, 0xa129ca6149be45e5ULL},
                                         Vector64{63, 0x958a324ceb064572ULL}));

struct Vector128 {
  std::size_t length;
  transom::SipHash128 expected;
};

class SipHash24Vectors128 : public testing::TestWithParam<Vector128> {};

TEST_P(SipHash24Vectors128, OneHundredTwentyEightBitOutput) {
  const auto& v = GetParam();
  EXPECT_EQ(transom::siphash_128(2, 4, kK0, kK1, counting_message(v.length)), v.expected);
}

// Output bytes a3 81 7f 04 ba 25 a8 e6 | 6d f6 72 14 c7 55 02 93 for the empty message, and
// da 87 c1 d8 6b 99 af 44 | 34 76 59 11 9b 22 fc 45 for the message 00.
INSTANTIATE_TEST_SUITE_P(
    Published, SipHash24Vectors128,
    testing::Values(Vector128{0, {0xe6a825ba047f81a3ULL, 0x930255c71472f66dULL}},
                    Vector128{1, {0x44af996bd8c187daULL, 0x45fc229b11597634ULL}}));

TEST(PerfectHashOf, IndexKeyGivesItsKnownNumbers) {
  EXPECT_EQ(transom::perfect_hash_of(0xE207DE9EB6020399ULL, "/index.html"),
            (transom::PerfectHashes{0x67E90F01, 0x5BA0187F, 0xBE836062}));
}

}  // namespace
