#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; figures go to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARDELION_TESTS=OFF -DMARDELION_BENCH=ON >/dev/null
cmake --build build/release -j "$(nproc)"
for b in build/release/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
