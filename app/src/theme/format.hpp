#pragma once
// The French number texts every page uses: decimal comma, no thousands separator, the unit
// after one space. Pure functions.

#include <cstdint>
#include <optional>
#include <string>

namespace mardelion {

// Ko below 2^20, Mo with one decimal below 100 × 2^20, whole Mo below 2^30, then Go.
std::string format_bytes(std::uint64_t bytes);
// The value with exactly `decimals` decimals.
std::string format_decimal(double value, std::uint16_t decimals);
// One decimal and " %".
std::string format_percent(float percent);
// "{} s", "{} min {:02}", "{} h {:02}", "{} j {:02}:{:02}" in whole seconds.
std::string format_duration(std::uint64_t seconds);
// A rate in bytes per second as megabits (10^6 bits) per second.
std::string format_bits_per_sec(double bytes_per_sec);
// A rate in bytes per second as Mo (2^20 bytes) per second.
std::string format_bytes_per_sec(double bytes_per_sec);

// What is shown for a figure the system refused to tell this user: a dash, never a made-up 0.
inline constexpr const char* kUnknownFigure = "—";
// The figure's text by `format`, or the dash when it is unknown.
template <class T, class Format>
std::string format_known(const std::optional<T>& value, Format&& format) {
  return value ? std::string(format(*value)) : std::string(kUnknownFigure);
}
// A count in plain digits, or the dash.
inline std::string format_count(const std::optional<std::uint32_t>& count) {
  return format_known(count, [](std::uint32_t n) { return std::to_string(n); });
}

}  // namespace mardelion
