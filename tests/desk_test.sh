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
readonly wait_steps=100 # each 0.1 s

for tool in Xvfb openbox xprop; do
    command -v "$tool" >/dev/null || {
        echo "SKIP: $tool is not installed (Debian: xvfb, openbox, x11-utils)"
        exit 77
    }
done

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# waits, at most ten seconds, until COMMAND... succeeds.
wait_for() {
    local step
    for ((step = 0; step < wait_steps; step++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# Xvfb picks a display nobody uses and writes its number once it is ready.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for test -s "$work/display" || {
    echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")"
    exit 1
}
export DISPLAY=:$(head -n 1 "$work/display")
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_managed() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
wait_for wait_managed || {
    echo "FAIL: openbox did not take the display: $(cat "$work/openbox.log")"
    exit 1
}

status=0
for scale in 1 2; do
    echo "== the windows at scale $scale on a $screen desk with openbox"
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale QUORDEL_WINDOWS_FIT=1 \
        XDG_RUNTIME_DIR=$work "$tests" || status=1
done
exit "$status"
