#!/usr/bin/env bash
# Times Quordel against the limit of this machine and prints one table.
#
#   bench/run.sh           full sizes, seven interleaved runs per case, release build
#   bench/run.sh --quick   small sizes, one run, the test build: seconds, so that
#                          the benchmark cannot rot (./test.sh runs it)
#
# The limit is bench/qlimit, the protocol written in plain C for speed only,
# driven by bench/qdrive, the raw client side; socat doing the same transfer
# without the protocol is a second, familiar column where it fits. In each
# case the runs take turns (Quordel, limit, socat, Quordel, ...) and the table
# gives the medians and their ratio, Quordel / limit. A second table follows:
# clients that come while another is served and wait for their turn; what the
# server must do there (no client refused or left busy, every upload archived)
# fails the run when it is not done, whatever the mode.
#
# BENCH_BUILD=DIR builds and runs in DIR instead (configured already).
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."

source scripts/packages.sh
# shellcheck source=tests/support/quordel.sh
source tests/support/quordel.sh
install_missing socat time xvfb openbox x11-utils qt6-qpa-plugins

quick=0
[ "${1:-}" = "--quick" ] && quick=1
if ((quick)); then
    runs=1 lines=20000 upload_bytes=$((4 * 1024 * 1024)) exchanges=200
    noends_bytes=$((8 * 1000 * 1000)) entries=4096 stall_seconds=1
    puts=10 handovers=20 stall_records=40000 side_records=2000 crowd=8 chunks=2000
    small_uploads=20
    build=${BENCH_BUILD:-build}
else
    runs=7 lines=1000000 upload_bytes=$((64 * 1024 * 1024)) exchanges=1000
    noends_bytes=$((200 * 1000 * 1000)) entries=32768 stall_seconds=3
    puts=100 handovers=200 stall_records=4000000 side_records=100000 crowd=64 chunks=200000
    small_uploads=300
    build=${BENCH_BUILD:-build-release}
    [ -n "${BENCH_BUILD:-}" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
# Clients at once: one served and the rest waiting, as many as wait by default.
at_once=8 at_once_records=1000
lines4=$((4 * lines))
cmake --build "$build" -j"$(nproc)" \
    --target quordel quordel-client benchcore benchconvert qlimit qdrive >/dev/null

work=$(mktemp -d)
pids=()
desk_pids=
cleanup() {
    local pid
    for pid in "${pids[@]}" $desk_pids; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# The cases that run in this process draw offscreen; the windows of the
# program itself are shown on a display of their own (start_display).
export QT_QPA_PLATFORM=offscreen

quordel=$build/quordel
client=$build/quordel-client
benchcore=$build/bench/benchcore
benchconvert=$build/bench/benchconvert
qlimit=$build/bench/qlimit
qdrive=$build/bench/qdrive
ticks_per_second=$(getconf CLK_TCK)

# A display as on a desk, for the windows: Xvfb with a window manager
# (openbox), started once (tests/support/quordel.sh's start_desk, which
# exports DISPLAY). Sets display.
display=
start_display() {
    [ -z "$display" ] || return 0
    start_desk 1280x1024x24 "$work" || {
        echo "no window manager on display ${DISPLAY:-(none)}" >&2
        return 1
    }
    display=$DISPLAY
}

# start_quordel NAME EXPORT [windows]: Quordel with its defaults (archive and
# log on) and the options in quordel_args, in $work/NAME, serving EXPORT, its
# standard output to $work/NAME.out; with windows, its windows on the display.
# Sets port and server_pid.
quordel_args=()
start_quordel() {
    local dir=$work/$1 mode=${3:-headless}
    port=$(free_port)
    mkdir -p "$dir"
    write_parm01 "$dir" '' "$2" "$port"
    if [ "$mode" = windows ]; then
        start_display
        launch_server "$dir" env QT_QPA_PLATFORM=xcb DISPLAY="$display" "$quordel" --dir "$dir"
    else
        launch_server "$dir" "$quordel" --headless --dir "$dir" "${quordel_args[@]}"
    fi
    pids+=("$server_pid")
    wait_port "$port"
}

# start_limit NAME EXPORT: qlimit in $work/NAME serving EXPORT, printing each
# chunk and syncing before "OK" as Quordel does. Sets port and server_pid.
start_limit() {
    local dir=$work/$1
    port=$(free_port)
    mkdir -p "$dir"
    launch_server "$dir" env QLIMIT_PRINT=1 QLIMIT_SYNC=1 \
        "$qlimit" "$port" "$2" "$dir/received.txt" "$dir/import.txt"
    pids+=("$server_pid")
    wait_port "$port"
}

peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
reset_peak() { echo 5 >"/proc/$1/clear_refs"; }
# The process's CPU time so far (utime + stime, every thread), in ticks.
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }

# settle PID...: waits, at most five seconds, until the servers have finished
# what they do after answering (conversion, archive): their CPU time stands
# still for 0.1 s.
settle() {
    local before after pid
    for _ in $(seq 50); do
        before=$(for pid in "$@"; do cpu_ticks "$pid"; done)
        sleep 0.1
        after=$(for pid in "$@"; do cpu_ticks "$pid"; done)
        [ "$before" = "$after" ] && return 0
    done
}

# seconds COMMAND...: runs it and prints how long it took, start to exit.
seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    awk -v start="$start" -v end="$EPOCHREALTIME" 'BEGIN { printf "%.4f", end - start }'
}

