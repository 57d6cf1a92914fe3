// An ordinary user acting on a process of another user (root): the process runs, the user may
// read its priority and affinity, and every change is refused with the system's own text.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "actions/process_actions.hpp"
#include "actions_spawned_child.hpp"
#include "ordinary_user.hpp"
#include "platform/clock.hpp"
#include "platform/process_control.hpp"

namespace mardelion {
namespace {

using testing::eventually;

// Divides the start time in clock ticks since boot, read from the process's stat file, by the tick
// rate, truncating to whole seconds. For example, 123456 ticks at 100 per second gives 1234. The
// ordinary-user part receives this as the target's expected start.
uint64_t start_secs(pid_t pid) {
  return testing::start_ticks(pid) / static_cast<uint64_t>(platform::clock_ticks_per_second());
}

// This part runs as the privileged runner, so the child belongs to another user than the re-run
// part. It sets a known priority and affinity, re-runs the part as an ordinary user, then checks
// that the child kept them.
TEST(ActionsOrdinaryUser, OtherUsersProcessIsReadAndNotChanged) {
  if (auto why = testing::ordinary_user_unavailable()) GTEST_SKIP() << *why;
  testing::OwnedProcess child = testing::spawn_shell("exec sleep 300");
  // Waiting for 'S' first means the state check at the end compares against a settled process
  // rather than one still starting.
  ASSERT_TRUE(eventually([&] { return testing::process_state(child.pid()) == 'S'; }));
  // Settings the user can only know by reading them: below normal, the first processor only.
  ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(child.pid()), 10), 0);
  const uint64_t mask = *platform::get_thread_affinity(static_cast<uint32_t>(child.pid()));
  // `~mask + 1` is the two's complement of the mask, so the AND keeps only its lowest set bit. For
  // example, 0b1100 & 0b…0100 gives 0b0100.
  const uint64_t first = mask & (~mask + 1);
  ASSERT_TRUE(platform::set_thread_affinity(static_cast<uint32_t>(child.pid()), first).ok());

  // The target's PID, start and mask reach the re-run part only through these environment
  // variables.
  const auto run = testing::rerun_as_ordinary_user("ActionsOrdinaryUserPart.OtherUsersProcess",
                                                   {{"TARGET_PID", std::to_string(child.pid())},
                                                    {"TARGET_START", std::to_string(start_secs(child.pid()))},
                                                    {"TARGET_MASK", std::to_string(first)}});
  EXPECT_EQ(run.status, 0) << run.output;

  EXPECT_EQ(testing::process_state(child.pid()), 'S');
  // A nice value of -1 is also a valid return of getpriority, so errno is cleared before the call.
  errno = 0;
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(child.pid())), 10);
  EXPECT_EQ(*platform::get_thread_affinity(static_cast<uint32_t>(child.pid())), first);
  // The scheduling policy staying SCHED_OTHER shows that the refused efficiency-mode change left
  // nothing behind.
  EXPECT_EQ(::sched_getscheduler(child.pid()), SCHED_OTHER);
}

// Skips unless it runs inside the re-run started above.
TEST(ActionsOrdinaryUserPart, OtherUsersProcess) {
  if (!testing::in_ordinary_user_part()) GTEST_SKIP() << testing::kOnlyAsOrdinaryPart;
  const auto pid = static_cast<uint32_t>(std::stoul(std::getenv("TARGET_PID")));
  const ProcessTarget target{pid, std::stoull(std::getenv("TARGET_START"))};
  const uint64_t mask = std::stoull(std::getenv("TARGET_MASK"));
  Snapshot snapshot;
  // The snapshot is built by hand so that terminate_tree finds the target listed. Its uptime is
  // the boot clock in whole seconds.
  snapshot.uptime = platform::boottime_ns() / 1'000'000'000;
  ProcessInfo listed;
  listed.pid = pid;
  listed.parent_pid = static_cast<uint32_t>(testing::parent_of(static_cast<pid_t>(pid)));
  // The age is chosen so that uptime minus age gives back the passed start. For example, uptime
  // 5000 and start 4700 give age 300.
  listed.age_secs = snapshot.uptime - *target.started_secs;
  snapshot.processes.push_back(listed);

  const std::string refused = "Opération non permise (os error 1)";
  EXPECT_EQ(terminate_process(target).error(), refused);
  // terminate_tree puts "PID n : " before each member's failure.
  EXPECT_EQ(terminate_tree(snapshot, pid).error(), fmt::format("PID {} : {}", pid, refused));
  EXPECT_EQ(set_process_suspended(target, true).error(), refused);
  EXPECT_EQ(set_priority(target, PriorityLevel::Idle).error(), refused);
  EXPECT_EQ(set_affinity(target, mask).error(), refused);
  EXPECT_EQ(set_efficiency_mode(target, true).error(), refused);

  // The nice value of 10 set above must read back as BelowNormal.
  EXPECT_EQ(get_priority(target), PriorityLevel::BelowNormal);
  const auto masks = get_affinity(target);
  ASSERT_TRUE(masks.ok()) << masks.error();
  EXPECT_EQ(masks->process, mask);
  // The process mask must not hold any processor outside the system mask.
  EXPECT_EQ(masks->process & ~masks->system, 0u);
}

}  // namespace
}  // namespace mardelion
