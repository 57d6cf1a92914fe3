#pragma once
// Shared pieces of the Processus page and dialog tests: an AppState wired to a headless ImGui,
// made-up process records, a record of a real child process, the wait for what job threads
// report, and a host for the two dialogs that behaves as the drawing root does.

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../../core/tests/actions_spawned_child.hpp"
#include "app/app_state.hpp"
#include "pages/dialogs.hpp"
#include "platform/clock.hpp"
#include "support/imgui_harness.hpp"
#include "widgets/panels.hpp"

namespace mardelion::testing {

inline ProcessInfo made_up(uint32_t pid, std::string name, float cpu = 0, uint64_t memory = 0) {
  ProcessInfo p;
  p.pid = pid;
  p.name = std::move(name);
  p.path = "/usr/bin/" + p.name;
  p.cpu = cpu;
  p.private_working_set = memory;
  return p;
}

inline SnapshotPtr snapshot_of(std::vector<ProcessInfo> processes, uint64_t uptime = 0) {
  auto s = std::make_shared<Snapshot>();
  s->sequence = 1;
  s->uptime = uptime;
  s->memory.total = 8ull << 30;
  s->processes = std::move(processes);
  return s;
}

// The snapshot record of a child this test started: its start as the sampler would tell it.
inline ProcessInfo live_record(pid_t pid, std::string name, uint64_t& uptime) {
  const long tps = ::sysconf(_SC_CLK_TCK);
  uptime = platform::boottime_ns() / 1'000'000'000ull;
  ProcessInfo p = made_up(static_cast<uint32_t>(pid), std::move(name), 1.0f, 1 << 20);
  p.age_secs = uptime - start_ticks(pid) / static_cast<uint64_t>(tps);
  return p;
}

// Keeps a page's loader from reading the real system however slowly the test runs: a load
// stamped ahead of now is never due.
template <typename T>
void hold_loader(ListLoader<T>& loader) {
  loader.last_load = std::chrono::steady_clock::now() + std::chrono::hours(1);
}

// Hands a page a list as if its loader had just read it.
template <typename T>
void put_list(ListLoader<T>& loader, T value) {
  loader.slot->fill(loader.slot->begin(), std::move(value));
  hold_loader(loader);
}

// A made-up finding of the analyser, with a small graph and a duration.
inline Alert made_up_finding(AlertKind kind, uint32_t pid, std::string name, std::size_t points = 5) {
  Alert a;
  a.kind = kind;
  a.pid = pid;
  a.name = std::move(name);
  a.headline = "Titre de " + a.name;
  a.detail = "Détail de " + a.name;
  for (std::size_t i = 0; i < points; ++i) a.series.push_back(static_cast<float>(10 * i));
  a.duration_secs = 125;
  if (kind == AlertKind::StuckThread) a.thread_id = pid;
  return a;
}

struct PageFixture {
  ImGuiHarness harness;
  ActionReceiver results;
  AppState state;

  explicit PageFixture(ImVec2 display = ImVec2(1360, 860)) : harness(display) {
    state.results_tx = results.sender();
    state.ctx = harness.ui_ptr();
  }

  std::vector<ActionResult> take_results() { return results.take_all(); }

  // A point on the table line of a process: its name run carries the figures beside it.
  ImVec2 line(std::string_view name) const {
    for (const auto& t : harness.texts())
      if (t.text.starts_with(std::string(name) + " ") && t.text.find('%') != std::string::npos)
        return ImVec2(t.min.x + 4, (t.min.y + t.max.y) / 2);
    ADD_FAILURE() << "no table line for " << name;
    return ImVec2(-100, -100);
  }

  // Centre of text as drawn. The harness joins texts of one colour on one line into one run,
  // so the place of a word inside its run is worked out from the font's widths.
  ImVec2 where(std::string_view text) const {
    const DrawnText* t = harness.find_text(text);
    EXPECT_NE(t, nullptr) << "not drawn: " << text;
    if (!t) return ImVec2(-100, -100);
    const float y = (t->min.y + t->max.y) / 2;
    const std::size_t at = t->text.find(text);
    const float full = ImGui::CalcTextSize(t->text.c_str()).x;
    if (at == std::string::npos || full <= 0) return ImVec2((t->min.x + t->max.x) / 2, y);
    const float before = ImGui::CalcTextSize(t->text.substr(0, at).c_str()).x;
    const float word = ImGui::CalcTextSize(std::string(text).c_str()).x;
    return ImVec2(t->min.x + (before + word / 2) * (t->max.x - t->min.x) / full, y);
  }
};

// What job threads have sent, waiting up to `limit` for the first result.
inline std::vector<ActionResult> results_within(PageFixture& f, std::chrono::seconds limit) {
  std::vector<ActionResult> got;
  eventually(
      [&] {
        auto batch = f.take_results();
        got.insert(got.end(), batch.begin(), batch.end());
        return !got.empty();
      },
      limit);
  return got;
}

// The drawing root's part around the dialogs: Ctrl+N first, the dialogs after the page.
inline void host_dialogs(AppState& state) {
  if (state.ctx->consume_key(host::Key::N, host::kCtrl)) state.new_task = NewTaskDialog{};
  show_dialogs(state);
}

}  // namespace mardelion::testing
