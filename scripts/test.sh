#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMARDELION_SANITIZE=ON -DMARDELION_TESTS=ON \
  -DMARDELION_BENCH=ON >/dev/null  # benchmarks are built here only to keep them compiling
cmake --build build/test -j "$jobs"

# The program as scripts/run.sh and the package build it: optimised, where GCC sees more than in
# the Debug build, and with no warning let through.
cmake -S . -B build/release-check -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARDELION_TESTS=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build/release-check --target mardelion -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test --output-on-failure -j "$jobs"

# The LAN dashboard page in chromium against the test server, then 30 s of fuzzing of the LAN
# request handler (clang, its own build folder).
bash web/tests/browser/run.sh build/test
bash web/fuzz/run.sh 30

