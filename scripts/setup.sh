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
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth chromium nodejs gdb procps wrk htop
  # "run as administrator"
  pkexec
  # update tests: certificates and signatures made by the test, a local HTTPS server
  openssl python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# npm ships inside some Node.js builds; Debian's own nodejs needs the separate package.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installation des paquets manquants : ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
