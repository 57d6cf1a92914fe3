// The snapshot document: member order, number forms, the process list and unsafe texts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lan_document.hpp"

namespace mardelion {
namespace {

using nlohmann::json;

// Sets only the four fields the tests vary. The memory argument goes to private_working_set, which
// the document carries as the process's "memory" member (1024 for app below).
ProcessInfo process(uint32_t pid, std::string name, float cpu, uint64_t memory) {
  ProcessInfo p;
  p.pid = pid;
  p.name = std::move(name);
  p.cpu = cpu;
  p.private_working_set = memory;
  return p;
}

// Fills each section once, with values picked to show one wire form each. The NaN core and the
// infinite graphics usage come out as null. The pid 0 process is left out of the list yet counted,
// so processCount is 2 with one listed process.
Snapshot small_snapshot() {
  Snapshot s;
  s.computer = "poste";
  s.sequence = 7;
  s.uptime = 3600;
  s.cpu = CpuInfo{"Proc", 12.3f, {1.5f, std::numeric_limits<float>::quiet_NaN()}, 2, 2400.f, 2000};
  // By the expected text: total 8, available 4, commit 3, commit_limit 9, cached 2, paged_pool 1,
  // nonpaged_pool 5, compressed 6; the last two values, 100 and 200, appear nowhere in the
  // document.
  s.memory = MemoryInfo{8, 4, 3, 9, 2, 1, 5, 6, 100, 200};
  s.disks.push_back(DiskInfo{"Disque 0", 0.5f, 1.25, 2.0, 10, 5});
  s.nets.push_back(NetInterface{"eth0", "Carte", 3.0, 4.5, 1000});
  GpuInfo g;
  g.name = "GPU";
  g.usage = std::numeric_limits<float>::infinity();
  g.engines = {{"3D", 0.25f}};
  g.dedicated_used = 1;
  g.dedicated_total = 2;
  g.shared_used = 3;
  s.gpus.push_back(g);
  s.processes.push_back(process(0, "Processus inactif", 90.f, 0));
  s.processes.push_back(process(42, "app", 1.f, 1024));
  return s;
}

// Members come sorted by name at every level. A floating value keeps a fraction even when whole
// (2400.0, 2.0), while counters stay integers. The float 12.3f is widened to double before
// printing, hence 12.300000190734863. The alert's kind becomes its French label, and the alert
// carries only kind and name.
TEST(LanDocument, MemberOrderAndNumberFormsOnTheWire) {
  Alert alert;
  alert.kind = AlertKind::MemoryLeak;
  alert.name = "app";
  const std::string text = json_text(snapshot_document(small_snapshot(), {alert}, true));
  EXPECT_EQ(text,
            R"({"alerts":[{"kind":"Fuite mémoire probable","name":"app"}],"computer":"poste",)"
            R"("cpu":{"base_mhz":2000,"cores":[1.5,null],"mhz":2400.0,"name":"Proc","physical_cores":2,)"
            R"("total":12.300000190734863},)"
            R"("disks":[{"active":0.5,"free":5,"name":"Disque 0","read":1.25,"total":10,"write":2.0}],)"
            R"("gpus":[{"dedicated_total":2,"dedicated_used":1,"engines":[["3D",0.25]],"fan_rpm":null,)"
            R"("name":"GPU","shared_used":3,"temperature":null,"usage":null}],)"
            R"("memory":{"available":4,"cached":2,"commit":3,"commit_limit":9,"compressed":6,)"
            R"("nonpaged_pool":5,"paged_pool":1,"total":8},)"
            R"("nets":[{"description":"Carte","link_bps":1000,"name":"eth0","receive":3.0,"send":4.5}],)"
            R"("processCount":2,"processes":[{"cpu":1.0,"gpu":0.0,"memory":1024,"name":"app","pid":42}],)"
            R"("sequence":7,"uptime":3600})");
}

// NaN and negative infinity in any reading become null, and a present temperature or fan speed
// comes out as its number. A process whose gpu and memory readings are empty gets null for both.
TEST(LanDocument, OptionalReadingsAndNonFiniteValues) {
  Snapshot s;
  GpuInfo g;
  g.temperature = 61.5f;
  g.fan_rpm = 1200;
  g.engines = {{"Copy", std::numeric_limits<float>::quiet_NaN()}};
  s.gpus.push_back(g);
  DiskInfo d;
  d.read = std::numeric_limits<double>::quiet_NaN();
  d.write = -std::numeric_limits<double>::infinity();
  s.disks.push_back(d);
  s.cpu.total = std::numeric_limits<float>::quiet_NaN();
  ProcessInfo closed;  // another user's process: its graphics share and memory were refused, not 0
  closed.pid = 7;
  closed.gpu.reset();
  closed.private_working_set.reset();
  s.processes.push_back(closed);
  const json doc = json::parse(json_text(snapshot_document(s, {}, true)));
  EXPECT_TRUE(doc["processes"][0]["gpu"].is_null());
  EXPECT_TRUE(doc["processes"][0]["memory"].is_null());
  EXPECT_EQ(doc["gpus"][0]["temperature"], 61.5);
  EXPECT_EQ(doc["gpus"][0]["fan_rpm"], 1200);
  EXPECT_TRUE(doc["gpus"][0]["engines"][0][1].is_null());
  EXPECT_TRUE(doc["disks"][0]["read"].is_null());
  EXPECT_TRUE(doc["disks"][0]["write"].is_null());
  EXPECT_TRUE(doc["cpu"]["total"].is_null());
}

// With process sharing off, processes is null rather than an empty list, and each alert keeps only
// its kind, so no process name reaches the text. processCount still counts both processes, pid 0
// included.
TEST(LanDocument, WithoutProcessSharingNoNamesLeave) {
  Alert alert;
  alert.kind = AlertKind::CpuHog;
  alert.name = "secret.exe";
  const std::string text = json_text(snapshot_document(small_snapshot(), {alert}, false));
  const json doc = json::parse(text);
  EXPECT_TRUE(doc["processes"].is_null());
  EXPECT_EQ(doc["alerts"][0], json({{"kind", "Processeur monopolisé"}}));
  EXPECT_EQ(doc["processCount"], 2);
  EXPECT_EQ(text.find("secret.exe"), std::string::npos);
  EXPECT_EQ(text.find("\"app\""), std::string::npos);
}

// A default snapshot still gives every list as an empty array, never null.
TEST(LanDocument, EmptySnapshotBeforeTheFirstTick) {
  const json doc = json::parse(json_text(snapshot_document(Snapshot{}, {}, true)));
  for (const char* list : {"alerts", "disks", "nets", "gpus", "processes"}) {
    EXPECT_TRUE(doc[list].is_array() && doc[list].empty()) << list;
  }
  EXPECT_EQ(doc["processCount"], 0);
  EXPECT_EQ(doc["sequence"], 0);
}

// Two limits apply: 200 processes with pids 1 to 200 are cut to 60. Of ten with pids 0 to 9 only
// pid 0 is dropped, giving 9 listed while processCount stays 10.
TEST(LanDocument, ListsAtMostSixtyProcessesWithoutPidZero) {
  Snapshot many;
  for (uint32_t i = 1; i <= 200; ++i) many.processes.push_back(process(i, "p", static_cast<float>(i % 7), i));
  EXPECT_EQ(snapshot_document(many, {}, true)["processes"].size(), 60u);

  Snapshot few;
  for (uint32_t i = 0; i < 10; ++i) few.processes.push_back(process(i, "p", 0.f, 0));
  const json doc = snapshot_document(few, {}, true);
  EXPECT_EQ(doc["processes"].size(), 9u);
  EXPECT_EQ(doc["processCount"], 10);
}

// The order is processor share descending, then memory descending, then snapshot order. twin-a and
// twin-b tie on both and keep their places, idle-big (500) precedes idle-small (10), and closed,
// whose memory is unknown, follows idle-small though both use 0.
TEST(LanDocument, BusiestFirstThenLargestThenSnapshotOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Snapshot s;
  s.processes = {process(8, "closed", 0.f, 0),       process(1, "idle-small", 0.f, 10), process(2, "idle-big", 0.f, 500),
                 process(3, "busy", 50.f, 1),       process(4, "twin-a", 5.f, 7),
                 process(5, "twin-b", 5.f, 7),      process(6, "negative-zero", -0.f, 10000),
                 process(7, "nan", nan, 0)};
  s.processes[0].private_working_set.reset();  // another user's: after every known memory
  auto listed = listed_processes(s);
  sort_by_load(listed);
  std::vector<std::string> names;
  for (const auto* p : listed) names.push_back(p->name);
  // A positive NaN sorts above every number; -0 sorts below +0 whatever its memory.
  EXPECT_EQ(names, (std::vector<std::string>{"nan", "busy", "twin-a", "twin-b", "idle-big", "idle-small", "closed",
                                             "negative-zero"}));
}

// Each invalid byte becomes one U+FFFD (bytes EF BF BD): the two bad bytes in the name give two,
// and the lone 0xC3 ending the computer name gives one. A listed process has exactly five members,
// so path, command line and user never leave.
TEST(LanDocument, ProcessTextsAreValidUtf8AndOnlyTheSharedFieldsLeave) {
  Snapshot s;
  auto p = process(9, "bad\xff\xfename", 1.f, 1);
  p.path = "/home/someone/secret";
  p.command_line = "--password=hunter2";
  p.user = "someone";
  s.processes.push_back(p);
  s.processes.push_back(process(10, "<script>alert(1)</script>", 0.f, 1));
  s.computer = "pc\xc3";
  const std::string text = json_text(snapshot_document(s, {}, true));
  const json doc = json::parse(text);  // would throw on invalid UTF-8
  EXPECT_EQ(doc["processes"][0]["name"], "bad\xEF\xBF\xBD\xEF\xBF\xBDname");
  EXPECT_EQ(doc["processes"][1]["name"], "<script>alert(1)</script>") << "JSON carries it as text";
  EXPECT_EQ(doc["computer"], "pc\xEF\xBF\xBD");
  for (const char* secret : {"secret", "hunter2", "someone"}) EXPECT_EQ(text.find(secret), std::string::npos);
  EXPECT_EQ(doc["processes"][0].size(), 5u);
}

// A name that would turn the rest of its line around on the page leaves without its direction
// controls, in the process list and in the alerts alike.
TEST(LanDocument, NamesLoseTheirDirectionControls) {
  // U+2067 and U+202E are Unicode direction controls. Process 43's share of 50 puts it ahead of
  // app's 1, and pid 0 is not listed, so it is processes[0].
  Snapshot s = small_snapshot();
  s.computer = "poste\u2067";
  s.processes.push_back(process(43, "facture\u202Efdp.exe", 50.f, 1));
  Alert alert;
  alert.kind = AlertKind::CpuHog;
  alert.pid = 43;
  alert.name = s.processes.back().name;
  const json doc = json::parse(json_text(snapshot_document(s, {alert}, true)));
  EXPECT_EQ(doc["computer"], "poste");
  EXPECT_EQ(doc["processes"][0]["name"], "facturefdp.exe");
  EXPECT_EQ(doc["alerts"][0]["name"], "facturefdp.exe");
}

}  // namespace
}  // namespace mardelion
