#!/usr/bin/env bash
# Installs what is missing, builds, and runs every check and test: the
# formatting check; a one-minute fuzzing run of the incoming-data handler
# (build-fuzz/, its inputs replayed in build-fuzz-asan/) and the whole suite
# built with the sanitizers (build-asan/); the suite; and the benchmarks in
# their quick mode, so that they cannot rot.
# QUORDEL_QUICK=1 leaves out the fuzzing run and the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
install_missing socat clang-14 libclang-rt-14-dev clang-format-14 iproute2 \
    dpkg-dev fakeroot lintian appstream desktop-file-utils systemd man-db groff-base \
    strace python3 faketime xvfb openbox x11-utils qt6-qpa-plugins systemd-container debootstrap procps
scripts/format.sh
source scripts/prepare.sh
if [ "${QUORDEL_QUICK:-0}" != 1 ]; then
    fuzz/run.sh 60
    scripts/sanitizers.sh
fi
ctest --test-dir build --output-on-failure -j2
bench/run.sh --quick
