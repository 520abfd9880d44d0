#!/usr/bin/env bash
# Installs the Debian 12 packages Quordel needs to build, when missing, and
# builds it into build/. Sourced by run.sh and test.sh from the repository root.
set -euo pipefail

source scripts/packages.sh
install_missing cmake g++ make qt6-base-dev

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
