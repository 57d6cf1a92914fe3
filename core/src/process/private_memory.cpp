#include "process/private_memory.hpp"

#include <algorithm>
#include <charconv>

#include "counter_math.hpp"
#include "process/process_sampler.hpp"

namespace mardelion {
namespace {

// Whether a new process runs its parent's image: the same text segment, which a fork keeps. An
// exec of another program moves it, and so does one of the same program where the kernel
// places it at random; a child that exec'd its parent's own fixed-address program passes for
// forked, which costs readings of both rollups and shows no wrong figure. Where the kernel
// hides the segment from this user (another user's process, or one it may not trace, reads
// 1), the command name stands in: a fork keeps it, an exec of another program changes it; a
// program exec'd under its parent's own name passes for forked.
bool same_image(const PrevProcess& parent, const PidStat& st, std::string_view comm) {
  if (parent.start_code != st.start_code || parent.end_code != st.end_code) return false;
  return st.start_code > 1 || parent.comm == comm;
}

// Whether a known process runs another image than at its last sample: its text segment moved
// (an exec of another program, or of one placed at random; an exec of its own fixed-address
// program under its own name is not seen). A changed command name with an unchanged segment
// is a rename (prctl, as the process-title libraries of pre-fork servers do), not an exec: the
// process keeps the pages it shares. Only where the kernel gives no segment does the name stand in: it
// hides it from this user (1), and a main thread that exited ('Z') reads 0.
bool image_changed(const PrevProcess& p, const PidStat& st, std::string_view comm) {
  const bool segment_read = st.start_code != 0 && st.state != 'Z';
  if (segment_read && (p.start_code != st.start_code || p.end_code != st.end_code)) return true;
  return !(segment_read && st.start_code > 1) && p.comm != comm;
}

// Whether the kernel placed the program of `pid` where it liked at its exec: a
// position-independent program, in a process that randomises its address space (not under
// setarch -R, nor with randomisation off). Then only a fork shares its text segment; otherwise
// every exec of the program lies at one address. What cannot be read counts as fixed.
bool placed_at_random(ProcessSampler& s, uint32_t pid) {
  const int proc_dir = s.sharing.proc_dir;
  if (proc::read_small_at(proc_dir, "sys/kernel/randomize_va_space", s.file) && s.file.starts_with('0')) return false;
  char name[16];
  const auto [end, ec] = std::to_chars(name, name + sizeof name, pid);
  proc::PidFolder folder(proc_dir, std::string_view(name, size_t(end - name)));
  if (!elf_position_independent(proc::read_head_at(proc_dir, folder("exe"), 18))) return false;
  if (!proc::read_small_at(proc_dir, folder("personality"), s.file)) return false;
  return parse_no_randomize(s.file) == false;
}

// The process that a new process was forked from, or forked from a common ancestor with, when
// it was not seen under it (a daemon's double fork, a parent not seen yet): the one process
// already walked in this sample with its text segment, when the kernel placed that segment at
// random. Where several could be (a family of forked processes) or the segment tells nothing
// (a fixed-address program: every run of it has that segment), none is picked: the new process
// and every process of its segment may share pages, and are read as such (the bounds keep
// what their relatives do in sight). 0 then, and when the kernel hides the segment.
uint32_t image_relative(ProcessSampler& s, uint32_t pid, const PidStat& st, ProcessPages& mine) {
  if (st.start_code <= 1) return 0;
  PageSharing& g = s.sharing;
  uint32_t only = 0;
  size_t count = 0;
  for (const PageSharing::Image& image : g.images)
    if (image.start_code == st.start_code && image.end_code == st.end_code) {
      only = image.pid;
      ++count;
    }
  if (count == 0) return 0;
  if (count == 1 && placed_at_random(s, pid)) return only;
  mine.shares_pages = true;
  for (const PageSharing::Image& image : g.images)
    if (image.start_code == st.start_code && image.end_code == st.end_code) {
      ProcessPages& theirs = s.previous[image.pid].pages;
      theirs.shares_pages = theirs.sharing_changed = true;
    }
  return 0;
}

// The key of a text segment in PageSharing::segment_changes.
uint64_t segment_key(uint64_t start_code, uint64_t end_code) { return start_code * 0x9e3779b97f4a7c15ull ^ end_code; }

// Notes a change in who shares pages among the processes of a text segment.
void segment_changed(PageSharing& g, uint64_t start_code, uint64_t end_code) {
  if (!g.primed) return;  // a first sample reads every process afresh
  g.segment_changes[segment_key(start_code, end_code)] = g.now_ns;
}

// Whether the reading `p` of a process whose text segment is given may have gone stale: a
// process of its segment changed who shares pages since. Where the kernel hides the segment,
// it may have.
bool segment_changed_since(const PageSharing& g, uint64_t start_code, uint64_t end_code, const ProcessPages& p) {
  if (start_code <= 1) return true;
  const auto it = g.segment_changes.find(segment_key(start_code, end_code));
  return it != g.segment_changes.end() && it->second >= p.private_read_ns;
}

// Notes that the pages of `pid` (a process already known) may be shared differently now.
void sharing_changed(ProcessSampler& s, uint32_t pid) {
  if (pid == 0) return;
  if (const auto it = s.previous.find(pid); it != s.previous.end()) it->second.pages.sharing_changed = true;
}

// The children and the siblings of the processes whose sharing changed this sample (those whose
// parent ended are adopted, and see it themselves), the children forked out of sight included.
// A child forked from a process that exec'd or ended is tied from then on to the process that
// one was forked from, if any (a double fork's middle process that was seen): the pages the
// three shared are still the origin's too.
void mark_unshared_relatives(ProcessSampler& s) {
  PageSharing& g = s.sharing;
  if (g.unshared.empty() && g.unshared_fork_parents.empty()) return;
  std::sort(g.unshared.begin(), g.unshared.end());
  std::sort(g.unshared_fork_parents.begin(), g.unshared_fork_parents.end());
  const auto by_pid = [](const PageSharing::Left& a, const PageSharing::Left& b) { return a.pid < b.pid; };
  std::sort(g.left.begin(), g.left.end(), by_pid);
  for (auto& [pid, p] : s.previous) {
    uint32_t& fork_parent = p.pages.fork_parent;
    if (std::binary_search(g.unshared.begin(), g.unshared.end(), p.parent_pid) ||
        (fork_parent != 0 &&
         (std::binary_search(g.unshared.begin(), g.unshared.end(), fork_parent) ||
          std::binary_search(g.unshared_fork_parents.begin(), g.unshared_fork_parents.end(), fork_parent))))
      p.pages.sharing_changed = true;
    // Up the chain of those that left together; a chain longer than the list is a loop. One
    // that was forked from no known process stays the tie of the siblings it forked.
    for (size_t step = 0; fork_parent != 0 && step < g.left.size(); ++step) {
      const auto it = std::lower_bound(g.left.begin(), g.left.end(), PageSharing::Left{fork_parent}, by_pid);
      if (it == g.left.end() || it->pid != fork_parent || it->fork_parent == 0) break;
      fork_parent = it->fork_parent;
    }
  }
}

// Where this user may not read the rollup, statm counts the pages still shared copy-on-write in
// every sharer: a process forked from a known parent and not exec'd since, and the parent of
// one, have an unknown private memory then. A parent whose own rollup was not tried yet takes
// the refusal of its child's. Other processes keep statm's figure, exact for them.
void forget_refused_shared_memory(ProcessSampler& s, std::vector<ProcessInfo>& out) {
  PageSharing& g = s.sharing;
  g.fork_parents.clear();
  g.refused_fork_parents.clear();
  for (const auto& [pid, p] : s.previous)
    if (p.pages.fork_parent != 0 && !p.zombie) {
      g.fork_parents.push_back(p.pages.fork_parent);
      if (p.pages.rollup_refused) g.refused_fork_parents.push_back(p.pages.fork_parent);
    }
  std::sort(g.fork_parents.begin(), g.fork_parents.end());
  std::sort(g.refused_fork_parents.begin(), g.refused_fork_parents.end());
  for (ProcessInfo& info : out) {
    if (info.pid == 0 || info.zombie || info.kernel) continue;
    const auto it = s.previous.find(info.pid);
    if (it == s.previous.end() || it->second.pages.rollup_private) continue;
    const ProcessPages& p = it->second.pages;
    const bool parent = std::binary_search(g.fork_parents.begin(), g.fork_parents.end(), info.pid);
    if ((p.rollup_refused && (p.fork_parent != 0 || parent)) ||
        std::binary_search(g.refused_fork_parents.begin(), g.refused_fork_parents.end(), info.pid)) {
      info.private_working_set.reset();
      info.private_bytes.reset();
    }
  }
}

}  // namespace

void begin_sharing_tick(ProcessSampler& s, int proc_dir, uint64_t now_ns, size_t refresh_budget) {
  PageSharing& g = s.sharing;
  const uint64_t elapsed = g.primed && now_ns > g.now_ns ? now_ns - g.now_ns : 0;
  g.proc_dir = proc_dir;
  g.now_ns = now_ns;
  g.relative_refreshes_left = g.relative_refreshes_per_tick;
  g.unshared.clear();
  g.unshared_fork_parents.clear();
  g.left.clear();
  g.images.clear();
  g.rollup_refusals = false;
  // The bounds take the tick's share of refreshes before any other, for the sharers' readings
  // due first: as many as the pace that covers each within its bound has earned (the tick's part
  // of every bound, carried over ticks), and at least every one due by now. Each is chosen here,
  // once, and charged: readings taken together (a family first seen in one tick) are due
  // together, and are read again a few a tick, spread over their bound.
  g.stale_readings.clear();
  size_t due_now = 0;
  for (auto& [pid, p] : s.previous) {
    ProcessPages& m = p.pages;
    m.stale_refresh = false;
    if (p.zombie || !m.memory_read || !m.shares_pages || m.rollup_closed) continue;
    const uint64_t bound =
        std::max<uint64_t>(segment_changed_since(g, p.start_code, p.end_code, m) ? g.changed_stale_ns : g.stale_ns, 1);
    const uint64_t due = saturating_add(m.private_read_ns, bound);
    g.stale_readings.push_back({due, &m});
    g.stale_pace += double(elapsed) / double(bound);
    due_now += due <= now_ns;
  }
  const size_t stale = std::min({std::max(size_t(g.stale_pace), due_now), g.stale_readings.size(), refresh_budget});
  g.stale_pace = std::clamp(g.stale_pace - double(stale), 0.0, 1.0);  // no debt, no hoard
  if (stale > 0) {
    const auto by_due = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::nth_element(g.stale_readings.begin(), g.stale_readings.begin() + ptrdiff_t(stale - 1), g.stale_readings.end(),
                     by_due);
    for (size_t i = 0; i < stale; ++i) g.stale_readings[i].second->stale_refresh = true;
  }
  g.refreshes_left = refresh_budget - stale;
}

void follow_sharing(ProcessSampler& s, uint32_t pid, const PidStat& st, std::string_view comm, bool kept, bool ended,
                    PrevProcess& p) {
  // Who shares pages with whom. A new process with its parent's text segment (see same_image)
  // was forked and has not exec'd: the two share pages copy-on-write, and so do the siblings
  // forked alike. A new process first seen under another parent (a double fork, whose middle
  // process ended unseen) or whose parent is not known yet shares pages with the process of its
  // text segment, where that tells which (image_relative); one whose parent is not known yet is
  // taken to share them all the same. An exec or an end gives back to the parent, the children
  // and the siblings what they shared with this process. So may a write of a shared page, which
  // breaks its sharing without moving any resident size (a minor page fault of the writer), and
  // a free of one: the process's own reading tells (read_private_memory). A process adopted by
  // another parent has lost its own. A process forked and ended within one sample is never
  // seen, and needs not be: what its parent shared with it is its own again.
  ProcessPages& m = p.pages;
  const bool exec = !kept || image_changed(p, st, comm);
  const uint32_t fork_parent = m.fork_parent;
  if (exec || ended) m.fork_parent = 0;
  if (exec) {  // another image, or a new process: its memory is read afresh
    m.memory_read = m.rollup_closed = m.rollup_refused = m.shares_pages = false;
    m.rollup_private.reset();
  }
  if (!kept) {
    const auto parent = s.previous.find(st.parent_pid);
    uint32_t forked_from = 0;
    if (parent != s.previous.end() && same_image(parent->second, st, comm)) {
      forked_from = st.parent_pid;  // only its parent's pages are shared anew
    } else {
      // A fork out of sight shares pages of some process of its segment (an exec, of none). It
      // only adds a sharer: it makes none of their pages another's own, and changes no segment.
      forked_from = image_relative(s, pid, st, m);
    }
    if (forked_from != 0) {
      ProcessPages& theirs = s.previous[forked_from].pages;
      m.shares_pages = theirs.shares_pages = theirs.sharing_changed = true;
      m.fork_parent = forked_from;
    } else if (parent == s.previous.end()) {
      m.shares_pages = true;
    }
  }
  if (kept && (exec || ended)) {
    sharing_ended(s, pid, st.parent_pid, fork_parent);
  } else if (kept && !p.zombie && m.shares_pages && !m.rollup_closed && m.memory_read &&
             counter_delta(st.minor_faults, m.private_read_minor_faults) > s.sharing.unsharing_faults) {
    m.private_read_minor_faults = st.minor_faults;  // counted again from here
    m.may_have_written = true;
  }
  if (kept && p.parent_pid != st.parent_pid) m.sharing_changed = true;
  p.parent_pid = st.parent_pid;
  if (st.start_code > 1) s.sharing.images.push_back({st.start_code, st.end_code, st.start_time, pid});
}

// Whether the process's memory is read again in this tick: once its resident size moved away
// from the last reading, or, for a process that may share pages copy-on-write, it may have
// written pages it shares or the sharing of its pages changed (a fork, an exec, an end, a write
// or a free in it, its parent, one of its children or siblings), and the reading is
// `private_refresh_ns` old, whether or not the process runs now (one that went idle right after
// growing would keep the estimate below for good). A process that came to share its pages and
// whose rollup was never read has it read at once. A refresh also waits while this tick's share
// of refreshes is spent, so processes that all became due together are spread over the
// following ticks; what its relatives did is read a few a tick at most. A reading chosen for the
// bounds at the tick's start is read again whatever else holds.
bool private_refresh_due(PageSharing& g, const PidStat& st, const ProcessPages& p) {
  if (!p.memory_read) return false;  // read anyway
  if (p.stale_refresh) return true;  // chosen for the bounds, its share taken already
  const bool rollup_wanted = p.shares_pages && !p.rollup_closed;
  const bool first_rollup = rollup_wanted && !p.rollup_private;
  const bool own = st.resident != p.private_read_resident || (rollup_wanted && p.may_have_written);
  const bool relatives = rollup_wanted && p.sharing_changed;
  if (!first_rollup && !((own || relatives) && g.now_ns - p.private_read_ns >= g.private_refresh_ns)) return false;
  // Every refresh comes out of the tick's share, the relatives' ones a few a tick at most.
  if (g.refreshes_left == 0) return false;
  if (!first_rollup && !own) {
    if (g.relative_refreshes_left == 0) return false;
    --g.relative_refreshes_left;
  }
  --g.refreshes_left;
  return true;
}

// The process's own pages: those no other process can share. A file's pages never are, even
// for its only mapper (they are shareable, and stay cached when it ends), nor are anonymous
// pages shared copy-on-write with a forked parent or child until written. So the figure is
// statm's resident pages outside files and shared memory, of this tick; for a process that may
// share them, at most what smaps_rollup says is private too. The rollup walks every mapping and
// so is read when such a process is first seen and when a refresh is `due`; in between, its
// reading moves by what statm's pages outside files did since (its heap and stacks). The
// private bytes add the swapped pages of the last reading.
void read_private_memory(ProcessSampler& s, proc::PidFolder& folder, uint32_t pid, const PidStat& st, bool due,
                         PrevProcess& process, ProcessInfo& info) {
  ProcessPages& p = process.pages;
  PidStatm statm;
  if (proc::read_small_at(folder.base(), folder("statm"), s.file))
    if (auto m = parse_statm(s.file)) statm = *m;
  const uint64_t page = uint64_t(s.page_size);
  const uint64_t anonymous = statm.resident > statm.shared ? statm.resident - statm.shared : 0;
  if (!p.memory_read || due) {
    bool swap_read = false;
    if (p.shares_pages && !p.rollup_closed) {
      std::optional<PrivateMemory> read;
      bool refused = false;
      if (proc::read_small_at(folder.base(), folder("smaps_rollup"), s.file, refused))
        read = parse_smaps_rollup(s.file);
      // Its private figure rose by more than its pages outside files: it wrote or freed pages it
      // shared, which may be its relatives' own now.
      if (read && p.rollup_private &&
          saturating_add(read->resident, saturating_mul(p.private_read_anon, page)) >
              saturating_add(saturating_add(*p.rollup_private, saturating_mul(anonymous, page)),
                             saturating_mul(s.sharing.unsharing_faults, page)))
        sharing_left(s, pid, process.parent_pid, p.fork_parent);
      if (read) {
        p.rollup_private = read->resident;
        p.swap = read->swap;
        swap_read = true;
      } else if (!p.rollup_private) {
        p.rollup_closed = true;
        p.rollup_refused = refused;
      }
    }
    if (!swap_read && proc::read_small_at(folder.base(), folder("status"), s.file)) p.swap = parse_status_swap(s.file);
    p.memory_read = true;
    p.private_read_resident = st.resident;
    p.private_read_anon = anonymous;
    p.private_read_minor_faults = st.minor_faults;
    p.private_read_ns = s.sharing.now_ns;  // a failed refresh waits for its next turn
    p.sharing_changed = p.may_have_written = false;
  }
  uint64_t own = saturating_mul(anonymous, page);
  if (p.rollup_private) {
    uint64_t moved = *p.rollup_private;
    if (anonymous >= p.private_read_anon)
      moved = saturating_add(moved, saturating_mul(anonymous - p.private_read_anon, page));
    else
      moved -= std::min(moved, saturating_mul(p.private_read_anon - anonymous, page));
    own = std::min(own, moved);
  }
  info.private_working_set = own;
  info.private_bytes = saturating_add(own, p.swap);
}

void sharing_left(ProcessSampler& s, uint32_t pid, uint32_t parent_pid, uint32_t fork_parent) {
  if (const auto it = s.previous.find(pid); it != s.previous.end())
    segment_changed(s.sharing, it->second.start_code, it->second.end_code);
  sharing_changed(s, parent_pid);
  if (fork_parent != parent_pid) sharing_changed(s, fork_parent);  // adopted, or forked out of sight
  s.sharing.unshared.push_back(pid);
  if (fork_parent != 0) s.sharing.unshared_fork_parents.push_back(fork_parent);
}

void sharing_ended(ProcessSampler& s, uint32_t pid, uint32_t parent_pid, uint32_t fork_parent) {
  sharing_left(s, pid, parent_pid, fork_parent);
  s.sharing.left.push_back({pid, fork_parent});
}

void finish_sharing_tick(ProcessSampler& s, std::vector<ProcessInfo>& out) {
  mark_unshared_relatives(s);
  // Changes of segments that no process has any more concern nobody.
  PageSharing& g = s.sharing;
  g.primed = true;
  g.segment_keys.clear();
  for (const PageSharing::Image& image : g.images) g.segment_keys.push_back(segment_key(image.start_code, image.end_code));
  std::sort(g.segment_keys.begin(), g.segment_keys.end());
  std::erase_if(g.segment_changes, [&](const auto& change) {
    return !std::binary_search(g.segment_keys.begin(), g.segment_keys.end(), change.first);
  });
  if (s.sharing.rollup_refusals) forget_refused_shared_memory(s, out);
}

}  // namespace mardelion
