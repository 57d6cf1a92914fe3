#pragma once
// Time sources for ages and rates. Never the wall clock: it jumps when the user or NTP sets it.

#include <cstdint>

namespace mardelion::platform {

// Nanoseconds since boot, counting time spent suspended (CLOCK_BOOTTIME). Process start
// times in /proc are measured on this clock.
uint64_t boottime_ns();

// Nanoseconds on the steady clock (does not count suspend); for intervals between samples.
uint64_t monotonic_ns();

// Kernel clock ticks per second, the unit of the times in /proc/[pid]/stat and /proc/stat.
// Read once; at least 1.
long clock_ticks_per_second();

}  // namespace mardelion::platform
