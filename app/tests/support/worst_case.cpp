/*
 * Builds the heaviest state the window can be asked to draw. The snapshots hold long names, 64
 * cores, four each of disks, interfaces and graphics cards, and 300 processes; there are also
 * twelve alerts and loaded lists for the startup, sessions and services pages. RootParts gathers
 * what draw_root reads and wires a new shared state and result sender to the given context.
 * WorstCase then publishes kTicks snapshots and sets the settings, an offered update, a fake LAN
 * server and page selections, so that a single draw reaches every page at its fullest.
 */
#include "support/worst_case.hpp"

#include <fmt/format.h>

namespace mardelion::testing {

// A minute and more of samples: the 24-hour views have their first point.
constexpr uint64_t kTicks = 70;

// The index follows the stem so every generated name is distinct: stem "disque" with i 2 gives
// "disque-2-avec-…".
std::string long_text(std::string_view stem, std::size_t i) {
  return fmt::format("{}-{}-avec-un-nom-bien-plus-long-que-la-colonne-qui-le-montre", stem, i);
}

Snapshot worst_case_snapshot(uint64_t sequence) {
  Snapshot s;
  s.sequence = sequence;
  s.sample_ms = 12.5;
  s.uptime = 987654;
  s.cpu.name = "Processeur de démonstration à très longue désignation commerciale 64 cœurs";
  s.cpu.total = 57;
  s.cpu.cores.assign(64, 45.0f);
  s.cpu.physical_cores = 32;
  s.cpu.mhz = 3456;
  s.cpu.base_mhz = 2900;
  // 64 GiB in total with 20 GiB available, so 44 GiB are in use.
  s.memory.total = 64ull << 30;
  s.memory.available = 20ull << 30;
  for (int i = 0; i < 4; ++i) {
    DiskInfo d;
    d.name = long_text("disque", i);
    d.active = 99;
    d.read = 123e6;
    d.write = 456e6;
    // 4 TiB disks with 1 TiB free on each.
    d.total = 4ull << 40;
    d.free = 1ull << 40;
    s.disks.push_back(d);
    NetInterface n;
    n.name = long_text("interface", i);
    n.description = long_text("description", i);
    n.receive = 1.2e8;
    n.send = 3.4e7;
    n.link_bps = 10'000'000'000;
    s.nets.push_back(n);
    GpuInfo g;
    g.name = long_text("carte", i);
    g.usage = 88;
    g.engines = {{"3D", 80}, {"Copie", 12}, {"Vidéo", 40}};
    g.dedicated_total = 24ull << 30;
    g.dedicated_used = 12ull << 30;
    g.temperature = 71;
    g.fan_rpm = 2400;
    s.gpus.push_back(g);
  }
  for (uint32_t i = 0; i < 300; ++i) {
    ProcessInfo p;
    // Process 0 stands alone; the others are 1000+i. Parents form a binary tree through i/2: 1002
    // and 1003 have parent 1001, 1004 has parent 1002, and pid 1000 never occurs.
    p.pid = i == 0 ? 0 : 1000 + i;
    p.parent_pid = i < 2 ? 0 : 1000 + i / 2;
    // Every third process shares the name "groupe", so many processes have the same name.
    p.name = i % 3 == 0 ? std::string("groupe") : long_text("processus", i);
    p.description = i % 5 == 0 ? long_text("description", i) : std::string();
    p.path = "/usr/bin/" + p.name;
    p.user = long_text("utilisateur", i % 4);
    p.cpu = static_cast<float>(i % 97);
    // Private memory grows by 64 MiB per index, because 1 << 26 is 64 MiB: process 299 has 300 ×
    // 64 MiB.
    p.private_working_set = (uint64_t{i} + 1) << 26;
    p.io_rate = 1e7 * i;
    p.gpu = static_cast<float>(i % 13);
    p.connections = i;
    p.session_id = 1 + i % 3;
    p.listening_ports = {static_cast<uint16_t>(8000 + i % 4)};
    // Every eleventh process is suspended, starting with process 0.
    p.suspended = i % 11 == 0;
    s.processes.push_back(std::move(p));
  }
  return s;
}

std::vector<Alert> worst_case_alerts() {
  std::vector<Alert> alerts;
  for (uint32_t i = 0; i < 12; ++i) {
    Alert a;
    a.name = long_text("processus", i);
    a.headline = long_text("une hausse continue de la mémoire privée", i);
    a.detail = long_text("détail sur deux lignes\nla seconde ligne", i);
    a.series = {1, 5, 9, 14, 20, 30, 31, 40};
    a.pid = 1000 + i;
    // Kinds cycle through the values 0 to 5, so each appears twice among the twelve alerts. Only
    // stuck-thread alerts carry a thread id.
    a.kind = static_cast<AlertKind>(i % 6);
    if (a.kind == AlertKind::StuckThread) a.thread_id = 4242;
    a.duration_secs = 3600;
    alerts.push_back(std::move(a));
  }
  return alerts;
}

namespace {

// Stands in for a running LAN server with fixed answers: two tokens, twelve viewers and port
// 65535.
class FakeLan final : public RunningLanServer {
 public:
  std::vector<std::string> tokens() const override { return {"a", "b"}; }
  size_t viewer_count() const override { return 12; }
  uint16_t port() const override { return 65535; }
};

}  // namespace

RootParts::RootParts(const host::UiContextPtr& ctx) {
  state.shared = std::make_shared<SharedState>();
  state.results_tx = results.sender();
  state.ctx = ctx;
}

void RootParts::draw(host::UiContext& ctx, std::optional<std::string> offered_update,
                     std::chrono::steady_clock::time_point now) {
  DrawRootParts parts{state, pages, results, toast, lan, std::move(offered_update), screenshot, no_screenshot, 0};
  draw_root(ctx, parts, now);
}

WorstCase::WorstCase(const host::UiContextPtr& ctx) : RootParts(ctx) {
  state.tray_available = true;
  // Sequences run from 1 to kTicks, one second apart; alerts arrive only with the last tick.
  for (uint64_t i = 1; i <= kTicks; ++i) {
    Snapshot s = worst_case_snapshot(i);
    // Odd ticks keep the names and even ticks add "-bis", so over time each process is counted
    // under two names.
    for (auto& p : s.processes) p.name = i % 2 ? p.name : p.name + "-bis";  // many names in the totals
    publish_tick(*state.shared, std::move(s), 1.0, i == kTicks ? worst_case_alerts() : std::vector<Alert>{});
  }
  state.settings.lan_enabled = true;
  state.settings.lan_require_code = true;
  state.settings.lan_code = "123456";
  for (int i = 0; i < 3; ++i) state.settings.ignored.push_back(long_text("programme-ignore", i));
  set_update_status(*state.update, update_state::Available{Release{"Mardelion", "12.34.567", 1, "", "2030-01-01",
                                                                      long_text("notes de version", 0)},
                                                              "manifest"});
  lan.server = std::make_unique<FakeLan>();
  lan.error = "Partage LAN impossible sur le port 65535 : " + long_text("adresse déjà utilisée", 0);

  const auto now = std::chrono::steady_clock::now();
  std::vector<StartupEntry> startup;
  for (int i = 0; i < 40; ++i)
    startup.push_back({long_text("entree", i), "/usr/bin/" + long_text("commande", i) + " --option", "/usr/bin/x",
                       i % 2 ? long_text("editeur", i) : "", "Dossier autostart de la machine",
                       fmt::format("e{}.desktop", i), i % 3 != 0, i % 2 == 0});
  // Each slot is filled under its own begin() ticket, as a finished load would fill it.
  pages.startup_loader.slot->fill(pages.startup_loader.slot->begin(), startup);
  // The last load is dated an hour ahead of now.
  pages.startup_loader.last_load = now + std::chrono::hours(1);
  std::vector<SessionInfo> sessions;
  for (uint32_t i = 1; i <= 3; ++i) {
    sessions.push_back({long_text("utilisateur", i), "pts/12", "Déconnectée", i, 1000 + i, i == 1});
    // Every session is marked expanded, so each card also lists its processes.
    pages.sessions_expanded.insert(i);
  }
  pages.sessions_loader.slot->fill(pages.sessions_loader.slot->begin(), sessions);
  pages.sessions_loader.last_load = now + std::chrono::hours(1);
  pages.session_message = "Bonjour";
  std::vector<ServiceInfo> services;
  for (uint32_t i = 0; i < 200; ++i)
    services.push_back({long_text("service", i) + ".service", long_text("description", i), "system.slice",
                        "Automatique", i % 2 ? 10000 + i : 0, i % 2 ? 4u : 1u});
  pages.services_loader.slot->fill(pages.services_loader.slot->begin(), ServicesOutcome(services));
  pages.services_loader.last_load = now + std::chrono::hours(1);
  // Selects index 1, an odd one, so the selected service has a process.
  pages.services_selected = services[1].name;
  pages.history.selected = 0;
  pages.details.tree = true;
  // Pid 1005 exists in the snapshot: it is process i = 5.
  pages.processes.selected = 1005;
  pages.diagnostic.port_text = "8001";
  pages.diagnostic.file_lockers->fill(pages.diagnostic.file_lockers->begin(),
                                      FileLockOutcome(FileLockAnswer{{{1001, long_text("processus", 1), std::nullopt},
                                                                      {1002, long_text("processus", 2), std::nullopt}},
                                                                     3}));
  pages.settings.integration.last_read = now + std::chrono::hours(1);
}


}  // namespace mardelion::testing
