#!/bin/bash
# The windows on a desk rather than offscreen: a real X server (Xvfb) of
# 1280 by 800 with a window manager (openbox), whose frame a window only
# learns of once it is shown and must leave room for, and which answers a
# resize when it will. The windows' tests run there at scale factors 1 and 2;
# at 2 the screen is 640 by 400 and both windows must still start within it.
#
# Usage: desk_test.sh TST_WINDOWS
# Exits 77 (skipped) where Xvfb or openbox is not installed.
set -euo pipefail

tests=$(realpath "$1")
readonly screen=1280x800x24
# shellcheck source=tests/support/quordel.sh
source "$(dirname "$0")/support/quordel.sh"

for tool in Xvfb openbox xprop; do
    command -v "$tool" >/dev/null || {
        echo "SKIP: $tool is not installed (Debian: xvfb, openbox, x11-utils)"
        exit 77
    }
done

work=$(mktemp -d)
desk_pids=
cleanup() {
    local pid
    for pid in $desk_pids; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb and openbox; what went wrong, if anything, on one FAIL line.
start_desk "$screen" "$work" 2>"$work/desk.err" || {
    echo "FAIL: $(cat "$work/desk.err")"
    exit 1
}

status=0
for scale in 1 2; do
    echo "== the windows at scale $scale on a $screen desk with openbox"
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale QUORDEL_WINDOWS_FIT=1 \
        XDG_RUNTIME_DIR=$work "$tests" || status=1
done
exit "$status"
