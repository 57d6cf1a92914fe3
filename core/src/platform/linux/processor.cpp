/*
 * Reads processor figures from the proc and sys trees under the given roots. Per-processor times
 * come from proc/stat, converted to 100 ns units, and every sum stops at kTimeCap. The model name
 * and the count of distinct physical cores come from proc/cpuinfo. A base frequency comes from
 * cpu0's cpufreq files, and the mean of the cpu MHz lines is also taken from cpuinfo. The online
 * processor count comes from sysconf. The two readers that take a buffer read the whole file into
 * it and parse views into that text.
 */
#include "platform/processor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <initializer_list>
#include <set>
#include <utility>

#include "platform/clock.hpp"
#include "counter_math.hpp"
#include "platform/file_reader.hpp"
#include "text/fields.hpp"

namespace mardelion::platform {
namespace {

using text::next_field;
using text::next_line;
using text::parse_u64;

// A sum of times that stops at the same cap as the conversion.
int64_t add_capped(std::initializer_list<int64_t> parts) {
  int64_t sum = 0;
  // Comparing p with kTimeCap - sum, rather than forming sum + p, keeps the addition from
  // overflowing. Once the sum reaches the cap, later non-negative parts leave it there.
  for (const int64_t p : parts) sum = p > kTimeCap - sum ? kTimeCap : sum + p;
  return sum;
}

bool is_processor_line(std::string_view line) {
  // Only numbered lines such as "cpu0 ..." match. The aggregate line starts "cpu " and fails the
  // digit test at index 3.
  return line.size() > 3 && line.starts_with("cpu") && line[3] >= '0' && line[3] <= '9';
}

// user nice system idle [iowait irq softirq steal guest guest_nice]; the later figures are
// missing on old kernels and count as 0 then.
std::optional<ProcessorTimes> parse_processor_line(std::string_view line, uint64_t per_second) {
  std::string_view rest = line, field;
  next_field(rest, field);  // "cpuN"
  std::array<uint64_t, 8> v{};
  size_t count = 0;
  // At most eight figures are read, so guest and guest_nice are never used, and the first
  // non-numeric field ends the scan. Unread figures stay 0 from the zeroed array: "cpu3 100 5 50
  // 800" gives count 4, with iowait through steal all 0.
  while (count < v.size() && next_field(rest, field)) {
    const auto n = parse_u64(field);
    if (!n) break;
    v[count++] = *n;
  }
  if (count < 4) return std::nullopt;
  const auto [user, nice, system, idle, iowait, irq, softirq, steal] = v;
  const auto t = [&](uint64_t ticks) { return ticks_to_100ns(ticks, per_second); };
  ProcessorTimes times;
  times.idle_time = add_capped({t(idle), t(iowait)});
  times.user_time = add_capped({t(user), t(nice)});
  // kernel_time includes idle_time (idle plus iowait) as well as system, irq, softirq and steal,
  // while user_time folds in nice.
  times.kernel_time = add_capped({t(system), t(irq), t(softirq), t(steal), times.idle_time});
  return times;
}

// "key<blanks>: value" → (key, value after the colon, untouched).
std::pair<std::string_view, std::string_view> split_key_value(std::string_view line) {
  const size_t colon = line.find(':');
  // Without a colon the whole trimmed line is the key and the value is empty. The key is trimmed,
  // but the value keeps any blanks after the colon.
  if (colon == std::string_view::npos) return {text::trim_blanks(line), {}};
  return {text::trim_blanks(line.substr(0, colon)), line.substr(colon + 1)};
}

std::optional<uint32_t> read_khz_as_mhz(const std::filesystem::path& path) {
  const auto content = read_file(path);
  if (!content) return std::nullopt;
  const auto khz = parse_u64(text::trim_blanks(*content));
  if (!khz || *khz == 0) return std::nullopt;
  // Rounds to the nearest MHz: 2400500 kHz gives (2400500 + 500) / 1000 = 2401. A zero or
  // unparsable figure counts as no reading.
  return saturate_u32((*khz + 500) / 1000);
}

}  // namespace

bool read_processor_times(const SystemRoots& roots, std::vector<ProcessorTimes>& out, std::string& buffer) {
  // Cleared first, so a failed read or a file with no processor lines leaves an empty list. A true
  // result only means proc/stat was read.
  out.clear();
  if (!read_file_at(AT_FDCWD, (roots.proc / "stat").c_str(), buffer)) return false;
  const auto per_second = static_cast<uint64_t>(clock_ticks_per_second());
  std::string_view rest = buffer, line;
  while (next_line(rest, line)) {
    if (!is_processor_line(line)) {
      if (!out.empty()) break;  // the processor lines come as one block
      continue;
    }
    const auto times = parse_processor_line(line, per_second);
    // A malformed processor line ends the scan and keeps the processors parsed before it.
    if (!times) break;
    out.push_back(*times);
  }
  return true;
}

ProcessorDescription read_processor_description(const SystemRoots& roots) {
  ProcessorDescription d;
  const auto content = read_file(roots.proc / "cpuinfo");
  if (!content) return d;
  // One block per processor, separated by blank lines.
  std::set<std::pair<int64_t, uint64_t>> cores;
  std::optional<uint64_t> physical_id, core_id;
  // Runs on each blank line and once after the loop, so a last block with no trailing blank line
  // still counts. Resetting both ids stops a block from being added twice.
  const auto end_block = [&] {
    if (core_id) cores.emplace(physical_id ? static_cast<int64_t>(*physical_id) : -1, *core_id);
    physical_id.reset();
    core_id.reset();
  };
  std::string_view rest = *content, line;
  while (next_line(rest, line)) {
    if (text::trim_blanks(line).empty()) {
      end_block();
      continue;
    }
    const auto [key, value] = split_key_value(line);
    if (key == "model name" && !d.model_name) d.model_name = std::string(value);
    else if (key == "physical id") physical_id = parse_u64(text::trim_blanks(value));
    else if (key == "core id") core_id = parse_u64(text::trim_blanks(value));
  }
  end_block();
  d.physical_cores = saturate_u32(cores.size());
  return d;
}

std::optional<uint32_t> read_base_mhz(const SystemRoots& roots) {
  const auto folder = roots.sys / "devices/system/cpu/cpu0/cpufreq";
  // Only cpu0 is asked. cpuinfo_max_freq is the fallback when base_frequency is missing, zero or
  // unparsable.
  if (auto mhz = read_khz_as_mhz(folder / "base_frequency")) return mhz;
  return read_khz_as_mhz(folder / "cpuinfo_max_freq");
}

std::optional<double> mean_processor_mhz(std::string_view cpuinfo) {
  double sum = 0;
  uint32_t count = 0;
  std::string_view rest = cpuinfo, line;
  while (next_line(rest, line)) {
    const auto [key, value] = split_key_value(line);
    if (key != "cpu MHz") continue;
    const std::string_view figure = text::trim_blanks(value);
    double mhz = 0;
    // from_chars: a decimal point whatever the locale. A damaged or absurd figure is left out
    // rather than dragging the mean.
    const auto [end, ec] = std::from_chars(figure.data(), figure.data() + figure.size(), mhz);
    // The figure must be consumed whole and lie strictly between 0 and 1e6; !(mhz > 0) also
    // rejects NaN. For example, 2400.000 and 3600.000 give a mean of 3000.
    if (ec != std::errc() || end != figure.data() + figure.size() || !(mhz > 0) || !(mhz < 1e6)) continue;
    sum += mhz;
    ++count;
  }
  if (count == 0) return std::nullopt;
  return sum / count;
}

std::optional<double> read_mean_processor_mhz(const SystemRoots& roots, std::string& buffer) {
  if (!read_file_at(AT_FDCWD, (roots.proc / "cpuinfo").c_str(), buffer)) return std::nullopt;
  return mean_processor_mhz(buffer);
}

uint32_t online_processor_count() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure, and any count below 1 becomes 1, so the result is never 0.
  return n < 1 ? 1u : saturate_u32(static_cast<uint64_t>(n));
}

}  // namespace mardelion::platform
