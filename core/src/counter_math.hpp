#pragma once
// Counter arithmetic shared by the samplers and the platform layer: differences of raw
// counters taken in signed 64-bit (a counter that went back gives 0), sums and products that
// stop at the maximum, and double → integer conversions that saturate instead of overflowing.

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

inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

inline uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

// NaN and negatives give 0, values beyond the range give the maximum; the fraction is dropped.
inline uint64_t saturate_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

inline uint32_t saturate_u32(uint64_t v) {
  return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(v);
}

// Clock ticks to 100-ns units without overflowing the intermediate product. The result is
// capped far above any real figure (a quarter of the int64 range, thousands of years) so that
// the sums and differences the callers form from these figures cannot overflow either.
constexpr int64_t kTimeCap = std::numeric_limits<int64_t>::max() / 4;

inline int64_t ticks_to_100ns(uint64_t ticks, uint64_t per_second) {
  const uint64_t whole = ticks / per_second;
  const uint64_t part = (ticks % per_second) * 10'000'000ull / per_second;
  const uint64_t sum = saturating_add(saturating_mul(whole, 10'000'000ull), part);
  return sum > static_cast<uint64_t>(kTimeCap) ? kTimeCap : static_cast<int64_t>(sum);
}

inline float clamp_percent(double v) {
  if (!(v > 0)) return 0.0f;  // NaN too
  return v >= 100.0 ? 100.0f : static_cast<float>(v);
}

}  // namespace mardelion
