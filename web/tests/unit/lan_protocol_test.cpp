// Routing, authorisation, pairing and its limits, through the protocol functions alone.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lan_document.hpp"
#include "lan_fixture.hpp"
#include "lan_random.hpp"

namespace mardelion {
namespace {

using namespace std::chrono_literals;
using testing::LanFixture;
using nlohmann::json;

// Parses the body as JSON and returns its "error" member; the library throws if the body is not
// JSON or has no string "error", which fails the calling test.
std::string error_of(const LanResponse& r) { return json::parse(r.body).at("error").get<std::string>(); }

// A non-200 answer is only recorded here, not fatal, so a refused body without "token" then makes
// at() throw and ends the test.
std::string token_of(const LanResponse& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  return json::parse(r.body).at("token").get<std::string>();
}

// The table pins that a query string after "/" or "/api/snapshot" is ignored, while a trailing
// slash, other letter case, an escaped letter that is not decoded, or any method but GET all give
// 404.
TEST(LanRouting, MethodsAndPathsAreComparedByteForByte) {
  LanFixture lan(std::nullopt);  // no code: the snapshot route answers 200
  struct Case {
    HttpMethod method;
    std::string target;
    int status;
  };
  const Case cases[] = {
      {HttpMethod::Get, "/", 200},
      {HttpMethod::Get, "/?utm=1", 200},
      {HttpMethod::Get, "/api/snapshot", 200},
      {HttpMethod::Get, "/api/snapshot?t=123", 200},
      {HttpMethod::Get, "/api/snapshot/", 404},
      {HttpMethod::Get, "/API/SNAPSHOT", 404},
      {HttpMethod::Get, "/api/%73napshot", 404},
      {HttpMethod::Get, "/index.html", 404},
      {HttpMethod::Get, "/api/pair", 404},
      {HttpMethod::Head, "/", 404},
      {HttpMethod::Head, "/api/snapshot", 404},
      {HttpMethod::Post, "/", 404},
      {HttpMethod::Post, "/api/snapshot", 404},
      {HttpMethod::Other, "/", 404},
      {HttpMethod::Get, "", 404},
  };
  for (const auto& c : cases) {
    const auto r = lan.request(c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    // Only refusals have a fixed body to compare; the page and the snapshot vary.
    if (c.status == 404) {
      EXPECT_EQ(r.body, R"({"error":"introuvable"})") << c.target;
    }
  }
}

// Only the exact upper-case names are recognised; "get" falls into Other like any unknown verb.
TEST(LanRouting, ParsesOnlyExactUpperCaseMethods) {
  EXPECT_EQ(parse_method("GET"), HttpMethod::Get);
  EXPECT_EQ(parse_method("HEAD"), HttpMethod::Head);
  EXPECT_EQ(parse_method("POST"), HttpMethod::Post);
  EXPECT_EQ(parse_method("get"), HttpMethod::Other);
  EXPECT_EQ(parse_method("PUT"), HttpMethod::Other);
}

// The document is built once per publication and setting; every request between two samples
// gets the bytes a fresh build of the latest publication gives.
TEST(LanDocumentCache, SameBytesAsAFreshBuildForEveryRequestBetweenTwoSamples) {
  LanFixture lan(std::nullopt);
  // Builds 80 processes whose CPU is cpu × (pid % 7), so each tick's document differs: at tick 2,
  // cpu is 3.0 and pid 10 gets 3.0 × 3 = 9.0. One CpuHog alert goes with every publication.
  auto publish = [&](uint64_t sequence, float cpu) {
    Snapshot s;
    s.sequence = sequence;
    s.computer = "poste";
    for (uint32_t pid = 0; pid < 80; ++pid) {
      ProcessInfo p;
      p.pid = pid;
      p.name = fmt::format("p{}", pid);
      p.cpu = cpu * float(pid % 7);
      p.private_working_set = pid * 4096;
      s.processes.push_back(p);
    }
    Alert a;
    a.kind = AlertKind::CpuHog;
    a.name = "p3";
    publish_tick(*lan.shared, s, 1.0, {a});
  };
  // The reference: the document built straight from the latest publication and its alerts,
  // bypassing whatever the route keeps between requests.
  auto fresh = [&](bool show_processes) {
    const LatestView latest = read_latest_with_alerts(*lan.shared);
    return json_text(snapshot_document(*latest.snapshot, latest.alerts, show_processes));
  };
  // Changes the setting under the config mutex, as any writer of that value has to.
  auto set_show_processes = [&](bool on) {
    std::lock_guard lock(lan.state->config.mutex);
    lan.state->config.value.show_processes = on;
  };

  // Before any tick the route must match a fresh build with processes shown.
  EXPECT_EQ(lan.snapshot(std::nullopt).body, fresh(true)) << "before the first tick";
  // Ticks 1 to 3 publish with cpu 1.5, 3.0 and 4.5.
  for (uint64_t tick = 1; tick <= 3; ++tick) {
    publish(tick, 1.5f * float(tick));
    const std::string first = lan.snapshot(std::nullopt).body;
    EXPECT_EQ(first, fresh(true)) << tick;
    // A stale document would still carry the previous sequence, so finding this tick's sequence
    // shows it was rebuilt.
    EXPECT_NE(first.find(fmt::format("\"sequence\":{}", tick)), std::string::npos) << "not the previous one";
    // Repeated requests with no new publication must give identical bytes.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lan.snapshot(std::nullopt).body, first) << tick;
    // Each setting has its own document, and switching back finds the other one unchanged.
    set_show_processes(false);
    EXPECT_EQ(lan.snapshot(std::nullopt).body, fresh(false)) << tick;
    set_show_processes(true);
    EXPECT_EQ(lan.snapshot(std::nullopt).body, first) << tick;
  }
}

TEST(LanRouting, PageAndJsonCarryTheirTypesAndTheSixSecurityHeaders) {
  // The default fixture has an access code, so the snapshot below is refused while the page is
  // still served.
  LanFixture lan;
  const auto page = lan.request(HttpMethod::Get, "/");
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<title>Mardelion</title>"), std::string::npos);

  const auto refused = lan.snapshot(std::nullopt);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"code requis"})");
  const auto headers = response_headers(refused);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Type", "application/json; charset=utf-8"},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; img-src data:"},
  };
  // Fatal, so the loop below never indexes past the shorter list; the headers are compared in
  // order, and there must be exactly six.
  ASSERT_EQ(headers.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(headers[i].first, expected[i].first);
    EXPECT_EQ(headers[i].second, expected[i].second);
  }
}

