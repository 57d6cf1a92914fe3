#!/usr/bin/env bash
# Installs every Debian package Mardelion needs to build, run and be tested.
# Idempotent: the package lists are refreshed once, and only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git clang libclang-rt-14-dev
  # libraries
  libimgui-dev libglfw3-dev libgl-dev libgl1-mesa-dri nlohmann-json3-dev libmicrohttpd-dev
  libsodium-dev libcurl4-openssl-dev libfmt-dev libicu-dev libsystemd-dev libstb-dev libssl-dev
  fonts-dejavu-core
  libxcb1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth chromium nodejs gdb procps wrk htop
  # the LAN server's load measurement (scripts/lan_load.sh)
  curl
  # the measurement of the collector thread beside other monitors (scripts/collector_cost.sh)
  btop tmux
  # a private D-Bus with stand-ins of the service and login managers
  dbus python3-dbusmock
  # "run as administrator"
  pkexec
  # access control lists granting another user write, in the planted-settings tests
  acl
  # French system error texts (glibc's catalogue and the fr_FR locale)
  locales
  # update tests: certificates and signatures made by the test, a local HTTPS server
  openssl python3
  # the package's library dependencies (dpkg-shlibdeps) and Debian's checks of it; the desktop
  # tools its removal refreshes the applications cache with
  dpkg-dev lintian desktop-file-utils
  # the two readers of autostart entries that the startup tests compare with: systemd's
  # xdg-autostart generator and GLib's key-file parser (through Debian's python3-gi)
  systemd python3-gi
)

# A package counts as installed once its files are in place: "installed", or waiting for
# triggers that another run of dpkg (unattended upgrades on a fresh machine) will process.
missing=()
for p in "${packages[@]}"; do
  case "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" in
    installed | triggers-pending | triggers-awaited) ;;
    *) missing+=("$p") ;;
  esac
done

# npm ships inside some Node.js builds; Debian's own nodejs needs the separate package.
command -v npm >/dev/null 2>&1 || missing+=(npm)

# Run without root, the script only checks: what is missing is said, and so is who can add it.
needs_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "$1 : il faut les droits d'administrateur (relancez ce script en root)" >&2
    exit 1
  fi
}

# Another package manager may be at work (unattended upgrades on a fresh machine): apt's and
# dpkg's locks are waited for, saying so, rather than failing at once.
package_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)
lock_wait=1800

# "command (PID)" of a process that holds one of those locks, or nothing.
lock_holder() {
  lslocks --noheadings --raw --output PID,COMMAND,PATH 2>/dev/null |
    awk -v locks="${package_locks[*]}" '
      BEGIN { n = split(locks, l, " "); for (i = 1; i <= n; i++) held[l[i]] = 1 }
      $3 in held { print $2 " (processus " $1 ")"; exit }'
}

wait_for_package_manager() {
  local holder waited=0
  holder=$(lock_holder)
  [ -n "$holder" ] || return 0
  echo "Un autre gestionnaire de paquets travaille : $holder. Attente de la fin de son travail" \
       "($((lock_wait / 60)) minutes au plus)…"
  while [ -n "$(lock_holder)" ]; do
    if [ "$waited" -ge "$lock_wait" ]; then
      echo "Le gestionnaire de paquets est toujours occupé ($(lock_holder)) : relancez ce script quand il aura fini." >&2
      return 1
    fi
    sleep 2
    waited=$((waited + 2))
  done
  echo "Le gestionnaire de paquets est libre : l'installation continue."
}

# apt-get once the package manager is free; should another take it in between, apt waits too
# (its timeout covers dpkg's locks and the archives', not the lists').
apt_get() {
  wait_for_package_manager || exit 1
  apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@"
}

# The lists' lock taken by another in between fails the refresh: it is waited for again.
refresh_package_lists() {
  until apt_get update -qq; do
    [ -n "$(lock_holder)" ] || return 1
  done
}

if [ "${#missing[@]}" -gt 0 ]; then
  needs_root "Paquets manquants (${missing[*]})"
  echo "Installation des paquets manquants : ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  refresh_package_lists || exit 1
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

# System error texts are shown in French: the fr_FR.UTF-8 locale must exist.
if ! locale -a 2>/dev/null | grep -qiE '^fr_FR\.utf-?8$'; then
  needs_root "La locale fr_FR.UTF-8 manque"
  echo "Génération de la locale fr_FR.UTF-8"
  if grep -qE '^#? *fr_FR\.UTF-8 UTF-8' /etc/locale.gen; then
    sed -i -E 's/^# *(fr_FR\.UTF-8 UTF-8)/\1/' /etc/locale.gen
  else
    echo 'fr_FR.UTF-8 UTF-8' >> /etc/locale.gen
  fi
  locale-gen
fi

# Tests that check what an ordinary user sees and may do run part of themselves as this
# account (through runuser) when the tests run as root; run without root, they skip.
if [ "$(id -u)" -eq 0 ] && ! id -u mardelion-test >/dev/null 2>&1; then
  echo "Création du compte de test mardelion-test"
  useradd --create-home --shell /usr/sbin/nologin --comment "Mardelion tests" mardelion-test
fi
