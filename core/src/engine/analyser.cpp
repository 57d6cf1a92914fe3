#include "engine/analyser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "actions/process_target.hpp"
#include "counter_math.hpp"
#include "process/proc_parse.hpp"
#include "text/one_line.hpp"
#include "text/unicode_lower.hpp"

namespace mardelion {
namespace {

constexpr double kMemoryPointSpacingSecs = 10;
constexpr std::size_t kMinimumFitPoints = 3;
constexpr double kMinimumFitQuality = 0.85;  // R²
constexpr uint64_t kAgeToleranceSecs = 2;
constexpr double kBytesPerMib = 1048576.0;

constexpr std::string_view kReasonSystemName = "porte le nom d'un composant du système mais se trouve ailleurs";
constexpr std::string_view kReasonTemporary = "s'exécute depuis un dossier temporaire";
constexpr std::string_view kReasonDeleted = "s'exécute depuis un fichier supprimé après son lancement";
constexpr std::string_view kReasonMemoryFile = "s'exécute depuis un fichier en mémoire, sans fichier sur le disque";

// The kernel's mark on the executable link of a process whose file was removed or replaced.
constexpr std::string_view kDeletedMark = " (deleted)";
// Folders anyone may write to, where no installed program lives.
constexpr std::array<std::string_view, 3> kTemporaryFolders = {"/tmp/", "/var/tmp/", "/dev/shm/"};

using MemoryRing = decltype(ProcessHistory::memory);

// A least-squares line through the points (t, y) of the ring that hold a y: none for fewer than
// 3 such points or a flat series. A point without one (a handle count the kernel refused) is
// left out, so it neither makes a climb nor breaks one.
template <class Y>
std::optional<LineFit> fit_line(const MemoryRing& points, Y y_of) {
  std::size_t n = 0;
  double sum_t = 0, sum_y = 0, first_t = 0, last_t = 0;
  for (const auto& p : points) {
    const std::optional<double> y = y_of(p);
    if (!y) continue;
    if (n++ == 0) first_t = p.t;
    last_t = p.t;
    sum_t += p.t;
    sum_y += *y;
  }
  if (n < kMinimumFitPoints) return std::nullopt;
  const double count = static_cast<double>(n);
  const double mean_t = sum_t / count, mean_y = sum_y / count;
  double sxx = 0, sxy = 0, syy = 0;
  for (const auto& p : points) {
    const std::optional<double> y = y_of(p);
    if (!y) continue;
    const double dt = p.t - mean_t;
    const double dy = *y - mean_y;
    sxx += dt * dt;
    sxy += dt * dy;
    syy += dy * dy;
  }
  if (sxx == 0 || syy == 0) return std::nullopt;
  return LineFit{sxy / sxx * 3600.0, sxy * sxy / (sxx * syy), last_t - first_t};
}

std::optional<double> known(double figure) { return std::isnan(figure) ? std::nullopt : std::optional(figure); }
std::optional<double> mib_of(const MemoryPoint& m) { return known(m.mib); }
std::optional<double> handles_of(const MemoryPoint& m) { return known(m.handles); }

// The values of the points that hold one, oldest first.
template <class Y>
std::vector<float> series_of(const MemoryRing& points, Y y_of) {
  std::vector<float> out;
  out.reserve(points.size());
  for (const auto& p : points)
    if (const std::optional<double> y = y_of(p)) out.push_back(static_cast<float>(*y));
  return out;
}

// Updates one process's history for this tick (steps 2 to 6 of the analysis).
void update_history(ProcessHistory& h, const ProcessInfo& p, const AnalyserConfig& config, double x, double prev) {
  const MemoryPoint point{x,
                          p.private_bytes ? static_cast<double>(*p.private_bytes) / kBytesPerMib : MemoryPoint::kUnknown,
                          p.handles ? static_cast<double>(*p.handles) : MemoryPoint::kUnknown};
  if (p.age_secs + kAgeToleranceSecs < h.age_secs) {
    // A younger process under the same PID: its predecessor's history means nothing.
    h = ProcessHistory{};
    h.age_secs = p.age_secs;
    h.memory.push(point);
  } else {
    h.age_secs = p.age_secs;
    if (h.memory.empty() || x - h.memory.back().t >= kMemoryPointSpacingSecs) {
      h.memory.push(point);
      h.fits_current = false;
    }
  }
  h.cpu.push(p.cpu);

  if (p.hot_thread && p.hot_thread->percent >= config.stuck_thread_percent) {
    const double since = h.busy && h.busy->tid == p.hot_thread->tid ? h.busy->since : prev;
    h.busy = BusyThread{p.hot_thread->tid, since};
  } else {
    h.busy.reset();
  }

  if (p.not_responding) {
    if (!h.hung_since) h.hung_since = x;
  } else {
    h.hung_since.reset();
  }

  if (p.cpu >= config.cpu_hog_percent) {
    if (!h.hog_since) h.hog_since = prev;
  } else {
    h.hog_since.reset();
  }
}

bool is_ignored(const ProcessInfo& p, const IgnoredNames& ignored) {
  if (ignored.empty()) return false;
  thread_local std::string name;
  unicode_lower_into(p.name, name);
  return ignored.count(name) != 0;
}

void find_anomalies(ProcessHistory& h, const ProcessInfo& p, const AnalyserConfig& config, double x,
                    std::size_t logical_processors, const SystemPrograms& programs, std::vector<Alert>& out) {
  // The CPU series is copied only for a process that gets a finding.
  auto cpu_series = [&h] { return std::vector<float>(h.cpu.begin(), h.cpu.end()); };
  auto add = [&](AlertKind kind, std::string headline, std::string detail, std::vector<float> series, double d) {
    Alert a;
    a.name = p.name;
    a.headline = std::move(headline);
    a.detail = std::move(detail);
    a.series = std::move(series);
    a.duration_secs = saturate_u64(d);
    a.pid = p.pid;
    a.kind = kind;
    out.push_back(std::move(a));
    return &out.back();
  };

  if (h.hung_since && x - *h.hung_since >= config.not_responding_secs) {
    add(AlertKind::NotResponding, "La fenêtre ne traite plus les messages",
        "Le système signale que l'application ne répond pas.", cpu_series(), x - *h.hung_since);
  }

  if (h.busy && x - h.busy->since >= config.stuck_thread_secs) {
    const float percent = p.hot_thread ? p.hot_thread->percent : 0.0f;
    Alert* a = add(AlertKind::StuckThread,
                   fmt::format("Le thread {} occupe un cœur logique à {:.0f} %", h.busy->tid, percent),
                   fmt::format("Invisible dans le total ({:.1f} % sur {} threads) mais ce thread tourne sans pause. "
                               "Boucle possible ; un calcul légitime donne le même signe.",
                               p.cpu, logical_processors),
                   cpu_series(), x - h.busy->since);
    a->thread_id = h.busy->tid;
  }

  if (!h.memory.empty()) {
    const double span = h.memory.back().t - h.memory.front().t;
    const std::optional<double> first = mib_of(h.memory.front());
    const std::optional<double> last = mib_of(h.memory.back());
    const double rise = first && last ? *last - *first : 0.0;
    // The cheap conditions first: most processes neither rose by 80 MiB nor hold 5,000 handles,
    // and then neither fit is needed. An unknown figure is no candidate: it is not 0.
    const bool memory_candidate = first && last && rise >= config.leak_min_total_mib;
    const bool handle_candidate = p.handles && *p.handles >= config.handle_leak_min_count;
    if (span >= config.leak_min_span_secs && (memory_candidate || handle_candidate)) {
      if (!h.fits_current) {
        h.mib_fit = fit_line(h.memory, mib_of);
        h.handle_fit = fit_line(h.memory, handles_of);
        h.fits_current = true;
      }
      if (const auto& fit = h.mib_fit; fit && memory_candidate) {
        if (fit->rate_per_hour >= config.leak_min_mib_per_hour && fit->r_squared >= kMinimumFitQuality) {
          add(AlertKind::MemoryLeak,
              fmt::format("+{:.0f} Mo par heure, {:.0f} Mo au total", fit->rate_per_hour, *last),
              fmt::format("La mémoire privée croît régulièrement depuis {:.0f} min (+{:.0f} Mo) sans redescendre.",
                          span / 60.0, rise),
              series_of(h.memory, mib_of), span);
        }
      }
      // Over the points whose count was known: they too must span the observation time.
      if (const auto& fit = h.handle_fit; fit && handle_candidate && fit->span >= config.leak_min_span_secs) {
        if (fit->rate_per_hour >= config.handle_leak_min_per_hour && fit->r_squared >= kMinimumFitQuality) {
          add(AlertKind::HandleLeak, fmt::format("{} handles, +{:.0f} par heure", *p.handles, fit->rate_per_hour),
              "Le nombre d'objets ouverts augmente sans cesse.", series_of(h.memory, handles_of), fit->span);
        }
      }
    }
  }

  const auto reasons = suspicious_reasons(p, programs);
  if (!reasons.empty()) {
    add(AlertKind::UnusualProgram, fmt::format("Il {}", reasons.front()),
        // The path on its own line and on that line only: a file name may hold line breaks.
        fmt::format("Ce programme {}. Ce sont des indices à vérifier, pas un verdict antivirus.\n{}",
                    fmt::join(reasons, ", "), one_line(p.path)),
        cpu_series(), static_cast<double>(p.age_secs));
  }

  if (h.hog_since && x - *h.hog_since >= config.cpu_hog_secs) {
    add(AlertKind::CpuHog, fmt::format("{:.0f} % du processeur en continu", p.cpu),
        "La charge reste élevée depuis plusieurs minutes.", cpu_series(), x - *h.hog_since);
  }
}

}  // namespace

std::vector<std::string_view> suspicious_reasons(const ProcessInfo& p, const SystemPrograms& programs) {
  std::vector<std::string_view> reasons;
  if (p.path.empty()) return reasons;
  // File names are case-sensitive here: "Ls" is not the system's "ls".
  std::string_view path = p.path;
  const bool deleted = path.ends_with(kDeletedMark);
  if (deleted) path.remove_suffix(kDeletedMark.size());
  if (!SystemPrograms::in_system_tree(path) && programs.is_system_name(p.name)) reasons.push_back(kReasonSystemName);
  if (std::any_of(kTemporaryFolders.begin(), kTemporaryFolders.end(),
                  [path](std::string_view folder) { return path.starts_with(folder); }))
    reasons.push_back(kReasonTemporary);
  // A memory file (memfd) also reads as deleted, but no file ever existed on the disk.
  if (is_memory_file_image(p.path))
    reasons.push_back(kReasonMemoryFile);
  else if (deleted)
    reasons.push_back(kReasonDeleted);
  return reasons;
}

void retain_live_pids(AnalyserState& state, const std::unordered_set<uint32_t>& live_pids) {
  std::erase_if(state.pids, [&](const auto& entry) { return live_pids.count(entry.first) == 0; });
}

std::vector<Alert> analyse_processes(AnalyserState& state, const Snapshot& snapshot, double dt,
                                     const IgnoredNames& ignored) {
  const double x = state.elapsed + dt;
  state.elapsed = x;
  const double prev = x - dt;
  const std::size_t logical_processors = std::max<std::size_t>(snapshot.cpu.cores.size(), 1);

  // Each history seen on this call is marked, and the unmarked ones are dropped afterwards:
  // the same as keeping the live PIDs, without building a set every tick.
  const uint64_t call = ++state.calls;
  state.programs.refresh();
  std::vector<Alert> alerts;
  for (const auto& p : snapshot.processes) {
    // The idle process and the one holding the kernel's threads are the system itself.
    if (is_system_process(p)) continue;
    ProcessHistory& h = state.pids[p.pid];
    update_history(h, p, state.config, x, prev);
    h.seen_on = call;
    if (is_ignored(p, ignored)) continue;
    const std::size_t before = alerts.size();
    find_anomalies(h, p, state.config, x, logical_processors, state.programs, alerts);
    if (alerts.size() > before) {
      const auto started = start_secs_in(snapshot, p);
      for (std::size_t i = before; i < alerts.size(); ++i) alerts[i].started_secs = started;
    }
  }
  std::erase_if(state.pids, [call](const auto& entry) { return entry.second.seen_on != call; });

  std::stable_sort(alerts.begin(), alerts.end(), [](const Alert& a, const Alert& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.pid < b.pid;
  });
  return alerts;
}

}  // namespace mardelion
