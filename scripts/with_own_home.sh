#!/usr/bin/env bash
# Runs a command with a home of its own, so that the program it starts neither finds a running
# copy of itself nor reads or changes its user's settings, caches and instance files:
#   scripts/with_own_home.sh command [arguments...]
# HOME and the XDG folders lie in a new private folder, removed afterwards (MARDELION_OWN_HOME
# names it), and no session bus is named. Run as root, the command also runs in a mount
# namespace of its own where the account entries name homes of the command's own and the
# runtime folders are empty ones:
# - root's account names that folder (libraries such as the GL driver's shader cache look the
#   home up there, not in HOME, and a copy started with a user's HOME takes root's from the
#   account); /run/user/0, where the machine has it, is an empty one of root's;
# - the tests' account, mardelion-test (scripts/setup.sh makes it), names a new folder of its
#   own with mode 0700, beside that one and named as the account: the tests act as root for that
#   account as a copy elevated through sudo or pkexec does, taking its folders from its account
#   entry; /run/user/<uid>, where the machine has it, is an empty one of the account's, mode 0700.
# A copy running as root or as that account in their real folders meets none of the command's,
# and its files stay as they were.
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
# The tests' account, where the machine has it: its home lies beside the command's, and the
# account may pass through the folder that holds both (it lists nothing there).
account=mardelion-test
uid=
gid=
if uid=$(id -u "$account" 2>/dev/null); then
  gid=$(id -g "$account")
  mkdir -m 0700 "$folder/$account"
  chown "$uid:$gid" "$folder/$account"
  chmod 0711 "$folder"
fi
# The machine's accounts, root's home and the tests' account's aside.
awk -F: -v OFS=: -v home="$home" -v account="$account" -v account_home="$folder/$account" -v uid="$uid" '
  $3 == 0 { $6 = home }
  uid != "" && $1 == account { $6 = account_home }
  { print }' /etc/passwd >"$folder/passwd"
chmod 0644 "$folder/passwd"
unshare --mount --propagation private -- /bin/sh -c '
  mount --bind -- "$1" /etc/passwd &&
  { [ ! -d /run/user/0 ] || mount -t tmpfs -o mode=0700 racine /run/user/0; } &&
  { [ -z "$2" ] || [ ! -d "/run/user/$2" ] || mount -t tmpfs -o "mode=0700,uid=$2,gid=$3" compte "/run/user/$2"; } &&
  shift 3 && exec "$@"' \
  sh "$folder/passwd" "$uid" "$gid" "$@" || status=$?
exit "$status"