# field NAME: the value after NAME in a line of qdrive's figures on stdin.
field() { awk -v name="$1" '{ for (i = 1; i < NF; i++) if ($i == name) print $(i + 1) }'; }
# same FILE1 FILE2 MESSAGE: ends the run with MESSAGE unless the files are equal.
same() {
    cmp -s "$1" "$2" || {
        echo "$3" >&2
        exit 1
    }
}
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.4f", v[int((NR + 1) / 2)] }'; }
med() { printf '%s\n' "$@" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }
us() { awk -v u="$1" 'BEGIN { printf "%.1f µs", u }'; }
mb() { echo "$(($1 / 1024)) MB"; }
awk_convert() { LC_ALL=C awk -f bench/convert.awk "$1" >"$2"; }

rows=()
# row CASE QUORDEL LIMIT RATIO SOCAT MEMORY GOAL MET
row() { rows+=("| $1 | $2 | $3 | $4 | $5 | $6 | $7 | $8 |"); }
# met CONDITION: the condition as an awk expression. The quick mode's sizes
# are too small for the goals to mean anything.
met() {
    if ((quick)); then echo "(quick)"; elif awk "BEGIN { exit !($1) }"; then echo yes; else echo "**no**"; fi
}

echo "Making the data in a temporary directory..."
make_export() {
    awk -v n="$1" 'BEGIN {
        for (i = 0; i < n; i++) printf "%07d;ARTICLE DESCRIPTION %07d;000123;0000456;8012345678901\r\n", i, i
    }'
}
make_records() {
    awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "%07d;ARTICLE %07d;000123;0000456\r\n", i, i }'
}
make_export "$lines" >"$work/export.txt"
make_export "$lines4" >"$work/export4.txt"
make_records "$lines" >"$work/records.txt"
make_records "$lines4" >"$work/records4.txt"
awk -v n="$lines" 'BEGIN {
    for (i = 0; i < n; i++) printf "  %07d;ARTICLE %07d;000123;0000456\n\r\n", i, i
}' >"$work/received.txt"
head -c "$noends_bytes" /dev/zero | tr '\0' 'x' >"$work/noends.txt"
{ printf 'Welcome\r\n'; cat "$work/export.txt"; printf 'fineinvio:%s\r\n' "$lines"; } >"$work/stream.bin"

start_quordel quordel "$work/export.txt"
q_pid=$server_pid q_port=$port
start_limit limit "$work/export.txt"
l_pid=$server_pid l_port=$port

# socat_export, socat_sink, socat_echo: a socat for one connection; set port.
socat_export() {
    port=$(free_port)
    # Reads what the client sends: a socket closed with unread data is reset.
    socat "TCP-LISTEN:$port,reuseaddr,bind=127.0.0.1" \
        "OPEN:$work/stream.bin,rdonly!!OPEN:/dev/null,wronly" &
    pids+=($!)
    wait_port "$port"
}
socat_sink() {
    port=$(free_port)
    socat -u "TCP-LISTEN:$port,reuseaddr,bind=127.0.0.1" "CREATE:$work/sink.bin" &
    pids+=($!)
    wait_port "$port"
}
socat_echo() {
    port=$(free_port)
    socat "TCP-LISTEN:$port,reuseaddr,bind=127.0.0.1" PIPE &
    pids+=($!)
    wait_port "$port"
}

# 1. The export read by the raw reader: wall time, the server's CPU time and
# memory.
# export_wall PORT: one export read by the raw reader, checked; its wall time.
export_wall() {
    local out
    out=$("$qdrive" export "$1")
    [ "$(echo "$out" | field lines)" = "$lines" ] || {
        echo "export: $out" >&2
        return 1
    }
    echo "$out" | field wall
}
reset_peak "$q_pid"
idle=$(peak_kb "$q_pid")
q=() l=() s=()
q_cpu0=$(cpu_ticks "$q_pid") l_cpu0=$(cpu_ticks "$l_pid")
for _ in $(seq "$runs"); do
    q+=("$(export_wall "$q_port")")
    l+=("$(export_wall "$l_port")")
    socat_export
    s+=("$(export_wall "$port")")
