#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test. A failing step does not stop the others: the run ends with the tests that
# were skipped and why, then the steps that failed, and fails when one did.
set -uo pipefail
cd "$(dirname "$0")/.."
# Nothing can be built without what the setup installs: its failure (and what it says) ends the run.
bash scripts/setup.sh || exit 1
# Started through sudo or pkexec, a copy run as root acts for the user who started it: the tests
# run as root play root itself.
unset SUDO_UID PKEXEC_UID
# The build trees: the clone's build/, or a folder of this user's own when another built there.
builds="$(bash scripts/build_folder.sh)" || exit 1
[ "$builds" = "$PWD/build" ] ||
  echo "Construction dans $builds : le dossier build/ de ce dépôt appartient à un autre utilisateur."

jobs=$(nproc)
failed=()
# step <name> <command...>: runs the command; a failure is noted and the run goes on.
step() {
  local name=$1
  shift
  echo "==> $name"
  if "$@"; then return 0; fi
  failed+=("$name")
  return 1
}

build_tests() {
  cmake -S . -B "$builds/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMARDELION_SANITIZE=ON -DMARDELION_TESTS=ON \
    -DMARDELION_BENCH=ON >/dev/null &&  # benchmarks are built here only to keep them compiling
    cmake --build "$builds/test" -j "$jobs"
}

# The program and the tests built as scripts/run.sh and the package build the program:
# optimised, where GCC sees more than in the Debug build, and with no warning let through.
build_release_check() {
  cmake -S . -B "$builds/release-check" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARDELION_TESTS=ON \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null &&
    cmake --build "$builds/release-check" -j "$jobs"
}

run_tests() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$builds/test" --output-on-failure -j "$jobs"
}

# Every case that GoogleTest skipped in the last ctest run, with the reason it gave: ctest shows
# only "Skipped", and a case skipped inside a test that runs several (under Xvfb) not even that.
print_skipped() {
  awk '
    /^[0-9]+\/[0-9]+ Test: / { test = $3 }
    /: Skipped$/ { reason = ""; in_reason = 1; next }
    in_reason && /^\[  SKIPPED \] [^ ]+ \(/ {
      name = $4
      where = name == test ? "" : " (dans " test ")"
      lines[++count] = "  - " name where " : " (reason == "" ? "sans raison donnée" : reason)
      in_reason = 0
      next
    }
    in_reason && NF { reason = reason == "" ? $0 : reason " " $0 }
    END {
      if (count == 0) exit
      print "Tests sautés (" count ") :"
      for (i = 1; i <= count; i++) print lines[i]
    }' "$1"
}

tests_built=false
tests_ran=false
tests_failed=false
step "construction des tests (Debug, sanitizers)" build_tests && tests_built=true
step "construction Release, avertissements en erreurs" build_release_check
if $tests_built; then
  tests_ran=true
  step "tests (ctest)" run_tests || tests_failed=true
  # The LAN dashboard page in chromium against the test server.
  step "test du tableau de bord dans chromium" bash web/tests/browser/run.sh "$builds/test"
else
  failed+=("tests (ctest) : non lancés, les tests n'ont pas pu être construits")
  failed+=("test du tableau de bord dans chromium : non lancé, les tests n'ont pas pu être construits")
fi
# 30 s of fuzzing of the LAN request handler (clang, its own build folder).
step "fuzzing des requêtes du serveur LAN" bash web/fuzz/run.sh 30 "$builds/web-fuzz"

echo
if $tests_ran; then print_skipped "$builds/test/Testing/Temporary/LastTest.log"; fi
if [ "${#failed[@]}" -gt 0 ]; then
  echo "Étapes en échec :"
  printf '  - %s\n' "${failed[@]}"
  if $tests_failed && [ -s "$builds/test/Testing/Temporary/LastTestsFailed.log" ]; then
    echo "Tests en échec :"
    sed -E 's/^[0-9]+:/  - /' "$builds/test/Testing/Temporary/LastTestsFailed.log"
  fi
  exit 1
fi
echo "Toutes les étapes ont réussi."
