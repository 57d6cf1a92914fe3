// A copy elevated through pkexec (root, PKEXEC_UID naming the ordinary account) writes the
// invoking user's files: the screenshot mode's images and timings, the CSV export and the
// diagnostic report. Links the user planted where they go (to a file only root may touch, or
// dangling into a folder only root may write) lead nowhere, and the files are the user's.
// Acting for the account, these cases work in the folders its account entry names: ctest runs
// them where that entry names a home of the test's own (scripts/with_own_home.sh).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings_file.hpp"
#include "env_override.hpp"
#include "fixture_tree.hpp"
#include "ordinary_user.hpp"
#include "pages/details/process_csv.hpp"
#include "pages/diagnostic/report_tool.hpp"
#include "integration/desktop_integration.hpp"
#include "integration/single_instance.hpp"
#include "pages/screenshot.hpp"
#include "platform/as_user.hpp"
#include "platform/autostart.hpp"
#include "platform/file_reader.hpp"
#include "platform/root_environment.hpp"
#include "platform/temp_folder.hpp"

namespace mardelion {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ElevatedWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testing::ordinary_user_unavailable()) GTEST_SKIP() << *why;
    MARDELION_NEEDS_OWN_HOMES();
    account = *testing::ordinary_account();
    invoker.emplace("PKEXEC_UID", std::to_string(account.uid));
    ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
    for (const char* secret : {"secret", "other-secret"}) {
      tree.write(secret, "root only");
      ASSERT_EQ(::chmod(tree.path(secret).c_str(), 0600), 0);
    }
    tree.mkdir("rootonly");
    ASSERT_EQ(::chmod(tree.path("rootonly").c_str(), 0700), 0);
  }

  // What the user (or anything running as the user) can do in its own folder.
  void plant(const fs::path& link, const fs::path& target) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
    ASSERT_EQ(::lchown(link.c_str(), account.uid, account.gid), 0);
  }

  void expect_users_file(const fs::path& path) {
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << path;
    EXPECT_EQ(info.st_uid, account.uid) << path;
  }

  void expect_root_files_untouched() {
    for (const char* secret : {"secret", "other-secret"}) {
      struct stat info {};
      ASSERT_EQ(::lstat(tree.path(secret).c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, 0u) << secret;
      EXPECT_EQ(info.st_mode & 07777, 0600u) << secret;
      EXPECT_EQ(tree.read(secret), "root only") << secret;
    }
    EXPECT_TRUE(fs::is_empty(tree.path("rootonly")));
  }

  testing::OrdinaryAccount account;
  std::optional<testing::EnvOverride> invoker;
  testing::FixtureTree tree;
};

// The one process the exports below list.
ProcessInfo init_process() {
  ProcessInfo init;
  init.pid = 1;
  init.name = "init";
  return init;
}

host::CapturedImage small_image() {
  host::CapturedImage image{3, 2, {}};
  image.rgba.assign(3 * 2 * 4, 200);
  return image;
}