done
q_cpu=$((($(cpu_ticks "$q_pid") - q_cpu0) * 1000 / ticks_per_second / runs))
l_cpu=$((($(cpu_ticks "$l_pid") - l_cpu0) * 1000 / ticks_per_second / runs))
peak=$(peak_kb "$q_pid")
qm=$(med "${q[@]}") lm=$(med "${l[@]}") sm=$(med "${s[@]}")
r=$(ratio "$qm" "$lm")
row "export $lines lines, raw reader: wall" "${qm} s" "${lm} s" "$r" "${sm} s" \
    "$(mb "$peak") (idle $(mb "$idle"))" "ratio <= 1.1, memory <= idle + 8 MB" \
    "$(met "$r <= 1.1 && $peak <= $idle + 8192")"
r=$(ratio "$q_cpu" "$l_cpu")
row "export $lines lines, raw reader: server CPU" "${q_cpu} ms" "${l_cpu} ms" "$r" "" "" \
    "ratio <= 1.3" "$(met "$r <= 1.3")"

# 2. An upload in 64 KiB writes, then "endfile:" until "OK". Each run starts
# with the disk written back and the servers idle.
reset_peak "$q_pid"
idle=$(peak_kb "$q_pid")
q=() l=() s=() qok=() lok=()
for _ in $(seq "$runs"); do
    sync
    settle "$q_pid" "$l_pid"
    out=$("$qdrive" upload "$q_port" "$upload_bytes" 65536 "$work/quordel/app_quordel.txt")
    q+=("$(echo "$out" | field wall)") qok+=("$(echo "$out" | field endfile_ok)")
    sync
    settle "$q_pid" "$l_pid"
    out=$("$qdrive" upload "$l_port" "$upload_bytes" 65536 "$work/limit/received.txt")
    l+=("$(echo "$out" | field wall)") lok+=("$(echo "$out" | field endfile_ok)")
    sync
    settle "$q_pid" "$l_pid"
    socat_sink
    s+=("$("$qdrive" upload "$port" "$upload_bytes" 65536 - | field wall)")
done
peak=$(peak_kb "$q_pid")
qm=$(med "${q[@]}") lm=$(med "${l[@]}") sm=$(med "${s[@]}")
r=$(ratio "$qm" "$lm")
row "upload $((upload_bytes / 1048576)) MiB in 64 KiB writes, then \`endfile:\` until OK" \
    "${qm} s" "${lm} s" "$r" "${sm} s (no protocol)" "$(mb "$peak") (idle $(mb "$idle"))" \
    "ratio <= 1.2" "$(met "$r <= 1.2")"
qm=$(med "${qok[@]}") lm=$(med "${lok[@]}")
r=$(ratio "$qm" "$lm")
row "the same upload: \`endfile:\` to OK" "$(ms "$qm")" "$(ms "$lm")" "$r" "" "" "ratio <= 1.2" \
    "$(met "$r <= 1.2")"

# 2b. Small uploads one after another, each on a connection of its own, the
# servers taking turns: what the syncs of an upload cost where its data is
# nothing. Before its "OK" Quordel syncs the data, the program directory (the
# new app_quordel.txt and its mark) and pending/; the limit syncs the data.
q=() l=() qs=() ls=()
for _ in $(seq "$small_uploads"); do
    out=$("$qdrive" upload "$q_port" 12 12 "$work/quordel/app_quordel.txt")
    q+=("$(echo "$out" | field wall)") qs+=("$(echo "$out" | field startfile_ok)")
    out=$("$qdrive" upload "$l_port" 12 12 "$work/limit/received.txt")
    l+=("$(echo "$out" | field wall)") ls+=("$(echo "$out" | field startfile_ok)")
done
qm=$(med "${q[@]}") lm=$(med "${l[@]}")
r=$(ratio "$qm" "$lm")
row "$small_uploads uploads of one record, each on its own connection: Welcome to OK" \
    "$(ms "$qm") median" "$(ms "$lm")" "$r" "" "" "ratio <= 2" "$(met "$r <= 2")"
qm=$(med "${qs[@]}") lm=$(med "${ls[@]}")
r=$(ratio "$qm" "$lm")
row "the same uploads: \`startfile:\` to OK" "$(ms "$qm") median" "$(ms "$lm")" "$r" "" "" \
    "ratio <= 2" "$(met "$r <= 2")"

