/*
 * Turns a snapshot's process list into the rows of the Processus table. build_process_rows filters
 * with filter_process_list and, if grouping is on, merges processes that share a name and path
 * into one summed row. It then sorts by the chosen column with PID as the tie-break. For each
 * merged row whose expansion_key is in `expanded`, it inserts the members as child rows sorted the
 * same way. Rows hold pointers to the ProcessInfo records, so they are valid only while those
 * records are.
 */
#include "pages/processes/process_rows.hpp"

#include <algorithm>
#include <numeric>

#include "cell_order.hpp"
#include "pages/processes/process_filter.hpp"
#include "text/unicode_lower.hpp"

namespace mardelion {
namespace {

// The column comparison with the lower-cased names supplied, so a sort lowers each name once.
ui::CellOrder compare_columns(const ProcessRow& a, const ProcessRow& b, size_t column, std::string_view a_name,
                              std::string_view b_name) {
  // Columns 1 and 2, and any unknown index, use the CPU comparison.
  switch (column) {
    case 0: return ui::compare_cells(a_name, b_name);  // byte order; a prefix first
    case 3: return ui::compare_cells(a.memory, b.memory);
    case 4: return ui::compare_cells(a.io_rate, b.io_rate);
    case 5: return ui::compare_cells(a.gpu, b.gpu);
    case 6: return ui::compare_cells(a.connections, b.connections);
    case 7: return ui::compare_cells(a.process->pid, b.process->pid);
    default: return ui::compare_cells(a.cpu, b.cpu);  // 1, 2 and any other
  }
}

// Sorts `rows` stably by `sort`; equal rows keep their order unless `pid_tie_break`.
void sort_rows(std::vector<ProcessRow>& rows, const SortState& sort, bool pid_tie_break) {
  std::vector<std::string> names;
  // Names are lowered only when sorting by the name column, and then once per row instead of once
  // per comparison.
  if (sort.column == 0) {
    names.reserve(rows.size());
    for (const auto& row : rows) names.push_back(unicode_lower(row.process->name));
  }
  // Sorting indices lets the comparator find each row's precomputed name by its original position.
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t i, size_t j) {
    const std::string_view ni = names.empty() ? std::string_view() : std::string_view(names[i]);
    const std::string_view nj = names.empty() ? std::string_view() : std::string_view(names[j]);
    const auto ord = compare_columns(rows[i], rows[j], sort.column, ni, nj).in_direction(sort.descending);
    if (ord != 0) return ord < 0;
    // With the tie-break off, equal rows keep their incoming order, which stable_sort preserves.
    return pid_tie_break && rows[i].process->pid < rows[j].process->pid;
  });
  std::vector<ProcessRow> sorted;
  sorted.reserve(rows.size());
  for (const size_t i : order) sorted.push_back(rows[i]);
  rows = std::move(sorted);
}

}  // namespace

std::string expansion_key(std::string_view name, std::string_view path) {
  std::string key;
  key.reserve(name.size() + 1 + path.size());
  key.append(name);
  // The NUL separator keeps the pairs ("ab", "c") and ("a", "bc") apart.
  key.push_back('\0');
  key.append(path);
  return key;
}

ProcessRow process_row_from(const ProcessInfo& p) {
  // A single process becomes a row that counts one member and is not marked as a child.
  return ProcessRow{&p, 1, p.private_working_set, p.io_rate, p.cpu, p.gpu, p.connections, false};
}

const ProcessInfo* find_process(const Snapshot& snapshot, uint32_t pid) {
  for (const auto& p : snapshot.processes)
    if (p.pid == pid) return &p;
  return nullptr;
}

std::optional<uint32_t> distinct_connections(std::span<const ProcessInfo* const> processes) {
  std::optional<uint32_t> total;
  std::vector<uint64_t> shared;
  for (const ProcessInfo* p : processes) {
    // A process with unknown connections adds nothing to the total or to the shared list. If no
    // process has a known count, the result stays unknown.
    if (!p->connections) continue;
    add_known(total, p->connections);
    shared.insert(shared.end(), p->shared_connections.begin(), p->shared_connections.end());
  }
  // Fewer than two shared identifiers cannot contain a duplicate.
  if (shared.size() < 2) return total;
  std::sort(shared.begin(), shared.end());
  const auto distinct = static_cast<size_t>(std::unique(shared.begin(), shared.end()) - shared.begin());
  // Each repeat of a shared identifier is subtracted once. For example, A with 3 connections
  // sharing {7, 9} and B with 2 sharing {7} give 5 − (3 − 2) = 4.
  return *total - static_cast<uint32_t>(shared.size() - distinct);
}

