#!/usr/bin/env bash
# Installs what is missing, builds, runs every test, and runs the benchmarks
# in their quick mode so that they cannot rot.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/prepare.sh
ctest --test-dir build --output-on-failure -j2
bench/run.sh --quick
