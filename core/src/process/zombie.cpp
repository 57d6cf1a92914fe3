/*
 * Decides whether a PID is a zombie and names both it and its parent. find_zombie opens the
 * process folder and rejects any state but 'Z' in stat. It takes the name from comm, then requires
 * every thread under task to read 'Z'. Only then does it read the parent's stat, exe link and
 * cmdline. One `buffer` serves all of these reads, so any text parsed from it must be copied
 * before the next read overwrites it.
 */
#include "process/zombie.hpp"

#include <fcntl.h>

#include <cstring>
#include <string_view>

#include "platform/file_reader.hpp"
#include "process/proc_dir.hpp"
#include "process/proc_parse.hpp"
#include "text/fields.hpp"
#include "text/utf8.hpp"

namespace mardelion {
namespace {

// The name of the process whose folder is open as `pid_dir`, as the sampler lists it.
std::string listed_name_at(int pid_dir, std::string_view comm) {
  std::string exe, command;
  proc::read_link_at(pid_dir, "exe", exe);
  // A failed cmdline read yields an empty command rather than a partial one.
  if (!platform::read_file_at(pid_dir, "cmdline", command)) command.clear();
  return make_valid_utf8(listed_name(comm, exe, command));
}

}  // namespace

bool every_thread_ended(int pid_dir, std::vector<char>& dirents, std::string& buffer) {
  const proc::Fd task = proc::open_dir(pid_dir, "task");
  if (!task) return false;
  bool any = false, ended = true;
  const bool listed = proc::for_each_entry(task.get(), dirents, [&](std::string_view tid) {
    // Entries longer than 10 characters are skipped so that "<tid>/stat" and its terminator fit in
    // file: 10 + 6 = 16 bytes.
    if (!ended || !text::is_decimal(tid) || tid.size() > 10) return;  // one running thread settles it
    char file[16];
    tid.copy(file, tid.size());
    std::memcpy(file + tid.size(), "/stat", 6);
    if (!proc::read_small_at(task.get(), file, buffer)) return;  // gone meanwhile
    const auto st = parse_pid_stat(buffer);
    if (!st) return;
    any = true;
    ended = st->state == 'Z';
  });
  // A thread whose stat can't be read or parsed is passed over. `any` demands at least one thread
  // read, so an empty or unreadable task folder gives false.
  return listed && any && ended;
}

std::optional<Zombie> find_zombie(const platform::SystemRoots& roots, uint32_t pid) {
  const proc::Fd dir = proc::open_dir(AT_FDCWD, (roots.proc / std::to_string(pid)).c_str(), true);
  if (!dir) return std::nullopt;
  std::string buffer;
  std::vector<char> dirents;
  if (!proc::read_small_at(dir.get(), "stat", buffer)) return std::nullopt;
  const auto st = parse_pid_stat(buffer);
  // A process that is gone, unreadable or not in state 'Z' is answered with none before its
  // threads are listed.
  if (!st || st->state != 'Z') return std::nullopt;
  Zombie zombie;
  zombie.name = make_valid_utf8(whole_letters(st->comm));  // its image is gone with its memory
  zombie.parent_pid = st->parent_pid;
  // Checked after comm and parent_pid are taken, since every_thread_ended overwrites `buffer` and
  // `st` may view it.
  if (!every_thread_ended(dir.get(), dirents, buffer)) return std::nullopt;
  const proc::Fd parent = proc::open_dir(AT_FDCWD, (roots.proc / std::to_string(zombie.parent_pid)).c_str(), true);
  if (parent && proc::read_small_at(parent.get(), "stat", buffer))
    if (const auto parent_stat = parse_pid_stat(buffer)) {
      const std::string comm(parent_stat->comm);  // `buffer` is read again below
      zombie.parent_name = listed_name_at(parent.get(), comm);
    }
  return zombie;
}

}  // namespace mardelion
