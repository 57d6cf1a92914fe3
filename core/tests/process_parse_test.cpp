// Parsers of the per-process /proc files on text: names that look like fields, short or
// damaged lines, image headers.

#include <gtest/gtest.h>

#include "process/proc_parse.hpp"

using namespace mardelion;

TEST(PidStat, FieldsAfterTheLastParenthesisOfTheName) {
  const auto s = parse_pid_stat(
      "42 (a) S 7 (b) R 1 2 3 4 -1 4194560 0 0 0 0 11 22 0 0 20 0 5 0 333 1000 77 0 4096 8192 0 0\n");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->comm, "a) S 7 (b");
  EXPECT_EQ(s->state, 'R');
  EXPECT_EQ(s->parent_pid, 1u);
  EXPECT_EQ(s->utime, 11u);
  EXPECT_EQ(s->stime, 22u);
  EXPECT_EQ(s->threads, 5u);
  EXPECT_EQ(s->start_time, 333u);
  EXPECT_EQ(s->resident, 77u);
  EXPECT_EQ(s->start_code, 4096u);
  EXPECT_EQ(s->end_code, 8192u);

  for (const char* bad : {"", "42 (cut", "42 (x) S 1 2", "42 (x) S one 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24"})
    EXPECT_FALSE(parse_pid_stat(bad)) << bad;
}

TEST(ProcFiles, SmallParsers) {
  EXPECT_EQ(parse_io_transfer("rchar: 100\nwchar: 23\nsyscr: 9\nread_bytes: 4096\n"), 123u);
  EXPECT_EQ(parse_io_transfer(""), 0u);
  EXPECT_EQ(parse_status_real_uid("Name:\tx\nUid:\t1000\t0\t0\t0\n"), 1000u);
  EXPECT_FALSE(parse_status_real_uid("Name:\tx\n"));
  EXPECT_EQ(parse_status_swap("VmRSS:\t 900 kB\nVmSwap:\t     12 kB\n"), 12u * 1024);
  EXPECT_EQ(parse_status_swap("Name:\tkthreadd\n"), 0u);
  const auto idle = parse_idle_times("cpu  1 2 3 400 50 6 7 8 0 0\ncpu0 1 2 3 4\ncpu1 1 2 3 4\nintr 1\n");
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->idle_ticks, 450u);
  EXPECT_EQ(idle->processors, 2u);
}

TEST(ProcFiles, ImageNameAndArchitecture) {
  EXPECT_EQ(image_name("/usr/bin/python3.11"), "python3.11");
  EXPECT_EQ(image_name("/opt/app/old binary (deleted)"), "old binary");
  const auto header = [](char cls, char order, uint8_t lo, uint8_t hi) {
    std::string h = std::string("\x7f" "ELF", 4) + cls + order + std::string(12, '\0');
    return h + char(lo) + char(hi);
  };
  struct Case {
    std::string h;
    const char* arch;
  } cases[] = {
      {header(2, 1, 62, 0), "x64"},     // EM_X86_64
      {header(1, 1, 3, 0), "x86"},      // EM_386
      {header(2, 1, 183, 0), "ARM64"},  // EM_AARCH64
      {header(2, 2, 0, 183), "ARM64"},  // big-endian header
      {header(1, 1, 40, 0), ""},        // 32-bit ARM: no such name
      {"#!/bin/sh\n", ""},
      {header(2, 1, 62, 0).substr(0, 19), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(elf_arch(c.h), c.arch);
}

// The name a process is listed under. The kernel cuts the command name to 15 bytes, in the
// middle of a letter too; where the image is closed to this user (another user's process), the
// command line, which any user may read, gives the whole name.
TEST(ProcFiles, ListedNames) {
  const auto comm_of = [](const std::string& name) { return name.substr(0, 15); };
  const std::string long_name = "gestionnaire-de-synchronisation-des-fichiers";
  const std::string armenian = "Հայաստան-համաժամեցում", georgian = "თბილისი-სინქრონი", cjk = "同期化-管理者";
  const auto args = [](std::string first) { return first + std::string("\0--veille\0", 10); };
  struct Case {
    std::string comm, exe, cmdline, name;
  } cases[] = {
      // The image's file name when the command name begins it, else the command name.
      {comm_of(long_name), "/usr/bin/" + long_name, args(long_name), long_name},
      {"sleep", "/usr/bin/busybox", args("sleep"), "sleep"},
      // Closed image: the first argument's file name, when it begins with a 15-byte command name.
      {comm_of(long_name), "", args("/usr/libexec/" + long_name), long_name},
      {comm_of(armenian), "", args(armenian), armenian},
      {comm_of(georgian), "", args("./" + georgian), georgian},
      {comm_of(cjk), "", args(cjk), cjk},
      {"bash", "", args("/bin/bash-static"), "bash"},  // a shorter command name is whole
      {comm_of(long_name), "", args("python3"), "gestionnaire-de"},  // another program's argument
      // A title written over the arguments: only the program's name before its first blank or ':'.
      {comm_of(long_name), "", long_name + ": veille [groupe 3]", long_name},
      {comm_of(long_name), "", args("/usr/sbin/" + long_name + " -- attend"), long_name},
      {comm_of(long_name), "", args(comm_of(long_name) + "\tactif"), "gestionnaire-de"},
      // Within the kernel's 15 bytes, and in the folders before them, a blank or ':' cuts nothing.
      {comm_of(long_name), "", args("/tmp/x/Mon Appli/" + long_name), long_name},
      {"worker:pool-lon", "", args("worker:pool-long-name"), "worker:pool-long-name"},
      {"worker-process-", "", "worker-process-xx: idle [pool 3]", "worker-process-xx"},
      {comm_of(long_name), "", args("/opt/" + long_name + "/" + long_name + "-2"), long_name + "-2"},
      // A path in the title that begins with the program's name names no program.
      {"worker-process-", "", "worker-process-xx idle /srv/worker-process-xx/data", "worker-process-xx"},
      {comm_of(long_name), "", long_name + ": veille /var/lib/" + long_name + "/etat", long_name},
      {"electron-app-lo", "",
       args("/opt/app/electron-app-long --type=renderer --app-path=/opt/app/electron-app-long/resources/app.asar"),
       "electron-app-long"},
      // Started through a link of another name: the same whole name as where the image is closed.
      {"very-long-link-", "/usr/bin/real-program", args("/usr/bin/very-long-link-name-here"), "very-long-link-name-here"},
      {"very-long-link-", "/usr/bin/real-program", args("python3"), "very-long-link-"},
      // Otherwise never a name that ends inside a cut letter: the letter is dropped.
      {comm_of(armenian), "", args("interprète"), "Հայաստա"},
      {comm_of(georgian), "", "", "თბილი"},   // cut between two letters: all kept
      {comm_of(cjk), "", "", "同期化-管"},
      {comm_of(armenian), "/usr/bin/runner", args("interprète"), "Հայաստա"},  // runs under another name
      {"caf\xc3", "", "", "caf\xc3"},  // shorter than the cut: no letter of it was cut
  };
  for (const auto& c : cases) EXPECT_EQ(listed_name(c.comm, c.exe, c.cmdline), c.name) << c.comm << " / " << c.cmdline;
}
