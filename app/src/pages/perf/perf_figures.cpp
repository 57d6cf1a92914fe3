/*
 * Turns snapshot records into the label and value rows of the Perf. category views, and into small
 * texts and counts for the memory bar and per-processor cards. Each function is pure and returns
 * rows in display order; an unknown value shows as kUnknownFigure or "—".
 */
#include "pages/perf/perf_figures.hpp"

#include <fmt/format.h>

#include <cmath>

#include "theme/format.hpp"

namespace mardelion {

std::string whole_percent(float value) { return fmt::format("{:.0f} %", value); }

// 3600 MHz becomes format_decimal(3.6, 2) followed by " GHz".
std::string ghz(double mhz) { return fmt::format("{} GHz", format_decimal(mhz / 1000.0, 2)); }

std::vector<Figure> cpu_stats(const Snapshot& s) {
  return {
      {"Utilisation", format_percent(s.cpu.total)},
      {"Vitesse", ghz(s.cpu.mhz)},
      // 0 is the record's "unknown": no speed to show.
      {"Vitesse de base", s.cpu.base_mhz == 0 ? std::string(kUnknownFigure) : ghz(s.cpu.base_mhz)},
      {"Cœurs / threads",
       fmt::format("{} / {}", s.cpu.physical_cores == 0 ? kUnknownFigure : std::to_string(s.cpu.physical_cores),
                   s.cpu.cores.size())},
      {"Processus", fmt::format("{}", s.processes.size())},
      {"Threads", fmt::format("{}", s.memory.thread_count)},
      {"Handles", fmt::format("{}", s.memory.handle_count)},
      {"Allumé depuis", format_duration(s.uptime)},
  };
}

// Guarded so that available above total gives 0 rather than wrapping around.
uint64_t memory_used(const MemoryInfo& m) { return m.total > m.available ? m.total - m.available : 0; }

float memory_bar_fraction(const MemoryInfo& m) {
  // A total of 0 divides by 1, and used is then 0, so the fraction is 0. Because used never
  // exceeds total, the fraction stays within 0 to 1.
  const double total = static_cast<double>(m.total > 0 ? m.total : 1);
  return static_cast<float>(static_cast<double>(memory_used(m)) / total);
}

std::string memory_bar_tooltip(const MemoryInfo& m) {
  return fmt::format("Utilisée {} · disponible {}", format_bytes(memory_used(m)), format_bytes(m.available));
}

std::vector<Figure> memory_stats(const MemoryInfo& m) {
  return {
      {"Utilisée", format_bytes(memory_used(m))},
      {"Dont compressée", format_bytes(m.compressed)},
      {"Disponible", format_bytes(m.available)},
      {"Validée", fmt::format("{} / {}", format_bytes(m.commit), format_bytes(m.commit_limit))},
      {"Cache système", format_bytes(m.cached)},
      {"Réserve paginée", format_bytes(m.paged_pool)},
      {"Réserve non paginée", format_bytes(m.nonpaged_pool)},
  };
}

std::vector<Figure> disk_stats(const DiskInfo& d) {
  return {
      {"Temps actif", format_percent(d.active)},
      {"Lecture", format_bytes_per_sec(d.read)},
      {"Écriture", format_bytes_per_sec(d.write)},
      {"Capacité", format_bytes(d.total)},
      {"Libre", format_bytes(d.free)},
  };
}

std::vector<Figure> net_stats(const NetInterface& n) {
  return {
      {"Réception", format_bits_per_sec(n.receive)},
      {"Envoi", format_bits_per_sec(n.send)},
      {"Liaison", fmt::format("{} Gbit/s", format_decimal(static_cast<double>(n.link_bps) / 1e9, 1))},
  };
}

std::vector<Figure> gpu_stats(const GpuInfo& g) {
  std::vector<Figure> rows = {
      {"Utilisation", format_percent(g.usage)},
      {"Mémoire dédiée", fmt::format("{} / {}", format_bytes(g.dedicated_used), format_bytes(g.dedicated_total))},
      {"Mémoire partagée", format_bytes(g.shared_used)},
      {"Température", g.temperature ? fmt::format("{:.0f} °C", *g.temperature) : std::string("—")},
      {"Ventilateur", g.fan_rpm ? fmt::format("{} tr/min", *g.fan_rpm) : std::string("—")},
  };
  for (const auto& [engine, usage] : g.engines)
    if (usage >= 0.5f) rows.push_back({engine, format_percent(usage)});  // NaN gets no row
  return rows;
}

std::size_t cores_per_row(float available_width) {
  // A width of 700 gives ⌊4.67⌋ = 4; 200 gives 1, raised to 2; 1500 gives 10, capped at 8.
  const float whole = std::floor(available_width / 150.0f);
  if (!(whole > 2)) return 2;  // negative and NaN too
  if (whole > 8) return 8;
  return static_cast<std::size_t>(whole);
}

std::string core_card_label(std::size_t number, const std::deque<float>& ring) {
  return fmt::format("T{} · {:.0f} %", number, ring.empty() ? 0.0f : ring.back());
}

std::string network_graph_title(float top) {
  return fmt::format("Débit total · sommet de l'échelle : {}", format_bits_per_sec(top));
}

}  // namespace mardelion
