#pragma once
// What a process's transfer counters gain from the children it collects.
//
// When a process waits for an ended child, the kernel adds the child's transfer counters, and
// those of the children it had collected in turn, to the parent's own /proc/[pid]/io. A
// process's transfer rate is what it moved itself: the sampler takes the last known total of a
// child that vanished off the next growth of its last parent's counters (its parent as a
// zombie, the one that collected it). What the child moved between its last reading and its
// end, and a child that lived less than a sample and so was never seen, stay counted with the
// parent: nothing tells them apart from the parent's own transfers.

#include <cstdint>
#include <string_view>

namespace mardelion {

// Whether /proc/[pid]/status says the process ignores SIGCHLD (its bit in "SigIgn:"): the
// kernel then collects the ended children itself and adds nothing to the parent's counters.
bool ignores_child_exit(std::string_view status);

// The bytes a process moved itself between two readings of its io file: the growth `counted`
// of its counters less `reaped`, the last known totals of the children collected meanwhile;
// never below 0.
uint64_t own_transfers(uint64_t counted, uint64_t reaped);

}  // namespace mardelion
