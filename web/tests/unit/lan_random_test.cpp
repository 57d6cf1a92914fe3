// Tokens, access codes and the digests under which tokens are kept.

#include <gtest/gtest.h>

#include <set>

#include "lan_random.hpp"

namespace mardelion {
namespace {

// Fifty tokens, each 48 lower-case hex digits; the set proves all fifty are distinct.
TEST(LanRandom, TokensAreFortyEightLowerHexAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string token = new_token();
    EXPECT_EQ(token.size(), 48u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(LanRandom, AccessCodesHaveSixDigits) {
  // The value taken modulo 1,000,000 and zero-padded to six digits: 1,000,000 gives 000000 and
  // 4,294,967,295 gives 967295.
  EXPECT_EQ(access_code_from(7), "000007");
  EXPECT_EQ(access_code_from(42), "000042");
  EXPECT_EQ(access_code_from(999'999), "999999");
  EXPECT_EQ(access_code_from(1'000'000), "000000");
  EXPECT_EQ(access_code_from(4'294'967'295u), "967295");
  const std::string code = new_access_code();
  EXPECT_EQ(code.size(), 6u);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
}

TEST(LanRandom, DigestIsSha256InLowerHex) {
  // A known SHA-256 value; is_token_digest accepts only 64 lower-case hex digits, so a 48-digit
  // token or an upper-case digest is rejected.
  EXPECT_EQ(token_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(is_token_digest(token_digest("")));
  EXPECT_FALSE(is_token_digest(new_token()));
  EXPECT_FALSE(is_token_digest("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
}

}  // namespace
}  // namespace mardelion