TEST_F(ElevatedWriters, TheScreenshotModeWritesTheUsersImagesAndTimings) {
  const fs::path folder = tree.mkdir("captures");
  ASSERT_EQ(::chown(folder.c_str(), account.uid, account.gid), 0);
  plant(folder / "0-Processes.png", tree.path("secret"));
  plant(folder / "mesures.txt", tree.path("other-secret"));
  plant(folder / "1-Performance.png", tree.path("rootonly/nouveau.png"));

  // The whole mode, with captures delivered at once.
  AppState state;
  state.ctx = std::make_shared<host::UiContext>();
  state.snapshot = std::make_shared<Snapshot>();
  state.history.per_second.resize(6);
  ScreenshotState shot;
  auto now = ScreenshotState::Clock::now();
  bool closed = false;
  for (int frame = 0; frame < 200 && !closed; ++frame) {
    drive_screenshot_mode(shot, state, folder, 5, now, {});
    for (auto& command : state.ctx->take_commands()) {
      if (auto* capture = std::get_if<host::command::CaptureNextFrame>(&command)) capture->on_image(small_image());
      closed = closed || std::holds_alternative<host::command::Close>(command);
    }
    now += 700ms;
  }
  ASSERT_TRUE(closed);
  ASSERT_FALSE(shot.failure.has_value());

  expect_root_files_untouched();
  for (uint32_t index = 0; index < kAllPages.size(); ++index)
    expect_users_file(folder / screenshot_file_name(index, kAllPages[index]));
  expect_users_file(folder / "mesures.txt");
  EXPECT_TRUE(tree.read("captures/mesures.txt").starts_with("première image : 5 ms\n"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 10);
}

// The invoking user's temporary folder lies in that user's home: its files there are removed
// again, the folder is left.
TEST_F(ElevatedWriters, ExportsAndReportsAreTheUsersFilesInTheUsersFolder) {
  auto temp = platform::user_temp_folder();
  ASSERT_TRUE(temp.ok()) << temp.error();
  ASSERT_EQ(temp->path, fs::path(account.home) / ".cache/mardelion/tmp");
  ASSERT_TRUE(platform::make_user_folder(*temp).ok());
  // A sequence of this run alone: other runs may use the same account.
  const uint64_t sequence = 1'000'000'000ull + static_cast<uint64_t>(::getpid());
  const fs::path csv = temp->path / csv_file_name(sequence);
  const fs::path report = temp->path / report_file_name(sequence);
  plant(csv, tree.path("secret"));
  plant(report, tree.path("rootonly/rapport.md"));

  ActionReceiver results;
  const ProcessInfo init = init_process();
  const std::vector<const ProcessInfo*> list = {&init};
  std::vector<std::string> opened;
  export_processes_csv(list, sequence, results.sender(),
                       [&](std::string, std::string_view path) { opened.emplace_back(path); });

  AppState state;
  state.results_tx = results.sender();
  state.shell_helpers.open = "/nonexistent/xdg-open";  // nothing to show the file with
  Snapshot snapshot;
  snapshot.sequence = sequence;
  snapshot.processes = {init};
  create_report(snapshot, state);

  const auto csv_text = platform::read_file(csv);
  const auto report_text_read = platform::read_file(report);
  expect_users_file(csv);
  expect_users_file(report);
  std::error_code ignored;
  fs::remove(csv, ignored);
  fs::remove(report, ignored);

  EXPECT_EQ(opened, std::vector<std::string>{csv.string()});
  EXPECT_EQ(csv_text, processes_csv(list));
  EXPECT_EQ(report_text_read, report_text(snapshot, {}));
  const auto posted = results.take_all();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].done, "Rapport écrit : " + report.string());
  expect_root_files_untouched();
}

// The sequence in the name of the CSV that the runs below export.
constexpr uint64_t kSequence = 4'000'000'000ull;

// Root started with a user's environment (sudo -E, env HOME=…), the user's configuration and
// cache folders named there, missing or the user's links to a folder only root may write. With
// SUDO_UID it acts for that user as under pkexec: the folders of the user's account, with the
// user's rights. Without, it keeps to root's own folders. Either way nothing in the user's home
// is root's afterwards, nothing is made through the links, and the user's next run reads its
// settings and exports a CSV.
class RootWithAUsersEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testing::ordinary_user_unavailable()) GTEST_SKIP() << *why;
    MARDELION_NEEDS_OWN_HOMES();
    account = *testing::ordinary_account();
  }

  // Unsets a variable for the scope of a test.
  class Unset {
   public:
    explicit Unset(const char* name) : name_(name) {
      if (const char* old = std::getenv(name)) old_ = old;
      ::unsetenv(name);
    }
    ~Unset() {
      if (old_) ::setenv(name_, old_->c_str(), 1);
    }

   private:
    const char* name_;
    std::optional<std::string> old_;
  };

  testing::OrdinaryAccount account;
};

