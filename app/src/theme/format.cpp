/*
 * Turns byte counts, durations, rates and percentages into French texts. Each public function
 * picks a unit and a scale, then hands the scaled value to the private fixed helper, which formats
 * it with fmt and swaps the decimal point for a comma.
 */
#include "theme/format.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace mardelion {

namespace {

// Fixed-point text of the exact binary value (ties go to the even digit), with a decimal comma.
std::string fixed(double value, unsigned decimals) {
  std::string text = fmt::format("{:.{}f}", value, decimals);
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

constexpr std::uint64_t kMebi = 1ull << 20;
constexpr std::uint64_t kGibi = 1ull << 30;

}  // namespace

std::string format_bytes(std::uint64_t bytes) {
  const double value = static_cast<double>(bytes);
  // Below 2^20 the count is shown in whole Ko: 1000 bytes gives 0.977, printed as "1 Ko".
  if (bytes < kMebi) return fixed(value / 1024.0, 0) + " Ko";
  // Mo keep one decimal only below 100 Mo: 52428800 bytes gives "50,0 Mo".
  if (bytes < 100 * kMebi) return fixed(value / static_cast<double>(kMebi), 1) + " Mo";
  if (bytes < kGibi) return fixed(value / static_cast<double>(kMebi), 0) + " Mo";
  return fixed(value / static_cast<double>(kGibi), 1) + " Go";
}

std::string format_decimal(double value, std::uint16_t decimals) { return fixed(value, decimals); }

std::string format_percent(float percent) { return fixed(percent, 1) + " %"; }

std::string format_duration(std::uint64_t seconds) {
  // Seconds are dropped past an hour: 90061 gives 1 day, 3661 s left, so "1 j 01:01".
  if (seconds >= 86400)
    return fmt::format("{} j {:02}:{:02}", seconds / 86400, seconds % 86400 / 3600, seconds % 3600 / 60);
  if (seconds >= 3600) return fmt::format("{} h {:02}", seconds / 3600, seconds % 3600 / 60);
  if (seconds >= 60) return fmt::format("{} min {:02}", seconds / 60, seconds % 60);
  return fmt::format("{} s", seconds);
}

std::string format_bits_per_sec(double bytes_per_sec) {
  // Bytes become bits and then megabits: 125000 bytes per second gives "1,0 Mb/s".
  return fixed(bytes_per_sec * 8.0 / 1'000'000.0, 1) + " Mb/s";
}

std::string format_bytes_per_sec(double bytes_per_sec) {
  return fixed(bytes_per_sec / static_cast<double>(kMebi), 1) + " Mo/s";
}

}  // namespace mardelion
