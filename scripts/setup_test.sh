#!/usr/bin/env bash
# Checks scripts/setup.sh beside another package manager, with stand-ins of dpkg-query, apt-get
# and lslocks first on PATH (nothing is installed): a package whose files are in place while its
# triggers wait counts as installed; a package left half-way is installed again; a lock held by
# another program is waited for, and said so, before apt-get runs.
set -euo pipefail
setup="$(cd "$(dirname "$0")" && pwd)/setup.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

mkdir "$work/bin"
# dpkg-query -W -f=FORMAT PACKAGE: the status of $STATUS_OF_<package, - . + as _>, else
# "installed", alone or as the whole status line ("install ok …").
cat >"$work/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
package=${!#}
variable=STATUS_OF_${package//[-.+]/_}
status=${!variable-installed}
case "$*" in
  *'${db:Status-Status}'*) printf '%s' "$status" ;;
  *) [ -z "$status" ] || printf 'install ok %s' "$status" ;;
esac
EOF
# apt-get: each call is written down.
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >>"$WORK/calls"
EOF
# lslocks: the dpkg lock is held by another program for as many calls as $WORK/held says.
cat >"$work/bin/lslocks" <<'EOF'
#!/usr/bin/env bash
left=$(cat "$WORK/held" 2>/dev/null || echo 0)
if [ "$left" -gt 0 ]; then
  echo $((left - 1)) >"$WORK/held"
  echo "4242 unattended-upgr /var/lib/dpkg/lock-frontend"
  echo "4243 autre /var/lib/autre/lock"
fi
EOF
printf '#!/bin/sh\necho fr_FR.utf8\n' >"$work/bin/locale"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/npm"
printf '#!/bin/sh\necho "useradd $*" >>"$WORK/calls"\n' >"$work/bin/useradd"
chmod +x "$work"/bin/*

# run_setup VARIABLE=VALUE...: setup.sh with the stand-ins; its output in $out, its status in $status.
run_setup() {
  rm -f "$work/calls"
  status=0
  out=$(env PATH="$work/bin:$PATH" WORK="$work" "$@" bash "$setup" 2>&1) || status=$?
}

# Files in place, triggers waiting: nothing to install.
run_setup STATUS_OF_desktop_file_utils=triggers-pending STATUS_OF_libc6_dev=triggers-awaited STATUS_OF_g__=triggers-awaited
[ "$status" -eq 0 ] || fail "paquets en attente de déclencheurs pris pour manquants ($status) : $out"
[ ! -e "$work/calls" ] || fail "apt-get lancé pour des paquets installés : $(cat "$work/calls")"

if [ "$(id -u)" -ne 0 ]; then
  # Without root the setup only says what is missing.
  run_setup STATUS_OF_htop=unpacked
  [ "$status" -eq 1 ] && grep -qF "Paquets manquants (htop)" <<<"$out" || fail "paquet à moitié installé non signalé : $out"
  echo "sans root : paquets en attente de déclencheurs acceptés, paquet à moitié installé signalé"
  exit 0
fi

# Half-way (unpacked, not configured) or unknown: installed, and only those.
run_setup STATUS_OF_htop=unpacked STATUS_OF_wrk=
[ "$status" -eq 0 ] || fail "installation en échec ($status) : $out"
grep -qE '^apt-get -o DPkg::Lock::Timeout=[0-9]+ update' "$work/calls" || fail "listes non rafraîchies : $(cat "$work/calls")"
grep -qE '^apt-get -o DPkg::Lock::Timeout=[0-9]+ install .*-recommends wrk htop$' "$work/calls" ||
  fail "installation attendue de htop et wrk seuls : $(cat "$work/calls")"

# Another package manager holds the lock for a while: the setup says so, waits, then goes on.
echo 3 >"$work/held"
run_setup STATUS_OF_htop=unpacked
[ "$status" -eq 0 ] || fail "installation en échec après l'attente ($status) : $out"
grep -qF "Un autre gestionnaire de paquets travaille : unattended-upgr (processus 4242). Attente" <<<"$out" ||
  fail "attente non annoncée : $out"
grep -qF "Le gestionnaire de paquets est libre" <<<"$out" || fail "fin de l'attente non annoncée : $out"
[ "$(grep -c '^apt-get' "$work/calls")" -eq 2 ] || fail "apt-get attendu deux fois : $(cat "$work/calls")"
[ "$(cat "$work/held")" -eq 0 ] || fail "apt-get lancé avant la libération du verrou"
echo "paquets en attente de déclencheurs acceptés, paquets à moitié installés réinstallés, verrou attendu"
