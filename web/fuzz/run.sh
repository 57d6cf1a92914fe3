#!/usr/bin/env bash
# Builds the LAN request fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) in its own
# build folder and runs it for a bounded time. Usage: web/fuzz/run.sh [seconds]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-30}"
build="$root/build/web-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DMARDELION_SANITIZE=ON -DMARDELION_FUZZ=ON -DMARDELION_TESTS=OFF >/dev/null
cmake --build "$build" --target web_request_fuzz -j "$(nproc)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# New inputs go to the scratch folder; the committed seeds are only read.
ASAN_OPTIONS=detect_leaks=1 "$build/web/web_request_fuzz" "$work" "$root/web/fuzz/corpus" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$work/" -print_final_stats=1 2>&1 |
  tail -n 15
