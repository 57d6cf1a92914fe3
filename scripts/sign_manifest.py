#!/usr/bin/python3
"""Release tooling: makes Ed25519 key pairs and signed update manifests ("version.json").

    sign_manifest.py keygen SECRET_FILE            writes a new private key (hex seed, mode 0600)
                                                   and prints the public key to build with
    sign_manifest.py sign SECRET_FILE PACKAGE VERSION OUT [--released TEXT] [--notes TEXT]

A package is signed only for its own version, the Version field of its control file.

The private key stays with the publisher: it is read from the file named on the command line
and never enters the program, which holds only the public half.
"""
import argparse
import ctypes
import hashlib
import json
import os
import subprocess
import sys

sodium = ctypes.CDLL("libsodium.so.23")
if sodium.sodium_init() < 0:
    sys.exit("libsodium indisponible")


def keypair_from_seed(seed):
    public = ctypes.create_string_buffer(32)
    secret = ctypes.create_string_buffer(64)
    if sodium.crypto_sign_seed_keypair(public, secret, seed) != 0:
        sys.exit("clé invalide")
    return public.raw, secret.raw


def read_seed(path):
    seed = bytes.fromhex(open(path, encoding="ascii").read().strip())
    if len(seed) != 32:
        sys.exit(f"{path} : une graine de 32 octets en hexadécimal est attendue")
    return seed


def keygen(args):
    seed = os.urandom(32)
    fd = os.open(args.secret, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w", encoding="ascii") as f:
        f.write(seed.hex() + "\n")
    public, _ = keypair_from_seed(seed)
    print(public.hex())


def package_version(path):
    try:
        read = subprocess.run(["dpkg-deb", "--field", os.path.abspath(path), "Version"],
                              capture_output=True, text=True, check=False)
    except OSError as e:
        sys.exit(f"dpkg-deb introuvable ({e.strerror}) : la version du paquet ne peut être lue")
    if read.returncode != 0 or not read.stdout.strip():
        sys.exit(f"{path} : version du paquet illisible ({read.stderr.strip() or 'champ Version absent'})")
    return read.stdout.strip()


def sign(args):
    own = package_version(args.package)
    if own != args.version:
        sys.exit(f"{args.package} est la version {own} (champ Version de son fichier control), "
                 f"pas la version {args.version} demandée : manifeste non signé")
    public, secret = keypair_from_seed(read_seed(args.secret))
    data = open(args.package, "rb").read()
    release = {
        "product": "Mardelion",
        "version": args.version,
        "size": len(data),
        "sha256": hashlib.sha256(data).hexdigest(),
        "released": args.released,
        "notes": args.notes,
    }
    payload = json.dumps(release, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    signature = ctypes.create_string_buffer(64)
    if sodium.crypto_sign_detached(signature, None, payload, ctypes.c_ulonglong(len(payload)), secret) != 0:
        sys.exit("signature impossible")
    envelope = {"payload": payload.decode("utf-8"), "signature": signature.raw.hex()}
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(envelope, f, ensure_ascii=False)
        f.write("\n")
    print(f"{args.out} signé pour la clé publique {public.hex()}")


parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
sub = parser.add_subparsers(dest="command", required=True)
k = sub.add_parser("keygen")
k.add_argument("secret")
k.set_defaults(run=keygen)
s = sub.add_parser("sign")
s.add_argument("secret")
s.add_argument("package")
s.add_argument("version")
s.add_argument("out")
s.add_argument("--released", default="")
s.add_argument("--notes", default="")
s.set_defaults(run=sign)
args = parser.parse_args()
args.run(args)
