#!/usr/bin/env bash
# Prints the folder of this clone's build trees for the user who runs it: the clone's own build/
# when that user owns it (or owns the clone and build/ is not made yet); otherwise, as when root
# built in this clone first, a folder of the user's own, since another user's build files are
# not this user's to replace (nor root's to leave in an ordinary user's tree).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
if [ -O "$repo/build" ] || { [ ! -e "$repo/build" ] && [ -O "$repo" ]; }; then
  echo "$repo/build"
else
  echo "${XDG_CACHE_HOME:-$HOME/.cache}/mardelion/builds$repo"
fi
