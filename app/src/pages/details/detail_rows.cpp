/*
 * Orders the Détails rows and lays them out. compare_keys picks a column's key, and directed
 * applies the direction and breaks ties. Both the single comparison and the stable sort of row
 * pointers go through that pair. Lower-cased names are computed only when the column sorts by
 * name, and only once per row in a sort. detail_display_list then turns the sorted rows into a
 * flat list or a parent-child tree, walked without recursion.
 */
#include "pages/details/detail_rows.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "text/unicode_lower.hpp"
#include "theme/format.hpp"

namespace mardelion {
namespace {

// Column 0 and any column past the ten known ones fall to the name key in compare_keys' default,
// so both need the lowered names.
bool sorts_by_name(std::size_t column) { return column == 0 || column > 10; }

// The column's key order; the lower-cased names are supplied so a sort lowers each once.
ui::CellOrder compare_keys(const ProcessInfo& a, const ProcessInfo& b, std::size_t column, std::string_view a_name,
                           std::string_view b_name) {
  switch (column) {
    case 1: return ui::compare_cells(a.pid, b.pid);
    case 2: return ui::compare_cells(detail_status_text(a), detail_status_text(b));
    case 3: return ui::compare_cells(std::string_view(a.user), std::string_view(b.user));
    case 4: return ui::compare_cells(a.cpu, b.cpu);
    case 5: return ui::compare_cells(a.private_working_set, b.private_working_set);
    case 6: return ui::compare_cells(std::string_view(a.arch), std::string_view(b.arch));
    case 7: return ui::compare_cells(a.threads, b.threads);
    case 8: return ui::compare_cells(a.handles, b.handles);
    case 9: return ui::compare_cells(a.cpu_time_ms, b.cpu_time_ms);
    case 10: return ui::compare_cells(std::string_view(a.description), std::string_view(b.description));
    default: return ui::compare_cells(a_name, b_name);  // byte order; a prefix first
  }
}

std::strong_ordering directed(ui::CellOrder key, const ProcessInfo& a, const ProcessInfo& b, bool descending) {
  // Ties go by ascending PID after the direction is applied, so equal keys keep one order whether
  // the column sorts up or down.
  if (const auto order = key.in_direction(descending); order != 0) return order;
  return a.pid <=> b.pid;
}

}  // namespace

std::string_view detail_status_text(const ProcessInfo& p) {
  if (p.zombie) return "Zombie";
  if (p.suspended) return "Suspendu";
  if (p.not_responding) return "Ne répond pas";
  return "En cours";
}

float detail_indent(std::size_t depth) {
  // Depths past 10 stay at 140; depth 3 gives 42.
  return kDetailIndentStep * static_cast<float>(std::min(depth, kDetailIndentLevels));
}

std::array<std::string, 11> detail_cells(const ProcessInfo& p) {
  return {p.name,
          std::to_string(p.pid),
          std::string(detail_status_text(p)),
          p.user,
          format_decimal(p.cpu, 1),
          format_known(p.private_working_set, format_bytes),
          p.arch,
          std::to_string(p.threads),
          format_count(p.handles),
          format_duration(p.cpu_time_ms / 1000),
          p.description};
}

std::strong_ordering compare_detail_processes(const ProcessInfo& a, const ProcessInfo& b, const ui::SortState& sort) {
  std::string a_name, b_name;
  if (sorts_by_name(sort.column)) {
    a_name = unicode_lower(a.name);
    b_name = unicode_lower(b.name);
  }
  return directed(compare_keys(a, b, sort.column, a_name, b_name), a, b, sort.descending);
}

void sort_detail_rows(std::vector<const ProcessInfo*>& rows, const ui::SortState& sort) {
  std::vector<std::string> names;
  if (sorts_by_name(sort.column)) {
    names.reserve(rows.size());
    for (const ProcessInfo* p : rows) names.push_back(unicode_lower(p->name));
  }
  // Sorting indices rather than the pointers keeps each row paired with its lowered name in names.
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    // For a non-name column names stays empty, and the empty views passed here are never read by
    // compare_keys.
    const std::string_view ni = names.empty() ? std::string_view() : std::string_view(names[i]);
    const std::string_view nj = names.empty() ? std::string_view() : std::string_view(names[j]);
    return directed(compare_keys(*rows[i], *rows[j], sort.column, ni, nj), *rows[i], *rows[j], sort.descending) < 0;
  });
  std::vector<const ProcessInfo*> sorted;
  sorted.reserve(rows.size());
  for (const std::size_t i : order) sorted.push_back(rows[i]);
  rows = std::move(sorted);
}

std::vector<DisplayEntry> detail_display_list(std::span<const ProcessInfo* const> rows, bool tree) {
  const std::size_t n = rows.size();
  std::vector<DisplayEntry> list;
  list.reserve(n);
  if (!tree) {
    for (std::size_t i = 0; i < n; ++i) list.push_back({i, 0});
    return list;
  }

  // PID to row; a PID listed twice keeps its later row.
  std::unordered_map<uint32_t, std::size_t> index_of;
  index_of.reserve(n);
  for (std::size_t i = 0; i < n; ++i) index_of[rows[i]->pid] = i;

  // Each row's parent row, or none (n) for a root.
  std::vector<std::size_t> parent(n, n);
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < n; ++i) {
    const auto found = index_of.find(rows[i]->parent_pid);
    // The found->second != i test keeps a process that lists its own PID as its parent from being
    // linked to itself.
    if (found != index_of.end() && found->second != i && rows[found->second]->age_secs >= rows[i]->age_secs)
      parent[i] = found->second;
    else
      roots.push_back(i);
  }

  // Children lists, packed: children of j are child_rows[first[j] .. first[j + 1]), in row order.
  std::vector<std::size_t> first(n + 1, 0);
  // Counts land one slot ahead, so the prefix sum below turns first[j] into the start of j's
  // children. For example, child counts 0, 2, 1 give starts 0, 0, 2 and an end of 3.
  for (std::size_t i = 0; i < n; ++i)
    if (parent[i] != n) ++first[parent[i] + 1];
  for (std::size_t j = 0; j < n; ++j) first[j + 1] += first[j];
  std::vector<std::size_t> child_rows(first[n]);
  // filled holds each parent's next free slot, starting at first[j]. Walking i upward keeps each
  // parent's children in row order.
  std::vector<std::size_t> filled(first.begin(), first.end() - 1);
  for (std::size_t i = 0; i < n; ++i)
    if (parent[i] != n) child_rows[filled[parent[i]]++] = i;

  // Depth first with an explicit stack: a chain of thousands of generations stays flat.
  std::vector<bool> visited(n, false);
  std::vector<DisplayEntry> stack;
  stack.reserve(n);
  // Roots are pushed in reverse so the first root pops first.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({*it, 0});
  while (!stack.empty()) {
    const DisplayEntry entry = stack.back();
    stack.pop_back();
    // visited also records which rows were reached, and the loop after the walk uses it to find
    // the rows left over.
    if (visited[entry.row]) continue;
    visited[entry.row] = true;
    list.push_back(entry);
    // Children are pushed last-first so they pop in row order, each one level deeper than its
    // parent.
    for (std::size_t k = first[entry.row + 1]; k > first[entry.row]; --k)
      stack.push_back({child_rows[k - 1], entry.depth + 1});
  }
  // Rows whose parents lead round in a loop: never reached from a root.
  for (std::size_t i = 0; i < n; ++i)
    if (!visited[i]) list.push_back({i, 0});
  return list;
}

}  // namespace mardelion
