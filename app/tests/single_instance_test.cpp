// One copy per user: the lock, the "show yourself" socket, the take-over of "--restart",
// leftovers of a crashed copy, connections of another user, the choice of the folder and what a
// broken folder says.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "../../core/tests/actions_spawned_child.hpp"
#include "app/app.hpp"
#include "fixture_tree.hpp"
#include "integration/single_instance.hpp"
#include "platform/user_account.hpp"
#include "support/imgui_harness.hpp"
#include "support/running_copy.hpp"
#include "support/update_fakes.hpp"

namespace mardelion {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

InstanceFolder in(const testing::FixtureTree& tree) { return InstanceFolder{tree.root()}; }

// The guard of a copy that must be the first.
std::unique_ptr<InstanceGuard> first_copy(const InstanceFolder& folder) {
  auto claimed = acquire_single_instance(folder);
  EXPECT_TRUE(claimed.ok()) << claimed.error();
  return claimed ? std::move(claimed).value() : nullptr;
}

// A later copy: the running one answered.
bool shown_instead(const InstanceFolder& folder) {
  auto claimed = acquire_single_instance(folder);
  EXPECT_TRUE(claimed.ok()) << claimed.error();
  return claimed && *claimed == nullptr;
}

bool connect_to(const std::filesystem::path& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

TEST(SingleInstance, FirstCopyHoldsTheLockALaterOneAsksItToShowAndGetsNothing) {
  testing::FixtureTree folder;
  auto first = first_copy(in(folder));
  ASSERT_NE(first, nullptr);
  std::atomic<int> shows{0};
  ShowListener listener(*first, [&] { ++shows; });

  EXPECT_TRUE(shown_instead(in(folder)));
  EXPECT_TRUE(eventually([&] { return shows.load() == 1; }));
  EXPECT_TRUE(shown_instead(in(folder)));
  EXPECT_TRUE(eventually([&] { return shows.load() == 2; }));

  struct stat info {};
  ASSERT_EQ(::stat((folder.root() / "show.sock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
}

// Seen on a loaded machine: the first copy listened, but answered only once its window had
// opened, more than 2 s later, and the second copy gave up with an error box. The answer comes
// from the moment the instance is taken; what was asked waits for the window, once.
TEST(SingleInstance, ALaterCopyIsAnsweredWhileTheFirstOpensItsWindow) {
  testing::FixtureTree folder;
  auto guard = first_copy(in(folder));
  ASSERT_NE(guard, nullptr);
  HeldInstance held(std::move(guard));

  // A request is kept, or handed over, before its copy is told it was taken.
  EXPECT_TRUE(shown_instead(in(folder)));
  EXPECT_TRUE(shown_instead(in(folder)));
  std::atomic<int> shows{0};
  std::atomic<int> handovers{0};
  held.listener.attach([&] { ++shows; }, [&] { ++handovers; });
  EXPECT_EQ(shows.load(), 1);
  EXPECT_EQ(handovers.load(), 0);

  EXPECT_TRUE(shown_instead(in(folder)));
  EXPECT_EQ(shows.load(), 2);
}

TEST(SingleInstance, TakeOverAsksTheOldCopyToHandOverThenWaitsOrShowsItWhenItStays) {
  testing::FixtureTree folder;
  const InstanceTiming timing{20, 10ms};
  {
    // The old copy stays, as one that cannot hand over: asked to, it comes forward instead;
    // every attempt fails, then it is asked to show itself. (One that hands over ends, and takes
    // no later request.)
    auto old_copy = first_copy(in(folder));
    ASSERT_NE(old_copy, nullptr);
    std::atomic<int> shows{0};
    ShowListener listener(*old_copy, [&] { ++shows; });
    const auto began = std::chrono::steady_clock::now();
    auto taken = take_over_single_instance(in(folder), timing);
    ASSERT_TRUE(taken.ok()) << taken.error();
    EXPECT_EQ(*taken, nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 19 * 10ms);
    EXPECT_TRUE(eventually([&] { return shows.load() == 2; }));
  }
  // The old copy ends when asked, its listener first, as a copy ends: the new one becomes the
  // first copy.
  auto old_copy = first_copy(in(folder));
  ASSERT_NE(old_copy, nullptr);
  std::atomic<bool> asked{false};
  auto listener = std::make_unique<ShowListener>(*old_copy, [] {}, [&] { asked = true; });
  std::thread ending([&] {
    if (!eventually([&] { return asked.load(); })) return;
    listener.reset();
    old_copy.reset();
  });
  auto restarted = take_over_single_instance(in(folder), timing);
  ending.join();
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  EXPECT_NE(*restarted, nullptr);
}

TEST(SingleInstance, LeftoversOfAKilledCopyNeverBlockANewStart) {
  testing::FixtureTree folder;
  const pid_t child = ::fork();
  if (child == 0) {
    // A copy that takes the instance and dies without cleaning up.
    auto claimed = acquire_single_instance(in(folder));
    ::_exit(claimed && *claimed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(std::filesystem::exists(folder.root() / "show.sock"));

  auto guard = first_copy(in(folder));
  ASSERT_NE(guard, nullptr);
  std::atomic<int> shows{0};
  ShowListener listener(*guard, [&] { ++shows; });
  EXPECT_TRUE(connect_to(folder.root() / "show.sock"));
  EXPECT_TRUE(eventually([&] { return shows.load() == 1; }));
}

TEST(SingleInstance, ConnectionsOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing user needs root";
  testing::FixtureTree folder;
  auto guard = first_copy(in(folder));
  ASSERT_NE(guard, nullptr);
  std::atomic<int> shows{0};
  ShowListener listener(*guard, [&] { ++shows; });
  // Open the way to the socket for the other user, as a careless umask might.
  ::chmod(folder.root().c_str(), 0755);
  ::chmod((folder.root() / "show.sock").c_str(), 0777);

  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(connect_to(folder.root() / "show.sock") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not even connect";
  // The same user's request still goes through afterwards, so the refusal was not a lost wake-up.
  EXPECT_TRUE(connect_to(folder.root() / "show.sock"));
  EXPECT_TRUE(eventually([&] { return shows.load() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(shows.load(), 1);
}

// Copies that hold the lock and listen, as other builds might: each accepted connection is
// handled by `handle` on a thread of the fake's own.
class FakeRunningCopy {
 public:
  FakeRunningCopy(const InstanceFolder& folder, std::function<void(int)> handle)
      : guard_(first_copy(folder)), handle_(std::move(handle)) {
    if (guard_) thread_ = std::thread([this] { serve(); });
  }
  ~FakeRunningCopy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : kept_) ::close(fd);
  }
  bool holds() const { return guard_ != nullptr; }
  std::vector<int> kept_;  // connections held open by a silent copy

 private:
  void serve() {
    while (!stop_) {
      pollfd wait{guard_->listen_fd(), POLLIN, 0};
      if (::poll(&wait, 1, 20) != 1) continue;
      const int client = ::accept4(guard_->listen_fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) handle_(client);
    }
  }
  std::unique_ptr<InstanceGuard> guard_;
  std::function<void(int)> handle_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The whole seconds a refusal says the start waited ("ne répond pas en N s"); -1 when it says none.
int said_wait(const std::string& text) {
  constexpr std::string_view lead = "ne répond pas en ";
  const size_t at = text.find(lead);
  if (at == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + lead.size());
}

// A copy built before the one-byte answer reads the request and closes: the request was taken,
// and the later start ends as before, without a word. A close before the request was read, or
// silence, is a failure that says which, whatever the last try, cut short by the end of the
// wait, met; and it says how long the start waited.
TEST(SingleInstance, AnOlderCopyThatReadsAndClosesTookTheRequestOnlySilenceIsAHang) {
  const auto read_request = [](int client) {
    pollfd wait{client, POLLIN, 0};
    char request = 0;
    if (::poll(&wait, 1, 1000) == 1) (void)!::recv(client, &request, 1, 0);
  };
  std::vector<int>* kept = nullptr;
  const struct {
    const char* what;
    std::function<void(int)> handle;
    const char* said;  // null: taken
    int waited;        // the least wait said, in seconds; -1: none said
  } cases[] = {
      {"reads the request and closes", [&](int client) { read_request(client); ::close(client); }, nullptr, -1},
      {"closes without reading", [](int client) { ::close(client); },
       ": elle a fermé la connexion sans lire la demande", 5},
      {"closes without reading 50 ms after accepting",
       [](int client) {
         std::this_thread::sleep_for(50ms);
         ::close(client);
       },
       ": elle a fermé la connexion sans lire la demande", 5},
      {"keeps the connection and never answers", [&](int client) { read_request(client); kept->push_back(client); },
       ": la demande est restée sans réponse", 2},
      {"answers another byte than Mardelion's",
       [&](int client) {
         read_request(client);
         (void)!::send(client, "x", 1, MSG_NOSIGNAL);
         ::close(client);
       },
       " a répondu, mais pas comme Mardelion : la demande n'a pas été prise", -1},
  };
  for (const auto& c : cases) {
    testing::FixtureTree folder;
    FakeRunningCopy running(in(folder), c.handle);
    ASSERT_TRUE(running.holds()) << c.what;
    kept = &running.kept_;
    const auto began = std::chrono::steady_clock::now();
    auto claimed = acquire_single_instance(in(folder));
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!c.said) {
      ASSERT_TRUE(claimed.ok()) << c.what << ": " << claimed.error();
      EXPECT_EQ(*claimed, nullptr) << c.what;
    } else {
      ASSERT_FALSE(claimed.ok()) << c.what;
      EXPECT_TRUE(claimed.error().ends_with(c.said)) << c.what << ": " << claimed.error();
      // A copy that answered is never said not to answer.
      if (c.waited < 0) {
        EXPECT_EQ(claimed.error().find("ne répond pas"), std::string::npos) << claimed.error();
      }
      // The wait said is the one the start made: at least the planned one, at most what it took.
      const int waited = said_wait(claimed.error());
      EXPECT_GE(waited, c.waited) << c.what << ": " << claimed.error();
      EXPECT_LE(waited, took + 0.5) << c.what << ": " << claimed.error();
    }
  }
}

// A copy that quits stops taking requests before it quits: a start made meanwhile is never told
// "taken" (it would end without a window while the first one goes); it waits for the lock, and
// once the quitting copy has gone it is the first copy. The copy quits when its frame logic
// decides so (the tray's "Quitter") or when it takes a successor's hand-over request, before its
// window has even seen it.
TEST(SingleInstance, AQuittingCopyTakesNoRequestAndALaterStartOpensItsOwnWindow) {
  const auto hand_over = [](const InstanceFolder& folder) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (folder.path / "show.sock").c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    char answer = 0;
    const bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::send(fd, "Q", 1, MSG_NOSIGNAL) == 1 && ::recv(fd, &answer, 1, 0) == 1 && answer == 'K';
    ::close(fd);
    return taken;
  };
  const struct {
    const char* what;
    std::function<void(testing::RunningCopy&, const InstanceFolder&)> quit;
  } cases[] = {
      {"Quitter",
       [](testing::RunningCopy& running, const InstanceFolder&) {
         running.harness.ui().set_temp("quitter", true);
         EXPECT_TRUE(running.logic_closes());
       }},
      {"a hand-over", [&](testing::RunningCopy&, const InstanceFolder& folder) { EXPECT_TRUE(hand_over(folder)); }},
  };
  for (const auto& c : cases) {
    testing::FixtureTree tree;
    testing::RunningCopy running(in(tree));
    ASSERT_TRUE(running.holds_instance()) << c.what;
    c.quit(running, in(tree));

    // Still holding its lock after the wait: the start says so rather than pass for a shown window.
    auto during = acquire_single_instance(in(tree));
    ASSERT_FALSE(during.ok()) << c.what << ": a quitting copy took the request";
    EXPECT_NE(during.error().find("n'accepte aucune demande"), std::string::npos) << c.what << ": " << during.error();

    Result<std::unique_ptr<InstanceGuard>> later = error("not yet");
    std::thread starting([&] { later = acquire_single_instance(in(tree)); });
    running.end();  // the quitting copy has gone, its lock with it
    starting.join();
    ASSERT_TRUE(later.ok()) << c.what << ": " << later.error();
    EXPECT_NE(*later, nullptr) << c.what;
  }
}

// A copy that quits as a start asks it drops the request unread: it closes the connection it
// accepted, or its listening socket, which resets the request still queued; then it ends. The
// start asks again and, the lock gone with the copy, opens its own window.
TEST(SingleInstance, AStartAsksAgainWhenAQuittingCopyDropsItsRequest) {
  const struct {
    const char* what;
    bool accepts;
  } cases[] = {{"closes the connection unread", true}, {"closes its socket with the request queued", false}};
  for (const auto& c : cases) {
    testing::FixtureTree folder;
    auto quitting = first_copy(in(folder));
    ASSERT_NE(quitting, nullptr) << c.what;
    std::thread copy([&] {
      pollfd wait{quitting->listen_fd(), POLLIN, 0};
      if (::poll(&wait, 1, 30'000) == 1 && c.accepts) ::close(::accept4(quitting->listen_fd(), nullptr, nullptr, SOCK_CLOEXEC));
      quitting.reset();  // the listening socket, then the lock
    });
    auto later = acquire_single_instance(in(folder));
    copy.join();
    EXPECT_TRUE(later.ok() && *later) << c.what << ": " << (later ? "shown instead" : later.error());
  }
}

TEST(SingleInstance, TheAppTurnsARequestIntoAShownWindow) {
  testing::FixtureTree folder;
  testing::ImGuiHarness harness;
  LaunchOptions launch;
  launch.start_in_tray = true;
  auto guard = first_copy(in(folder));
  ASSERT_NE(guard, nullptr);
  launch.instance = std::make_shared<HeldInstance>(std::move(guard));
  SettingsStore store{[](SettingsRead) { return Settings{}; }, [](const Settings&) { return ok_status(); }};
  App app(harness.ui_ptr(), launch, App::Clock::now(), store);
  app.state().shared->request_stop();
  app.state().update_service = testing::offline_update_service();
  ASSERT_FALSE(app.window_visible()->load());

  EXPECT_TRUE(shown_instead(in(folder)));
  ASSERT_TRUE(eventually([&] { return harness.ui().take_repaint_now(); }));
  app.logic(harness.ui());
  EXPECT_TRUE(app.window_visible()->load());
  bool shown = false;
  for (const auto& command : harness.ui().take_commands()) {
    shown = shown || std::holds_alternative<host::command::Show>(command);
  }
  EXPECT_TRUE(shown);
}

TEST(SingleInstance, TheRunningAppHandsOverToTheSuccessorWithTheTraySavedOff) {
  testing::FixtureTree folder;
  testing::RunningCopy running(in(folder));
  ASSERT_TRUE(running.holds_instance());
  ASSERT_TRUE(running.app->state().settings.close_to_tray);
  const size_t saved_at_start = running.saved.size();

  // The successor, its window open, asks for the hand-over and waits for the lock.
  Result<std::unique_ptr<InstanceGuard>> taken = error("not yet");
  std::thread successor([&] { taken = take_over_single_instance(in(folder), InstanceTiming{1000, 20ms}); });
  ASSERT_TRUE(eventually([&] { return running.harness.ui().take_repaint_now(); }));
  EXPECT_TRUE(running.logic_closes());
  ASSERT_EQ(running.saved.size(), saved_at_start + 1);
  EXPECT_FALSE(running.saved.back().close_to_tray);
  running.end();
  successor.join();
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_NE(*taken, nullptr);
}

// A folder whose path is far beyond the 108 bytes of a socket address still works.
TEST(SingleInstance, AFolderPathLongerThanASocketAddressWorks) {
  testing::FixtureTree tree;
  const auto deep = tree.mkdir(std::string(60, 'a') + "/" + std::string(60, 'b'));
  const InstanceFolder folder{deep / "mardelion"};
  ASSERT_GT(folder.path.string().size(), sizeof(sockaddr_un::sun_path));
  auto guard = first_copy(folder);
  ASSERT_NE(guard, nullptr);
  std::atomic<int> shows{0};
  ShowListener listener(*guard, [&] { ++shows; });
  EXPECT_TRUE(shown_instead(folder));
  EXPECT_TRUE(eventually([&] { return shows.load() == 1; }));
}

// What stands in the folder's place, or in its files' places, is refused with its reason.
TEST(SingleInstance, ABrokenFolderSaysWhyInsteadOfPassingForARunningCopy) {
  const struct {
    const char* why;
    std::function<void(const testing::FixtureTree&)> plant;
    const char* said;
  } cases[] = {
      {"the folder is a link",
       [](const testing::FixtureTree& t) {
         t.mkdir("elsewhere");
         t.symlink("mardelion", t.path("elsewhere").string());
       },
       "n'est pas un dossier sûr"},
      {"the folder is a file", [](const testing::FixtureTree& t) { t.write("mardelion", ""); }, "n'est pas un dossier sûr"},
      {"the lock is a link",
       [](const testing::FixtureTree& t) {
         t.write("victim", "keep");
         t.symlink("mardelion/instance.lock", t.path("victim").string());
       },
       "instance.lock est un lien symbolique"},
      {"the lock is a pipe", [](const testing::FixtureTree& t) { t.fifo("mardelion/instance.lock"); },
       "instance.lock n'est pas un fichier ordinaire"},
      {"the socket's place is a folder", [](const testing::FixtureTree& t) { t.mkdir("mardelion/show.sock/x"); },
       "show.sock est un dossier"},
  };
  for (const auto& c : cases) {
    testing::FixtureTree tree;
    c.plant(tree);
    if (std::filesystem::is_directory(tree.path("mardelion")) && !std::filesystem::is_symlink(tree.path("mardelion")))
      std::filesystem::permissions(tree.path("mardelion"), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace);
    auto claimed = acquire_single_instance(InstanceFolder{tree.path("mardelion")});
    ASSERT_FALSE(claimed.ok()) << c.why;
    EXPECT_NE(claimed.error().find(c.said), std::string::npos) << c.why << ": " << claimed.error();
    if (std::filesystem::exists(tree.path("victim"))) {
      EXPECT_EQ(tree.read("victim"), "keep");
    }
  }
}

TEST(SingleInstance, AFallbackFolderPlantedByAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's folder needs root";
  testing::FixtureTree tree;
  tree.mkdir("mardelion");
  ASSERT_EQ(::chown(tree.path("mardelion").c_str(), 65534, 65534), 0);
  auto claimed = acquire_single_instance(InstanceFolder{tree.path("mardelion"), true});
  ASSERT_FALSE(claimed.ok());
  EXPECT_NE(claimed.error().find("appartient à un autre utilisateur"), std::string::npos) << claimed.error();
  EXPECT_FALSE(std::filesystem::exists(tree.path("mardelion/instance.lock")));
}

// An elevated copy handles the invoking user's instance folder with that user's rights only:
// what it makes there is the user's, and a link the user planted leads it nowhere.
TEST(SingleInstance, AnElevatedCopyWorksInTheUsersFolderAsTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const auto nobody = platform::user_account(65534);
  ASSERT_TRUE(nobody.has_value());
  testing::FixtureTree tree;
  ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
  tree.mkdir("home");
  ASSERT_EQ(::chown(tree.path("home").c_str(), 65534, 65534), 0);
  const InstanceFolder folder{tree.path("home/.cache/mardelion"), true, nobody};

  {
    auto guard = first_copy(folder);
    ASSERT_NE(guard, nullptr);
    for (const char* made : {"home/.cache", "home/.cache/mardelion", "home/.cache/mardelion/instance.lock",
                             "home/.cache/mardelion/show.sock"}) {
      struct stat info {};
      ASSERT_EQ(::lstat(tree.path(made).c_str(), &info), 0) << made;
      EXPECT_EQ(info.st_uid, 65534u) << made;
    }
    std::atomic<int> shows{0};
    ShowListener listener(*guard, [&] { ++shows; });
    EXPECT_TRUE(shown_instead(folder));
    EXPECT_TRUE(eventually([&] { return shows.load() == 1; }));
  }

  // A link planted as the lock file towards a file only root may touch.
  tree.write("secret", "root only");
  ASSERT_EQ(::chmod(tree.path("secret").c_str(), 0600), 0);
  std::filesystem::remove(tree.path("home/.cache/mardelion/instance.lock"));
  ASSERT_EQ(::symlink(tree.path("secret").c_str(), tree.path("home/.cache/mardelion/instance.lock").c_str()), 0);
  ASSERT_EQ(::lchown(tree.path("home/.cache/mardelion/instance.lock").c_str(), 65534, 65534), 0);
  auto claimed = acquire_single_instance(folder);
  ASSERT_FALSE(claimed.ok());
  EXPECT_NE(claimed.error().find("lien symbolique"), std::string::npos) << claimed.error();
  struct stat info {};
  ASSERT_EQ(::stat(tree.path("secret").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(tree.read("secret"), "root only");
}

// The instance folder of a copy whose environment names no runtime folder it believes (root
// believes none that is missing): `cache`, in the user's cache folder. Run as root, root's own
// runtime folder, /run/user/0, stands in
// where the machine has one as the XDG rules want it (root's, mode 0700), as in a session of
// root's: a copy running as root keeps its instance there.
std::filesystem::path without_a_named_runtime(const std::filesystem::path& cache) {
  struct stat info {};
  const bool roots = ::geteuid() == 0 && ::stat("/run/user/0", &info) == 0 && S_ISDIR(info.st_mode) &&
                     info.st_uid == 0 && (info.st_mode & 0777) == 0700;
  return roots ? std::filesystem::path("/run/user/0/mardelion") : cache;
}

// The runtime folder is used only when it is the user's own with mode 0700; otherwise the
// user's cache folder, which no other user can take.
TEST(SingleInstanceFolder, RuntimeFolderOnlyWhenPrivateElseTheCacheFolder) {
  testing::FixtureTree tree;
  tree.mkdir("run");
  tree.mkdir("loose");
  std::filesystem::permissions(tree.path("run"), std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  std::filesystem::permissions(tree.path("loose"), std::filesystem::perms(0755), std::filesystem::perm_options::replace);
  const std::string run = tree.path("run").string();
  const std::string loose = tree.path("loose").string();
  const std::string cache = tree.path("cache").string();
  const std::string home = tree.path("home").string();
  // Root believes the folders its environment names only where they exist.
  if (::geteuid() == 0)
    for (const char* folder : {"cache", "home"}) tree.mkdir(folder);
  const std::string unnamed = without_a_named_runtime(cache + "/mardelion").string();
  const bool unnamed_in_cache = unnamed == cache + "/mardelion";
  // Named but missing: unusable to an ordinary copy, not believed by root.
  const std::string missing = ::geteuid() == 0 ? unnamed : cache + "/mardelion";
  const bool missing_in_cache = missing == cache + "/mardelion";
  const struct {
    const char* runtime;
    const char* cache;
    const char* home;
    std::string expected;
    bool make_parents;
  } cases[] = {
      {run.c_str(), cache.c_str(), home.c_str(), run + "/mardelion", false},
      {loose.c_str(), cache.c_str(), home.c_str(), cache + "/mardelion", true},
      {"/nonexistent/run", cache.c_str(), home.c_str(), missing, missing_in_cache},
      {"relative/run", cache.c_str(), home.c_str(), unnamed, unnamed_in_cache},
      {nullptr, cache.c_str(), home.c_str(), unnamed, unnamed_in_cache},
      {loose.c_str(), "relative/cache", home.c_str(), home + "/.cache/mardelion", true},
      {loose.c_str(), nullptr, home.c_str(), home + "/.cache/mardelion", true},
  };
  const char* old_home = std::getenv("HOME");
  const std::optional<std::string> kept_home = old_home ? std::optional<std::string>(old_home) : std::nullopt;
  const auto set = [](const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  };
  for (const auto& c : cases) {
    set("XDG_RUNTIME_DIR", c.runtime);
    set("XDG_CACHE_HOME", c.cache);
    set("HOME", c.home);
    auto folder = instance_folder();
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(folder->path, std::filesystem::path(c.expected)) << (c.runtime ? c.runtime : "(unset)");
    EXPECT_EQ(folder->make_parents, c.make_parents) << c.expected;
    EXPECT_FALSE(folder->user.has_value());
  }
  set("XDG_RUNTIME_DIR", nullptr);
  set("XDG_CACHE_HOME", nullptr);
  set("HOME", nullptr);
  // No folder for an ordinary copy; one run as root has its account's home.
  auto bare = instance_folder();
  if (::geteuid() != 0) {
    EXPECT_FALSE(bare.ok());
  } else {
    EXPECT_TRUE(bare.ok() && bare->path.string().find(tree.root().string()) == std::string::npos);
  }
  set("HOME", kept_home ? kept_home->c_str() : nullptr);

  // The cache fallback and its missing parents are made private.
  auto made = first_copy(InstanceFolder{tree.path("home/.cache/mardelion"), true});
  ASSERT_NE(made, nullptr);
  struct stat info {};
  ASSERT_EQ(::stat(tree.path("home/.cache/mardelion").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(tree.path("home/.cache").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(SingleInstanceFolder, AnotherUsersRuntimeFolderIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root";
  testing::FixtureTree tree;
  tree.mkdir("run");
  ASSERT_EQ(::chmod(tree.path("run").c_str(), 0700), 0);
  ASSERT_EQ(::chown(tree.path("run").c_str(), 65534, 65534), 0);
  ::setenv("XDG_RUNTIME_DIR", tree.path("run").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", tree.mkdir("cache").c_str(), 1);
  auto folder = instance_folder();
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("XDG_CACHE_HOME");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder->path, without_a_named_runtime(tree.path("cache/mardelion")));
}

}  // namespace
}  // namespace mardelion