TEST(LanAuthorisation, BearerHeaderRules) {
  LanFixture lan;
  // A real token obtained by pairing, so the cases differ only in how the header is written.
  const std::string token = token_of(lan.pair(R"({"code":"123456"})"));
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    Headers headers;
    int status;
  };
  // The header name is matched in any case, but the scheme must be "Bearer" with one space and the
  // rest is compared as sent; with two Authorization headers only the first is judged.
  const Case cases[] = {
      {"exact", {{"Authorization", "Bearer " + token}}, 200},
      {"name in lower case", {{"authorization", "Bearer " + token}}, 200},
      {"name in mixed case", {{"AUTHORIZATION", "Bearer " + token}}, 200},
      {"no header", {}, 401},
      {"scheme in lower case", {{"Authorization", "bearer " + token}}, 401},
      {"two spaces", {{"Authorization", "Bearer  " + token}}, 401},
      {"word alone", {{"Authorization", "Bearer"}}, 401},
      {"empty token", {{"Authorization", "Bearer "}}, 401},
      {"trailing space kept", {{"Authorization", "Bearer " + token + " "}}, 401},
      {"other token", {{"Authorization", "Bearer " + new_token()}}, 401},
      {"first of two judged (bad first)", {{"Authorization", "Bearer"}, {"Authorization", "Bearer " + token}}, 401},
      {"first of two judged (good first)", {{"Authorization", "Bearer " + token}, {"Authorization", "x"}}, 200},
      {"similar name", {{"Authorizations", "Bearer " + token}}, 401},
  };
  for (const auto& c : cases) {
    // Each case is a GET of the snapshot with only the listed headers added.
    EXPECT_EQ(lan.request(HttpMethod::Get, "/api/snapshot", c.headers).status, c.status) << c.what;
  }
}

