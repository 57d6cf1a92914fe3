#pragma once
// The rows of the Processus table: one per process, or one per program when grouping is on
// (same name and same path), sorted by a column, with the members of an expanded group
// listed under it. Rebuilt every frame; a row points into the Snapshot the page shows and
// never outlives it.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/app_state.hpp"
#include "snapshot.hpp"

namespace mardelion {

// The I/O rate, graphics share and connections of a group are the sums of its members' known
// figures: unknown only when every member's is.
struct ProcessRow {
  const ProcessInfo* process = nullptr;  // for a group: its representative
  uint64_t count = 1;
  std::optional<uint64_t> memory = 0u;  // sum of the known private_working_set
  std::optional<double> io_rate = 0.0;
  float cpu = 0;
  std::optional<float> gpu = 0.0f;
  std::optional<uint32_t> connections = 0u;
  bool is_child = false;  // a member line under its expanded group
};

// A group's identity: its name and path, byte for byte.
struct GroupKey {
  std::string_view name;
  std::string_view path;
  friend bool operator==(const GroupKey&, const GroupKey&) = default;
};

struct GroupKeyHash {
  size_t operator()(const GroupKey& key) const {
    const size_t a = std::hash<std::string_view>{}(key.name);
    return a ^ (std::hash<std::string_view>{}(key.path) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

using ProcessGroups = std::unordered_map<GroupKey, std::vector<const ProcessInfo*>, GroupKeyHash>;

// The key under which `expanded` remembers an open group. The name and path are kept apart
// by a NUL byte, which neither can hold, so two groups never share a key.
std::string expansion_key(std::string_view name, std::string_view path);

ProcessRow process_row_from(const ProcessInfo& process);

// The snapshot's process with this PID, or null when it is not listed.
const ProcessInfo* find_process(const Snapshot& snapshot, uint32_t pid);

// The established connections of these processes, a socket that several of them hold
// (inherited across fork) counted once; those whose connections are unknown left out, and
// unknown when all of them are.
std::optional<uint32_t> distinct_connections(std::span<const ProcessInfo* const> processes);

// Members ordered by private working set, largest first, then by PID; the first stands for
// the group and the figures are summed over all of them (a shared connection once). `members`
// is never empty.
ProcessRow sum_process_group(std::span<const ProcessInfo* const> members);

// One row per group, in the map's order (the rows are sorted afterwards).
std::vector<ProcessRow> aggregate_process_groups(const ProcessGroups& groups);

// The processes of `filtered` with this name and path, in list order, as member lines.
std::vector<ProcessRow> group_member_rows(std::span<const ProcessInfo* const> filtered, std::string_view name,
                                          std::string_view path);

// Ascending order of two rows by a column of the Processus table: 0 name (lower-cased),
// 1 and 2 CPU, 3 memory, 4 I/O, 5 GPU, 6 connections, 7 PID; any other column CPU.
// Floating-point figures follow IEEE total order; an unknown figure comes after every known one
// (and stays there in a descending sort: ui::CellOrder).
std::strong_ordering compare_process_rows(const ProcessRow& a, const ProcessRow& b, size_t column);

// The table's rows in display order.
std::vector<ProcessRow> build_process_rows(std::span<const ProcessInfo> processes, std::string_view query,
                                           bool apps_only, bool group, const SortState& sort,
                                           const std::unordered_set<std::string>& expanded);

}  // namespace mardelion
