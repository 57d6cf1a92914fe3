// A LAN server on 127.0.0.1's port, fed with made-up snapshots, for the browser test and the
// load script. Prints "PORT <n>" once listening. Reads commands on standard input:
// "stop" stops the server (keeping its tokens, as the shell does), "start" starts it again on
// the same port, "quit" (or end of input) ends the program.
//
// Options: --port N (0: any), --code CODE (no option: no code required),
//          --processes N, --hide-processes, --no-gpu, --tick-ms N,
//          --real-collector (the machine's own collector thread instead of made-up snapshots).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "engine/collector_thread.hpp"
#include "engine/shared_state.hpp"
#include "lan_server.hpp"

using namespace mardelion;

namespace {

struct Options {
  uint16_t port = 0;
  std::optional<std::string> code;
  int processes = 12;
  bool show_processes = true;
  bool gpu = true;
  int tick_ms = 1000;
  bool real_collector = false;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "valeur manquante après %s\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") o.port = static_cast<uint16_t>(std::stoi(next()));
    else if (a == "--code") o.code = next();
    else if (a == "--processes") o.processes = std::stoi(next());
    else if (a == "--hide-processes") o.show_processes = false;
    else if (a == "--no-gpu") o.gpu = false;
    else if (a == "--tick-ms") o.tick_ms = std::stoi(next());
    else if (a == "--real-collector") o.real_collector = true;
    else {
      std::fprintf(stderr, "option inconnue : %s\n", a.c_str());
      std::exit(2);
    }
  }
  return o;
}

// Fixed figures (so the page's texts can be checked) around a growing sequence number.
Snapshot made_up_snapshot(const Options& o, uint64_t sequence) {
  Snapshot s;
  s.computer = "banc-d-essai";
  s.sequence = sequence;
  s.uptime = 90061;  // 1 j 1 h 1 min
  s.cpu.name = "Processeur d'essai";
  s.cpu.total = 42.4f;
  s.cpu.cores = {5.f, 20.f, 39.f, 80.f, 100.f, 0.f, 12.f, 60.f};
  s.cpu.physical_cores = 4;
  s.cpu.mhz = 3400.f;
  s.cpu.base_mhz = 3000;
  s.memory.total = 16ull << 30;
  s.memory.available = 6ull << 30;
  s.disks.push_back(DiskInfo{"Disque 0", 12.5f, 1e6, 2e6, 500'000'000'000ull, 200ull << 30});
  s.nets.push_back(NetInterface{"eth0", "Carte réseau d'essai", 1'250'000.0, 250'000.0, 1'000'000'000ull});
  if (o.gpu) {
    GpuInfo g;
    g.name = "Carte d'essai";
    g.usage = 33.3f;
    g.engines = {{"3D", 33.3f}};
    g.temperature = 51.6f;
    s.gpus.push_back(g);
  }
  ProcessInfo idle;
  idle.pid = 0;
  idle.name = "Processus inactif";
  idle.cpu = 50.f;
  s.processes.push_back(idle);
  ProcessInfo html;
  html.pid = 4242;
  html.name = "<b>gras</b><img src=x onerror=\"document.title='injecté'\">";
  html.cpu = 30.f;
  html.private_working_set = 300ull << 20;
  s.processes.push_back(html);
  ProcessInfo broken;
  broken.pid = 4243;
  broken.name = "octets\xff\xfe.bin";
  broken.cpu = 20.f;
  s.processes.push_back(broken);
  for (int i = 0; i < o.processes; ++i) {
    ProcessInfo p;
    p.pid = static_cast<uint32_t>(1000 + i);
    p.name = "proc-" + std::to_string(i);
    p.cpu = static_cast<float>(i % 17) * 0.5f;
    p.private_working_set = static_cast<uint64_t>(i + 1) << 20;
    p.path = "/usr/bin/secret-path";
    p.command_line = "--password=never-sent";
    s.processes.push_back(p);
  }
  return s;
}

std::vector<Alert> made_up_alerts() {
  Alert a;
  a.kind = AlertKind::CpuHog;
  a.pid = 4242;
  a.name = "<b>gras</b><img src=x onerror=\"document.title='injecté'\">";
  return {a};
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  auto shared = std::make_shared<SharedState>();

  shared->interval_ms.store(static_cast<uint64_t>(options.tick_ms));
  CollectorThread real_collector;
  std::thread made_up;
  if (options.real_collector) {
    CollectorArgs args;
    args.shared = shared;
    real_collector = CollectorThread::start(std::move(args));
  } else {
    made_up = std::thread([&] {
      uint64_t sequence = 0;
      while (!shared->stop.load()) {
        publish_tick(*shared, made_up_snapshot(options, ++sequence), options.tick_ms / 1000.0, made_up_alerts());
        shared->wait_for_stop(std::chrono::milliseconds(options.tick_ms));
      }
    });
  }

  LanConfig config;
  config.code = options.code;
  config.port = options.port;
  config.show_processes = options.show_processes;

  std::optional<LanServer> server;
  auto start = [&]() -> bool {
    auto started = LanServer::start(config, shared);
    if (!started) {
      std::fprintf(stderr, "Partage LAN impossible sur le port %u : %s\n", config.port, started.error().c_str());
      return false;
    }
    server.emplace(std::move(started.value()));
    config.port = server->port();
    std::printf("PORT %u\n", server->port());
    std::fflush(stdout);
    return true;
  };
  int status = start() ? 0 : 1;

  std::string line;
  while (status == 0 && std::getline(std::cin, line)) {
    if (line == "stop" && server) {
      config.tokens = server->tokens();
      server.reset();
      std::printf("STOPPED\n");
      std::fflush(stdout);
    } else if (line == "start" && !server) {
      if (!start()) status = 1;
    } else if (line == "quit") {
      break;
    }
  }
  server.reset();
  shared->request_stop();
  if (made_up.joinable()) made_up.join();
  real_collector.stop_and_join();
  return status;
}