TEST(LanAuthorisation, WithoutCodeEveryoneIsAdmittedAndCounted) {
  // Without a code any Authorization header, even a bogus one, is admitted; two requests from one
  // address count as one viewer.
  LanFixture lan(std::nullopt);
  EXPECT_EQ(lan.snapshot(std::nullopt, "10.0.0.7").status, 200);
  EXPECT_EQ(lan.snapshot(std::string("Bearer nonsense"), "10.0.0.7").status, 200);
  EXPECT_EQ(count_viewers(*lan.state), 1u);
}

TEST(LanAuthorisation, RefusedRequestsAreNotViewers) {
  // A 401 must not add its address to the viewers.
  LanFixture lan;
  EXPECT_EQ(lan.snapshot(std::nullopt).status, 401);
  EXPECT_EQ(count_viewers(*lan.state), 0u);
}

// Timeline: the first viewer at 0 s, the second at 2 s; at 4.9 s both count, and at 5.0 s the
// first is dropped, so an entry aged exactly five seconds has expired.
TEST(LanViewers, ExpireAfterFiveWholeSeconds) {
  LanFixture lan(std::nullopt);
  lan.snapshot(std::nullopt, "10.0.0.1");
  lan.advance(2s);
  lan.snapshot(std::nullopt, "10.0.0.2");
  lan.advance(2900ms);  // first 4.9 s old, second 2.9 s
  EXPECT_EQ(count_viewers(*lan.state), 2u);
  lan.advance(100ms);  // first 5.0 s old
  EXPECT_EQ(count_viewers(*lan.state), 1u);
  // Counting removes the expired entry from the map, not just from the total.
  EXPECT_EQ(lan.state->viewers.value.count("10.0.0.1"), 0u);
  // This refresh comes at 5.0 s, so after 4 s more the entry is 4.0 s old and still counted.
  lan.snapshot(std::nullopt, "10.0.0.2");  // a new request refreshes the entry
  lan.advance(4s);
  EXPECT_EQ(count_viewers(*lan.state), 1u);
}

TEST(LanViewers, EntryInTheFutureStays) {
  LanFixture lan(std::nullopt);
  lan.snapshot(std::nullopt, "10.0.0.1");
  // Moving the clock back makes the entry's age negative; it is kept, not expired.
  lan.advance(-10s);
  EXPECT_EQ(count_viewers(*lan.state), 1u);
}

TEST(LanPairing, CorrectCodeGivesAFreshTokenKeptOnlyAsDigest) {
  LanFixture lan;
  // Whitespace around the JSON object and around its colon is accepted.
  const std::string token = token_of(lan.pair(" {\"code\" : \"123456\"} \n"));
  EXPECT_EQ(token.size(), 48u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  const auto stored = copy_tokens(*lan.state);
  ASSERT_EQ(stored.size(), 1u);
  // The secret itself is never kept: only its digest, which the shell saves.
  EXPECT_EQ(stored[0], token_digest(token));
  EXPECT_EQ(lan.snapshot("Bearer " + token).status, 200);
  // Each pairing draws a new token, even with the same code.
  EXPECT_NE(token_of(lan.pair(R"({"code":"123456"})")), token);
}

TEST(LanPairing, BodiesThatFailAndWhetherTheyCount) {
  struct Case {
    const char* what;
    std::string body;
    int status;
    bool counted;
  };
  // Only invalid UTF-8 gives 400 and goes uncounted; anything else that is not an object whose
  // "code" string equals the code is a counted 403. 255 spaces plus a two-byte character is 257
  // bytes, so cutting at 256 splits the character; the long object cut there is no longer valid
  // JSON.
  const Case cases[] = {
      {"wrong code", R"({"code":"654321"})", 403, true},
      {"bare number", "123456", 403, true},
      {"code as a number", R"({"code":123456})", 403, true},
      {"not JSON", "code=123456", 403, true},
      {"JSON followed by more", R"({"code":"123456"} x)", 403, true},
      {"code with spaces", R"({"code":" 123456"})", 403, true},
      {"empty body", "", 403, true},
      {"invalid UTF-8", "{\"code\":\"12345\xff\"}", 400, false},
      {"multi-byte character cut at the limit", std::string(255, ' ') + "\xc3\xa9", 400, false},
      {"object cut at byte 256", R"({"code":"123456","pad":")" + std::string(300, 'a') + "\"}", 403, true},
  };
  for (const auto& c : cases) {
    LanFixture lan;
    const auto r = lan.pair(c.body);
    EXPECT_EQ(r.status, c.status) << c.what;
    const auto& failures = lan.state->pairing.value.failures;
    EXPECT_EQ(failures.count("192.168.1.20") == 1, c.counted) << c.what;
    if (c.status == 400) {
      EXPECT_EQ(error_of(r), "requête illisible");
    }
    if (c.status == 403) {
      EXPECT_EQ(error_of(r), "code incorrect");
    }
  }
}

