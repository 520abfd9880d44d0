#!/usr/bin/env bash
# Times Quordel against plain tools on loopback and prints one table.
#
#   bench/run.sh           full sizes, several runs per case, release build
#   bench/run.sh --quick   small sizes, one run, the test build: seconds, so that
#                          the benchmark cannot rot (./test.sh runs it)
#
# Each case runs Quordel and its baseline in turn, run after run, and reports
# the medians, their ratio, and the server's peak resident memory (VmHWM).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
install_missing socat

quick=0
[ "${1:-}" = "--quick" ] && quick=1
if ((quick)); then
    runs=1 lines=20000 upload_bytes=$((4 * 1024 * 1024)) entries=4096 exchanges=200 stall_seconds=1
    build=build
else
    runs=5 lines=1000000 upload_bytes=$((64 * 1024 * 1024)) entries=32768 exchanges=1000 stall_seconds=3
    build=build-release
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target quordel quordel-client benchclient benchcore benchconvert >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen

quordel=$build/quordel
client=$build/quordel-client
benchclient=$build/bench/benchclient
benchcore=$build/bench/benchcore
benchconvert=$build/bench/benchconvert

# A port nothing listens on, drawn at random.
free_port() {
    local port
    for _ in $(seq 100); do
        port=$((20000 + RANDOM % 40000))
        grep -q "$(printf ':%04X ' "$port")" /proc/net/tcp /proc/net/tcp6 || { echo "$port"; return; }
    done
    return 1
}

# Waits, at most ten seconds, until something listens on the port.
wait_listening() {
    local hex
    hex=$(printf ':%04X ' "$1")
    for _ in $(seq 200); do
        grep -q "$hex.* 0A " /proc/net/tcp /proc/net/tcp6 && return 0
        sleep 0.05
    done
    echo "nothing listens on port $1" >&2
    return 1
}

# start_server DIR PORT [windows]: a server on the port whose export file is
# $work/export.txt; sets server_pid.
start_server() {
    local dir=$1 port=$2 mode=${3:-headless}
    mkdir -p "$dir"
    printf '\r\n%s\r\n\r\n\r\n\r\n\r\n%s\r\n' "$work/export.txt" "$port" >"$dir/parm01.txt"
    if [ "$mode" = windows ]; then
        "$quordel" --dir "$dir" >/dev/null 2>&1 &
    else
        "$quordel" --headless --dir "$dir" >/dev/null 2>&1 &
    fi
    server_pid=$!
    pids+=("$server_pid")
    wait_listening "$port"
}

peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
reset_peak() { echo 5 >"/proc/$1/clear_refs"; }

# seconds COMMAND...: runs it and prints how long it took.
seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    awk -v start="$start" -v end="$EPOCHREALTIME" 'BEGIN { printf "%.4f", end - start }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.4f", v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
awk_convert() { LC_ALL=C awk -f bench/convert.awk "$1" >"$2"; }

rows=()
# row CASE QUORDEL BASELINE RATIO MEMORY GOAL MET
row() { rows+=("| $1 | $2 | $3 | $4 | $5 | $6 | $7 |"); }
# met CONDITION: the condition as an awk expression. The quick mode's sizes
# are too small for the goals to mean anything.
met() {
    if ((quick)); then echo "(quick)"; elif awk "BEGIN { exit !($1) }"; then echo yes; else echo "**no**"; fi
}

echo "Making the data in a temporary directory..."
awk -v n="$lines" 'BEGIN {
    for (i = 0; i < n; i++) printf "%07d;ARTICLE DESCRIPTION %07d;000123;0000456;8012345678901\r\n", i, i
}' >"$work/export.txt"
awk -v n="$lines" 'BEGIN {
    for (i = 0; i < n; i++) printf "  %07d;ARTICLE %07d;000123;0000456\n\r\n", i, i
}' >"$work/received.txt"
{ printf 'Welcome\r\n'; cat "$work/export.txt"; printf 'fineinvio:%s\r\n' "$lines"; } >"$work/stream.bin"

# 1. Export to quordel-client, against socat serving the same bytes.
port=$(free_port)
start_server "$work/server" "$port"
headless_pid=$server_pid
reset_peak "$headless_pid"
idle=$(peak_kb "$headless_pid")
q=() b=()
for _ in $(seq "$runs"); do
    q+=("$(seconds "$client" --port "$port" --quiet get "$work/got.txt")")
    cmp -s "$work/got.txt" "$work/export.txt" || { echo "export differs" >&2; exit 1; }
    bport=$(free_port)
    # Reads what the client sends, as the server does: a socket closed with
    # unread data would be reset, and the client would lose the export's tail.
    socat "TCP-LISTEN:$bport,reuseaddr,bind=127.0.0.1" \
        "OPEN:$work/stream.bin,rdonly!!OPEN:/dev/null,wronly" &
    pids+=($!)
    wait_listening "$bport"
    b+=("$(seconds "$client" --port "$bport" --quiet get "$work/got-socat.txt")")
