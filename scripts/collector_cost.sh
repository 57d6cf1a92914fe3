#!/usr/bin/env bash
# Measures the processor time of the running program's collector thread ("collecte") beside
# btop and htop, in one run: the Release program (on a virtual screen when there is none), N
# idle processes, and the three tools at a 1 s period over the same window. Prints % of one
# core for each, with the machine's load.
#
#   bash scripts/collector_cost.sh [--isolated] [--busy workers] [--siblings N fork|touch]
#                                  [--memory minutes] [processes] [seconds] [runs]
#   (defaults: 500 idle processes, a 30 s window, 1 run)
#
# --busy N adds a busy forking workload: a pool (a master holding 32 MB and many small objects)
# that keeps N workers alive, each forked to write the pages it inherited and walk the master's
# objects, then end a few seconds later, as a pre-fork server's workers do. Pages then stop
# being shared all the time, which the program follows.
#
# --siblings N fork|touch adds a group forked from one parent (holding 32 MB and many small
# objects, as the pool's master): N children that only sleep, sharing its pages, and one more
# that keeps working, with "fork" a child that lives a second every half second, with "touch"
# 4 MB of new memory written every quarter second (what it wrote 4 s before freed). Neither
# writes a page it shares with its siblings, whose private memory does not move.
#
# --memory M measures memory instead of processor time: the program's resident and anonymous
# memory (beside btop's resident memory) for M minutes, each minute's figure the mean of readings
# every 5 s with the lowest and highest resident one (the allocator takes pages and gives them
# back in steps of several MB, so one reading can land anywhere in that band), then how much each
# grew a minute over the first 10 minutes and over the rest. Under --busy, memory that grows with
# every process that came and went shows as a steady slope after the first 10 minutes.
#
# MARDELION_COST_PROGRAM=path measures that build of the program instead of this tree's (say, a
# copy of an earlier one, to compare in the same conditions); nothing is built then.
#
# --isolated runs everything in a process and network namespace of its own (root only): the
# three tools then see the idle processes and themselves, not what else runs on a shared
# machine, nor its sockets, so runs on a busy machine compare like with like.
#
# Nothing of the user's own is touched: the program runs with folders of its own (settings,
# cache, runtime folder, so it neither meets nor signals a copy already running), btop with a
# settings file of its own, and both tools in a tmux server of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build trees: the clone's build/, or a folder of this user's own when another built there.
builds="$(bash scripts/build_folder.sh)"

build() {
  [ -n "${MARDELION_COST_PROGRAM:-}" ] && return
  bash scripts/setup.sh >/dev/null
  [ "$builds" = "$PWD/build" ] ||
    echo "Construction dans $builds : le dossier build/ de ce dépôt appartient à un autre utilisateur."
  cmake -S . -B "$builds/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARDELION_TESTS=OFF -DMARDELION_BENCH=ON >/dev/null
  cmake --build "$builds/release" -j 3 --target mardelion >/dev/null
}

if [ "${1:-}" = "--isolated" ]; then
  shift
  build
  exec unshare --pid --net --fork --mount-proc env MARDELION_COST_BUILT=1 MARDELION_COST_ISOLATED=1 bash "$0" "$@"
fi

busy=0
siblings=0
sibling_work=""
memory_minutes=0
while [ $# -gt 0 ]; do
  case "$1" in
    --busy) busy=$2; shift 2 ;;
    --siblings) siblings=$2; sibling_work=$3; shift 3 ;;
    --memory) memory_minutes=$2; shift 2 ;;
    *) break ;;
  esac
done
processes=${1:-500}
seconds=${2:-30}
runs=${3:-1}

[ -z "${MARDELION_COST_BUILT:-}" ] && build
program=${MARDELION_COST_PROGRAM:-$builds/release/app/mardelion}

work=$(mktemp -d /tmp/mardelion-cost-XXXXXX)
chmod 700 "$work"
mkdir -m 700 -p "$work/config/btop" "$work/cache" "$work/runtime"
printf 'update_ms = 1000\n' >"$work/config/btop/btop.conf"
tmux=(tmux -S "$work/tmux")
pids=()
groups=()  # process groups ended whole: forked children outlive their parent
xvfb=""
app=""

