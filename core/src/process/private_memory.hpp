#pragma once
// A process's private memory: its own pages, none of a file's and none it still shares
// copy-on-write with a process it was forked from or forked. statm tells the pages outside
// files exactly for a process that shares none; one that may share them has its own pages read
// from smaps_rollup too, which walks every mapping and so is read again only when its pages
// may have changed hands: a fork, an exec, an end, or a write or free of shared pages in it or
// in one of its relatives (its parent, its children, the siblings forked from the same process;
// a process forked out of sight is tied to them by its text segment, where that tells one exec
// from another). A rename is no exec. Whatever these rules see or miss, the reading of a
// process that may share pages is never older than a bound, shorter once a change among the
// processes of its text segment was seen: the readings due first are refreshed first, at an
// even pace.
//
// The process sampler calls these in its walk (collector thread only):
//   begin_sharing_tick(sampler, proc_dir, now_ns, refresh_budget);  // before the walk
//   follow_sharing(sampler, pid, st, comm, kept, ended, prev);     // each process, once its stat is read
//   private_refresh_due(sampler.sharing, st, prev.pages);          // whether its rollup is read again now
//   read_private_memory(sampler, folder, pid, st, due, prev, info);  // when its memory is read
//   sharing_left(sampler, pid, parent_pid, fork_parent);           // each process that vanished
//   finish_sharing_tick(sampler, records);                         // after the walk

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "process/proc_dir.hpp"
#include "process/proc_parse.hpp"
#include "snapshot.hpp"

namespace mardelion {

struct PrevProcess;
struct ProcessSampler;

// One process's memory reading and whom it shares pages with. A process that exec'd and never
// forked shares none of its anonymous pages: statm tells its own pages exactly, and only its
// swapped pages are read (status). One that may share them copy-on-write (forked and not exec'd
// since, or the parent of such a child) has its own pages read from smaps_rollup too. Closed
// for another user's process seen by an ordinary user (refused), it leaves statm alone, which
// counts the pages still shared in every sharer: the figure is then unknown where sharing is
// certain (see fork_parent), statm's elsewhere. Then the resident size (pages, as stat gives
// it: statm's figure is summed otherwise and differs), statm's resident − shared pages, the
// minor page faults and the boot-clock time of that reading.
struct ProcessPages {
  bool memory_read = false;
  bool shares_pages = false;
  bool rollup_closed = false;
  bool rollup_refused = false;
  std::optional<uint64_t> rollup_private;  // bytes
  uint64_t swap = 0;                       // bytes
  uint64_t private_read_resident = 0;
  uint64_t private_read_anon = 0;
  uint64_t private_read_minor_faults = 0;
  uint64_t private_read_ns = 0;
  // Its parent, one of its children or siblings exec'd, ended, or wrote or freed pages they
  // shared since that reading (or it forked or was adopted): pages it shared copy-on-write may
  // have become its own, or its own shared, without its resident size moving.
  bool sharing_changed = false;
  // Chosen at the start of this tick to be read again for the bounds (PageSharing::stale_ns).
  bool stale_refresh = false;
  // It took minor faults enough since that reading to have written pages it shares: its own
  // reading comes first, and tells whether its relatives' pages changed.
  bool may_have_written = false;
  // The process it was forked from, seen with the same text segment, while it has not exec'd
  // since: the two, and the other children forked from it, share pages copy-on-write. For one
  // first seen under another parent (forked out of sight), the one process of its text segment
  // when the kernel placed that segment at random (so only a fork shares it). Kept when it is
  // adopted by another parent; when it execs or ends, the process it was itself forked from
  // (if any), which still shares what the two inherited. 0 when none is known.
  uint32_t fork_parent = 0;
};

// The sampler's part for the sharing rules: three settings, and what one tick gathers.
struct PageSharing {
  // A process's private pages are read again when its resident size moved, at most this often.
  uint64_t private_refresh_ns = 5'000'000'000;
  // A process that may share pages copy-on-write and took more minor page faults than this
  // since its last reading may have written pages it shares: it is read again. Its relatives are
  // read again when that reading finds that its private figure rose by more than this many pages
  // beyond its pages outside files: a write of a shared page makes it the writer's own (and
  // maybe a relative's) without moving any resident size, and a free of one (munmap,
  // MADV_DONTNEED) moves the freer's resident size alone. Faults on new memory, and frees of
  // its own, move both alike and read no relative.
  uint64_t unsharing_faults = 64;
  // The relatives' readings that sharing changes bring are at most this many a tick, out of the
  // tick's share of refreshes; the others wait for the next ticks, in the walk's order.
  size_t relative_refreshes_per_tick = 4;
  // The reading of a process that may share pages is refreshed before it is this old, whatever
  // the rules above saw or missed: another process may write into its pages (process_vm_writev,
  // as a debugger does), which moves none of its faults nor its resident size. It is refreshed
  // before it is `changed_stale_ns` old when a process of its text segment (all that can share
  // its pages have it: a fork keeps it) exec'd, ended, or wrote or freed pages it shared since
  // that reading, whomever the rules tie the change to. A fork, seen or not, only adds sharers
  // and makes no page of another process its own: it does not shorten the bound. The readings
  // due first are refreshed first, at the pace that covers each within its bound (a family read
  // together is spread over it), and every one due is refreshed in the tick it falls due, or
  // in the next ones when more fall due at once than the tick's share of refreshes (which
  // covers every process within `private_refresh_ns`).
  uint64_t stale_ns = 120'000'000'000;
  uint64_t changed_stale_ns = 30'000'000'000;