done
peak=$(peak_kb "$headless_pid")
qm=$(printf '%s\n' "${q[@]}" | median) bm=$(printf '%s\n' "${b[@]}" | median)
r=$(ratio "$qm" "$bm")
row "export $lines lines, \`quordel-client get\`" "${qm} s" "${bm} s (socat)" "$r" \
    "$((peak / 1024)) MB (idle $((idle / 1024)) MB)" "ratio <= 1.5, memory <= idle + 16 MB" \
    "$(met "$r <= 1.5 && $peak <= $idle + 16384")"

# 2. Upload in 64 KiB transmissions, then "endfile:" until "OK", against socat into a file.
reset_peak "$headless_pid"
idle=$(peak_kb "$headless_pid")
q=() b=()
for _ in $(seq "$runs"); do
    q+=("$(seconds "$benchclient" upload "$port" "$upload_bytes" 65536 "$work/server/app_quordel.txt")")
    bport=$(free_port)
    socat -u "TCP-LISTEN:$bport,reuseaddr,bind=127.0.0.1" "CREATE:$work/sink.bin" &
    pids+=($!)
    wait_listening "$bport"
    b+=("$(seconds "$benchclient" upload "$bport" "$upload_bytes" 65536 raw)")
done
peak=$(peak_kb "$headless_pid")
qm=$(printf '%s\n' "${q[@]}" | median) bm=$(printf '%s\n' "${b[@]}" | median)
r=$(ratio "$qm" "$bm")
row "upload $((upload_bytes / 1048576)) MiB in 64 KiB writes, then \`endfile:\`" "${qm} s" \
    "${bm} s (socat)" "$r" "$((peak / 1024)) MB (idle $((idle / 1024)) MB)" \
    "ratio <= 1.5, memory <= idle + 16 MB" "$(met "$r <= 1.5 && $peak <= $idle + 16384")"

# 3. 1,000 "startfile:" exchanges, against an echo round trip through socat.
out=$("$benchclient" exchanges "$port" "$exchanges")
qm=$(echo "$out" | awk '{ print $2 }')
bport=$(free_port)
socat "TCP-LISTEN:$bport,reuseaddr,bind=127.0.0.1" PIPE &
pids+=($!)
wait_listening "$bport"
out=$("$benchclient" exchanges "$bport" "$exchanges" echo)
bm=$(echo "$out" | awk '{ print $2 }')
r=$(ratio "$qm" "$bm")
row "$exchanges \`startfile:\` exchanges" "${qm} µs median" "${bm} µs (socat echo)" "$r" "" \
    "ratio <= 3" "$(met "$r <= 3")"

# 4. The same export with the windows open (offscreen), against headless.
wport=$(free_port)
start_server "$work/windows" "$wport" windows
q=() b=()
for _ in $(seq "$runs"); do
    q+=("$(seconds "$client" --port "$wport" --quiet get "$work/got.txt")")
    b+=("$(seconds "$client" --port "$port" --quiet get "$work/got.txt")")
done
qm=$(printf '%s\n' "${q[@]}" | median) bm=$(printf '%s\n' "${b[@]}" | median)
r=$(ratio "$qm" "$bm")
row "export $lines lines, windows open" "${qm} s" "${bm} s (headless)" "$r" "" "ratio <= 1.2" \
    "$(met "$r <= 1.2")"

# 5. The import conversion, against the same conversion in awk.
q=() b=()
for _ in $(seq "$runs"); do
    q+=("$(seconds "$benchconvert" "$work/received.txt" "$work/import.txt")")
    b+=("$(seconds awk_convert "$work/received.txt" "$work/import-awk.txt")")
done
cmp -s "$work/import.txt" "$work/import-awk.txt" || { echo "conversions differ" >&2; exit 1; }
qm=$(printf '%s\n' "${q[@]}" | median) bm=$(printf '%s\n' "${b[@]}" | median)
r=$(ratio "$qm" "$bm")
row "conversion of $lines lines" "${qm} s" "${bm} s (awk)" "$r" "" "ratio <= 0.5" "$(met "$r <= 0.5")"

# 6. Activity entries into the window's list: the last 1,024 against the first.
out=$("$benchcore" list "$entries" 2>/dev/null)
first=$(echo "$out" | awk '{ print $2 }') last=$(echo "$out" | awk '{ print $4 }')
r=$(ratio "$last" "$first")
row "$entries entries in the activity list" "${last} ms (last 1,024)" "${first} ms (first 1,024)" \
    "$r" "" "ratio <= 2" "$(met "$r <= 2")"

# 7. A client that reads nothing while the export is pending.
out=$("$benchcore" stall "$work/export.txt" "$stall_seconds" 2>/dev/null)
idle=$(echo "$out" | awk '{ print $2 }') stalled=$(echo "$out" | awk '{ print $4 }')
dropped=$(echo "$out" | awk '{ print $6 }')
row "client reading nothing during the export" "$((stalled / 1024)) MB" "$((idle / 1024)) MB (idle)" \
    "" "Listen drops it: $dropped" "memory <= idle + 16 MB, dropped" \
    "$(met "$stalled <= $idle + 16384 && \"$dropped\" == \"yes\"")"

echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(uname -sr)"
echo "Runs per case: $runs ($([ "$quick" = 1 ] && echo quick || echo full))"
echo
echo "| case | Quordel | baseline | ratio | peak memory | goal | met |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
