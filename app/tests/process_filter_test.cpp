// The filter language of the process tables, as a table of queries over a small process list.

#include <gtest/gtest.h>

#include "pages/processes/process_filter.hpp"

namespace mardelion {
namespace {

constexpr uint64_t MiB = 1024 * 1024;

std::vector<ProcessInfo> sample_list() {
  std::vector<ProcessInfo> list(5);
  list[0].pid = 0;
  list[0].name = "Processus inactif";
  list[0].cpu = 90;
  list[1].pid = 42;
  list[1].name = "chrome.exe";
  list[1].company = "Éditeur Web";
  list[1].user = "alice";
  list[1].listening_ports = {80, 443};
  list[1].cpu = 5;
  list[1].gpu = 2;
  list[1].private_working_set = 600 * MiB;
  list[1].has_window = true;
  list[2].pid = 7;
  list[2].name = "notepad42.exe";
  list[2].cpu = 1.6f;
  list[2].private_working_set = 500 * MiB;  // exactly 500: not above
  list[2].has_window = true;
  list[3].pid = 100;
  list[3].name = "svc";
  list[3].description = "Support du service";
  list[3].user = "Système";
  list[3].listening_ports = {53};
  list[4].pid = 4200;
  list[4].name = "worker";
  list[4].user = "bob";
  return list;
}

std::vector<uint32_t> kept_pids(const std::vector<ProcessInfo>& list, std::string_view query, bool apps_only = false) {
  std::vector<uint32_t> pids;
  for (const ProcessInfo* p : filter_process_list(list, query, apps_only)) pids.push_back(p->pid);
  return pids;
}

TEST(ProcessFilter, QueryLanguage) {
  using Pids = std::vector<uint32_t>;
  const Pids all = {42, 7, 100, 4200};
  struct Case {
    const char* query;
    Pids expected;
  };
  const Case cases[] = {
      {"", all},
      {" \t \u3000\u00a0", all},  // Unicode white space only
      {"CHROME", {42}},
      {"éditeur", {42}},   // lower case on both sides: "Éditeur"
      {"SYSTÈME", {100}},  // user
      {"port", {100}},     // no separator: an ordinary word ("Support")
      {"port:443", {42}},
      {"PORT:443", {42}},
      {"port:+443", {42}},
      {"port:0443", {42}},
      {"port:53", {100}},
      {"port:", {}},
      {"port:+", {}},
      {"port:-443", {}},
      {"port:70000", {}},
      {"port:65536", {}},
      {"port:abc", {}},
      {"port:4 43", {}},
      {"cpu>1,5", {42, 7}},
      {"cpu>1.5", {42, 7}},
      {"cpu>+1e0", {42, 7}},
      {"cpu>5", {}},  // strictly greater
      {"cpu>-1", all},
      {"cpu>-infinity", all},
      {"cpu>inf", {}},
      {"cpu>nan", {}},
      {"cpu>", {}},
      {"cpu>abc", {}},
      {"cpu>1,5,0", {}},
      {"cpu>+-1", {}},
      {"cpu>nan(1)", {}},
      {"cpu>1e", {}},
      {"cpu>.5", {42, 7}},
      {"cpu>1.", {42, 7}},
      {"cpu>0x1p0", {}},
      {"cpu>infinit", {}},
      {"\xff", {}},  // a broken byte is a word like any other, never a crash
      {"mem>500", {42}},  // 524,288,000 bytes exactly is not above
      {"mem>499.9", {42, 7}},
      {"gpu>1", {42}},
      {"gpu", {}},
      {"42", {42, 7}},  // the PID, and a name that contains it
      {"4200", {4200}},
      {"0042", {}},     // not a PID by number
      {"chrome mem>100", {42}},
      {"chrome cpu>10", {}},
      {"inactif", {}},  // PID 0 is never listed
  };
  const auto list = sample_list();
  for (const auto& c : cases) EXPECT_EQ(kept_pids(list, c.query), c.expected) << "query: " << c.query;
}

TEST(ProcessFilter, ApplicationsOnlyAndPidZero) {
  const auto list = sample_list();
  EXPECT_EQ(kept_pids(list, "", true), (std::vector<uint32_t>{42, 7}));
  EXPECT_EQ(kept_pids(list, "svc", true), std::vector<uint32_t>{});
  // filter_matches alone does not exclude PID 0: the Détails page lists it.
  EXPECT_TRUE(filter_matches(list[0], "inactif"));
  EXPECT_TRUE(filter_matches(list[0], "0"));
  EXPECT_TRUE(filter_matches(list[0], "  "));
  // The Détails list keeps it, in list order.
  const auto details = filter_detail_list(list, "");
  ASSERT_EQ(details.size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(details[i], &list[i]);
  EXPECT_EQ(filter_detail_list(list, "inactif").size(), 1u);
}

// An ordinary user's port search passes over processes whose ports are closed to it: the empty
// table says so when one of them could have been kept.
TEST(ProcessFilter, PortSearchSaysWhenProcessesWereSkipped) {
  auto list = sample_list();
  list[4].listening_ports.reset();  // bob's worker, another user's
  list[0].listening_ports.reset();  // PID 0 is never listed, so never skipped
  struct Case {
    const char* query;
    bool apps_only;
    bool skipped;
  } cases[] = {
      {"port:8080", false, true},
      {"port:443", false, true},  // chrome listens, but the worker may too
      {"port:0443 worker", false, true},
      {"port:8080 chrome", false, false},  // the unexamined process is not chrome
      {"port:8080", true, false},           // nor an application
      {"port:abc", false, false},           // no port asked: nothing to examine
      {"port:8080 port:", false, false},
      {"worker", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(port_search_skipped(list, c.query, c.apps_only), c.skipped) << c.query << (c.apps_only ? " (apps)" : "");
  list[4].listening_ports = std::vector<uint16_t>{};
  EXPECT_FALSE(port_search_skipped(list, "port:8080", false)) << "every process examined";
}

}  // namespace
}  // namespace mardelion
