#!/usr/bin/env bash
# Checks the built package: lintian (when installed) finds no error in it, its control file
# names what the program needs, and it installs into throwaway roots with dpkg and goes again:
# the files land where the package says; the removal runs the program's clean-up and never
# depends on it (a program missing or failing does not stop it); a purge takes away what the
# program made under /var/lib and in /usr/local/share/applications.
#   test_deb.sh mardelion_<version>_amd64.deb
set -euo pipefail
deb=$1
# dpkg runs ldconfig and start-stop-daemon from the system folders, which an ordinary user's
# PATH may lack.
export PATH="$PATH:/usr/sbin:/sbin"
roots=()
trap 'rm -rf "${roots[@]}"' EXIT
fail() { echo "$*"; exit 1; }

# Debian's checks of the package: an error fails the test; warnings and the rest are shown. Of
# the notes only the hardening ones count: the program runs as root under pkexec.
if command -v lintian >/dev/null 2>&1; then
  status=0
  report=$(lintian --fail-on error --display-info "$deb" 2>&1) || status=$?
  shown=$(grep -v -e '^running with root privileges' -e '^I: ' <<<"$report" || true)
  [ -z "$shown" ] || echo "$shown"
  [ "$status" -eq 0 ] || fail "lintian : erreurs dans le paquet"
  hardening=$(grep -E 'hardening-no-(relro|bindnow|pie)' <<<"$report" || true)
  [ -z "$hardening" ] || fail "lintian : durcissement absent : $hardening"
else
  echo "lintian absent : contrôles de Debian non faits"
fi

# The libraries come from dpkg-shlibdeps, the rest by hand.
names_of() { tr ',|' '\n\n' <<<"$(dpkg-deb -f "$deb" "$1")" | awk '{print $1}'; }
depends=$(names_of Depends)
for wanted in libc6 libstdc++6 libxcb1 pkexec fonts-dejavu-core libgl1; do
  grep -qxF "$wanted" <<<"$depends" || fail "dépendance absente : $wanted ($(dpkg-deb -f "$deb" Depends))"
done
names_of Recommends | grep -qxF xdg-utils || fail "xdg-utils n'est pas recommandé ($(dpkg-deb -f "$deb" Recommends))"
names_of Suggests | grep -qxF gdb || fail "gdb n'est pas suggéré ($(dpkg-deb -f "$deb" Suggests))"

# A throwaway root with the package installed in it, in $root. The scripts run on this machine
# with DPKG_ROOT pointing at that root; the dependencies are this machine's, not the empty root's.
install_in_fresh_root() {
  root=$(mktemp -d)
  roots+=("$root")
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  dpkg=(dpkg --root="$root" --force-depends --force-script-chrootless --force-not-root --log=/dev/null)
  local out
  out=$("${dpkg[@]}" -i "$deb" 2>&1) || fail "installation impossible : $out"
}

install_in_fresh_root
for f in usr/bin/mardelion usr/share/applications/mardelion.desktop \
         usr/share/icons/hicolor/256x256/apps/mardelion.png usr/share/polkit-1/actions/org.mardelion.update.policy \
         usr/share/man/man1/mardelion.1.gz usr/share/doc/mardelion/copyright usr/share/doc/mardelion/changelog.gz; do
  [ -f "$root/$f" ] || fail "absent après installation : $f"
done
[ -x "$root/usr/bin/mardelion" ] || fail "programme non exécutable"
# It runs as root under pkexec: every relocation is resolved at start and then made read-only.
dynamic=$(readelf -dW "$root/usr/bin/mardelion")
grep -qE '\(FLAGS\).*BIND_NOW' <<<"$dynamic" && grep -q '(FLAGS_1).*NOW' <<<"$dynamic" ||
  fail "programme lié sans -z now : $(grep -E 'FLAGS' <<<"$dynamic")"
readelf -lW "$root/usr/bin/mardelion" | grep -q GNU_RELRO || fail "programme lié sans -z relro"
grep -q 'org.freedesktop.policykit.exec.allow_gui">true' "$root/usr/share/polkit-1/actions/org.mardelion.update.policy"
grep -q -- '--cleanup' "$root/var/lib/dpkg/info/mardelion.prerm"
head -c 8 "$root/usr/share/icons/hicolor/256x256/apps/mardelion.png" | grep -q PNG
# The changelog's latest entry is the packaged version.
version=$(dpkg-deb -f "$deb" Version)
zcat "$root/usr/share/doc/mardelion/changelog.gz" | head -n 1 | grep -qF "mardelion ($version)" ||
  fail "le journal des modifications n'a pas d'entrée pour $version"

