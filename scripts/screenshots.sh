#!/bin/bash
# Regenerates docs/transfer-window.png and docs/settings-window.png from the
# real program: it builds quordel and quordel-client in BUILD_DIR (default
# build), runs the windows under Xvfb and openbox, drives a real session with
# quordel-client (get, then put) over 127.0.0.1, opens the settings window
# with a click on "Parametri" and captures each window with its frame.
#
# Usage (as root): scripts/screenshots.sh [BUILD_DIR]
# BUILD_DIR is configured first when it is not a build directory yet.
#
# Everything runs in namespaces of its own, so that the pictures show a
# neutral machine whatever machine makes them: the host name "vm", the address
# 192.0.2.2 (kept for documentation) and the program directory
# /home/shop/quordel on a private tmpfs. Not run by the tests.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
readonly repo
readonly program_dir=/home/shop/quordel
readonly host_name=vm
readonly address=192.0.2.2/24
readonly port=2000
readonly wait_steps=100 # each 0.1 s
# shellcheck source=tests/support/quordel.sh
source "$repo/tests/support/quordel.sh"

# Polls COMMAND... for up to ten seconds; fails with WHAT when it never succeeds.
wait_for() {
    local what=$1 step
    shift
    for ((step = 0; step < wait_steps; step++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "screenshots: timed out waiting for $what" >&2
    return 1
}

# Captures the window WINDOW_ID with its frame into FILE as PNG.
capture() {
    import -window "$1" -frame "png:$2"
    echo "Wrote ${2#"$repo"/}"
}

# The window whose title is TITLE (a regular expression), once it is shown.
find_window() {
    local found
    wait_for "a window named '$1'" xdotool search --onlyvisible --name "$1"
    found=$(xdotool search --onlyvisible --name "$1" | head -n 1)
    echo "$found"
}

# Inside the namespaces: the neutral machine, then the session and the pictures.
# What it starts is ended with it: it is the first process of its own process
# namespace, and the trap ends them first where it can.
work=
pids=()
desk_pids=
inside() {
    local build=$1 wid
    work=$(mktemp -d)
    # shellcheck disable=SC2086 # desk_pids: process ids, one a word
    trap 'kill "${pids[@]}" $desk_pids 2>/dev/null || true; rm -rf "$work"' EXIT

    hostname "$host_name"
    ip link set lo up
    ip link add eth0 type veth peer name eth1
    ip addr add "$address" dev eth0
    ip link set eth1 up
    ip link set eth0 up
    mount -t tmpfs tmpfs /home
    mkdir -p "$program_dir"

    # Xvfb and openbox, which export DISPLAY.
    start_desk 1024x768x24 "$work" || {
        echo "screenshots: timed out waiting for Xvfb or openbox" >&2
        exit 1
    }

    # The shop's files: parm01.txt and the export file, with CR LF line ends.
    # The network is the namespace's own, so the usual port is free.
    # Every line is set (not only those write_parm01 writes): the settings
    # window shows them.
    printf '%s\r\n' "$program_dir/quordel.txt" "$program_dir/artwce.txt" \
        "$program_dir/input.scr" "$program_dir/avvia.txt" 1 9600,n,8,1 "$port" \
        >"$program_dir/parm01.txt"
    printf '%s\r\n' '8001234567890;LATTE INTERO 1L;1,29' \
        '8007654321098;PANE COMUNE 500G;1,80' '8005555000111;CAFFE MOKA 250G;3,49' \
        >"$program_dir/artwce.txt"
    printf '%s\r\n' '8001234567890;12' '8007654321098;4' >"$work/counted.txt"

    launch_server "$work/quordel" "$build/quordel" --dir "$program_dir"
    pids+=("$server_pid")
    wait_port "$port" || {
        echo "screenshots: timed out waiting for the server to listen on port $port" >&2
        exit 1
    }
    "$build/quordel-client" --port "$port" --quiet get "$work/received.txt"
    "$build/quordel-client" --port "$port" --quiet put "$work/counted.txt"
    wait_port "$port" || {
        echo "screenshots: timed out waiting for the next client to be awaited" >&2
        exit 1
    }

    wid=$(find_window '^Quordel - File\(s\) Transfer$')
    sleep 1 # the last entries painted
    capture "$wid" "$repo/docs/transfer-window.png"

    # "Parametri" stands at the same share of the window at every font size
    # (the window is 4755 by 6135 twips, the button's middle at 3787, 5587).
    local geometry width height
    geometry=$(xdotool getwindowgeometry --shell "$wid")
    width=$(sed -n 's/^WIDTH=//p' <<<"$geometry")
    height=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
    xdotool mousemove --window "$wid" $((width * 3787 / 4755)) $((height * 5587 / 6135)) click 1
    wid=$(find_window '^Quordel - Settings$')
    sleep 1
    capture "$wid" "$repo/docs/settings-window.png"
}

if [ "${1:-}" = --inside ]; then
    inside "$2"
    exit 0
fi

# shellcheck source=scripts/packages.sh
source "$repo/scripts/packages.sh"
install_missing xvfb openbox x11-apps x11-utils xdotool imagemagick

build=$(realpath -m "${1:-$repo/build}")
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j2 --target quordel quordel-client

exec unshare --mount --uts --net --pid --fork -- "$repo/scripts/screenshots.sh" --inside "$build"