// Five failures at 0, 1, 2, 3 and 4 s leave the clock at 5 s.
TEST(LanPairing, FiveFailuresBlockOneAddressForSixtySecondsAfterTheLast) {
  LanFixture lan;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(lan.pair(R"({"code":"000000"})").status, 403);
    lan.advance(1s);
  }
  // The fifth failure happened 1 s ago.
  bool body_read = true;
  const auto blocked = lan.pair(R"({"code":"123456"})", "192.168.1.20", &body_read);
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(error_of(blocked), "trop d'essais, patientez une minute");
  EXPECT_FALSE(body_read) << "a blocked request must be refused before its body is read";
  EXPECT_EQ(lan.state->pairing.value.failures.at("192.168.1.20").count, 5u) << "a 429 is not a failure";

  // Another address is not affected.
  EXPECT_EQ(lan.pair(R"({"code":"123456"})", "192.168.1.21").status, 200);

  // The clock is now at 63 s, 59 s after the fifth failure; one more second makes 60 s, when the
  // block has lifted.
  lan.advance(58s);  // 59 s after the fifth failure
  EXPECT_EQ(lan.pair(R"({"code":"123456"})").status, 429);
  lan.advance(1s);  // 60 s: the record expires
  EXPECT_EQ(lan.pair(R"({"code":"123456"})").status, 200);
}

TEST(LanPairing, ThirtyFailuresAcrossAddressesCloseTheWindowForEveryone) {
  LanFixture lan;
  // Thirty failures spread over ten addresses, three each, so no address reaches five on its own;
  // the clock moves one second before the 1st, 11th and 21st.
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(lan.pair(R"({"code":"000000"})", "10.0.1." + std::to_string(i % 10)).status, 403);
    if (i % 10 == 0) lan.advance(1s);
  }
  const auto started = *lan.state->pairing.value.window_start;
  // Both an address with no failures and one with three are refused once the total is reached.
  EXPECT_EQ(lan.pair(R"({"code":"123456"})", "10.0.9.9").status, 429);
  EXPECT_EQ(lan.pair(R"({"code":"123456"})", "10.0.1.0").status, 429);

  // Still refused 1 ms before the window's first failure is 60 s old.
  lan.now = started + 59s + 999ms;
  EXPECT_EQ(lan.pair(R"({"code":"123456"})", "10.0.9.9").status, 429);
  lan.now = started + 60s;  // the window's first failure is 60 s old
  EXPECT_FALSE(pairing_blocked(lan.state->pairing.value, "10.0.9.9", lan.now));
  EXPECT_EQ(lan.pair(R"({"code":"000000"})", "10.0.9.9").status, 403);
  EXPECT_EQ(lan.state->pairing.value.window_count, 1u) << "the next failure opens a new window";
  EXPECT_EQ(*lan.state->pairing.value.window_start, lan.now);
}

