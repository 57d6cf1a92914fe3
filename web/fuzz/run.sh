#!/usr/bin/env bash
# Builds the LAN request fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) in its own
# build folder and runs it for a bounded time. Usage: web/fuzz/run.sh [seconds [build folder]]
# A finding fails the run with the sanitizer's report (its stack included) and each input that
# caused it, in base64, so that a CI log alone is enough to replay it:
#   base64 -d > crash && build/web-fuzz/web/web_request_fuzz crash
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-30}"
build="${2:-$root/build/web-fuzz}"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DMARDELION_SANITIZE=ON -DMARDELION_FUZZ=ON -DMARDELION_TESTS=OFF >/dev/null
cmake --build "$build" --target web_request_fuzz -j "$(nproc)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/findings"
log="$work/fuzz.log"
# New inputs go to the scratch folder; the committed seeds are only read.
status=0
ASAN_OPTIONS=detect_leaks=1 "$build/web/web_request_fuzz" "$work/corpus" "$root/web/fuzz/corpus" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$work/findings/" \
  -print_final_stats=1 >"$log" 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
  tail -n 15 "$log"
  exit 0
fi

# The report from its first line on (the whole log when no report line is found), then the inputs.
echo "Le fuzzing a trouvé une faute (code $status) :"
awk '!shown && /ERROR|runtime error|WARNING: .*Sanitizer/ { shown = 1 } shown { print } END { exit !shown }' "$log" ||
  cat "$log"
shopt -s nullglob
for input in "$work"/findings/*; do
  size=$(stat -c %s "$input")
  echo "Entrée $(basename "$input") ($size octets), en base64 :"
  if [ "$size" -le 65536 ]; then
    base64 "$input"
  else
    head -c 65536 "$input" | base64
    echo "(tronquée à 65536 octets)"
  fi
done
exit "$status"