  // This tick: its boot-clock time and what is left of its share of rollup refreshes (the bounds
  // take theirs first), and of the relatives' part of it.
  uint64_t now_ns = 0;
  size_t refreshes_left = 0;
  size_t relative_refreshes_left = 0;
  // The part of a refresh that the bounds' pace has earned and not yet made, carried from tick
  // to tick (one at most: a reading the pace did not reach in time is read once it is due).
  double stale_pace = 0;
  int proc_dir = -1;  // the /proc being walked
  // Processes whose sharing of pages changed this sample (exec, end, shared pages written or
  // freed), and the processes they were forked from: their children and siblings are read again.
  std::vector<uint32_t> unshared, unshared_fork_parents;
  // Processes that exec'd or ended this sample, each with the process it was forked from: that
  // one takes its place for the children forked from it.
  struct Left {
    uint32_t pid = 0, fork_parent = 0;
  };
  std::vector<Left> left;
  std::vector<uint32_t> fork_parents, refused_fork_parents;  // sorted, for unknown figures
  // The text segment of each process walked so far in this sample, where the kernel shows it.
  struct Image {
    uint64_t start_code = 0, end_code = 0;
    uint64_t start_time = 0;  // ticks since boot
    uint32_t pid = 0;
  };
  std::vector<Image> images;
  bool rollup_refusals = false;  // a rollup of a sharer was refused this sample
  std::vector<std::pair<uint64_t, ProcessPages*>> stale_readings;  // scratch: when each is due
  // The boot-clock time of the last change that shortens the bound (an exec, an end, a write or
  // free of shared pages) among the processes of each text segment (keyed by segment_key), for
  // the segments seen in the last sample.
  std::unordered_map<uint64_t, uint64_t> segment_changes;
  std::vector<uint64_t> segment_keys;  // scratch
  bool primed = false;                 // a sample was taken before this one
};

// Starts a tick over the /proc open as `proc_dir` at the boot-clock time `now_ns`, with
// `refresh_budget` rollup refreshes.
void begin_sharing_tick(ProcessSampler& s, int proc_dir, uint64_t now_ns, size_t refresh_budget);

// Follows who shares pages with whom once the process's stat `st` is read, before its texts
// are: `kept` when it is the process of the last sample, `ended` when it became a zombie in
// this sample.
void follow_sharing(ProcessSampler& s, uint32_t pid, const PidStat& st, std::string_view comm, bool kept, bool ended,
                    PrevProcess& p);

// Whether the process's rollup is read again in this tick (it uses up a share of the tick's).
bool private_refresh_due(PageSharing& sharing, const PidStat& st, const ProcessPages& pages);

// Reads the process's memory from its folder (statm; smaps_rollup or status when `due` or first
// read) and gives its private working set and private bytes.
void read_private_memory(ProcessSampler& s, proc::PidFolder& folder, uint32_t pid, const PidStat& st, bool due,
                         PrevProcess& p, ProcessInfo& info);

// Notes that `pid`, forked from `fork_parent` (0: unknown), exec'd, ended, or wrote or freed
// pages it shared: its parent's (and fork parent's) pages may be shared differently now, and,
// once the walk is over, its children's and siblings'.
void sharing_left(ProcessSampler& s, uint32_t pid, uint32_t parent_pid, uint32_t fork_parent);

// As sharing_left, for a process that exec'd or ended: the children forked from it are, from
// now on, tied to the process it was forked from.
void sharing_ended(ProcessSampler& s, uint32_t pid, uint32_t parent_pid, uint32_t fork_parent);

// After the walk: marks the relatives of the processes whose sharing changed, and makes unknown
// the private memory of sharers whose rollup this user may not read.
void finish_sharing_tick(ProcessSampler& s, std::vector<ProcessInfo>& out);

}  // namespace mardelion
