"""How GLib's key-file parser reads desktop entry files, for tests to compare with.

    glib_key_file.py FILE...

One line per file, fields separated by tabs:
    loads       1 when GLib takes the file, else 0
    hidden      1 when Hidden reads as true, 0 when as false, - when missing or not a boolean
    enabled     X-GNOME-Autostart-enabled as gnome-session reads it: 1 when it reads as true, 0
                when it is there but reads as anything else (false, or not a boolean), - when
                missing
    exec        1 when Exec reads as a string that is not blank, else 0
    type        Type as GLib reads it, - when missing or unreadable
    tryexec     TryExec the same way
    app         1 when GLib's app loader (GDesktopAppInfo, what gnome-session starts entries
                through) takes the file: [Desktop Entry] first, Type=Application, the programs
                of TryExec and Exec found; else 0
Run with Debian's /usr/bin/python3 (python3-gi).
"""
import sys

from gi.repository import Gio, GLib

GROUP = "Desktop Entry"


def boolean(keys, key):
    try:
        return "1" if keys.get_boolean(GROUP, key) else "0"
    except GLib.Error:
        return "-"


def gnome_enabled(keys):
    # gnome-session: a key that is there switches the entry off unless it reads as true.
    try:
        keys.get_value(GROUP, "X-GNOME-Autostart-enabled")
    except GLib.Error:
        return "-"
    try:
        return "1" if keys.get_boolean(GROUP, "X-GNOME-Autostart-enabled") else "0"
    except GLib.Error:
        return "0"


def string(keys, key):
    try:
        return keys.get_string(GROUP, key)
    except GLib.Error:
        return None


def field(text):
    return "-" if text is None else text.replace("\t", " ").replace("\n", " ")


for path in sys.argv[1:]:
    keys = GLib.KeyFile()
    with open(path, "rb") as f:
        data = f.read()
    try:
        keys.load_from_bytes(GLib.Bytes.new(data), GLib.KeyFileFlags.NONE)
    except GLib.Error:
        print("0\t-\t-\t0\t-\t-\t0")
        continue
    try:
        app = Gio.DesktopAppInfo.new_from_keyfile(keys) is not None
    except TypeError:  # the constructor returned nothing
        app = False
    exec_line = string(keys, "Exec")
    print("\t".join(["1", boolean(keys, "Hidden"), gnome_enabled(keys),
                     "1" if exec_line and exec_line.strip() else "0", field(string(keys, "Type")),
                     field(string(keys, "TryExec")), "1" if app else "0"]))
