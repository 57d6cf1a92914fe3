// The real program, started as a child under a virtual X server: it shares live figures of this
// machine over the LAN interface (asked for on loopback only), and its screenshot mode writes
// an opaque, non-blank image of every page at the window's size, then ends by itself.
// Runs only when MARDELION_PROGRAM names the built program and a display is available.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <stb/stb_image.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture_tree.hpp"
#include "ordinary_user.hpp"
#include "platform/file_reader.hpp"
#include "platform/user_account.hpp"
#include "private_bus.hpp"
#include "proc_stat.hpp"
#include "support/status_watcher.hpp"

extern char** environ;

namespace mardelion {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::optional<std::string> program_path() {
  const char* path = std::getenv("MARDELION_PROGRAM");
  if (!path || !*path || !std::getenv("DISPLAY")) return std::nullopt;
  return std::string(path);
}

// Variables a child gets in place of this process's own: a value, or none to leave one out.
using Variables = std::map<std::string, std::optional<std::string>>;

// A child started with an argument list (no shell) and its own config folder (unless
// `variables` name other folders); killed if the test leaves it running.
class Child {
 public:
  Child(const std::string& program, std::vector<std::string> args, const std::filesystem::path& config_home,
        Variables variables = {}) {
    variables.try_emplace("XDG_CONFIG_HOME", config_home.string());
    // Each test's copies find one another, and no other copy of the machine.
    if (!variables.contains("XDG_RUNTIME_DIR")) {
      const auto runtime = config_home / "run";
      std::filesystem::create_directories(runtime);
      std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
      variables.emplace("XDG_RUNTIME_DIR", runtime.string());
    }
    std::vector<std::string> env_texts;
    std::string asan_options = "ASAN_OPTIONS=";
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
        asan_options = std::string(entry) + ":";
      } else if (!variables.contains(std::string(entry.substr(0, entry.find('='))))) {
        env_texts.emplace_back(entry);
      }
    }
    for (const auto& [name, value] : variables)
      if (value) env_texts.push_back(name + "=" + *value);
    // The OpenGL driver of the virtual display leaks at exit; the program's own code is checked
    // for leaks by the unit tests.
    env_texts.push_back(asan_options + "detect_leaks=0");
    std::vector<char*> envp;
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

  // The exit status once the child ended within `limit`; nothing when it still runs.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Whether `port` on loopback can be bound now.
bool loopback_port_free(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return bound;
}

// A free port on loopback below the range the kernel hands out to outgoing connections: a port
// of that range, free when asked, can be taken by a connection of a test running meanwhile
// before the program binds it.
uint16_t free_loopback_port() {
  unsigned low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  low = std::clamp(low, 20001u, 65535u);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<unsigned> pick(20000, low - 1);
  for (int tries = 0; tries < 1000; ++tries) {
    const auto port = static_cast<uint16_t>(pick(random));
    if (loopback_port_free(port)) return port;
  }
  return 0;
}

// The body of GET path on 127.0.0.1:port, or nothing (no answer within a second).
std::optional<std::string> http_get(uint16_t port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[8192];
      for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  const auto body = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos) return std::nullopt;
  return reply.substr(body + 4);
}

// The processes a list shows: every /proc entry but the kernel's threads (the kernel's flag in
// stat, with a parent: they are threads of the kernel's thread daemon); the idle process, PID 0,
// is not in /proc.
std::set<uint32_t> listed_pids() {
  std::set<uint32_t> pids;
  testing::for_each_process_stat([&](uint32_t pid, const std::vector<std::string>& fields) {
    if (!(std::stoull(fields[6]) & 0x00200000) || fields[1] == "0") pids.insert(pid);
  });
  return pids;
}

// Processes and threads started since boot (the "processes" line of /proc/stat).
uint64_t forks_since_boot() {
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("processes ", 0) == 0) return std::stoull(line.substr(10));
  return 0;
}

uint64_t meminfo_total_bytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kb = 0;
  while (in >> key >> kb) {
    if (key == "MemTotal:") return kb * 1024;
    in.ignore(256, '\n');
  }
  return 0;
}

void write_settings(const testing::FixtureTree& config, const nlohmann::json& settings) {
  config.write("Mardelion/settings.json", settings.dump(2));
}

