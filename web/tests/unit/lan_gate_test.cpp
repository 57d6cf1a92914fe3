// When the door of the LAN server judges a request head complete, and when it refuses one.

#include <gtest/gtest.h>

#include <string>

#include "lan_gate.hpp"

namespace mardelion {
namespace {

using namespace std::string_literals;

TEST(HeadCheck, CompleteOnlyAtTheEmptyLineWithoutNulBytes) {
  struct Case {
    std::string received;
    HeadCheck expected;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", HeadCheck::Complete},
      {"GET / HTTP/1.1\nHost: a\n\n", HeadCheck::Complete},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n\0body"s, HeadCheck::Complete},  // the body is not the head
      {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", HeadCheck::Complete},             // blank lines before it
      {"\r\n\r\n", HeadCheck::Incomplete},
      {"", HeadCheck::Incomplete},
      {"GET / HTTP/1.1\r\nHost: a\r\n", HeadCheck::Incomplete},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r", HeadCheck::Incomplete},
      {"GET /api/snapshot\0x HTTP/1.1\r\n\r\n"s, HeadCheck::Refused},
      {"GET / HTTP/1.1\r\nAuthorization: Bearer t\0x\r\n\r\n"s, HeadCheck::Refused},
      {"GET / HTTP/1.1\r\nX: \0"s, HeadCheck::Refused},  // refused before it ends
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_head(c.received, 1024), c.expected) << c.received;
  }
}

TEST(HeadCheck, AHeadLongerThanTheLimitIsRefused) {
  const std::string head = "GET / HTTP/1.1\r\nX: " + std::string(100, 'a') + "\r\n\r\n";
  EXPECT_EQ(check_head(head, head.size()), HeadCheck::Complete);
  EXPECT_EQ(check_head(head, head.size() - 1), HeadCheck::Refused);
  EXPECT_EQ(check_head(head.substr(0, 50), 50), HeadCheck::Refused);
  EXPECT_EQ(check_head(head.substr(0, 50), 51), HeadCheck::Incomplete);
}

}  // namespace
}  // namespace mardelion
