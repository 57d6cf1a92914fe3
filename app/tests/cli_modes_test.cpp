// The one-shot command-line modes: which operation each calls and with what, and the exit
// codes and standard error of the real program (started without a display).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "app/cli_modes.hpp"
#include "app/command_line.hpp"
#include "fixture_tree.hpp"
#include "pipe_guard.hpp"
#include "release_signing.hpp"
#include "small_package.hpp"
#include "test_pki.hpp"
#include "update/manifest.hpp"

// Read by run_program, which copies the test's own environment into the child's with the display
// variables removed.
extern char** environ;

namespace mardelion {
namespace {

// parse_process_id yields 0 for anything but plain decimal digits with an optional leading plus
// that fit in 32 bits. 4294967295 is the largest value accepted and 4294967296 is one past it. A
// minus sign, a leading space, an empty text or a lone plus also give 0.
TEST(CliModes, ProcessIdArguments) {
  const struct {
    const char* text;
    uint32_t pid;
  } cases[] = {{"42", 42},          {"+42", 42}, {"4294967295", 4294967295u}, {"4294967296", 0}, {"5000000000", 0},
               {"abc", 0},          {"", 0},     {"+", 0},                    {"-1", 0},         {" 42", 0},
               {"00000000042", 0}};  // eleven digits: no 32-bit number is written that long
  for (const auto& c : cases) EXPECT_EQ(parse_process_id(c.text), c.pid) << c.text;
}

// A record of what each faked operation was asked to do. log holds one line per operation call,
// boxes the error-box texts and errors the standard-error lines. replaced_by_us is the answer to
// the taskmgr query. fail, when set, makes every operation that returns a Status fail with that
// text.
struct Calls {
  std::vector<std::string> log;
  std::vector<std::string> boxes;
  std::vector<std::string> errors;
  bool replaced_by_us = false;
  std::optional<std::string> fail;
};

// Each lambda captures calls by reference, so the returned operations must not be used after calls
// is destroyed. remove_update_folder and the query log or answer but never fail.
CliOperations recording(Calls& calls) {
  auto outcome = [&calls]() -> Status {
    if (calls.fail) return error(*calls.fail);
    return ok_status();
  };
  CliOperations ops;
  ops.set_taskmgr_replacement = [&calls, outcome](bool on) {
    calls.log.push_back(on ? "taskmgr on" : "taskmgr off");
    return outcome();
  };
  ops.taskmgr_replaced_by_us = [&calls] { return calls.replaced_by_us; };
  ops.apply_update = [&calls, outcome](const std::string& m, const std::string& p, const std::string& v, uint32_t pid) {
    calls.log.push_back(fmt::format("apply {} {} {} {}", m, p, v, pid));
    return outcome();
  };
  ops.finish_update = [&calls, outcome](const std::string& v, uint32_t pid) {
    calls.log.push_back(fmt::format("finish {} {}", v, pid));
    return outcome();
  };
  ops.verify_release = [&calls, outcome](const std::string& m, const std::string& p) {
    calls.log.push_back(fmt::format("verify {} {}", m, p));
    return outcome();
  };
  ops.remove_update_folder = [&calls] { calls.log.push_back("remove update folder"); };
  ops.error_box = [&calls](const std::string& t) { calls.boxes.push_back(t); };
  ops.write_error = [&calls](const std::string& t) { calls.errors.push_back(t); };
  return ops;
}

// -1 marks a command line that read_command_line found no one-shot mode in, kept apart from the 0
// and 1 the modes return.
int run(const std::vector<std::string>& args, Calls& calls) {
  const auto line = read_command_line(args);
  if (!line.one_shot_mode) return -1;
  return run_one_shot_mode(*line.one_shot_mode, args, recording(calls));
}

// Several mode flags on one line still run exactly one operation. --apply-update without its three
// arguments is not taken as a mode. An unreadable or over-large process id reaches apply_update as
// 0, "+17" reaches it as 17, and the version passed is always kRunningVersion.
TEST(CliModes, EachModeCallsItsOperation) {
  const struct {
    std::vector<std::string> args;
    std::string call;
  } cases[] = {
      {{"--tray", "--unset-taskmgr", "--set-taskmgr", "--cleanup"}, "taskmgr on"},
      {{"--unset-taskmgr", "--apply-update"}, "taskmgr off"},
      {{"--apply-update", "m.json", "p.deb", "abc"}, fmt::format("apply m.json p.deb {} 0", kRunningVersion)},
      {{"--apply-update", "m.json", "p.deb", "5000000000"}, fmt::format("apply m.json p.deb {} 0", kRunningVersion)},
      {{"--apply-update", "m.json", "p.deb", "+17"}, fmt::format("apply m.json p.deb {} 17", kRunningVersion)},
      {{"--finish-update", "1.2.0", "42"}, "finish 1.2.0 42"},
      {{"--verify-release", "m.json", "p.deb"}, "verify m.json p.deb"},
  };
  for (const auto& c : cases) {
    Calls calls;
    EXPECT_EQ(run(c.args, calls), 0) << c.call;
    EXPECT_EQ(calls.log, std::vector<std::string>{c.call});
  }
}

// Each mode reports a failure its own way. --finish-update shows a box with "Mise à jour
// impossible : " before the reason and writes the bare reason to standard error. --verify-release
// writes only to standard error, and --set-taskmgr only returns 1.
TEST(CliModes, FailuresReachTheUserByMode) {
  Calls calls;
  calls.fail = "mise à jour refusée";
  EXPECT_EQ(run({"--finish-update", "1.2", "3"}, calls), 1);
  EXPECT_EQ(calls.boxes, std::vector<std::string>{"Mise à jour impossible : mise à jour refusée"});
  EXPECT_EQ(calls.errors, std::vector<std::string>{"mise à jour refusée"});

  calls = {};
  calls.fail = "manifeste illisible";
  EXPECT_EQ(run({"--verify-release", "m", "p"}, calls), 1);  // standard error only
  EXPECT_TRUE(calls.boxes.empty());
  EXPECT_EQ(calls.errors, std::vector<std::string>{"manifeste illisible"});

  calls = {};
  calls.fail = "déjà remplacé";
  EXPECT_EQ(run({"--set-taskmgr"}, calls), 1);  // the exit code alone
  EXPECT_TRUE(calls.boxes.empty());
  EXPECT_TRUE(calls.errors.empty());
}

// --cleanup returns 0 even when every operation fails. It switches the replacement off only when
// taskmgr_replaced_by_us says so, and always removes the update folder last. A failed switch-off
// writes nothing to standard error.
TEST(CliModes, CleanUpUndoesOnlyOurReplacementAndNeverFails) {
  Calls calls;
  calls.fail = "refusé";
  EXPECT_EQ(run({"--cleanup"}, calls), 0);
  EXPECT_EQ(calls.log, std::vector<std::string>{"remove update folder"});
  calls = {};
  calls.replaced_by_us = true;
  calls.fail = "refusé";
  EXPECT_EQ(run({"--tray", "--cleanup"}, calls), 0);
  EXPECT_EQ(calls.log, (std::vector<std::string>{"taskmgr off", "remove update folder"}));
  EXPECT_TRUE(calls.errors.empty());
}

// The release check the program runs, with the test publisher's key and authority in place of
// the built-in ones: a good release is accepted, a bad one refused with its text on standard
// error alone and code 1.
TEST(CliModes, ReleaseCheckAcceptsAGoodReleaseAndRefusesABadOne) {
  testing::FixtureTree tree;
  const testing::TestPublisher publisher;
  const testing::TestPublisher another(8);
  const struct {
    const char* what;
    std::string package;
    const testing::TestPublisher& signer;  // of the manifest
    std::string error;                     // empty: accepted
  } cases[] = {
      {"a good release", testing::small_package(tree, "1.0.0"), publisher, ""},
      {"a 0.1.0 package under 1.0.0's name", testing::small_package(tree, "0.1.0"), publisher,
       "le manifeste annonce la version 1.0.0, mais le paquet est la version 0.1.0 (champ Version de son fichier "
       "control)"},
      {"a manifest signed with another key", testing::small_package(tree, "1.0.0"), another,
       "signature du manifeste invalide : mise à jour refusée"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case writes the same two paths, so each overwrites the previous case's package and
    // manifest.
    const auto package = tree.write("release/mardelion_1.0.0_amd64.deb", c.package);
    testing::pki().sign(package);
    // The payload always announces 1.0.0 for the case's package, so the version mismatch lies in
    // the package itself.
    const auto manifest =
        tree.write("release/version.json", c.signer.manifest(testing::TestPublisher::release_payload("1.0.0", c.package)));
    const std::vector<std::string> args{"--verify-release", manifest.string(), package.string()};
    const auto line = read_command_line(args);
    ASSERT_EQ(line.one_shot_mode, std::optional<std::string>("--verify-release"));
    Calls calls;
    // Only the two reporting operations are replaced, so the signature and version checks run for
    // real.
    CliOperations ops = system_cli_operations(publisher.key(), TrustAnchors{testing::pki().ca_file()});
    ops.error_box = [&calls](const std::string& t) { calls.boxes.push_back(t); };
    ops.write_error = [&calls](const std::string& t) { calls.errors.push_back(t); };
    EXPECT_EQ(run_one_shot_mode(*line.one_shot_mode, args, ops), c.error.empty() ? 0 : 1);
    EXPECT_EQ(calls.errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
    EXPECT_TRUE(calls.boxes.empty());
  }
}

// ---- the real program ----------------------------------------------------------------------

struct Outcome {
  // Stays -1 when the program could not be started, did not exit normally or could not be waited
  // for.
  int exit_code = -1;
  std::string error_output;
};

// Runs the program with `args`, without any display, and collects its standard error.
Outcome run_program(const std::string& program, const std::vector<std::string>& args) {
  // Without DISPLAY or WAYLAND_DISPLAY, a command line that falls through to opening the window
  // fails, and its message starts with "Error: ".
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=")) env.emplace_back(entry);
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto pointers = [](std::vector<std::string>& v) {
    std::vector<char*> p;
    for (auto& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  };
  auto args_p = pointers(argv);
  auto env_p = pointers(env);
  int err[2];
  // The write end is closed in the parent right after spawning, and the child's only copy is its
  // standard error. read therefore sees end of file once the child exits.
  if (::pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Standard output is discarded so that only standard error is collected.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args_p.data(), env_p.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  Outcome out;
  char chunk[4096];
  // Standard error is read to the end before waitpid, so a child that writes much cannot stay
  // blocked on a full pipe.
  for (ssize_t n; spawned == 0 && (n = ::read(err[0], chunk, sizeof chunk)) > 0;) out.error_output.append(chunk, n);
  ::close(err[0]);
  int status = 0;
  if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  return out;
}

TEST(CliModesProgram, ExitCodesAndStandardError) {
  const char* program = std::getenv("MARDELION_PROGRAM");
  // The program under test is named by the environment; without it the test is skipped rather than
  // failed.
  if (!program || !*program) GTEST_SKIP() << "MARDELION_PROGRAM not set";
  constexpr const char* kNotInstalled = "Mardelion n'est pas installé dans un dossier système (/usr ou /opt)";
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string error_output;  // "Error: …" stands for a window start that found no display
  } cases[] = {
      {{"--cleanup", "--tray"}, 0, ""},
      {{"--screenshot", "x", "--cleanup"}, 0, ""},
      // Switching on from a copy that is not installed (or with no system monitor): code only.
      {{"--set-taskmgr"}, 1, ""},
      {{"--unset-taskmgr", "--set-taskmgr", "--cleanup"}, 1, ""},
      {{"--apply-update", "m.json", "p.deb", "abc"}, 1,
       fmt::format("Mise à jour impossible : {0}\n{0}\n", kNotInstalled)},
      {{"--apply-update", "m.json", "p.deb", "5000000000"}, 1,
       fmt::format("Mise à jour impossible : {0}\n{0}\n", kNotInstalled)},
      {{"--finish-update", "1.2", "5000000000"}, 1, "Mise à jour impossible : mise à jour refusée\nmise à jour refusée\n"},
      {{"--verify-release", "/nonexistent/m.json", "p.deb"}, 1, "manifeste : "},
      {{"--apply-update", "m.json", "p.deb"}, 1, "Error: "},  // three arguments: no mode
      {{"x", "--finish-update", "1.2.0", "3"}, 1, "Error: "},
      {{"--verify-release", "m.json", "p.deb", "x"}, 1, "Error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Outcome out = run_program(program, c.args);
    EXPECT_EQ(out.exit_code, c.exit_code);
    // For these two expected texts only the start is fixed: rfind at position 0 checks that the
    // output begins with it.
    if (c.error_output == "Error: " || c.error_output == "manifeste : ") {
      EXPECT_EQ(out.error_output.rfind(c.error_output, 0), 0u) << out.error_output;
    } else {
      EXPECT_EQ(out.error_output, c.error_output);
    }
  }
}

// A named pipe given as the manifest (or where the package should be): the release check ends at
// once with its reason instead of waiting for a writer.
TEST(CliModesProgram, PipeInPlaceOfAReleaseFileFailsAtOnce) {
  const char* program = std::getenv("MARDELION_PROGRAM");
  if (!program || !*program) GTEST_SKIP() << "MARDELION_PROGRAM not set";
  testing::FixtureTree tree;
  // Both release paths are named pipes. The expected message names only the manifest, so the check
  // must stop there without opening the package.
  const auto manifest = tree.fifo("version.json");
  const auto package = tree.fifo("mardelion_1.0.0_amd64.deb");
  testing::PipeGuard guard({manifest, package});
  const Outcome out = run_program(program, {"--verify-release", manifest.string(), package.string()});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.error_output, fmt::format("manifeste : {} n'est pas un fichier ordinaire\n", manifest.string()));
  EXPECT_FALSE(guard.had_to_step_in());
}

}  // namespace
}  // namespace mardelion