# 3. "startfile:" round trips on one connection. The scheduler puts the driver
# on the server's CPU in some runs and on another in others, and a wake-up
# across CPUs costs tens of microseconds on a virtual machine: so each
# placement is measured on its own, the server and the driver pinned.
all_cpus=0-$(($(nproc) - 1))
pin() { taskset -a -p -c "$1" "$2" >/dev/null; }
placements=(0:0)
(($(nproc) > 1)) && placements+=(0:1)
for placement in "${placements[@]}"; do
    server_cpu=${placement%:*} driver_cpu=${placement#*:}
    pin "$server_cpu" "$q_pid"
    pin "$server_cpu" "$l_pid"
    q=() l=() s=()
    for _ in $(seq "$runs"); do
        q+=("$(taskset -c "$driver_cpu" "$qdrive" rtt "$q_port" "$exchanges" | field median_us)")
        l+=("$(taskset -c "$driver_cpu" "$qdrive" rtt "$l_port" "$exchanges" | field median_us)")
        socat_echo
        pin "$server_cpu" "${pids[-1]}"
        s+=("$(taskset -c "$driver_cpu" "$qdrive" rtt "$port" "$exchanges" echo | field median_us)")
    done
    pin "$all_cpus" "$q_pid"
    pin "$all_cpus" "$l_pid"
    where="driver on the server's CPU"
    ((server_cpu == driver_cpu)) || where="driver on another CPU"
    qm=$(med "${q[@]}") lm=$(med "${l[@]}") sm=$(med "${s[@]}")
    r=$(ratio "$qm" "$lm")
    row "$exchanges \`startfile:\` round trips, $where" "$(us "$qm") median" "$(us "$lm")" "$r" \
        "$(us "$sm") (echo)" "" "ratio <= 1.3" "$(met "$r <= 1.3")"
done

# 4. quordel-client get against the raw reader replacing OUT the same way,
# both from the limit server, so that only the clients differ.
q=() l=()
for _ in $(seq "$runs"); do
    q+=("$(seconds "$client" --port "$l_port" --quiet get "$work/got.txt")")
    same "$work/got.txt" "$work/export.txt" "quordel-client get: the export differs"
    l+=("$(seconds "$qdrive" export "$l_port" "$work/got-raw.txt")")
done
same "$work/got-raw.txt" "$work/export.txt" "qdrive export: the export differs"
qm=$(med "${q[@]}") lm=$(med "${l[@]}")
r=$(ratio "$qm" "$lm")
row "\`quordel-client get\` $lines lines" "${qm} s" "${lm} s (raw reader)" "$r" "" "" \
    "ratio <= 1.5" "$(met "$r <= 1.5")"

# 5. quordel-client put against the paced driver, both to the limit server.
q=() l=()
for _ in $(seq "$runs"); do
    settle "$l_pid"
    q+=("$(seconds "$client" --port "$l_port" --quiet put "$work/records.txt")")
    settle "$l_pid"
    same "$work/limit/import.txt" "$work/records.txt" \
        "quordel-client put: the import differs from the records"
    l+=("$(seconds "$qdrive" put "$l_port" "$work/records.txt")")
done
settle "$l_pid"
same "$work/limit/import.txt" "$work/records.txt" "qdrive put: the import differs from the records"
qm=$(med "${q[@]}") lm=$(med "${l[@]}")
r=$(ratio "$qm" "$lm")
row "\`quordel-client put\` $lines records" "${qm} s" "${lm} s (paced driver)" "$r" "" "" \
    "ratio <= 1.3" "$(met "$r <= 1.3")"

# 6. The client's peak memory for four times the lines or records.
start_limit limit4 "$work/export4.txt"
l4_port=$port
peak_of() {
    /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null
    cat "$work/peak"
}
settle "$l_pid"
g1=$(peak_of "$client" --port "$l_port" --quiet get "$work/got.txt")
g4=$(peak_of "$client" --port "$l4_port" --quiet get "$work/got.txt")
r1=$(peak_of "$qdrive" export "$l_port" "$work/got-raw.txt")
r4=$(peak_of "$qdrive" export "$l4_port" "$work/got-raw.txt")
row "client memory, \`get\` $lines and $lines4 lines" "$(mb "$g1"), $(mb "$g4")" \
    "$(mb "$r1"), $(mb "$r4") (raw reader)" "" "" "+$(((g4 - g1) / 1024)) MB" \
    "peak for $lines4 <= peak for $lines + 8 MB" "$(met "$g4 <= $g1 + 8192")"
p1=$(peak_of "$client" --port "$l_port" --quiet put "$work/records.txt")
settle "$l_pid"
p4=$(peak_of "$client" --port "$l_port" --quiet put "$work/records4.txt")
settle "$l_pid"
r1=$(peak_of "$qdrive" put "$l_port" "$work/records.txt")
settle "$l_pid"
r4=$(peak_of "$qdrive" put "$l_port" "$work/records4.txt")
row "client memory, \`put\` $lines and $lines4 records" "$(mb "$p1"), $(mb "$p4")" \
    "$(mb "$r1"), $(mb "$r4") (paced driver)" "" "" "+$(((p4 - p1) / 1024)) MB" \
    "peak for $lines4 <= peak for $lines + 8 MB" "$(met "$p4 <= $p1 + 8192")"

# 7. An export of one line without a line end: the server's memory.
start_quordel noends "$work/noends.txt"
qn_pid=$server_pid qn_port=$port
start_limit limit-noends "$work/noends.txt"
ln_pid=$server_pid ln_port=$port
reset_peak "$qn_pid"
idle=$(peak_kb "$qn_pid")
reset_peak "$ln_pid"
q=() l=()
for _ in $(seq "$runs"); do
    q+=("$("$qdrive" export "$qn_port" | field wall)")
    l+=("$("$qdrive" export "$ln_port" | field wall)")
done
peak=$(peak_kb "$qn_pid")
qm=$(med "${q[@]}") lm=$(med "${l[@]}")
r=$(ratio "$qm" "$lm")
row "export of $((noends_bytes / 1000000)) MB without line ends" "${qm} s" \
    "${lm} s ($(mb "$(peak_kb "$ln_pid")"))" "$r" "" "$(mb "$peak") (idle $(mb "$idle"))" \
    "memory <= idle + 8 MB" "$(met "$peak <= $idle + 8192")"
kill "$qn_pid" "$ln_pid"

# 8. The windows open on a display (Xvfb, openbox), against headless: the
# export; a put of as many records; an upload of small chunks, each written
# alone, as a handheld sends a record at a time; the server's CPU time for
# both uploads; and the windows' memory after them, against their own idle.
start_quordel windows "$work/export.txt" windows
w_pid=$server_pid w_port=$port
q=() l=()
for _ in $(seq "$runs"); do
    q+=("$(export_wall "$w_port")")
    l+=("$(export_wall "$q_port")")
done
qm=$(med "${q[@]}") lm=$(med "${l[@]}")
r=$(ratio "$qm" "$lm")
row "export $lines lines, windows open" "${qm} s" "${lm} s (headless)" "$r" "" "" "ratio <= 1.2" \
    "$(met "$r <= 1.2")"
kill "$w_pid"

# on_server PID COMMAND...: the command run against the server once it is
# idle; prints the command's output (a wall time) and the server's CPU ticks
# until it is idle again.
on_server() {
    local pid=$1 before wall
    shift
    settle "$pid"
    before=$(cpu_ticks "$pid")
    wall=$("$@")
    settle "$pid"
    echo "$wall $(($(cpu_ticks "$pid") - before))"
}
# chunk_upload PORT DIR: CHUNKS writes of 12 bytes, 50 µs apart, to the
# server in DIR, then "endfile:" until "OK"; its wall time.
chunk_upload() { "$qdrive" upload "$1" $((chunks * 12)) 12 "$2/app_quordel.txt" 50 | field wall; }
# against PID PORT DIR COMMAND...: on_server with @PORT and @DIR in COMMAND
# standing for the server's port and directory.
against() {
    local pid=$1 port=$2 dir=$3 args
    shift 3
    args=("${@//@PORT/$port}")
    on_server "$pid" "${args[@]//@DIR/$dir}"
}
# windows_vs_headless CASE COMMAND...: the command against the windows and
# against headless in turns; one row of wall medians and CPU time per run.
windows_vs_headless() {
    local what=$1 w=() h=() wt=0 ht=0 out wm hm r
    shift
    for _ in $(seq "$runs"); do
        out=$(against "$w_pid" "$w_port" "$work/wuploads" "$@")
        w+=("${out% *}") wt=$((wt + ${out#* }))
        out=$(against "$q_pid" "$q_port" "$work/quordel" "$@")
        h+=("${out% *}") ht=$((ht + ${out#* }))
    done
    wm=$(med "${w[@]}") hm=$(med "${h[@]}")
    r=$(ratio "$wm" "$hm")
    row "$what, windows open" "${wm} s (CPU $((wt * 1000 / ticks_per_second / runs)) ms)" \
        "${hm} s (headless, CPU $((ht * 1000 / ticks_per_second / runs)) ms)" "$r" "" "" \
        "ratio <= 1.5" "$(met "$r <= 1.5")"
}
start_quordel wuploads "$work/export.txt" windows
w_pid=$server_pid w_port=$port
settle "$w_pid"
reset_peak "$w_pid"
w_idle=$(peak_kb "$w_pid")
windows_vs_headless "\`quordel-client put\` $lines records" \
    seconds "$client" --port @PORT --quiet put "$work/records.txt"
same "$work/wuploads/quordel.txt" "$work/records.txt" \
    "put with the windows open: the import differs from the records"
windows_vs_headless "upload of $chunks chunks of 12 bytes, 50 µs apart" chunk_upload @PORT @DIR
peak=$(peak_kb "$w_pid")
row "the windows' memory after these uploads" "$(mb "$peak")" "" "" "" "idle $(mb "$w_idle")" \
    "memory <= idle + 40 MB" "$(met "$peak <= $w_idle + 40960")"
kill "$w_pid"

# 9. The import conversion, against the same conversion in awk.
q=() l=()
for _ in $(seq "$runs"); do
    q+=("$(seconds "$benchconvert" "$work/received.txt" "$work/import.txt")")
    l+=("$(seconds awk_convert "$work/received.txt" "$work/import-awk.txt")")
done
same "$work/import.txt" "$work/import-awk.txt" "conversions differ"
qm=$(med "${q[@]}") lm=$(med "${l[@]}")
r=$(ratio "$qm" "$lm")
row "conversion of $lines lines" "${qm} s" "${lm} s (awk)" "$r" "" "" "ratio <= 0.5" \
    "$(met "$r <= 0.5")"

# 10. Activity entries into the window's list: the last 1,024 against the first.
out=$("$benchcore" list "$entries" 2>/dev/null)
first=$(echo "$out" | field first_ms) last=$(echo "$out" | field last_ms)
r=$(ratio "$last" "$first")
row "$entries entries in the activity list" "${last} ms (last 1,024)" \
    "${first} ms (first 1,024)" "$r" "" "" "ratio <= 2" "$(met "$r <= 2")"

# 11. A client that reads nothing while the export is pending.
out=$("$benchcore" stall "$work/export.txt" "$stall_seconds" 2>/dev/null)
idle=$(echo "$out" | field idle_kb) stalled=$(echo "$out" | field stalled_kb)
dropped=$(echo "$out" | field dropped)
row "client reading nothing during the export" "$(mb "$stalled")" "" "" "" \
    "idle $(mb "$idle"); Listen drops it: $dropped" "memory <= idle + 16 MB, dropped" \
    "$(met "$stalled <= $idle + 16384 && \"$dropped\" == \"yes\"")"

# The door that never closes: clients that come while another is served wait
# for their turn. Each case has a server of its own, so that its archive holds
# only the case's uploads, and runs once, its figures over many clients
# already; only the stall, one figure per upload, is measured in every run.
door_rows=()
failures=0
# door_row CASE QUORDEL GOAL MET
door_row() { door_rows+=("| $1 | $2 | $3 | $4 |"); }
# must CONDITION: what the server must do, unlike a goal for its speed, checked
# at every size: sets verdict; a **no** fails the run once the tables are out.
must() {
    if awk "BEGIN { exit !($1) }"; then
        verdict=yes
    else
        verdict="**no**"
        failures=$((failures + 1))
    fi
}
# put_records TAG COUNT: COUNT records that name TAG first, on stdout.
put_records() {
    awk -v tag="$1" -v n="$2" 'BEGIN {
        for (i = 0; i < n; i++) printf "%d;%07d;PUT %d\r\n", tag, i, tag
    }'
}
# since START: the seconds from START (an $EPOCHREALTIME) until now.
since() { awk -v start="$1" -v end="$EPOCHREALTIME" 'BEGIN { printf "%.2f", end - start }'; }
# checksums FILE...: the files' checksums, sorted: equal for two sets of files
# when each file of one is a file of the other.
checksums() {
    local file
    for file in "$@"; do cksum <"$file"; done | sort
}

# 12. Puts back to back without --wait, each started as soon as the last
# returned: the server must have let the last one go and be ready, so none
# finds it refusing (status 3) or busy (status 4).
back_to_back() {
    local status refused=0 busy=0 failed=0 start
    start_quordel backtoback "$work/export.txt"
    put_records 0 100 >"$work/small.txt"
    start=$EPOCHREALTIME
    for _ in $(seq "$puts"); do
        status=0
        "$client" --port "$port" --quiet put "$work/small.txt" || status=$?
        case $status in
        0) ;;
        3) refused=$((refused + 1)) ;;
        4) busy=$((busy + 1)) ;;
        *) failed=$((failed + 1)) ;;
        esac
    done
    local total each
    total=$(since "$start")
    each=$(awk -v t="$total" -v n="$puts" 'BEGIN { print t / n }')
    must "$refused + $busy + $failed == 0"
    door_row "$puts \`put\`s of 100 records back to back: refused, busy, failed otherwise" \
        "$refused, $busy, $failed" "all 0" "$verdict"
    door_row "the same: time" "$total s, $(ms "$each") per put" "" ""
    kill "$server_pid"
}
back_to_back

# 13. Puts that all start at once with --wait 60: each one done, each in an
# archive copy of its own, and the copies named in the order the server took
# the uploads' "endfile:" (its output shows each upload's records, then that).
at_once_puts() {
    local dir=$work/atonce k pid status done=0 refused=0 start put_pids=() copies
    start_quordel atonce "$work/export.txt"
    for k in $(seq "$at_once"); do put_records "$k" "$at_once_records" >"$work/atonce-$k.txt"; done
    start=$EPOCHREALTIME
    for k in $(seq "$at_once"); do
        "$client" --port "$port" --wait 60 --quiet put "$work/atonce-$k.txt" &
        put_pids+=($!)
    done
    for pid in "${put_pids[@]}"; do
        status=0
        wait "$pid" || status=$?
        ((status != 0)) || done=$((done + 1))
        ((status != 3)) || refused=$((refused + 1))
    done
    local total
    total=$(since "$start")
    settle "$server_pid" # the last copy is written after its "OK"
    mapfile -t copies < <(printf '%s\n' "$dir"/archive/quordel-*.txt | LC_ALL=C sort)
    local each=no in_order=no
    [ "$(checksums "${copies[@]}")" = "$(checksums "$work"/atonce-*.txt)" ] && each=yes
    [ "$(awk -F';' '/^ [0-9]+;/ { tag = $1 + 0 } /^endfile:/ { print tag }' "$dir.out")" \
        = "$(awk -F';' 'FNR == 1 { print $1 + 0 }' "${copies[@]}")" ] && in_order=yes
    must "$done == $at_once && $refused == 0"
    door_row "$at_once \`put --wait 60\` of $at_once_records records at once: done, refused" \
        "$done of $at_once, $refused; all in $total s" "all done, none refused" "$verdict"
    must "${#copies[@]} == $at_once && \"$each\" == \"yes\" && \"$in_order\" == \"yes\""
    door_row "the same: archive copies; each put's records in one; named in the order of the OKs" \
        "${#copies[@]}; $each; $in_order" "$at_once; yes; yes" "$verdict"
    kill "$server_pid"
}
at_once_puts

# 14. The next client's greeting: qdrive keeps one client served and one
# waiting, and times each handover from the one served ending to the
# "Welcome" of the one waiting.
start_quordel handover "$work/export.txt"
out=$("$qdrive" handover "$port" "$handovers")
kill "$server_pid"
# spread FROM: "M ms median, X ms max" of qdrive's FROM_welcome figures in $out.
spread() {
    echo "$(echo "$out" | field "$1_welcome_median_ms") ms median," \
        "$(echo "$out" | field "$1_welcome_max_ms") ms max"
}
median=$(echo "$out" | field close_welcome_median_ms)
door_row "$handovers handovers: the server's close of the client served to the next one's Welcome" \
    "$(spread close)" "median <= 2 ms" "$(met "$median <= 2")"
door_row "the same: \`endoftrasmission\` sent to the next one's Welcome" "$(spread send)" "" ""

# 15. The event loop's longest stall from the "endfile:" of a large upload
# until its import file is written, the sync before "OK" included, as a timer
# in the server's own process sees it; quordel-client puts from a process of
# its own.
head -n "$stall_records" "$work/records4.txt" >"$work/stall-records.txt"
q=()
for _ in $(seq "$runs"); do
    out=$("$benchcore" importstall "$client" "$work/stall-records.txt" 2>/dev/null)
    q+=("$(echo "$out" | field stall_ms)")
done
qm=$(med "${q[@]}" | awk '{ printf "%.1f", $1 }')
door_row "the event loop's longest stall, \`endfile:\` of $stall_records records to import file" \
    "$qm ms median, $(printf '%s\n' "${q[@]}" | sort -g | tail -n 1) ms max" "median <= 20 ms" \
    "$(met "$qm <= 20")"

# Clients served side by side (max-clients): a server of its own for each
# case, as above.
side_rows=()
# side_row CASE QUORDEL GOAL MET
side_row() { side_rows+=("| $1 | $2 | $3 | $4 |"); }
side=8

# 16. The same export to 8 readers at once, against the 8 one after another,
# with max-clients 8: each copy byte for byte the file.
side_exports() {
    local k readers=() start serial parallel exact=0
    quordel_args=(--max-clients "$side")
    start_quordel sideexport "$work/export.txt"
    quordel_args=()
    start=$EPOCHREALTIME
    for k in $(seq "$side"); do "$qdrive" export "$port" "$work/side-serial.txt" >/dev/null; done
    serial=$(since "$start")
    start=$EPOCHREALTIME
    for k in $(seq "$side"); do
        "$qdrive" export "$port" "$work/side-$k.txt" >/dev/null &
        readers+=($!)
    done
    wait "${readers[@]}"
    parallel=$(since "$start")
    for k in $(seq "$side"); do cmp -s "$work/side-$k.txt" "$work/export.txt" && exact=$((exact + 1)); done
    must "$exact == $side"
    side_row "$side exports of $lines lines at once: byte-exact" "$exact of $side" "all" "$verdict"
    side_row "the same: all at once, against one after another" "$parallel s against $serial s" \
        "no slower" "$(met "$parallel <= $serial")"
    kill "$server_pid"
}
side_exports

# 17. 8 puts of side_records records at once, against one after another, with
# max-clients 8: every put answered, each archived whole in a copy of its own,
# the copies named in the order of the "OK"s (the output shows each session's
# records, numbered [N], and its endfile:).
side_puts() {
    local dir=$work/sideput k readers=() start serial parallel done=0 copies
    for k in $(seq "$side"); do put_records "$k" "$side_records" >"$work/sideput-$k.txt"; done
    quordel_args=(--max-clients "$side")
    start_quordel sideserial "$work/export.txt"
    start=$EPOCHREALTIME
    for k in $(seq "$side"); do "$client" --port "$port" --quiet put "$work/sideput-$k.txt"; done
    serial=$(since "$start")
    kill "$server_pid"
    start_quordel sideput "$work/export.txt"
    quordel_args=()
    start=$EPOCHREALTIME
    for k in $(seq "$side"); do
        "$client" --port "$port" --wait 60 --quiet put "$work/sideput-$k.txt" &
        readers+=($!)
    done
    for k in "${readers[@]}"; do wait "$k" && done=$((done + 1)); done
    parallel=$(since "$start")
    settle "$server_pid"
    mapfile -t copies < <(printf '%s\n' "$dir"/archive/quordel-*.txt | LC_ALL=C sort)
    local each=no in_order=no
    [ "$(checksums "${copies[@]}")" = "$(checksums "$work"/sideput-*.txt)" ] && each=yes
    [ "$(awk '/^\[[0-9]+\]  ?[0-9]+;/ { n = substr($1, 2) + 0; split($2, f, ";"); tag[n] = f[1] + 0 }
              /^\[[0-9]+\] endfile:/ { print tag[substr($1, 2) + 0] }' "$dir.out")" \
        = "$(awk -F';' 'FNR == 1 { print $1 + 0 }' "${copies[@]}")" ] && in_order=yes
    must "$done == $side && ${#copies[@]} == $side && \"$each\" == \"yes\" && \"$in_order\" == \"yes\""
    side_row "$side puts of $side_records records at once: done; archive copies; each put's records in one; named in the order of the OKs" \
        "$done; ${#copies[@]}; $each; $in_order" "$side; $side; yes; yes" "$verdict"
    side_row "the same: all at once, against one after another" "$parallel s against $serial s" \
        "no slower" "$(met "$parallel <= $serial")"
    kill "$server_pid"
}
side_puts

# puts_at_once N: the first N put files of case 17 put at once; the seconds
# they took.
puts_at_once() {
    local k putters=() start=$EPOCHREALTIME
    for k in $(seq "$1"); do
        "$client" --port "$port" --wait 60 --quiet put "$work/sideput-$k.txt" &
        putters+=($!)
    done
    wait "${putters[@]}"
    since "$start"
}

# 18. One client that sends a byte a second beside 7 puts at once: the 7 take
# as long as without it (within a fifth).
side_slow() {
    local alone beside slow_fd
    quordel_args=(--max-clients "$side")
    start_quordel sideslow "$work/export.txt"
    quordel_args=()
    alone=$(puts_at_once $((side - 1)))
    exec {slow_fd}<>"/dev/tcp/127.0.0.1/$port"
    (for _ in $(seq 600); do printf x >&"$slow_fd" || exit 0; sleep 1; done) &
    local slow_pid=$!
    beside=$(puts_at_once $((side - 1)))
    kill "$slow_pid" 2>/dev/null || true
    exec {slow_fd}>&-
    side_row "$((side - 1)) puts at once, beside a client sending a byte a second" \
        "$beside s against $alone s without it" "within a fifth" \
        "$(met "$beside <= $alone * 1.2 + 0.05")"
    kill "$server_pid"
}
side_slow

# 19. The server's memory with crowd clients that start an export and read
# nothing, all served at once (max-clients crowd), against the bound each
# session keeps: 4 MiB of chunks and 1 MiB of export.
side_memory() {
    local k fds=() idle peak fd
    quordel_args=(--max-clients "$crowd" --waiting-clients 0)
    start_quordel sidememory "$work/export.txt"
    quordel_args=()
    reset_peak "$server_pid"
    idle=$(peak_kb "$server_pid")
    for k in $(seq "$crowd"); do
        exec {fd}<>"/dev/tcp/127.0.0.1/$port"
        printf 'startricfile:' >&"$fd"
        fds+=("$fd")
    done
    sleep "$stall_seconds"
    peak=$(peak_kb "$server_pid")
    for fd in "${fds[@]}"; do exec {fd}>&-; done
    local bound=$((idle + crowd * 5 * 1024))
    side_row "$crowd clients exporting at once, reading nothing: server memory" \
        "$(mb "$peak") (idle $(mb "$idle"))" "<= idle + $crowd × 5 MiB" "$(met "$peak <= $bound")"
    kill "$server_pid"
}
side_memory

echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(uname -sr)"
echo "Runs per case: $runs ($([ "$quick" = 1 ] && echo quick || echo full))"
echo
echo "| case | Quordel | limit | ratio | socat | memory | goal | met |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "Clients that wait their turn (a server of its own for each case):"
echo
echo "| case | Quordel | goal | met |"
echo "|---|---|---|---|"
printf '%s\n' "${door_rows[@]}"
echo
echo "Clients served side by side (max-clients; a server of its own for each case):"
echo
echo "| case | Quordel | goal | met |"
echo "|---|---|---|---|"
printf '%s\n' "${side_rows[@]}"
((failures == 0)) || {
    echo "$failures check(s) of the clients that wait or are served side by side failed: the rows marked **no**" >&2
    exit 1
}
