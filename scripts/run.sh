#!/usr/bin/env bash
# Installs what is missing (or, without root, says what is), builds Mardelion in Release and
# starts it as the user who runs this script, in the caller's folder: a relative path given to
# the program (the --screenshot folder) is the caller's.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
bash "$repo/scripts/setup.sh"
builds="$(bash "$repo/scripts/build_folder.sh")"
[ "$builds" = "$repo/build" ] ||
  echo "Construction dans $builds : le dossier build/ de ce dépôt appartient à un autre utilisateur."
build="$builds/release"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARDELION_TESTS=OFF -DMARDELION_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
program="$build/app/mardelion"
# The screenshot mode, as the program reads it: "--screenshot" followed by a folder.
screenshot=false
previous=
for arg in "$@"; do
  [ "$previous" != --screenshot ] || screenshot=true
  previous=$arg
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No screen here: the window runs on a virtual one that nobody sees. Ctrl+C ends the program,
  # then its screen (scripts/with_xvfb.sh). The screenshot mode draws its pages there and ends
  # by itself: nothing to say.
  if ! $screenshot; then
    echo "Aucun écran : Mardelion démarre sur un écran virtuel (Xvfb) que personne ne voit."
    echo "Pour le voir : ses pages en images avec « bash scripts/run.sh --screenshot DOSSIER », ou le"
    echo "tableau de bord du réseau local (le README dit comment l'ouvrir). Ctrl+C l'arrête."
  fi
  exec bash "$repo/scripts/with_xvfb.sh" "-screen 0 1920x1080x24" "$program" "$@"
fi
exec "$program" "$@"