TEST_F(RootWithAUsersEnvironment, WritesNothingAsRootInTheUsersHome) {
  const struct {
    const char* what;
    bool sudo;
    bool links;
  } cases[] = {
      {"through sudo, the folders missing", true, false},
      {"through sudo, the user's links to a folder only root may write", true, true},
      {"with the environment alone, the folders missing", false, false},
      {"with the environment alone, the user's links to a folder only root may write", false, true},
  };
  for (const auto& c : cases) {
    testing::FixtureTree tree;
    ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
    const fs::path home = tree.mkdir("home");
    ASSERT_EQ(::chown(home.c_str(), account.uid, account.gid), 0);
    const fs::path root_only = tree.mkdir("rootonly");
    ASSERT_EQ(::chmod(root_only.c_str(), 0700), 0);
    if (c.links) {
      for (const char* name : {".cache", ".config"}) {
        ASSERT_EQ(::symlink(root_only.c_str(), (home / name).c_str()), 0);
        ASSERT_EQ(::lchown((home / name).c_str(), account.uid, account.gid), 0);
      }
    }
    const std::vector<std::pair<std::string, std::string>> variables = {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_STATE_HOME", (home / ".local/state").string()},
        {"XDG_RUNTIME_DIR", (home / "run").string()}};
    {
      std::vector<std::unique_ptr<testing::EnvOverride>> environment;
      for (const auto& [name, value] : variables)
        environment.push_back(std::make_unique<testing::EnvOverride>(name.c_str(), value));
      Unset pkexec("PKEXEC_UID");
      Unset sudo("SUDO_UID");
      std::optional<testing::EnvOverride> sudo_uid;
      if (c.sudo) sudo_uid.emplace("SUDO_UID", std::to_string(account.uid));

      if (c.sudo) {
        // The whole of a start, in the folders of the user's account: settings, the instance
        // lock and socket, an export.
        LoadedSettings loaded = load_settings();
        loaded.settings.lan_port = 9123;
        const Status saved = save_settings(loaded.settings);
        EXPECT_TRUE(saved.ok()) << c.what << ": " << saved.error();
        auto instance = instance_folder();
        ASSERT_TRUE(instance.ok()) << c.what << ": " << instance.error();
        ASSERT_TRUE(instance->user.has_value()) << c.what;
        EXPECT_EQ(instance->user->uid, account.uid) << c.what;
        (void)acquire_single_instance(*instance);
        ActionReceiver results;
        const ProcessInfo init = init_process();
        const std::vector<const ProcessInfo*> list = {&init};
        export_processes_csv(list, kSequence, results.sender(), [](std::string, std::string_view) {});
        for (const auto& posted : results.take_all()) ADD_FAILURE() << c.what << ": " << posted.text;
      } else {
        // Root's own folders, none of them the user's.
        auto place = settings_place();
        ASSERT_TRUE(place.ok()) << c.what << ": " << place.error();
        auto temp = platform::user_temp_folder();
        ASSERT_TRUE(temp.ok()) << c.what << ": " << temp.error();
        auto instance = instance_folder();
        ASSERT_TRUE(instance.ok()) << c.what << ": " << instance.error();
        for (const fs::path& folder : {place->folder.path, temp->path, instance->path})
          EXPECT_FALSE(folder.string().starts_with(tree.root().string())) << c.what << ": " << folder;
        EXPECT_FALSE(place->user.has_value()) << c.what;
      }
      // The process's own variables, which every library and started program reads, keep
      // nothing of the user's folders, and the Démarrage page's folders with them.
      testing::KeptEnvironment whole;
      platform::use_root_environment();
      for (const auto& [name, value] : variables) {
        const char* now = std::getenv(name.c_str());
        EXPECT_FALSE(now && std::string_view(now).starts_with(tree.root().string()))
            << c.what << ": " << name << "=" << (now ? now : "");
      }
      for (const fs::path& folder : {platform::autostart_folders().user, integration_roots().config_home}) {
        EXPECT_FALSE(folder.empty()) << c.what;
        EXPECT_FALSE(folder.string().starts_with(tree.root().string())) << c.what << ": " << folder;
      }
    }
    EXPECT_EQ(testing::root_owned_entries(home), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(testing::root_owned_entries(account.home), std::vector<std::string>{}) << c.what;
    EXPECT_TRUE(fs::is_empty(root_only)) << c.what;
    if (c.links) continue;

    // The user's next run, in the same environment; after sudo, in its account's folders.
    std::vector<std::pair<std::string, std::string>> next;
    if (!c.sudo) next = variables;
    next.emplace_back("SETTINGS_PORT", c.sudo ? "9123" : "7878");
    auto run = testing::rerun_as_ordinary_user("RootWithAUsersEnvironmentOrdinaryPart.ReadsItsSettingsAndExportsACsv", next);
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.output;
  }
}

TEST(RootWithAUsersEnvironmentOrdinaryPart, ReadsItsSettingsAndExportsACsv) {
  if (!testing::in_ordinary_user_part()) GTEST_SKIP() << testing::kOnlyAsOrdinaryPart;
  const LoadedSettings loaded = load_settings();
  EXPECT_TRUE(loaded.may_save);
  EXPECT_EQ(std::to_string(loaded.settings.lan_port), std::getenv("SETTINGS_PORT"));
  EXPECT_TRUE(save_settings(loaded.settings).ok());

  ActionReceiver results;
  const ProcessInfo init = init_process();
  const std::vector<const ProcessInfo*> list = {&init};
  std::vector<std::string> opened;
  export_processes_csv(list, kSequence, results.sender(),
                       [&](std::string, std::string_view path) { opened.emplace_back(path); });
  for (const auto& posted : results.take_all()) ADD_FAILURE() << posted.text;
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(platform::read_file(opened[0]), processes_csv(list));
}

}  // namespace
}  // namespace mardelion
