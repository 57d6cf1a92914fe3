#pragma once
// Counter arithmetic shared by the process, disk and network samplers: differences of raw
// counters taken in signed 64-bit (a counter that went back gives 0) and double → integer
// conversions that saturate instead of overflowing.

#include <cmath>
#include <cstdint>
#include <limits>

namespace mardelion {

// now − before for a counter that only grows; 0 when it went back (reset, wrapped, PID reused).
inline uint64_t counter_delta(uint64_t now, uint64_t before) {
  const int64_t d = static_cast<int64_t>(now - before);
  return d > 0 ? static_cast<uint64_t>(d) : 0;
}

inline int64_t counter_delta(int64_t now, int64_t before) {
  const int64_t d = static_cast<int64_t>(static_cast<uint64_t>(now) - static_cast<uint64_t>(before));
  return d > 0 ? d : 0;
}

// NaN and negatives give 0, values beyond the range give the maximum.
inline uint64_t saturate_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

inline uint32_t saturate_u32(uint64_t v) {
  return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(v);
}

inline float clamp_percent(double v) {
  if (!(v > 0)) return 0.0f;  // NaN too
  return v >= 100.0 ? 100.0f : static_cast<float>(v);
}

}  // namespace mardelion