// Four failures, then a success that leaves the count at 4; the next failure makes five, so even
// the right code is then refused.
TEST(LanPairing, SuccessKeepsTheFailureCount) {
  LanFixture lan;
  for (int i = 0; i < 4; ++i) lan.pair(R"({"code":"000000"})");
  EXPECT_EQ(lan.pair(R"({"code":"123456"})").status, 200);
  EXPECT_EQ(lan.state->pairing.value.failures.at("192.168.1.20").count, 4u);
  EXPECT_EQ(lan.pair(R"({"code":"000000"})").status, 403);
  EXPECT_EQ(lan.pair(R"({"code":"123456"})").status, 429);
}

TEST(LanPairing, WithoutConfiguredCodeEveryAttemptFailsAndCounts) {
  LanFixture lan(std::nullopt);
  // With no code configured, even an empty code or no object at all is a counted failure; five
  // bodies make five failures, so the sixth attempt is blocked.
  for (const char* body : {R"({"code":""})", R"({"code":"123456"})", "{}", "0", "[]"}) {
    EXPECT_EQ(lan.pair(body).status, 403) << body;
  }
  EXPECT_EQ(lan.pair(R"({"code":""})").status, 429);
}

// Attempts whose heads all passed the limits before any of them was judged (sent side by
// side, or with slow bodies) must still be bounded by the limits.
TEST(LanPairing, AttemptsSentSideBySideCannotOutrunTheLimits) {
  LanFixture lan;
  std::vector<LanRequestHead> heads;
  // Twelve heads each pass the check made before the body is read, since nothing has failed yet.
  for (int i = 0; i < 12; ++i) {
    LanRequestHead head{HttpMethod::Post, "/api/pair", {{"Host", "192.168.1.5"}}, "192.168.1.66"};
    ASSERT_TRUE(std::holds_alternative<ReadBody>(begin_request(*lan.state, head)));
    heads.push_back(head);
  }
  int refused = 0, judged = 0;
  for (const auto& head : heads) {
    // Each is then judged with a wrong code; the limits are checked again at this point.
    const auto r = finish_request(*lan.state, head, std::string(R"({"code":"999999"})"));
    (r.status == 429 ? refused : judged) += 1;
  }
  // Five are judged before the per-address limit is reached; the other seven are refused with 429.
  EXPECT_EQ(judged, 5);
  EXPECT_EQ(refused, 7);
}

// A browser sends the name it resolved: a page of another site whose name now resolves to this
// machine (DNS rebinding) carries that site's name and must not read anything.
TEST(LanHost, OnlyNamesOfThisMachineAreServed) {
  LanFixture lan(std::nullopt);
  struct Case {
    const char* host;
    bool served;
  };
  const Case cases[] = {
      {"192.168.1.5:7878", true},       {"192.168.1.5", true},
      {"127.0.0.1:80", true},           {"localhost:7878", true},
      {"LocalHost", true},              {"bureau-pc", true},
      {"Bureau-PC.local:7878", true},   {"BUREAU-PC.LOCAL.", true},
      {"[fe80::1]:7878", true},         {"192.168.1.5:", true},
      {"evil.example:7878", false},     {"192.168.1.50", false},
      {"192.168.1.5.nip.io", false},    {"bureau-pc.evil.example", false},
      {"bureau-pc.local.evil", false},  {"localhost.evil.example", false},
      {"bureau-pcx.local", false},      {"192.168.1.5:78x", false},
      {"192.168.1.5:7878:1", false},    {"[fe80::1", false},
      {"[fe80::1]x", false},            {"", false},
      {".", false},
      // The names a home router gives the computer, which a phone may have bookmarked.
      {"bureau-pc.lan", true},          {"Bureau-PC.home:7878", true},
      {"bureau-pc.home.arpa", true},    {"BUREAU-PC.INTERNAL.", true},
      {"bureau-pc.localdomain:80", true},
      // Other names under those suffixes, or the suffixes under another name.
      {"other-pc.lan", false},          {"bureau-pcx.home", false},
      {"evil.bureau-pc.lan", false},    {"bureau-pc.evil.lan", false},
      {"bureau-pc.lan.evil.example", false}, {"bureau-pc.home.arpa.evil.example", false},
      {"bureau-pc.arpa", false},        {"bureau-pc..lan", false},
      {"bureau-pc.lanx", false},        {"lan", false},
  };
  for (const auto& c : cases) {
    // An unknown path is tried too, so a refused host is answered 403 before routing could give
    // 404.
    for (const char* target : {"/", "/api/snapshot", "/nowhere"}) {
      const auto r = lan.request(HttpMethod::Get, target, {{"Host", c.host}});
      if (c.served) {
        // Served hosts only assert "not 403", since "/nowhere" gives 404 and "/" gives 200.
        EXPECT_NE(r.status, 403) << c.host << " " << target;
      } else {
        EXPECT_EQ(r.status, 403) << c.host << " " << target;
        EXPECT_EQ(error_of(r), "hôte refusé") << c.host;
      }
    }
  }
}

