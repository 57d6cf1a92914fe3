#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "app/jobs.hpp"
#include "env_override.hpp"
#include "fixture_tree.hpp"
#include "processes_page_fixture.hpp"

namespace mardelion::testing {
namespace {

TEST(DumpJob, AProcessThatIsNoLongerTheOneChosenGivesOneErrorAndARepaint) {
  OwnedProcess child = spawn_sleeper();
  uint64_t uptime = 0;
  const ProcessInfo record = live_record(child.pid(), "sleep", uptime);
  PageFixture f;
  const uint64_t started = uptime - record.age_secs;
  ASSERT_GT(started, 60u);
  spawn_job(f.state, DumpJob{ProcessTarget{record.pid, started - 60}, "sleep"});

  const auto results = results_within(f, std::chrono::seconds(10));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].success);
  EXPECT_NE(results[0].text.find("n'existe plus"), std::string::npos) << results[0].text;
  EXPECT_TRUE(eventually([&] { return f.harness.ui().take_repaint_now(); }));
  EXPECT_EQ(process_state(child.pid()), 'S');
}

TEST(DumpJob, WritesTheDumpOnItsOwnThreadAndSaysWhere) {
  OwnedProcess child = spawn_sleeper();
  uint64_t uptime = 0;
  const ProcessInfo record = live_record(child.pid(), "sleep", uptime);
  // The dump goes to the temporary folder of a cache folder of the test's own.
  FixtureTree cache;
  EnvOverride cache_home("XDG_CACHE_HOME", cache.root().string());
  PageFixture f;
  spawn_job(f.state, DumpJob{ProcessTarget{record.pid, uptime - record.age_secs}, "sleep"});
  // Nothing arrives at once: the dump takes its time on the job's thread.
  const auto results = results_within(f, std::chrono::seconds(120));
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].success) << results[0].text;
  const std::string prefix = "Vidage écrit : ";
  ASSERT_TRUE(results[0].text.starts_with(prefix)) << results[0].text;
  const std::filesystem::path file = results[0].text.substr(prefix.size());
  EXPECT_EQ(file.parent_path(), cache.path("mardelion/tmp"));
  std::error_code ec;
  EXPECT_GT(std::filesystem::file_size(file, ec), 0u) << file;
  EXPECT_EQ(file.filename().string().rfind(fmt::format("sleep-{}-", record.pid), 0), 0u) << file;
  // The job asks for the repaint after posting its result: the two are seen one after the other.
  EXPECT_TRUE(eventually([&] { return f.harness.ui().take_repaint_now(); }));
}

}  // namespace
}  // namespace mardelion::testing
