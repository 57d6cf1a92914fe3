/*
 * Compares a reference snapshot with the current one, rebuilt every frame. Each snapshot becomes a
 * PID-keyed table of name and private bytes. list_appeared serves both directions by swapping its
 * arguments. memory_growth keeps only pairs with the same PID, the same name and both sizes known.
 * The button replaces the reference with the current snapshot pointer, and nothing is compared
 * until both exist.
 */
#include "pages/diagnostic/compare_tool.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "text/one_line.hpp"
#include "theme/format.hpp"
#include "theme/palette.hpp"
#include "widgets/controls.hpp"

namespace mardelion {
namespace {

void coloured_line(theme::Rgb colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
}

// Shows at most kAppearedShown entries; the count line above gives the full total.
void listed(const std::vector<std::string>& entries) {
  for (std::size_t i = 0; i < entries.size() && i < kAppearedShown; ++i) ImGui::TextUnformatted(one_line(entries[i]).c_str());
}

}  // namespace

// operator[] assigns, so when two processes share a PID, the later one replaces the earlier one.
MemoryTable memory_by_pid(std::span<const ProcessInfo> processes) {
  MemoryTable table;
  table.reserve(processes.size());
  for (const auto& p : processes) table[p.pid] = MemoryEntry{p.name, p.private_bytes};
  return table;
}

// A PID found in both tables under a different name counts as new here. With the arguments
// swapped, it also counts as gone, since the PID now names another process.
std::vector<std::string> list_appeared(const MemoryTable& a, const MemoryTable& b) {
  std::vector<std::string> appeared;
  for (const auto& [pid, entry] : a) {
    const auto other = b.find(pid);
    if (other == b.end() || other->second.name != entry.name) appeared.push_back(fmt::format("{} ({})", entry.name, pid));
  }
  std::sort(appeared.begin(), appeared.end());  // std::string compares its bytes as unsigned
  return appeared;
}

std::vector<MemoryGrowth> memory_growth(const MemoryTable& now, const MemoryTable& before) {
  std::vector<MemoryGrowth> grown;
  for (const auto& [pid, entry] : now) {
    const auto old = before.find(pid);
    if (old == before.end() || old->second.name != entry.name || !entry.private_bytes || !old->second.private_bytes)
      continue;
    // Signed difference: a shrink is negative; sizes beyond the signed range saturate.
    const auto as_signed = [](uint64_t v) { return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v); };
    const int64_t growth = as_signed(*entry.private_bytes) - as_signed(*old->second.private_bytes);
    // The test is strict: a growth of exactly 5 MiB is left out. For example, 100 MiB growing to
    // 106 MiB gives 6 MiB and is listed.
    if (growth > kGrowthThreshold) grown.push_back(MemoryGrowth{entry.name, pid, growth});
  }
  // The sort is stable, so equal growths keep the hash map's iteration order.
  std::stable_sort(grown.begin(), grown.end(), [](const MemoryGrowth& a, const MemoryGrowth& b) { return a.growth > b.growth; });
  if (grown.size() > kGrowthShown) grown.resize(kGrowthShown);
  return grown;
}

void compare_tool(SnapshotPtr& baseline, const SnapshotPtr& now) {
  // The reference shares the current snapshot, so the comparison right after the click shows no
  // differences.
  if (ui::button("Prendre la référence maintenant").clicked) baseline = now;
  if (!baseline || !now) return;
  const MemoryTable before = memory_by_pid(baseline->processes);
  const MemoryTable current = memory_by_pid(now->processes);
  const auto grown = memory_growth(current, before);
  const auto appeared = list_appeared(current, before);
  const auto disappeared = list_appeared(before, current);

  coloured_line(theme::kSuccess, fmt::format("Apparus : {}", appeared.size()));
  listed(appeared);
  coloured_line(theme::kMutedText, fmt::format("Disparus : {}", disappeared.size()));
  listed(disappeared);
  coloured_line(theme::kMemory, "Mémoire en hausse");
  for (const auto& g : grown)
    ImGui::TextUnformatted(fmt::format("{} ({}) : +{}", one_line(g.name), g.pid, format_bytes(static_cast<uint64_t>(g.growth))).c_str());
}

}  // namespace mardelion
