#!/usr/bin/env bash
# Runs a command with a home of its own, so that the program it starts neither finds a running
# copy of itself nor reads or changes its user's settings, caches and instance files:
#   scripts/with_own_home.sh command [arguments...]
# HOME and the XDG folders lie in a new private folder, removed afterwards (MARDELION_OWN_HOME
# names it), and no session bus is named. Run as root, the command also runs in a mount
# namespace of its own where root's account names that folder as its home (libraries such as
# the GL driver's shader cache look the home up there, not in HOME, and a copy started with a
# user's HOME takes root's from the account), and where root's runtime folder, /run/user/0, is an
# empty one.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 command [arguments...]" >&2
  exit 2
fi

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
home="$folder/home"
mkdir -m 0700 "$home" "$home/run"
export HOME="$home" MARDELION_OWN_HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state"
unset DBUS_SESSION_BUS_ADDRESS

status=0
if [ "$(id -u)" -ne 0 ]; then
  "$@" || status=$?
  exit "$status"
fi
# The machine's accounts, root's home aside.
awk -F: -v OFS=: -v home="$home" '$3 == 0 { $6 = home } { print }' /etc/passwd >"$folder/passwd"
chmod 0644 "$folder/passwd"
unshare --mount --propagation private -- /bin/sh -c '
  mount --bind -- "$1" /etc/passwd && shift &&
  { [ ! -d /run/user/0 ] || mount -t tmpfs -o mode=0700 racine /run/user/0; } && exec "$@"' \
  sh "$folder/passwd" "$@" || status=$?
exit "$status"
