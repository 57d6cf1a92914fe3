#!/usr/bin/env bash
# Load on the LAN server: requests per second and 99th-percentile latency of GET /api/snapshot
# with at least 500 processes on the machine, while the collector keeps publishing, then of the
# page route GET / in the same run; the snapshot route must serve at least half as many.
# Only 127.0.0.1 is used; every step is bounded in time.
#   scripts/lan_load.sh            the machine's own collector, 500 extra idle processes
#   scripts/lan_load.sh --made-up  made-up 500-process snapshots instead
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:-}"
duration="${LAN_LOAD_SECONDS:-8}"
connections=16   # above the server's 6 per client address: the refused ones show as socket errors
threads=4
target=$((10 * 536))

# The build trees: the clone's build/, or a folder of this user's own when another built there.
builds="$(bash scripts/build_folder.sh)"
[ "$builds" = "$PWD/build" ] ||
  echo "Construction dans $builds : le dossier build/ de ce dépôt appartient à un autre utilisateur."
build="$builds/lan-load"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARDELION_TESTS=ON >/dev/null
cmake --build "$build" --target lan_test_server -j "$(nproc)" >/dev/null

work="$(mktemp -d)"
sleepers=()
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  for pid in "${sleepers[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$mode" = "--made-up" ]; then
  server_args=(--processes 500 --tick-ms 1000)
  echo "Instantanés fabriqués de 500 processus, publiés chaque seconde"
else
  # 500 idle processes so that the machine holds at least 500; each ends by itself.
  for _ in $(seq 500); do
    sleep 300 &
    sleepers+=($!)
  done
  server_args=(--real-collector --tick-ms 1000)
  echo "Collecteur réel de la machine, 500 processus inactifs ajoutés"
fi

mkfifo "$work/commands"
"$build/web/lan_test_server" --port 0 --code 123456 "${server_args[@]}" <"$work/commands" >"$work/out" &
server_pid=$!
exec 3>"$work/commands"   # keeps the server's standard input open

for _ in $(seq 100); do
  grep -q '^PORT ' "$work/out" 2>/dev/null && break
  sleep 0.1
done
port=$(awk '/^PORT /{print $2; exit}' "$work/out")
[ -n "$port" ] || { echo "le serveur de test n'a pas démarré" >&2; exit 1; }
url="http://127.0.0.1:$port"

token=$(curl -s --max-time 5 -X POST -d '{"code":"123456"}' "$url/api/pair" |
  sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p')
[ -n "$token" ] || { echo "appairage impossible" >&2; exit 1; }

sleep 2.5   # let the collector publish a few ticks
count=$(curl -s --max-time 5 -H "Authorization: Bearer $token" "$url/api/snapshot" |
  sed -n 's/.*"processCount":\([0-9]*\).*/\1/p')
size=$(curl -s --max-time 5 -H "Authorization: Bearer $token" "$url/api/snapshot" | wc -c)
echo "processCount du document : $count ; taille : $size octets"

load() {  # name, path, extra wrk arguments...
  local name="$1" path="$2"
  shift 2
  wrk -t "$threads" -c "$connections" -d "${duration}s" --timeout 2s --latency "$@" "$url$path" >"$work/wrk-$name"
  cat "$work/wrk-$name"
  local errors
  errors=$(awk '/Non-2xx|Socket errors/' "$work/wrk-$name")
  [ -z "$errors" ] || echo "Erreurs ($path) : $errors"
  echo
}
load snapshot /api/snapshot -H "Authorization: Bearer $token"
load page /

rps=$(awk '/^Requests\/sec:/{print $2}' "$work/wrk-snapshot")
p99=$(awk '$1=="99%"{print $2}' "$work/wrk-snapshot")
page_rps=$(awk '/^Requests\/sec:/{print $2}' "$work/wrk-page")
echo "GET /api/snapshot : ${rps} req/s, p99 ${p99} (objectif : au moins ${target} req/s)"
echo "GET / : ${page_rps} req/s"
awk -v r="$rps" -v t="$target" 'BEGIN { exit !(r >= t) }' && echo "Objectif atteint" || echo "Objectif manqué"
awk -v r="$rps" -v p="$page_rps" 'BEGIN { printf "Rapport document / page : %.2f (objectif : au moins 0,5)\n", (p > 0 ? r / p : 0); exit !(p > 0 && r >= p / 2) }' \
  && echo "Objectif atteint" || echo "Objectif manqué"

echo quit >&3
exec 3>&-
wait "$server_pid" 2>/dev/null || true
server_pid=""
