# Sourced by the shell tests, bench/run.sh and scripts/screenshots.sh: what
# they all do with the program and around it. POSIX sh (dash) and bash with
# set -euo pipefail alike. Functions only: it sets no variable and no trap
# when sourced; the callers end what these start (server_pid, desk_pids).
# shellcheck shell=sh
# shellcheck disable=SC3043 # local: dash and bash both have it

# write_parm01 DIR [IMPORT [EXPORT [PORT]]]: writes DIR/parm01.txt, seven
# lines ending in CR LF: the import file (line 1), the export file (line 2),
# four empty lines and the Local Port (line 7). An empty or missing value
# leaves its line empty, for the program's default. Returns printf's status.
write_parm01() {
    printf '%s\r\n%s\r\n\r\n\r\n\r\n\r\n%s\r\n' "${2-}" "${3-}" "${4-}" >"$1/parm01.txt"
}

# launch_server BASE COMMAND...: starts COMMAND (the program, or a wrapper
# that ends by running it) in the background, its standard output in
# BASE.out and its standard error in BASE.err, and sets server_pid to its
# process id. Returns 0.
launch_server() {
    local base="$1"
    shift
    "$@" >"$base.out" 2>"$base.err" &
    server_pid=$!
}

# listen_port OUT: prints the port of the last " Listen at " entry in OUT,
# the server's standard output (each entry ends with " : PORT"). Returns 1,
# printing nothing, when OUT holds no such entry.
listen_port() {
    local port
    port=$(sed -n 's/.* Listen at .* : //p' "$1" | tail -n 1)
    [ -n "$port" ] || return 1
    echo "$port"
}

# wait_listening OUT [COUNT [SECONDS]]: waits, looking fifty times a second,
# until OUT holds at least COUNT (1) " Listen at " entries. Returns 0 then;
# 1 after SECONDS (10), or as soon as the server (server_pid, when set) has
# ended without them.
wait_listening() {
    local count="${2:-1}" tries=$((${3:-10} * 50)) seen
    while :; do
        seen=$(grep -c ' Listen at ' "$1" 2>/dev/null) || seen=0
        [ "$seen" -lt "$count" ] || return 0
        if [ -n "${server_pid:-}" ] && ! kill -0 "$server_pid" 2>/dev/null; then
            # It may have written them just before it ended.
            seen=$(grep -c ' Listen at ' "$1" 2>/dev/null) || seen=0
            if [ "$seen" -ge "$count" ]; then return 0; fi
            return 1
        fi
        [ "$tries" -gt 0 ] || return 1
        tries=$((tries - 1))
        sleep 0.02
    done
}

# stop_server [SECONDS]: sends SIGTERM to the server (server_pid) and waits
# at most SECONDS (5) for it to end. Once it has ended, sets server_status to
# its exit status, empties server_pid and returns 0; returns 1 when it is
# still running (server_status then empty).
# shellcheck disable=SC2034 # server_status: read by the callers
stop_server() {
    local tries=$((${1:-5} * 50))
    server_status=
    kill -TERM "$server_pid" 2>/dev/null || true
    while kill -0 "$server_pid" 2>/dev/null; do
        [ "$tries" -gt 0 ] || return 1
        tries=$((tries - 1))
        sleep 0.02
    done
    server_status=0
    wait "$server_pid" || server_status=$?
    server_pid=
}

# free_port: prints a TCP port from 20000 to 59999, drawn at random, that no
# socket of this network namespace uses. Returns 1 when a hundred draws found
# none.
free_port() {
    local port draws=0
    while [ "$draws" -lt 100 ]; do
        draws=$((draws + 1))
        port=$((20000 + $(od -An -tu2 -N2 /dev/urandom) % 40000))
        if ! grep -q "$(printf ':%04X ' "$port")" /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    return 1
}

# wait_port PORT [SECONDS]: waits, looking twenty times a second, until a
# socket listens on TCP port PORT in this network namespace. Returns 0 then;
# 1 after SECONDS (10), saying so on standard error.
wait_port() {
    local hex tries=$((${2:-10} * 20))
    hex=$(printf ':%04X ' "$1")
    until grep -q "$hex.* 0A " /proc/net/tcp /proc/net/tcp6 2>/dev/null; do
        if [ "$tries" -le 0 ]; then
            echo "nothing listens on port $1" >&2
            return 1
        fi
        tries=$((tries - 1))
        sleep 0.05
    done
}

# start_desk SCREEN WORKDIR: a display as on a desk: Xvfb on a display
# nobody uses, with one screen of SCREEN (WIDTHxHEIGHTxDEPTH), and openbox on
# it; their output in WORKDIR/xvfb.log and WORKDIR/openbox.log. Exports
# DISPLAY and adds both process ids to desk_pids (space-separated), which
# the caller kills when it ends. Returns 0 once openbox holds the display;
# 1, saying why on standard error, when Xvfb gives no display or openbox
# does not take it within ten seconds each.
start_desk() {
    local screen="$1" dir="$2" xvfb wm tries
    # Xvfb picks a display nobody uses and writes its number once it is ready.
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    xvfb=$!
    desk_pids="${desk_pids:+$desk_pids }$xvfb"
    tries=100
    until [ -s "$dir/display" ]; do
        if [ "$tries" -le 0 ] || ! kill -0 "$xvfb" 2>/dev/null; then
            echo "Xvfb did not start: $(cat "$dir/xvfb.log")" >&2
            return 1
        fi
        tries=$((tries - 1))
        sleep 0.1
    done
    DISPLAY=:$(head -n 1 "$dir/display")
    export DISPLAY
    openbox >"$dir/openbox.log" 2>&1 &
    wm=$!
    desk_pids="$desk_pids $wm"
    tries=100
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
        if [ "$tries" -le 0 ] || ! kill -0 "$wm" 2>/dev/null; then
            echo "openbox did not take the display: $(cat "$dir/openbox.log")" >&2
            return 1
        fi
        tries=$((tries - 1))
        sleep 0.1
    done
}
