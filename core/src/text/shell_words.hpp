#pragma once
// A program's arguments written as one line that a POSIX shell (sh -c, a terminal) reads back
// into the same arguments, so that a copied command line runs as the process was started. The
// line is valid UTF-8 and shows every byte: nothing in it is a control, a line break or a
// direction control that a terminal or a reader would act on.

#include <string>
#include <string_view>

namespace mardelion {

// One argument as the shell reads it back:
// - plain (ASCII letters, digits and @%+=:,./-_) as it is;
// - anything else in single quotes, a ' written '\'' and an empty argument '';
// - one that holds a byte that is not shown as it is (a control, a byte that is not UTF-8,
//   a line or paragraph separator, a direction control) as "$(printf '…')", with such a byte as
//   a three-digit octal escape. The shell's command substitution drops the line feeds that end
//   its output: an argument ending in line feeds comes back without them.
// `first`: the program's own word, where a = would make an assignment of it.
std::string shell_word(std::string_view argument, bool first = false);

// /proc/PID/cmdline (each argument followed by a NUL) as one line of shell words. A process
// that rewrote its title (one argument left, padded with NULs or ending unterminated) has no
// arguments to give back: its title is shown as it is, made valid UTF-8.
std::string shell_command_line(std::string_view raw_cmdline);

}  // namespace mardelion
