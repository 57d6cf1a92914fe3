// Command lines from /proc written as shell words: what is shown, copied and exported runs as
// the process was started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/autostart_readers.hpp"
#include "text/shell_words.hpp"
#include "text/utf8.hpp"

namespace mardelion::testing {
namespace {

// /proc/PID/cmdline of these arguments.
std::string raw_of(const std::vector<std::string>& args) {
  std::string raw;
  for (const auto& a : args) raw += a + '\0';
  return raw;
}

TEST(ShellWords, ArgumentsAreQuotedWhereTheShellWouldReadThemOtherwise) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"prog", "--flag", "/usr/lib/x.so", "a=b,c:d@e+f%g"}, "prog --flag /usr/lib/x.so a=b,c:d@e+f%g"},
      {{"python3", "-c", "import time;time.sleep(900)"}, "python3 -c 'import time;time.sleep(900)'"},
      {{"sh", "-c", "echo 'hi' \"$HOME\" `x` | y > z &"}, R"~(sh -c 'echo '\''hi'\'' "$HOME" `x` | y > z &')~"},
      {{"/opt/Mon Appli/run"}, "'/opt/Mon Appli/run'"},
      {{"ssh-keygen", "-N", ""}, "ssh-keygen -N ''"},
      {{"a", "", "b"}, "a '' b"},
      {{"x", "~/a", "*", "{a,b}", "#c", "!d", "back\\slash"}, R"~(x '~/a' '*' '{a,b}' '#c' '!d' 'back\slash')~"},
      {{"x", "é", "Дмитрий"}, "x 'é' 'Дмитрий'"},
      // The program's own word would be an assignment.
      {{"FOO=bar", "x=1"}, "'FOO=bar' x=1"},
      // Bytes not shown as they are: printf writes them back.
      {{"printf", "a\nb"}, R"~(printf "$(printf 'a\012b')")~"},
      {{"x", "50%\\\t'"}, R"~(x "$(printf '50%%\\\011'\''')")~"},
      {{"x", "caf\xe9"}, R"~(x "$(printf 'caf\351')")~"},
      {{"x", "\xc2\x85", "\x1b[31m", "\x7f"}, R"~(x "$(printf '\302\205')" "$(printf '\033[31m')" "$(printf '\177')")~"},
      {{"x", "facture\u202Efdp.exe", "a\u2028b"}, R"~(x "$(printf 'facture\342\200\256fdp.exe')" "$(printf 'a\342\200\250b')")~"},
  };
  for (const auto& c : cases) {
    const std::string line = shell_command_line(raw_of(c.args));
    EXPECT_EQ(line, c.line);
    EXPECT_TRUE(is_valid_utf8(line)) << line;
  }
  EXPECT_EQ(shell_word(""), "''");
  EXPECT_EQ(shell_command_line(""), "");
}

// A program that wrote its title over its arguments keeps none: its title is shown as ps shows
// it, not as one quoted word padded with empty ones.
TEST(ShellWords, ARewrittenTitleIsShownAsItIs) {
  EXPECT_EQ(shell_command_line(std::string("nginx: master process /usr/sbin/nginx\0\0\0\0\0", 42)),
            "nginx: master process /usr/sbin/nginx");
  EXPECT_EQ(shell_command_line(std::string("(sd-pam)\0\0\0", 11)), "(sd-pam)");
  EXPECT_EQ(shell_command_line("chromium --type=renderer --lang=fr"), "chromium --type=renderer --lang=fr");
  EXPECT_EQ(shell_command_line("titre \xff"), "titre \uFFFD");
  // One NUL after one argument is an argument list, one with an empty argument after it too.
  EXPECT_EQ(shell_command_line(std::string("/opt/My App/app\0", 16)), "'/opt/My App/app'");
  EXPECT_EQ(shell_command_line(std::string("echo\0\0", 6)), "echo ''");
}

// The line, run by the shell, gives back every argument (line feeds that end an argument aside:
// command substitution drops them).
TEST(ShellWords, TheShellReadsTheLineBackIntoTheArguments) {
  const std::vector<std::string> args = {
      "python3", "-c", "import time;time.sleep(900)", "", "a b", "it's", "\"q\"", "$HOME", "`id`", "a;b&c|d", "~",
      "*.txt", "{a,b}", "x=1", "back\\slash", "50%", "é Дмитрий", "a\nb", "\t", "caf\xe9", "\x01\x1b[0m",
      "\u202Egpj", "%s\\n", "'", "a\n\nb",
  };
  const std::string line = shell_command_line(raw_of(args));
  for (const char* shell : {"/bin/sh", "/bin/bash"}) {
    const auto run = run_program({shell, "-c", "printf '%s\\0' " + line});
    EXPECT_EQ(run.status, 0) << shell;
    EXPECT_EQ(run.output, raw_of(args)) << shell << ": " << line;
  }
}

}  // namespace
}  // namespace mardelion::testing
