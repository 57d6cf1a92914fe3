#pragma once
// "Comparer deux instants": a reference snapshot taken with one click, compared every frame
// with the current one: processes that appeared, that disappeared, and whose private memory
// grew by more than 5 MiB.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "snapshot.hpp"

namespace mardelion {

struct MemoryEntry {
  std::string name;
  std::optional<uint64_t> private_bytes = 0u;  // unknown: no growth is measured
};

// PID → (name, private bytes); a PID listed twice keeps the later process.
using MemoryTable = std::unordered_map<uint32_t, MemoryEntry>;

struct MemoryGrowth {
  std::string name;
  uint32_t pid = 0;
  int64_t growth = 0;  // bytes
};

inline constexpr int64_t kGrowthThreshold = 5'242'880;  // more than this is listed
inline constexpr std::size_t kGrowthShown = 10;
inline constexpr std::size_t kAppearedShown = 15;

MemoryTable memory_by_pid(std::span<const ProcessInfo> processes);

// "{name} ({pid})" for each entry of `a` whose PID is not in `b` under the same name, sorted
// by its UTF-8 bytes.
std::vector<std::string> list_appeared(const MemoryTable& a, const MemoryTable& b);

// The processes of `now` found in `before` under the same PID and exactly the same name whose
// private bytes grew by more than 5 MiB, largest growth first, at most 10.
std::vector<MemoryGrowth> memory_growth(const MemoryTable& now, const MemoryTable& before);

// The tool's body: the button, then (once a reference exists) the comparison.
void compare_tool(SnapshotPtr& baseline, const SnapshotPtr& now);

}  // namespace mardelion
