/*
 * Maps a one-shot mode name to the matching CliOperations call and turns its Status into an exit
 * code; system_cli_operations binds those calls to the program's desktop-integration, update-stage
 * and file functions. A mode that matches none of the named branches falls through to the
 * clean-up.
 */
#include "app/cli_modes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "integration/desktop_integration.hpp"
#include "integration/error_box.hpp"
#include "platform/files.hpp"
#include "update/stages.hpp"

namespace mardelion {

uint32_t parse_process_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // More than ten digits cannot fit 32 bits, and this cap also keeps value inside uint64_t:
  // 9999999999 is the largest possible.
  if (text.empty() || text.size() > 10) return 0;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // Example: "4294967296" passes the length check but exceeds UINT32_MAX, so it gives 0.
  return value > UINT32_MAX ? 0 : static_cast<uint32_t>(value);
}

CliOperations system_cli_operations(std::string key, TrustAnchors anchors) {
  CliOperations ops;
  ops.set_taskmgr_replacement = [](bool enable) { return set_taskmgr_replacement(enable); };
  ops.taskmgr_replaced_by_us = [] { return taskmgr_replaced_by_us(); };
  ops.apply_update = [](const std::string& manifest, const std::string& package, const std::string& version,
                        uint32_t pid) { return apply_update(manifest, package, version, pid); };
  ops.finish_update = [](const std::string& version, uint32_t pid) { return finish_update(version, pid); };
  ops.verify_release = [key = std::move(key), anchors = std::move(anchors)](const std::string& manifest,
                                                                            const std::string& package) -> Status {
    // Only whether the publication verifies matters here; the verified release itself is
    // discarded.
    auto release = verify_publication(manifest, package, key, anchors);
    if (!release) return error(release.error());
    return ok_status();
  };
  ops.remove_update_folder = [] {
    const auto exe = platform::own_executable();
    const SystemRoot system;
    // The folder is removed only when the running executable is an installed one, and a removal
    // failure is ignored.
    if (exe && is_installed(*exe, system)) (void)platform::remove_tree(system.update_folder());
  };
  ops.error_box = error_box;
  ops.write_error = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
  return ops;
}

int finish_cli_mode(const Status& outcome, bool show_box, const CliOperations& ops) {
  if (outcome) return 0;
  if (show_box) ops.error_box(fmt::format("Mise à jour impossible : {}", outcome.error()));
  ops.write_error(outcome.error());
  return 1;
}

int run_one_shot_mode(std::string_view mode, const std::vector<std::string>& args, const CliOperations& ops) {
  if (mode == "--set-taskmgr" || mode == "--unset-taskmgr") {
    // Both switches together mean on. The outcome is the exit code only: the settings page
    // reads the entry again.
    const bool enable = std::find(args.begin(), args.end(), "--set-taskmgr") != args.end();
    return ops.set_taskmgr_replacement(enable) ? 0 : 1;
  }
  if (mode == "--apply-update")
    return finish_cli_mode(ops.apply_update(args[1], args[2], kRunningVersion, parse_process_id(args[3])), true, ops);
  if (mode == "--finish-update")
    return finish_cli_mode(ops.finish_update(args[1], parse_process_id(args[2])), true, ops);
  if (mode == "--verify-release") return finish_cli_mode(ops.verify_release(args[1], args[2]), false, ops);
  // The clean-up never fails: what cannot be undone is left as it is.
  if (ops.taskmgr_replaced_by_us()) (void)ops.set_taskmgr_replacement(false);
  ops.remove_update_folder();
  return 0;
}

}  // namespace mardelion
