#pragma once
// Handing work from one process to another: waiting for a process to end, and starting a
// program as another user (the elevated update stages give the program back to the desktop
// user who asked, never running it as root).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "result.hpp"

namespace mardelion::platform {

// Waits for the end of `pid` through a pidfd, for at most `timeout`. True when it ended (or
// was already gone, or the id is 0); false when the time ran out.
bool wait_for_exit(uint32_t pid, std::chrono::milliseconds timeout);

// Starts `argv` (argv[0] a full path) without a shell, in a session of its own, with all three
// standard streams on /dev/null: it holds nothing of ours open, so whoever waits for our output
// to end is not kept waiting by it. Does not wait.
Status spawn_detached_silent(const std::vector<std::string>& argv);

// Starts `argv` (argv[0] a full path) without a shell as the given user: its groups, then its
// group and user ids are taken before the program runs, so it never runs with our rights.
// `env` is the child's whole environment ("NAME=value"). Does not wait.
Status spawn_detached_as(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::vector<std::string>& argv,
                         const std::vector<std::string>& env);

}  // namespace mardelion::platform
