#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; figures go to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The build trees: the clone's build/, or a folder of this user's own when another built there.
builds="$(bash scripts/build_folder.sh)"
[ "$builds" = "$PWD/build" ] ||
  echo "Construction dans $builds : le dossier build/ de ce dépôt appartient à un autre utilisateur."
build="$builds/release"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARDELION_TESTS=OFF -DMARDELION_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
for b in "$build"/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