ProcessRow sum_process_group(std::span<const ProcessInfo* const> members) {
  std::vector<const ProcessInfo*> ordered(members.begin(), members.end());
  // Members are ordered by private working set, largest first, and then by PID, so the row's
  // representative is the largest member.
  std::stable_sort(ordered.begin(), ordered.end(), [](const ProcessInfo* a, const ProcessInfo* b) {
    if (const auto order = compare_cells(a->private_working_set, b->private_working_set).in_direction(true); order != 0)
      return order < 0;
    return a->pid < b->pid;
  });
  ProcessRow row;
  row.process = ordered.front();
  row.count = ordered.size();
  // The summed columns are reset before add_known adds each member's value into them.
  row.memory.reset();
  row.io_rate.reset();
  row.gpu.reset();
  for (const ProcessInfo* p : ordered) {
    add_known(row.memory, p->private_working_set);
    add_known(row.io_rate, p->io_rate);
    // CPU is always known for every member, so it is simply added.
    row.cpu += p->cpu;
    add_known(row.gpu, p->gpu);
  }
  row.connections = distinct_connections(ordered);
  return row;
}

std::vector<ProcessRow> aggregate_process_groups(const ProcessGroups& groups) {
  std::vector<ProcessRow> rows;
  rows.reserve(groups.size());
  for (const auto& [key, members] : groups) rows.push_back(sum_process_group(members));
  return rows;
}

std::vector<ProcessRow> group_member_rows(std::span<const ProcessInfo* const> filtered, std::string_view name,
                                          std::string_view path) {
  std::vector<ProcessRow> rows;
  for (const ProcessInfo* p : filtered) {
    // Members are picked from the filtered list by exact name and path, so only processes the
    // query kept appear under an expanded group.
    if (p->name != name || p->path != path) continue;
    ProcessRow row = process_row_from(*p);
    row.is_child = true;
    rows.push_back(row);
  }
  return rows;
}

std::strong_ordering compare_process_rows(const ProcessRow& a, const ProcessRow& b, size_t column) {
  // The order is always ascending. Only the name column lowers the names, and here that happens on
  // every call.
  if (column != 0) return compare_columns(a, b, column, {}, {}).in_direction(false);
  return compare_columns(a, b, column, unicode_lower(a.process->name), unicode_lower(b.process->name))
      .in_direction(false);
}

std::vector<ProcessRow> build_process_rows(std::span<const ProcessInfo> processes, std::string_view query,
                                           bool apps_only, bool group, const SortState& sort,
                                           const std::unordered_set<std::string>& expanded) {
  const auto filtered = filter_process_list(processes, query, apps_only);
  std::vector<ProcessRow> rows;
  if (group) {
    ProcessGroups groups;
    // GroupKey is the same name and path pair that group_member_rows and expansion_key use.
    for (const ProcessInfo* p : filtered) groups[GroupKey{p->name, p->path}].push_back(p);
    rows = aggregate_process_groups(groups);
  } else {
    rows.reserve(filtered.size());
    for (const ProcessInfo* p : filtered) rows.push_back(process_row_from(*p));
  }
  // PID breaks ties, so equal rows end up in PID order whatever order they came in.
  sort_rows(rows, sort, true);
  if (expanded.empty()) return rows;

  std::vector<ProcessRow> shown;
  shown.reserve(rows.size());
  for (const auto& row : rows) {
    shown.push_back(row);
    // A single-process row never expands, even if its key is in `expanded`.
    if (row.count <= 1 || !expanded.contains(expansion_key(row.process->name, row.process->path))) continue;
    auto members = group_member_rows(filtered, row.process->name, row.process->path);
    // Children are sorted by the same column and direction, but without the PID tie-break, so
    // equal members keep their list order.
    sort_rows(members, sort, false);
    shown.insert(shown.end(), members.begin(), members.end());
  }
  return shown;
}

}  // namespace mardelion
