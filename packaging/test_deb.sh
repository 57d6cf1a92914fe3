#!/usr/bin/env bash
# Checks the built package: lintian (when installed) finds no error in it, its control file
# names what the program needs, and it installs into a throwaway root with dpkg and goes again:
# the files land where the package says, and the removal runs the program's clean-up (the
# removal script stops the removal if the program cannot run or fails).
#   test_deb.sh mardelion_<version>_amd64.deb
set -euo pipefail
deb=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

# Debian's checks of the package: an error fails the test; warnings and the rest are shown.
if command -v lintian >/dev/null 2>&1; then
  status=0
  report=$(lintian --fail-on error "$deb" 2>&1) || status=$?
  report=$(grep -v '^running with root privileges' <<<"$report" || true)
  [ -z "$report" ] || echo "$report"
  [ "$status" -eq 0 ] || { echo "lintian : erreurs dans le paquet"; exit 1; }
else
  echo "lintian absent : contrôles de Debian non faits"
fi

# The libraries come from dpkg-shlibdeps, the rest by hand.
depends=$(dpkg-deb -f "$deb" Depends)
names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for wanted in libc6 libstdc++6 libxcb1 pkexec fonts-dejavu-core libgl1; do
  grep -qxF "$wanted" <<<"$names" || { echo "dépendance absente : $wanted ($depends)"; exit 1; }
done

mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The scripts run on this machine with DPKG_ROOT pointing at the throwaway root; the
# dependencies are this machine's, not the empty root's.
dpkg=(dpkg --root="$root" --force-depends --force-script-chrootless --force-not-root --log=/dev/null)

"${dpkg[@]}" -i "$deb" >/dev/null
for f in usr/bin/mardelion usr/share/applications/mardelion.desktop \
         usr/share/icons/hicolor/256x256/apps/mardelion.png usr/share/polkit-1/actions/org.mardelion.update.policy \
         usr/share/man/man1/mardelion.1.gz usr/share/doc/mardelion/copyright usr/share/doc/mardelion/changelog.gz; do
  [ -f "$root/$f" ] || { echo "absent après installation : $f"; exit 1; }
done
[ -x "$root/usr/bin/mardelion" ] || { echo "programme non exécutable"; exit 1; }
grep -q 'org.freedesktop.policykit.exec.allow_gui">true' "$root/usr/share/polkit-1/actions/org.mardelion.update.policy"
grep -q -- '--cleanup' "$root/var/lib/dpkg/info/mardelion.prerm"
head -c 8 "$root/usr/share/icons/hicolor/256x256/apps/mardelion.png" | grep -q PNG
# The changelog's latest entry is the packaged version.
version=$(dpkg-deb -f "$deb" Version)
zcat "$root/usr/share/doc/mardelion/changelog.gz" | head -n 1 | grep -qF "mardelion ($version)" ||
  { echo "le journal des modifications n'a pas d'entrée pour $version"; exit 1; }

# -D2 names every maintainer script that dpkg runs.
trace=$("${dpkg[@]}" -D2 -r mardelion 2>&1)
echo "$trace" | grep -q 'mardelion.prerm.*remove' || { echo "script de retrait non exécuté"; echo "$trace"; exit 1; }
[ ! -e "$root/usr/bin/mardelion" ] || { echo "programme encore présent après retrait"; exit 1; }
echo "paquet installé puis retiré"
