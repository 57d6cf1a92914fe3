#!/usr/bin/env bash
# Installs what is missing, builds Mardelion in Release and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARDELION_TESTS=OFF -DMARDELION_BENCH=ON >/dev/null
cmake --build build/release -j "$(nproc)"
exec build/release/app/mardelion "$@"
