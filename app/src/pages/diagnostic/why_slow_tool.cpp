/*
 * Averages the newest per-second history samples into four load figures and a ranked list of
 * processor consumers, then draws them. why_slow walks the window once, summing each load and each
 * program's share. why_slow_tool calls it afresh on every draw.
 */
#include "pages/diagnostic/why_slow_tool.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <unordered_map>

#include "text/one_line.hpp"
#include "theme/format.hpp"
#include "theme/palette.hpp"

namespace mardelion {

WhySlow why_slow(const HistoryModel& history) {
  const auto& ring = history.per_second;
  // Only the newest 60 samples count: with 75 in the ring, skip is 15 and seconds is 60; with 20,
  // skip is 0 and seconds is 20.
  const std::size_t skip = ring.size() > kWhySlowWindow ? ring.size() - kWhySlowWindow : 0;
  WhySlow result;
  result.seconds = ring.size() - skip;
  // An empty window divides by 1, so every average stays 0 instead of becoming NaN.
  const float divisor = result.seconds == 0 ? 1.0f : static_cast<float>(result.seconds);

  float cpu = 0, memory = 0, disk = 0, gpu = 0;
  std::unordered_map<std::string, float> means;
  std::vector<std::string> order;  // first-seen order, so equal means come out the same way each frame
  for (std::size_t i = skip; i < ring.size(); ++i) {
    const HistorySample& s = ring[i];
    cpu += s.cpu;
    memory += s.memory;
    disk += s.disk;
    gpu += s.gpu;
    for (const auto& top : s.top) {
      auto [it, added] = means.try_emplace(top.name, 0.0f);
      if (added) order.push_back(top.name);
      // Each share is divided as it is added, so a program missing from some seconds counts as 0
      // there: 30 % in 20 of 60 seconds gives 10 %.
      it->second += top.cpu / divisor;
    }
  }
  result.averages = {{{"Processeur", cpu / divisor}, {"Mémoire", memory / divisor}, {"Disque", disk / divisor},
                      {"Graphique", gpu / divisor}}};
  for (const auto& name : order) result.consumers.emplace_back(name, means[name]);
  std::stable_sort(result.consumers.begin(), result.consumers.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // stable_sort keeps first-seen order among equal means before the list is cut to the largest
  // five.
  if (result.consumers.size() > kWhySlowConsumers) result.consumers.resize(kWhySlowConsumers);
  return result;
}

void why_slow_tool(const HistoryModel& history) {
  const WhySlow summary = why_slow(history);
  ImGui::TextUnformatted(fmt::format("Moyennes sur {} s", summary.seconds).c_str());
  for (const auto& [label, average] : summary.averages) {
    const theme::Rgb colour = average > kWhySlowHigh ? theme::kError : theme::kText;
    ImGui::TextColored(colour.vec4(), "%s", fmt::format("{} : {:.0f} %", label, average).c_str());
  }
  ImGui::TextColored(theme::kMutedText.vec4(), "Principaux consommateurs de processeur");
  for (const auto& [name, mean] : summary.consumers)
    ImGui::TextUnformatted(fmt::format("{} : {}", one_line(name), format_percent(mean)).c_str());
}

}  // namespace mardelion
