#!/usr/bin/env bash
# Installs the built package into a throwaway root with dpkg and removes it again: the files land
# where the package says, and the removal runs the program's clean-up (the removal script stops
# the removal if the program cannot run or fails).
#   test_deb.sh mardelion_<version>_amd64.deb
set -euo pipefail
deb=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The scripts run on this machine with DPKG_ROOT pointing at the throwaway root; the
# dependencies are this machine's, not the empty root's.
dpkg=(dpkg --root="$root" --force-depends --force-script-chrootless --force-not-root --log=/dev/null)

"${dpkg[@]}" -i "$deb" >/dev/null
for f in usr/bin/mardelion usr/share/applications/mardelion.desktop \
         usr/share/icons/hicolor/256x256/apps/mardelion.png usr/share/polkit-1/actions/org.mardelion.update.policy; do
  [ -f "$root/$f" ] || { echo "absent après installation : $f"; exit 1; }
done
[ -x "$root/usr/bin/mardelion" ] || { echo "programme non exécutable"; exit 1; }
grep -q 'org.freedesktop.policykit.exec.allow_gui">true' "$root/usr/share/polkit-1/actions/org.mardelion.update.policy"
grep -q -- '--cleanup' "$root/var/lib/dpkg/info/mardelion.prerm"
head -c 8 "$root/usr/share/icons/hicolor/256x256/apps/mardelion.png" | grep -q PNG

# -D2 names every maintainer script that dpkg runs.
trace=$("${dpkg[@]}" -D2 -r mardelion 2>&1)
echo "$trace" | grep -q 'mardelion.prerm.*remove' || { echo "script de retrait non exécuté"; echo "$trace"; exit 1; }
[ ! -e "$root/usr/bin/mardelion" ] || { echo "programme encore présent après retrait"; exit 1; }
echo "paquet installé puis retiré"