TEST(EndToEnd, SharesLiveFiguresOfThisMachine) {
  const auto program = program_path();
  if (!program) GTEST_SKIP() << "MARDELION_PROGRAM and DISPLAY are needed";
  testing::FixtureTree config;
  const uint16_t port = free_loopback_port();
  ASSERT_NE(port, 0) << "no free port on loopback";
  write_settings(config, {{"lan_enabled", true}, {"lan_port", port}, {"lan_require_code", false},
                          {"check_updates", false}, {"close_to_tray", false}});
  Child child(*program, {}, config.root());
  ASSERT_TRUE(child.started());

  // The first document whose sequence reaches `sequence`.
  bool ended = false;
  const auto document_from = [&](int sequence) -> std::optional<nlohmann::json> {
    const auto until = Clock::now() + 60s;
    while (Clock::now() < until) {
      if ((ended = child.wait_for_exit(1ms).has_value())) return std::nullopt;
      if (auto body = http_get(port, "/api/snapshot")) {
        auto parsed = nlohmann::json::parse(*body, nullptr, false);
        if (!parsed.is_discarded() && parsed.value("sequence", 0) >= sequence) return parsed;
      }
      std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
  };
  const auto first = document_from(2);
  ASSERT_FALSE(ended) << "the program ended early";
  ASSERT_TRUE(first.has_value()) << "no live snapshot within 60 s on port " << port;
  // The processes are counted before and after a document sampled in between: two ticks after
  // the latest one published once the first count is done, its sample began after that count.
  // It lists every process alive throughout, and no more than were there before or started
  // since (one may come and go unseen between the two counts).
  const uint64_t forks_before = forks_since_boot();
  const auto before = listed_pids();
  const auto latest = document_from(0);
  ASSERT_TRUE(latest.has_value());
  const auto document = document_from(latest->value("sequence", 0) + 2);
  const auto after = listed_pids();
  const uint64_t started_meanwhile = forks_since_boot() - forks_before;
  ASSERT_FALSE(ended) << "the program ended early";
  ASSERT_TRUE(document.has_value()) << "no later snapshot within 60 s on port " << port;
  size_t throughout = 0;
  for (const uint32_t pid : before) throughout += after.count(pid);
  const auto shared_count = (*document)["processCount"].get<size_t>();
  EXPECT_GE(shared_count, throughout + 1) << "the idle process and every process alive throughout";
  EXPECT_LE(shared_count, before.size() + started_meanwhile + 1);
  EXPECT_EQ((*document)["memory"]["total"].get<uint64_t>(), meminfo_total_bytes());
}

TEST(EndToEnd, ASecondStartEndsAtOnceAndAKilledCopyNeverBlocks) {
  const auto program = program_path();
  if (!program) GTEST_SKIP() << "MARDELION_PROGRAM and DISPLAY are needed";
  testing::FixtureTree config;
  write_settings(config, {{"check_updates", false}, {"close_to_tray", false}});
  const auto socket_path = config.root() / "run" / "mardelion" / "show.sock";
  auto first = std::make_unique<Child>(*program, std::vector<std::string>{}, config.root());
  ASSERT_TRUE(first->started());
  const auto until = Clock::now() + 60s;
  while (!std::filesystem::exists(socket_path) && Clock::now() < until) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(std::filesystem::exists(socket_path));

  Child second(*program, {}, config.root());
  const auto code = second.wait_for_exit(20s);
  ASSERT_TRUE(code.has_value()) << "the second copy kept running";
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(first->wait_for_exit(0ms).has_value()) << "the first copy ended";

  // Killed without a chance to clean up: the next start takes over and keeps running.
  first.reset();
  Child third(*program, {}, config.root());
  EXPECT_FALSE(third.wait_for_exit(3s).has_value()) << "a killed copy's leftovers blocked the start";
}

TEST(EndToEnd, TheNotificationIconIsThereAndQuitterEndsTheProgramCleanly) {
  const auto program = program_path();
  if (!program) GTEST_SKIP() << "MARDELION_PROGRAM and DISPLAY are needed";
  testing::PrivateBus session;
  testing::TestWatcher watcher(session.address());
  testing::FixtureTree config;
  write_settings(config, {{"check_updates", false}});
  ::setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
  Child child(*program, {"--tray"}, config.root());
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(child.started());

  const auto until = Clock::now() + 60s;
  while (watcher.items().empty() && Clock::now() < until) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(watcher.items().size(), 1u) << "the icon never registered";
  sd_bus* desktop = testing::connect_to(session.address());
  ASSERT_NE(desktop, nullptr);
  const auto labels = testing::menu_labels(desktop, watcher.items()[0]);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[1].second, "Quitter");
  sd_bus_error error = SD_BUS_ERROR_NULL;
  EXPECT_GE(sd_bus_call_method(desktop, watcher.items()[0].c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                               &error, nullptr, "isvu", labels[1].first, "clicked", "s", "", 0u),
            0);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(desktop);

  // Hidden in the notification area, asked to quit: it ends by itself, sanitizers silent. It
  // ends in 3 s on a quiet machine, in about 30 s under 40 busy loops on 8 processors: the
  // bound only tells a program that ends from one that never does.
  const auto code = child.wait_for_exit(90s);
  ASSERT_TRUE(code.has_value()) << "the program did not end after \"Quitter\"";
  EXPECT_EQ(*code, 0);
}