// A host name set with its domain ("bureau-pc.home") is also known by its first label alone
// and under the private suffixes; its domain is no wildcard.
TEST(LanHost, ComputerNameSetWithADomainIsKnownByItsFirstLabel) {
  struct Case {
    const char* name;
    bool known;
  };
  const Case cases[] = {
      {"bureau-pc.example.org", true}, {"bureau-pc", true},          {"bureau-pc.lan", true},
      {"Bureau-PC.local", true},       {"example.org", false},       {"other.example.org", false},
      {"bureau-pc.example", false},    {"bureau-pc.org", false},     {"bureau", false},
  };
  for (const auto& c : cases) {
    // The second argument is the computer's configured name; the name given first is tested
    // against it.
    EXPECT_EQ(names_the_computer(c.name, "bureau-pc.example.org"), c.known) << c.name;
  }
  // An empty configured name, or one whose first label is empty, names nothing, not even a bare
  // suffix.
  EXPECT_FALSE(names_the_computer("lan", ""));
  EXPECT_FALSE(names_the_computer(".lan", ".hidden"));
}

TEST(LanHost, RequestWithoutHostIsRefusedAndNotAViewer) {
  LanFixture lan(std::nullopt);
  LanRequestHead head{HttpMethod::Get, "/api/snapshot", {}, "192.168.1.20"};
  // A GET with no Host header and no body.
  const auto r = handle_request(*lan.state, head, nullptr);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(count_viewers(*lan.state), 0u);
  // The same address through the fixture, which sends a Host, is counted, so the zero above comes
  // from the refusal.
  EXPECT_EQ(lan.snapshot(std::nullopt).status, 200);
  EXPECT_EQ(count_viewers(*lan.state), 1u);
}

// Any page visited on the network may post to the pairing route: it must neither guess codes
// nor use up the limits that protect the devices' own attempts.
TEST(LanPairing, AttemptsFromAPageOfAnotherSiteAreRefusedUncounted) {
  LanFixture lan;
  // Forty attempts per origin, far beyond the limits of 5 per address and 30 in all; a different
  // scheme or a missing port is refused like another site.
  for (const char* origin : {"http://evil.example", "null", "https://192.168.1.5:7878", "http://192.168.1.5",
                             "http://192.168.1.5:7878.evil"}) {
    for (int i = 0; i < 40; ++i) {
      bool body_read = true;
      const auto r = lan.pair(R"({"code":"123456"})", "192.168.1.20", &body_read, {{"Origin", origin}});
      ASSERT_EQ(r.status, 403) << origin;
      EXPECT_EQ(error_of(r), "origine refusée");
      EXPECT_FALSE(body_read);
    }
  }
  // No failure record and no window were opened by any of the 200 refused attempts.
  EXPECT_TRUE(lan.state->pairing.value.failures.empty());
  EXPECT_FALSE(lan.state->pairing.value.window_start.has_value());
  // The page of this server itself, and a client that is no browser page, still pair.
  EXPECT_EQ(lan.pair(R"({"code":"123456"})", "192.168.1.20", nullptr, {{"Origin", "HTTP://192.168.1.5:7878"}}).status,
            200);
  // No Origin header at all.
  EXPECT_EQ(lan.pair(R"({"code":"123456"})").status, 200);
}

