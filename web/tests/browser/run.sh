#!/usr/bin/env bash
# The dashboard page in Debian's chromium, against lan_test_server on 127.0.0.1.
# Usage: web/tests/browser/run.sh <build folder holding web/lan_test_server>
# The test and its npm packages go into that build folder: the source tree may be another
# user's (a clone that root set up) and is never written.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?build folder}" && pwd)"
work="$build/web/browser-test"
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here/dashboard.test.mjs" "$work/"
cd "$work"
# package.json holds playwright-core at 1.61, its last release that runs on Node 18, the nodejs of
# Debian 12 (later ones need Node 20).
npm ci --no-audit --no-fund --loglevel=error >/dev/null
export LAN_TEST_SERVER="$build/web/lan_test_server"
# The test server is a sanitized build: its exit is not what is tested here.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
timeout 180 node --test --test-reporter=tap dashboard.test.mjs
