#!/usr/bin/env bash
# Installs what is missing, builds, and runs every check and test, saying how
# long each stage took and its processor time, as it goes and at the end:
#
#   packages    what the checks need, installed when missing
#   checks      the formatting and the include order
#   root        the container root of tst_systemd, made once and cached in
#               build/ (it mostly downloads: it runs beside the build)
#   build       the program and the suite (build/)
#   suite       the test suite, in build/
#   fuzz        a minute of fuzzing the incoming-data handler on one
#               processor, what it kept replayed under the sanitizers
#   sanitizers  the whole suite built with the sanitizers (build-asan/)
#   bench       the benchmarks in their quick mode, so that they cannot rot
#
# The suite mostly waits (on sockets, timers, child processes and a
# container), the fuzzing and the sanitizers' build mostly compute: they run
# side by side, and the latter's output is shown when they end.
# QUORDEL_QUICK=1 leaves out the fuzzing and the sanitizers.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
source scripts/stages.sh
trap stage_summary EXIT

stage packages install_missing socat clang-14 libclang-rt-14-dev clang-format-14 iproute2 \
    dpkg-dev fakeroot lintian appstream desktop-file-utils systemd man-db groff-base \
    strace python3 faketime xvfb openbox x11-utils qt6-qpa-plugins systemd-container \
    debootstrap procps time cmake g++ make qt6-base-dev libsystemd-dev pkg-config
stage checks bash -c 'scripts/format.sh && scripts/rooms.sh'

# The stages run in the background write to logs/, shown once they end;
# tst_systemd waits for the root, should it come before it is made.
logs=$(mktemp -d)
mkdir -p build
(stage root bash tests/systemd_test.sh --prepare build) >"$logs/root" 2>&1 &
root=$!
stage build bash -c "source scripts/prepare.sh"

checking=
if [ "${QUORDEL_QUICK:-0}" != 1 ]; then
    (stage fuzz fuzz/run.sh 60 1 && stage sanitizers scripts/sanitizers.sh) >"$logs/checking" 2>&1 &
    checking=$!
fi
status=0
stage suite ctest --test-dir build --output-on-failure -j2 || status=$?
wait "$root" || true
cat "$logs/root"
if [ -n "$checking" ]; then
    wait "$checking" || status=$?
    cat "$logs/checking"
fi
[ "$status" = 0 ] || exit "$status"
stage bench bench/run.sh --quick
