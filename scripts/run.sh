#!/usr/bin/env bash
# Installs what is missing, builds Mardelion in Release and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARDELION_TESTS=OFF -DMARDELION_BENCH=ON >/dev/null
cmake --build build/release -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No screen here: the window runs on a virtual one, and the LAN dashboard (when sharing is
  # switched on in the settings) is the way to see it.
  echo "Aucun écran : Mardelion démarre sur un écran virtuel (Xvfb)."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" build/release/app/mardelion "$@"
fi
exec build/release/app/mardelion "$@"
