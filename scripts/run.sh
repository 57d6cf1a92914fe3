#!/usr/bin/env bash
# Installs what is missing (or, without root, says what is), builds Mardelion in Release and
# starts it as the user who runs this script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARDELION_TESTS=OFF -DMARDELION_BENCH=ON >/dev/null
cmake --build build/release -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No screen here: the window runs on a virtual one that nobody sees. Ctrl+C ends the program,
  # then its screen (scripts/with_xvfb.sh).
  echo "Aucun écran : Mardelion démarre sur un écran virtuel (Xvfb) que personne ne voit."
  echo "Pour le voir : ses pages en images avec « bash scripts/run.sh --screenshot DOSSIER », ou le"
  echo "tableau de bord du réseau local (le README dit comment l'ouvrir). Ctrl+C l'arrête."
  exec bash scripts/with_xvfb.sh "-screen 0 1920x1080x24" build/release/app/mardelion "$@"
fi
exec build/release/app/mardelion "$@"