TEST(EndToEnd, ScreenshotModeWritesEveryPageAndEnds) {
  const auto program = program_path();
  if (!program) GTEST_SKIP() << "MARDELION_PROGRAM and DISPLAY are needed";
  testing::FixtureTree config;
  write_settings(config, {{"check_updates", false}});
  const auto folder = config.root() / "captures";
  Child child(*program, {"--screenshot", folder.string()}, config.root());
  ASSERT_TRUE(child.started());
  const auto code = child.wait_for_exit(150s);
  ASSERT_TRUE(code.has_value()) << "the screenshot mode did not end within 150 s";
  EXPECT_EQ(*code, 0);

  const char* names[] = {"0-Processes.png", "1-Performance.png", "2-Diagnostic.png",
                         "3-History.png",   "4-Startup.png",     "5-Users.png",
                         "6-Details.png",   "7-Services.png",    "8-Settings.png"};
  for (const char* name : names) {
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load((folder / name).c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr) << name;
    EXPECT_EQ(width, 1360) << name;
    EXPECT_EQ(height, 860) << name;
    std::set<uint32_t> colours;
    bool opaque = true;
    for (int i = 0; i < width * height; ++i) {
      const stbi_uc* p = pixels + static_cast<size_t>(i) * 4;
      if (colours.size() < 64) colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
      opaque = opaque && p[3] == 255;
    }
    stbi_image_free(pixels);
    EXPECT_TRUE(opaque) << name;
    EXPECT_GE(colours.size(), 8u) << name << " looks blank";
  }
  std::ifstream timings(folder / "mesures.txt");
  std::string first;
  std::getline(timings, first);
  EXPECT_EQ(first.rfind("première image : ", 0), 0u) << first;
}

// `text` as the file `path` of `uid`, private, with the folders missing on its way.
void write_private_file(const std::filesystem::path& path, const std::string& text, uid_t uid, gid_t gid) {
  std::vector<std::filesystem::path> missing;
  for (auto folder = path.parent_path(); !std::filesystem::exists(folder); folder = folder.parent_path())
    missing.insert(missing.begin(), folder);
  for (const auto& folder : missing) {
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), uid, gid), 0) << folder;
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0) << folder;
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0) << path;
}

