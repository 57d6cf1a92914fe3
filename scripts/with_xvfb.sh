#!/usr/bin/env bash
# Runs a command beside a virtual X server of its own, and gives the command's exit status.
#   scripts/with_xvfb.sh "-screen 0 1600x1200x24" program arguments...
#
# The server picks its display number itself (-displayfd: the first number whose socket it can
# bind, which the kernel grants to one server only) and writes it once it accepts clients, so
# no number is guessed from lock files that servers started at the same moment both miss.
# -noreset: by default the server resets each time its last client leaves and drops a
# connection made meanwhile, so a program started right after another had closed would fail to
# open the display. Clients need the cookie of a private authority file, as under xvfb-run.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 \"server arguments\" command [arguments...]" >&2
  exit 2
fi
server_args=$1
shift

folder=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$folder"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The server accepts the cookies of its authority file whatever display they are written for;
# the clients look one up by their display, added once the number is known.
cookie=$(mcookie)
touch "$folder/authority"
xauth -q -f "$folder/authority" add :0 MIT-MAGIC-COOKIE-1 "$cookie"
mkfifo -m 600 "$folder/display"
# The server runs in a session of its own, away from the terminal: Ctrl+C reaches the command
# alone, and the server, which would end on it too, is ended once the command has.
# shellcheck disable=SC2086  # the server arguments are words
setsid Xvfb -displayfd 3 -noreset -nolisten tcp -auth "$folder/authority" $server_args \
  3>"$folder/display" 2>"$folder/server.log" &
server=$!

number=
# The end of the pipe comes first when the server fails to start; the limit only bounds a hang.
read -r -t 120 number <"$folder/display" || true
if [ -z "$number" ]; then
  echo "Xvfb did not start:" >&2
  cat "$folder/server.log" >&2
  exit 1
fi
xauth -q -f "$folder/authority" add ":$number" MIT-MAGIC-COOKIE-1 "$cookie"

status=0
DISPLAY=":$number" XAUTHORITY="$folder/authority" "$@" || status=$?
exit "$status"
