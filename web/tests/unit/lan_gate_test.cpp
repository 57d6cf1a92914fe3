// When the door of the LAN server judges a request head complete, and when it refuses one.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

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

// The verdict on a head does not depend on how its bytes were cut on the way: whole, in two
// pieces cut anywhere (a line break split between pieces included), in three, or one byte at a
// time.
TEST(HeadScanner, SameVerdictWhateverTheSplit) {
  struct Case {
    std::string head;
    size_t limit;
    HeadCheck expected;
  };
  const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  const Case cases[] = {
      {get, 1024, HeadCheck::Complete},
      {get + "corps\0"s, 1024, HeadCheck::Complete},  // what follows the head is not looked at
      {"GET / HTTP/1.1\nHost: a\n\n", 1024, HeadCheck::Complete},
      {"GET / HTTP/1.1\nHost: a\n\r\n", 1024, HeadCheck::Complete},
      {"\r\n\n\r\nGET / HTTP/1.1\r\n\r\n", 1024, HeadCheck::Complete},
      {"\r\n\r\n", 1024, HeadCheck::Incomplete},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r", 1024, HeadCheck::Incomplete},
      {"GET / HTTP/1.1\n\r\rX: a\r\n", 1024, HeadCheck::Incomplete},  // CR CR is no empty line
      {"GET / HTTP/1.1\r\nX: \0\r\n\r\n"s, 1024, HeadCheck::Refused},
      {"\r\n\0"s, 1024, HeadCheck::Refused},
      {get, get.size(), HeadCheck::Complete},  // ends on the limit's last byte
      {get, get.size() - 1, HeadCheck::Refused},
      {get.substr(0, 20), 20, HeadCheck::Refused},
      {"\r\n\r\n\r\n", 6, HeadCheck::Refused},
  };
  const auto in_pieces = [](const std::string& head, size_t limit, std::vector<size_t> cuts) {
    HeadScanner scanner(limit);
    HeadCheck verdict = HeadCheck::Incomplete;
    size_t from = 0;
    cuts.push_back(head.size());
    for (const size_t cut : cuts) {
      verdict = scanner.feed(std::string_view(head).substr(from, cut - from));
      from = cut;
    }
    return verdict;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_head(c.head, c.limit), c.expected) << c.head;
    for (size_t a = 0; a <= c.head.size(); ++a) {
      EXPECT_EQ(in_pieces(c.head, c.limit, {a}), c.expected) << c.head << " cut at " << a;
      for (size_t b = a; b <= c.head.size(); ++b) {
        EXPECT_EQ(in_pieces(c.head, c.limit, {a, b}), c.expected) << c.head << " cut at " << a << ", " << b;
      }
    }
    std::vector<size_t> every_byte;
    for (size_t i = 1; i < c.head.size(); ++i) every_byte.push_back(i);
    EXPECT_EQ(in_pieces(c.head, c.limit, every_byte), c.expected) << c.head << " one byte at a time";
  }
}

}  // namespace
}  // namespace mardelion