// Root started with a user's environment (sudo -E keeps HOME and the XDG folders, su -p and
// env HOME=… too), with or without SUDO_UID: the libraries the program loads, the GL driver's
// shader cache first, make nothing of root's in that user's home and write nothing through the
// user's links to root's folders, in a start as in the screenshot mode. Root's home and the
// account's, where a start through sudo saves its settings, are the test's own, named by their
// account entries (scripts/with_own_home.sh): no copy running as root or as the account is met.
TEST(EndToEnd, AsRootWithAUsersFoldersNothingIsMadeThereNorThroughTheUsersLinks) {
  const auto program = program_path();
  if (!program) GTEST_SKIP() << "MARDELION_PROGRAM and DISPLAY are needed";
  if (auto why = testing::ordinary_user_unavailable()) GTEST_SKIP() << *why;
  MARDELION_NEEDS_OWN_HOMES();
  const std::filesystem::path root_home = platform::user_account(0)->home;
  const auto account = *testing::ordinary_account();
  enum class Link { None, Cache, ShaderCache };
  const struct {
    const char* what;
    bool sudo;
    Link link;
    bool screenshot;
  } cases[] = {
      {"through sudo, the folders missing, a start", true, Link::None, false},
      {"with the environment alone, the folders missing, the screenshot mode", false, Link::None, true},
      {"through sudo, ~/.cache linked to a folder only root may write, the screenshot mode", true, Link::Cache, true},
      {"with the environment alone, ~/.cache/mesa_shader_cache linked to a folder of root's, a start", false,
       Link::ShaderCache, false},
  };
  for (const auto& c : cases) {
    testing::FixtureTree tree;
    ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
    const auto home = tree.mkdir("home");
    ASSERT_EQ(::chown(home.c_str(), account.uid, account.gid), 0);
    const auto root_only = tree.mkdir("rootonly");
    ASSERT_EQ(::chmod(root_only.c_str(), 0700), 0);
    tree.write("rootonly/index", "123456789");
    // What the user can do in its own home.
    const auto plant = [&](const std::filesystem::path& link) {
      ASSERT_EQ(::symlink(root_only.c_str(), link.c_str()), 0) << link;
      ASSERT_EQ(::lchown(link.c_str(), account.uid, account.gid), 0);
    };
    if (c.link == Link::Cache) plant(home / ".cache");
    if (c.link == Link::ShaderCache) {
      ASSERT_EQ(::mkdir((home / ".cache").c_str(), 0700), 0);
      ASSERT_EQ(::chown((home / ".cache").c_str(), account.uid, account.gid), 0);
      plant(home / ".cache/mesa_shader_cache");
    }
    const Variables variables = {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_STATE_HOME", (home / ".local/state").string()},
        {"XDG_RUNTIME_DIR", (home / "run").string()},
        {"PKEXEC_UID", std::nullopt},
        {"SUDO_UID", c.sudo ? std::optional(std::to_string(account.uid)) : std::nullopt},
    };
    if (c.screenshot) {
      // Through sudo the images are the user's, in the user's folder; otherwise root's, in root's.
      const auto folder = c.sudo ? home / "captures" : tree.path("captures");
      Child child(*program, {"--screenshot", folder.string()}, tree.root(), variables);
      ASSERT_TRUE(child.started()) << c.what;
      const auto code = child.wait_for_exit(150s);
      ASSERT_TRUE(code.has_value()) << c.what << ": the screenshot mode did not end within 150 s";
      EXPECT_EQ(*code, 0) << c.what;
      EXPECT_TRUE(std::filesystem::exists(folder / "8-Settings.png")) << c.what;
    } else {
      // A start saves its settings once its window and the window's GL context exist.
      const uid_t owner = c.sudo ? account.uid : 0;
      const gid_t group = c.sudo ? account.gid : 0;
      const auto settings = (c.sudo ? std::filesystem::path(account.home) : root_home) / ".config/Mardelion/settings.json";
      const std::string written = nlohmann::json{{"check_updates", false}, {"close_to_tray", false}}.dump();
      write_private_file(settings, written, owner, group);
      Child child(*program, {}, tree.root(), variables);
      ASSERT_TRUE(child.started()) << c.what;
      bool saved = false;
      for (const auto until = Clock::now() + 60s; !saved && Clock::now() < until;) {
        ASSERT_FALSE(child.wait_for_exit(200ms).has_value()) << c.what << ": the program ended early";
        saved = platform::read_file(settings).value_or(written) != written;
      }
      EXPECT_TRUE(saved) << c.what << ": no settings saved within 60 s";
    }
    EXPECT_EQ(testing::root_owned_entries(home), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(testing::root_owned_entries(account.home), std::vector<std::string>{}) << c.what;
    std::vector<std::string> held;
    for (const auto& e : std::filesystem::directory_iterator(root_only)) held.push_back(e.path().filename().string());
    EXPECT_EQ(held, std::vector<std::string>{"index"}) << c.what;
    const std::string index = tree.read("rootonly/index");
    EXPECT_TRUE(index == "123456789") << c.what << ": root's file holds " << index.size() << " bytes";
  }
}

}  // namespace
}  // namespace mardelion
