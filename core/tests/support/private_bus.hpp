#pragma once
// A private D-Bus for tests: its own dbus-daemon on a socket in a throw-away folder, and
// python-dbusmock stand-ins of the system's services served on it (started from Debian's
// /usr/bin/python3, which has the dbus modules). Everything is stopped and removed when the
// object goes. Mock methods record their calls in a log file that tests can read.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "env_override.hpp"
#include "fixture_tree.hpp"

extern char** environ;

namespace mardelion::testing {

class PrivateBus {
 public:
  PrivateBus() {
    socket_ = folder_.path("bus").string();
    address_ = "unix:path=" + socket_;
    folder_.write("bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>" + address_ +
                      "</listen><auth>EXTERNAL</auth>"
                      "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    daemon_ = spawn({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + folder_.path("bus.conf").string()});
    for (int i = 0; i < 400 && !connect_ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!connect_ok()) throw std::runtime_error("the private dbus-daemon did not start");
  }

  ~PrivateBus() {
    close_connection();
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) stop(*it);
    stop(daemon_);
  }

  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  std::string log_path(const std::string& name) const { return folder_.path(name + ".log").string(); }

  // Serves a dbusmock template ("systemd", "logind", "notification_daemon") on this bus, and
  // waits until its bus name is owned. Its calls are logged to log_path(template).
  void serve(const std::string& name, const std::string& bus_name) {
    children_.push_back(spawn({"/usr/bin/python3", "-m", "dbusmock", "--session", "--template", name, "--logfile", log_path(name)}));
    for (int i = 0; i < 800; ++i) {
      if (has_owner(bus_name)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("dbusmock did not take " + bus_name);
  }

  // What a mock has logged so far.
  std::string log(const std::string& name) const {
    std::ifstream in(log_path(name));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A connection of the test's own, for setting the mocks up.
  sd_bus* connection() {
    if (!bus_) {
      if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address_.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
          sd_bus_start(bus_) < 0)
        throw std::runtime_error("no connection to the private bus");
    }
    return bus_;
  }

  // org.freedesktop.DBus.Mock.AddMethod on an object of a mock.
  void add_method(const char* service, const char* path, const char* interface, const char* method, const char* in,
                  const char* out, const std::string& code) {
    call(service, path, "AddMethod", "sssss", interface, method, in, out, code.c_str());
  }

  template <typename... Args>
  void call(const char* service, const char* path, const char* method, const char* signature, Args... args) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(connection(), service, path, "org.freedesktop.DBus.Mock", method, &e, nullptr,
                                     signature, args...);
    const std::string what = e.message ? e.message : "";
    sd_bus_error_free(&e);
    if (r < 0) throw std::runtime_error(std::string(method) + " refused: " + what);
  }

  // UpdateProperties with one string property.
  void set_string(const char* service, const char* path, const char* interface, const char* name, const char* value) {
    call(service, path, "UpdateProperties", "sa{sv}", interface, 1, name, "s", value);
  }

 private:
  pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (!v.starts_with("DBUS_SYSTEM_BUS_ADDRESS=") && !v.starts_with("DBUS_SESSION_BUS_ADDRESS=")) env_text.emplace_back(v);
    }
    env_text.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
    env_text.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + address_);
    std::vector<char*> envp, args;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copy = argv;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int r = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
  }

  static void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }

  bool connect_ok() {
    sd_bus* probe = nullptr;
    const bool ok = sd_bus_new(&probe) >= 0 && sd_bus_set_address(probe, address_.c_str()) >= 0 &&
                    sd_bus_set_bus_client(probe, 1) >= 0 && sd_bus_start(probe) >= 0;
    sd_bus_flush_close_unref(probe);
    return ok;
  }

  bool has_owner(const std::string& name) {
    sd_bus_message* reply = nullptr;
    int owned = 0;
    const int r = sd_bus_call_method(connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "NameHasOwner", nullptr, &reply, "s", name.c_str());
    if (r >= 0) sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    return r >= 0 && owned;
  }

 public:
  // Frees the test's connection before the daemon stops.
  void close_connection() {
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
  }

 private:
  FixtureTree folder_;
  std::string socket_;
  std::string address_;
  pid_t daemon_ = -1;
  std::vector<pid_t> children_;
  sd_bus* bus_ = nullptr;
};

// Points this program's system (and session) bus at `address` for the life of the object.
using BusAddress = EnvOverride;

}  // namespace mardelion::testing
