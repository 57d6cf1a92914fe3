#!/usr/bin/env bash
# What request heads that trickle in one byte at a time cost the LAN server's door: 40
# connections from 10 loopback addresses, each sending a head that never ends, for 10 s; prints
# the share of one core that the door's thread used. Optimised build; 127.0.0.0/8 only.
#   scripts/lan_trickle.sh                 one byte per connection every millisecond
#   scripts/lan_trickle.sh --pause-us 0    as fast as the sending loop goes
#   scripts/lan_trickle.sh --seconds 5 --end-after 12 --reset 1
#                                          each connection resets after 12 bytes, and another
#                                          takes its place (--reset 0: a plain close)
set -euo pipefail
cd "$(dirname "$0")/.."

# The build trees: the clone's build/, or a folder of this user's own when another built there.
builds="$(bash scripts/build_folder.sh)"
[ "$builds" = "$PWD/build" ] ||
  echo "Construction dans $builds : le dossier build/ de ce dépôt appartient à un autre utilisateur."
build="$builds/lan-load"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARDELION_TESTS=ON >/dev/null
cmake --build "$build" --target lan_trickle -j "${JOBS:-4}" >/dev/null
"$build/web/lan_trickle" "$@"