TEST(LanTokens, TheTwentyFirstPairingDropsTheOldest) {
  LanFixture lan;
  std::vector<std::string> tokens;
  // Twenty-one pairings; the list keeps 20, the newest at its back, and drops the token from the
  // first pairing.
  for (int i = 0; i < 21; ++i) tokens.push_back(token_of(lan.pair(R"({"code":"123456"})")));
  EXPECT_EQ(copy_tokens(*lan.state).size(), 20u);
  EXPECT_EQ(copy_tokens(*lan.state).back(), token_digest(tokens.back()));
  EXPECT_EQ(lan.snapshot("Bearer " + tokens[0]).status, 401);
  EXPECT_EQ(lan.snapshot("Bearer " + tokens[1]).status, 200);
  EXPECT_EQ(lan.snapshot("Bearer " + tokens[20]).status, 200);
}

TEST(LanTokens, SavedListIsKeptUntilThePairingThatTrimsIt) {
  std::vector<std::string> saved;
  for (int i = 0; i < 25; ++i) saved.push_back(token_digest("appareil-" + std::to_string(i)));
  // Twenty-five saved digests are loaded as they are: the list is not cut to 20 at start.
  LanFixture lan(std::string("123456"), saved);
  EXPECT_EQ(lan.snapshot(std::string("Bearer appareil-0")).status, 200);
  EXPECT_EQ(copy_tokens(*lan.state).size(), 25u);
  // This pairing makes 26 entries, cut to 20 by dropping the oldest six, saved[0] to saved[5], so
  // saved[6] comes first.
  token_of(lan.pair(R"({"code":"123456"})"));
  const auto after = copy_tokens(*lan.state);
  ASSERT_EQ(after.size(), 20u);
  EXPECT_EQ(after.front(), saved[6]);
  EXPECT_EQ(lan.snapshot(std::string("Bearer appareil-5")).status, 401);
  EXPECT_EQ(lan.snapshot(std::string("Bearer appareil-6")).status, 200);
}

TEST(LanTokens, ClearTokensFromOlderSettingsBecomeDigestsAndStillMatch) {
  const std::string old_token = "0123456789abcdef0123456789abcdef0123456789abcdef";
  // The first entry is 48 hex digits like a token, not a digest; it is stored as its digest.
  LanFixture lan(std::string("123456"), {old_token, ""});
  const auto stored = copy_tokens(*lan.state);
  EXPECT_EQ(stored[0], token_digest(old_token));
  EXPECT_EQ(lan.snapshot("Bearer " + old_token).status, 200);
  // An empty stored entry matches only an empty presented token.
  EXPECT_EQ(lan.request(HttpMethod::Get, "/api/snapshot", {{"Authorization", "Bearer "}}).status, 200);
}

TEST(LanTokens, ComparisonNeedsSameLengthAndBytes) {
  // Different lengths never compare equal.
  EXPECT_TRUE(secret_equals("123456", "123456"));
  EXPECT_FALSE(secret_equals("123456", "123457"));
  EXPECT_FALSE(secret_equals("123456", "1234567"));
  EXPECT_FALSE(secret_equals("", "0"));
  EXPECT_TRUE(secret_equals("", ""));
  // An empty list matches nothing, and an entry that is no digest does not stop a later one from
  // matching.
  EXPECT_FALSE(token_matches({}, "abc"));
  EXPECT_TRUE(token_matches({"x", token_digest("abc")}, "abc"));
}

TEST(LanPairing, PairCodeOnlyFromAStringMember) {
  // Only a string member named exactly "code" gives a value; a number, an array or another case of
  // the key gives none.
  EXPECT_EQ(pair_code(json::parse(R"({"code":"42"})")), "42");
  EXPECT_EQ(pair_code(json::parse(R"({"code":42})")), std::nullopt);
  EXPECT_EQ(pair_code(json::parse(R"(["code","42"])")), std::nullopt);
  EXPECT_EQ(pair_code(json::parse(R"({"Code":"42"})")), std::nullopt);
}

}  // namespace
}  // namespace mardelion