# -D2 names every maintainer script that dpkg runs.
trace=$("${dpkg[@]}" -D2 -r mardelion 2>&1) || fail "retrait impossible : $trace"
echo "$trace" | grep -q 'mardelion.prerm.*remove' || fail "script de retrait non exécuté : $trace"
echo "$trace" | grep -q 'mardelion.postrm.*remove' || fail "script d'après retrait non exécuté : $trace"
[ ! -e "$root/usr/bin/mardelion" ] || fail "programme encore présent après retrait"
echo "paquet installé puis retiré"

# The removal goes on without the program, and whatever the program's clean-up answers.
install_in_fresh_root
rm "$root/usr/bin/mardelion"
out=$("${dpkg[@]}" -r mardelion 2>&1) || fail "retrait impossible sans le programme : $out"
install_in_fresh_root
printf '#!/bin/sh\necho "nettoyage impossible" >&2\nexit 3\n' > "$root/usr/bin/mardelion"
out=$("${dpkg[@]}" -r mardelion 2>&1) || fail "retrait impossible quand le programme échoue : $out"
grep -q 'code 3' <<<"$out" || fail "l'échec du nettoyage n'est pas dit : $out"
echo "retrait sans le programme et malgré son échec"

# What the program makes: an update folder under /var/lib, and the system monitor replacement
# in /usr/local/share/applications (the entry it writes with --set-taskmgr, and the applications
# cache that the desktop tools keep there). The program's clean-up cannot reach them here (it
# works on /), so the scripts' own steps are what this shows.
applications=usr/local/share/applications
made_by_the_program() {
  mkdir -p "$root/var/lib/mardelion/update" "$root/$applications"
  echo "paquet en cours" > "$root/var/lib/mardelion/update/mardelion.deb"
  printf '[Desktop Entry]\nType=Application\nName=Mardelion\nExec="/usr/bin/mardelion"\nCategories=System;Monitor;\nX-Mardelion-Replaces=org.gnome.SystemMonitor.desktop\n' \
    > "$root/$applications/org.gnome.SystemMonitor.desktop"
  printf '[MIME Cache]\nx-scheme-handler/mardelion=org.gnome.SystemMonitor.desktop;\n' > "$root/$applications/mimeinfo.cache"
}

install_in_fresh_root
made_by_the_program
out=$("${dpkg[@]}" -P mardelion 2>&1) || fail "purge impossible : $out"
[ ! -e "$root/var/lib/mardelion" ] || fail "/var/lib/mardelion reste après la purge"
[ ! -e "$root/$applications" ] || fail "$applications reste après la purge : $(ls -A "$root/$applications")"

# Another program's entries there, and the folder, stay; the cache no longer names ours.
install_in_fresh_root
made_by_the_program
printf '[Desktop Entry]\nType=Application\nName=Autre\nExec=/usr/bin/autre\nMimeType=x-scheme-handler/autre;\n' > "$root/$applications/autre.desktop"
printf '[Desktop Entry]\nType=Application\nName=Moniteur\nExec=/usr/bin/autre-moniteur\n' > "$root/$applications/gnome-system-monitor.desktop"
out=$("${dpkg[@]}" -r mardelion 2>&1) || fail "retrait impossible : $out"
[ ! -e "$root/$applications/org.gnome.SystemMonitor.desktop" ] || fail "l'entrée du programme reste après le retrait"
[ -f "$root/$applications/autre.desktop" ] && [ -f "$root/$applications/gnome-system-monitor.desktop" ] ||
  fail "les entrées d'un autre programme ont disparu"
[ -d "$root/var/lib/mardelion" ] || fail "/var/lib/mardelion retiré avant la purge"
if command -v update-desktop-database >/dev/null 2>&1; then
  ! grep -q 'org.gnome.SystemMonitor' "$root/$applications/mimeinfo.cache" || fail "le cache nomme encore l'entrée retirée"
  grep -q 'autre.desktop' "$root/$applications/mimeinfo.cache" || fail "le cache n'a pas été refait"
fi
echo "purge : dossier de mise à jour et entrée de remplacement retirés, le reste gardé"
