#!/usr/bin/env bash
# Installs the Debian 12 packages Quordel needs to build, when missing, and
# builds it into build/. Sourced by run.sh and test.sh from the repository root.
set -euo pipefail

packages=(cmake g++ make qt6-base-dev socat clang-14 libclang-rt-14-dev)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
        || missing+=("$package")
done
if ((${#missing[@]})); then
    if [ "$(id -u)" -ne 0 ]; then
        echo "These packages are missing; run as root to install them: ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]}..."
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
