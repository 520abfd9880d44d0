#!/usr/bin/env bash
# Installs the Debian 12 packages Quordel needs to build, when missing, and
# builds it into build/, configured for the prefix /usr that the Debian package
# installs into (cpack -G DEB packs this build). Sourced by run.sh and test.sh
# from the repository root.
set -euo pipefail

source scripts/packages.sh
install_missing cmake g++ make qt6-base-dev libsystemd-dev pkg-config

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build -j"$(nproc)"