cleanup() {
  "${tmux[@]}" kill-server 2>/dev/null || true
  if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for g in "${groups[@]}"; do kill -- "-$g" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# utime + stime of a /proc stat file, in clock ticks (fields 14 and 15, after the command's ')').
ticks() {
  local text
  text=$(cat "$1" 2>/dev/null) || { echo ""; return; }
  text=${text##*) }
  set -- $text
  echo $((${12} + ${13}))
}

percent() {  # ticks before, after, wall seconds
  if [ -z "$1" ] || [ -z "$2" ]; then
    echo "—"
    return
  fi
  awk -v a="$1" -v b="$2" -v w="$3" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", (b - a) / hz / w * 100 }'
}

for ((i = 0; i < processes; i++)); do
  sleep 1000000 &
  pids+=($!)
done

if [ "$busy" -gt 0 ]; then
  /usr/bin/python3 - "$busy" <<'POOL' &
import os, random, sys, time
workers = int(sys.argv[1])
objects = [str(i) * 4 for i in range(300_000)]
pages = bytearray(32 << 20)
for at in range(0, len(pages), 4096):
    pages[at] = 1
live = 0
while True:
    while live < workers:
        if os.fork() == 0:
            for at in range(0, len(pages), 4096):
                pages[at] = 2
            sum(len(o) for o in objects)
            time.sleep(random.uniform(1.0, 4.0))
            os._exit(0)
        live += 1
    os.wait()
    live -= 1
POOL
  pids+=($!)
fi

if [ "$siblings" -gt 0 ]; then
  setsid /usr/bin/python3 - "$siblings" "$sibling_work" <<'SIBLINGS' &
import mmap, os, signal, sys, time
siblings, work = int(sys.argv[1]), sys.argv[2]
objects = [str(i) * 4 for i in range(300_000)]
pages = bytearray(32 << 20)
for at in range(0, len(pages), 4096):
    pages[at] = 1

def idle():
    while True:
        signal.pause()

for _ in range(siblings):
    if os.fork() == 0:
        idle()
if os.fork() == 0:
    if work == "fork":
        while True:
            if os.fork() == 0:
                time.sleep(1)
                os._exit(0)
            time.sleep(0.5)
            try:
                while os.waitpid(-1, os.WNOHANG)[0]:
                    pass
            except ChildProcessError:
                pass
    held = []
    while True:
        chunk = mmap.mmap(-1, 4 << 20, flags=mmap.MAP_PRIVATE)
        for at in range(0, len(chunk), 4096):
            chunk[at] = 1
        held.append(chunk)
        if len(held) > 16:
            held.pop(0).close()
        time.sleep(0.25)
idle()
SIBLINGS
  groups+=($!)
  # Until every sibling runs.
  for ((i = 0; i < 300; i++)); do
    [ "$(pgrep -c -g "${groups[0]}" || true)" -gt "$siblings" ] && break
    sleep 0.1
  done
fi

if [ -z "${DISPLAY:-}" ]; then
  exec {display_fd}<> <(:)
  Xvfb -displayfd "$display_fd" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  read -r -t 10 -u "$display_fd" number
  exec {display_fd}<&-
  export DISPLAY=":$number"
fi

XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime "$program" >/dev/null 2>&1 &
app=$!
"${tmux[@]}" new-session -d -s htop -x 200 -y 50 "exec htop -d 10"
"${tmux[@]}" new-session -d -s btop -x 200 -y 50 "exec env XDG_CONFIG_HOME=$work/config LANG=C.UTF-8 btop --utf-force"
htop_pid=$("${tmux[@]}" list-panes -t htop -F '#{pane_pid}')
btop_pid=$("${tmux[@]}" list-panes -t btop -F '#{pane_pid}')

# The collector thread, once the program has started it.
collector=""
for ((i = 0; i < 100; i++)); do
  [ -n "$collector" ] && break
  sleep 0.1
  for task in /proc/"$app"/task/*; do
    if [ "$(cat "$task/comm" 2>/dev/null)" = "collecte" ]; then collector=$task/stat; fi
  done
done
if [ -z "$collector" ]; then
  echo "le fil « collecte » du programme est introuvable" >&2
  exit 1
fi
sleep 5 # past the first ticks of all three

where="whole machine"
[ -n "${MARDELION_COST_ISOLATED:-}" ] && where="isolated"
workload="$processes idle ones started"
[ "$busy" -gt 0 ] && workload="$workload, a pool of $busy workers forked anew every few seconds"
[ "$siblings" -gt 0 ] && workload="$workload, $siblings idle siblings and one that keeps to \"$sibling_work\""

# kB of a /proc status line ("VmRSS:", "RssAnon:"), empty when the process is gone.
status_kb() {
  awk -v key="$2" '$1 == key { print $2 }' "/proc/$1/status" 2>/dev/null || true
}

mb() { [ -n "$1" ] && awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }' || echo "—"; }

# Growth a minute, in MB, of the least-squares line through kB readings a minute apart.
trend() {
  printf '%s\n' "$@" | awk '{ x = NR - 1; n++; sx += x; sy += $1; sxx += x * x; sxy += x * $1 }
    END { if (n < 2) { print "—"; exit } printf "%+.2f", (n * sxy - sx * sy) / (n * sxx - sx * sx) / 1024 }'
}

# Growth a minute, in MB, between two kB readings `minutes` apart.
slope() {
  if [ -z "$1" ] || [ -z "$2" ] || [ "$3" -le 0 ]; then
    echo "—"
    return
  fi
  awk -v a="$1" -v b="$2" -v m="$3" 'BEGIN { printf "%+.2f", (b - a) / 1024 / m }'
}

if [ "$memory_minutes" -gt 0 ]; then
  echo "$where: $(ls -d /proc/[0-9]* 2>/dev/null | wc -l) processes ($workload), $(nproc) processors, memory for $memory_minutes min"
  printf '%6s %10s %15s %10s %10s %10s %9s\n' minute "RSS MB" "lowest-highest" "anon MB" "btop MB" processes load
  rss=() anon=()
  for ((minute = 0; minute <= memory_minutes; minute++)); do
    readings=$((minute > 0 ? 12 : 1))
    rss_sum=0 anon_sum=0 low="" high=""
    for ((reading = 0; reading < readings; reading++)); do
      [ "$minute" -gt 0 ] && sleep 5
      r=$(status_kb "$app" VmRSS:) a=$(status_kb "$app" RssAnon:)
      if [ -z "$r" ] || [ -z "$a" ]; then
        echo "le programme s'est arrêté" >&2
        exit 1
      fi
      rss_sum=$((rss_sum + r)) anon_sum=$((anon_sum + a))
      if [ -z "$low" ] || [ "$r" -lt "$low" ]; then low=$r; fi
      if [ -z "$high" ] || [ "$r" -gt "$high" ]; then high=$r; fi
    done
    rss[minute]=$((rss_sum / readings))
    anon[minute]=$((anon_sum / readings))
    printf '%6d %10s %15s %10s %10s %10d %9s\n' "$minute" "$(mb "${rss[minute]}")" "$(mb "$low")-$(mb "$high")" \
      "$(mb "${anon[minute]}")" "$(mb "$(status_kb "$btop_pid" VmRSS:)")" "$(ls -d /proc/[0-9]* 2>/dev/null | wc -l)" \
      "$(cut -d' ' -f1 /proc/loadavg)"
  done
  settled=$((memory_minutes < 10 ? memory_minutes : 10))
  printf 'MB a minute, minutes 0-%d: RSS %s, anon %s\n' "$settled" \
    "$(slope "${rss[0]}" "${rss[settled]}" "$settled")" "$(slope "${anon[0]}" "${anon[settled]}" "$settled")"
  if [ "$memory_minutes" -gt 10 ]; then
    rest=$((memory_minutes - 10))
    printf 'MB a minute, minutes 10-%d: RSS %s, anon %s (RSS %s MB in all after minute 10)\n' "$memory_minutes" \
      "$(slope "${rss[10]}" "${rss[memory_minutes]}" "$rest")" "$(slope "${anon[10]}" "${anon[memory_minutes]}" "$rest")" \
      "$(awk -v a="${rss[10]}" -v b="${rss[memory_minutes]}" 'BEGIN { printf "%+.1f", (b - a) / 1024 }')"
    rss_trend=$(trend "${rss[@]:10}")
    printf 'Line through minutes 10-%d (least squares): RSS %s MB a minute, %s MB over the %d minutes; anon %s MB a minute\n' \
      "$memory_minutes" "$rss_trend" "$(awk -v t="$rss_trend" -v m="$rest" 'BEGIN { printf "%+.1f", t * m }')" "$rest" \
      "$(trend "${anon[@]:10}")"
  fi
  exit 0
fi

echo "$where: $(ls -d /proc/[0-9]* | wc -l) processes ($workload), $(nproc) processors, ${seconds} s a run"
for ((run = 1; run <= runs; run++)); do
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  c0=$(ticks "$collector") b0=$(ticks "/proc/$btop_pid/stat") h0=$(ticks "/proc/$htop_pid/stat")
  t0=$(date +%s.%N)
  sleep "$seconds"
  c1=$(ticks "$collector") b1=$(ticks "/proc/$btop_pid/stat") h1=$(ticks "/proc/$htop_pid/stat")
  t1=$(date +%s.%N)
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  printf 'run %d: collecte %s %%, btop %s %%, htop %s %% of one core (machine load %s, then %s)\n' "$run" \
    "$(percent "$c0" "$c1" "$wall")" "$(percent "$b0" "$b1" "$wall")" "$(percent "$h0" "$h1" "$wall")" \
    "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)"
done
