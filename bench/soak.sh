#!/usr/bin/env bash
# The long checks against the real program: the soak run and the
# stalled-reader measurement. Builds build/ first when needed.
#
#   bench/soak.sh [sessions] [stalled export MiB]      defaults 2000 and 64
set -euo pipefail
cd "$(dirname "$0")/.."
sessions=${1:-2000}
stalled=${2:-64}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target quordel quordel_soak >/dev/null
build/tests/quordel_soak --binary build/quordel --sessions "$sessions" --max-seconds 1800
echo
build/tests/quordel_soak --binary build/quordel --stalled-reader "$stalled" --requests 3
