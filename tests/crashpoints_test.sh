#!/bin/bash
# The server killed at every system call that ends an upload: for each call
# that writes, syncs, names or removes a file, and the one that sends "OK",
# the server runs under strace, which kills it (SIGKILL) at the call's Nth
# invocation, for N = 1, 2, ... until a run goes through without a kill. Each
# run is one upload over a raw connection, into a program directory that
# already holds an older upload; then the server is started again in the same
# directory, finishes what was left, and is stopped. After each run:
#
# - an upload answered "OK" has exactly one archive copy, holding its
#   conversion byte for byte;
# - the import file holds one whole upload: the new one when it was recorded
#   as acknowledged, the older one otherwise; no archive copy or import file
#   holds anything else, and no temporary file is left beside either;
# - pending/ is empty, and the restart said what it finished;
# - the on-upload command ran at least once for every acknowledged upload,
#   and twice only when the kill fell between the command and its record;
# - an upload without "OK" was imported only when the kill came after its
#   link into pending/: at the sync of pending/ that follows (a killed
#   process leaves the link there, synced or not) or at the send of "OK"
#   itself. How often each happened is reported.
#
# Before that, a full traced run, killed nowhere, finds the call that sends
# "OK" and checks the order of the calls: the received data synced before its
# link into pending/, and pending/ synced after the link and before "OK"; the
# archive copy and the import file synced before they get their name, their
# directory synced after, and before the step is recorded in pending/.
#
# Every violation is reported with the call and N that led to it; the test
# then fails.
#
# With MAX_CLIENTS above 1 the server serves several clients at once: the
# upload goes to the session's own file, app_quordel-1.txt, and once
# acknowledged, its turn makes it app_quordel.txt (a link under a temporary
# name, renamed over) before the import file is written. The order check
# then also wants app_quordel.txt in place before the import file gets its
# name, and after each run app_quordel.txt must hold the new upload whole
# where it was archived, the older one otherwise, with no temporary left.
#
# Usage: crashpoints_test.sh QUORDEL QUORDEL_CLIENT [MAX_CLIENTS]
set -euo pipefail

quordel=$(realpath "$1")
client=$(realpath "$2")
max_clients=${3:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
install_missing strace procps || exit 1
# shellcheck source=tests/support/checks.sh
source "$root/tests/support/checks.sh"
# shellcheck source=tests/support/quordel.sh
source "$root/tests/support/quordel.sh"

# The runs are bounded in count per call and, all together, in time.
max_kill_points=200
budget_seconds=180

# The traced server, if one runs, goes before the checks' own cleanup: the
# shell that runs strace (tracer_job), strace (tracer_pid) and the server
# (traced_pid).
tracer_job=
tracer_pid=
traced_pid=
stop_all() {
    local pid
    if [ -n "$tracer_job" ] && [ -z "$tracer_pid" ]; then tracer_pid=$(pgrep -P "$tracer_job" || true); fi
    if [ -n "$tracer_pid" ] && [ -z "$traced_pid" ]; then traced_pid=$(pgrep -P "$tracer_pid" || true); fi
    for pid in $traced_pid $tracer_pid $tracer_job; do kill -KILL "$pid" 2>/dev/null || true; done
    cleanup
}
trap stop_all EXIT

violations=()
violation() {
    violations+=("$*")
    echo "VIOLATION: $*" >&2
}

# The run's program directory and the directory of its import file, made
# anew from the template before each run.
run=$work/run
dir=$run/dir
exchange=$run/exchange
import=$exchange/quordel.txt
template=$work/template
commands=$work/on-upload.log
# The untraced server's output: $server.out and $server.err; the traced one
# writes there too.
server=$work/server
out=$server.out
err=$server.err
trace=$work/trace

mkdir -p "$dir" "$exchange"
# Seven lines: the import file in a directory of its own, six empty lines
# (the defaults). The server takes any free port (--port 0), read back from
# the Listen entry.
write_parm01 "$dir" "$import"
# The on-upload command appends its arguments, one line a run, to a file
# outside the program directory.
cat >"$work/on-upload.sh" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>'$commands'
EOF
chmod +x "$work/on-upload.sh"
server_options=(--headless --dir "$dir" --port 0 --log-days=0 --on-upload "$work/on-upload.sh")
# Where the upload's records are received: the first session of each run is
# number 1.
received=$dir/app_quordel.txt
if [ "$max_clients" -gt 1 ]; then
    server_options+=(--max-clients "$max_clients")
    received=$dir/app_quordel-1.txt
fi

# wait_fast CONDITION SECONDS: as wait_for, fifty times a second.
wait_fast() {
    local tries=0
    until eval "$1"; do
        tries=$((tries + 1))
        [ "$tries" -le $(($2 * 50)) ] || return 1
        sleep 0.02
    done
}

# The records of an upload tagged $1, as a client frames them (a space, the
# record, LF, CR), and what the server must make of them.
records() {
    printf ' %s;A1;10\n\r %s;B2;3\n\r %s;C3;x y\n\r' "$1" "$1" "$1"
}
conversion() {
    printf '%s;A1;10\r\n%s;B2;3\r\n%s;C3;x y\r\n' "$1" "$1" "$1"
}

# entries DIR: the names in DIR, hidden ones too, one a line.
entries() {
    local file
    for file in "$1"/* "$1"/.[!.]* "$1"/..?*; do
        [ ! -e "$file" ] || printf '%s\n' "${file##*/}"
    done
}

pending_files() {
    entries "$dir/pending"
}

# Prepare: an older upload, made by a clean run with the client, so that an
# import file and an archive copy exist before each run.
launch_server "$server" "$quordel" "${server_options[@]}"
wait_listening "$out" || fail "the server did not listen: $(cat "$out" "$err")"
port=$(listen_port "$out")
printf 'older;A1;10\nolder;B2;3\nolder;C3;x y\n' >"$work/older.txt"
"$client" --quiet --port "$port" put "$work/older.txt" || fail "the first upload failed"
wait_for '[ -f "$import" ] && [ -z "$(pending_files)" ]' || fail "the first upload was not finished"
stop_server 10 || fail "the first server did not end cleanly"
[ "$server_status" -eq 0 ] || fail "the first server did not end cleanly"
conversion older >"$work/older.expected"
cmp -s "$import" "$work/older.expected" || fail "the first upload's import file is not its conversion"
older_copy=$(cd "$dir/archive" && ls)
[ "$(printf '%s\n' "$older_copy" | wc -l)" -eq 1 ] && cmp -s "$dir/archive/$older_copy" "$work/older.expected" \
    || fail "the first upload did not leave one archive copy: $older_copy"
[ "$(cat "$commands")" = "$import $dir/archive/$older_copy" ] \
    || fail "the on-upload command did not run once for the first upload: $(cat "$commands")"
rm "$commands"
# The older upload's records, which app_quordel.txt keeps until a newer
# upload takes its place.
cp "$dir/app_quordel.txt" "$work/older.received"
cp -a "$run" "$template"

start_run() {
    rm -rf "$run" "$commands" "$trace"
    cp -a "$template" "$run"
    : >"$out"
    : >"$err"
}

# start_traced STRACE-OPTION...: the server under strace -f, its trace in
# $trace. strace runs in a shell of its own, whose report of strace's end
# by the server's SIGKILL goes nowhere. Sets tracer_job. Each trace names
# execve, so that its first line is the server's own: the readers of the
# trace take the process of that line for the server.
start_traced() {
    { strace -f -y -o "$trace" "$@" "$quordel" "${server_options[@]}" >"$out" 2>"$err" || true; } 2>/dev/null &
    tracer_job=$!
}

# stop_traced LABEL: once what the upload left is finished (or the server
# died), SIGTERM to the traced server (the child of strace, the child of
# tracer_job), then strace's end.
stop_traced() {
    if kill -0 "$tracer_job" 2>/dev/null; then
        wait_fast "[ -z \"\$(pending_files)\" ] || ! kill -0 $tracer_job 2>/dev/null" 10 || true
        tracer_pid=$(pgrep -P "$tracer_job" || true)
        [ -z "$tracer_pid" ] || traced_pid=$(pgrep -P "$tracer_pid" || true)
        [ -z "$traced_pid" ] || kill -TERM "$traced_pid" 2>/dev/null || true
    fi
    wait_fast "! kill -0 $tracer_job 2>/dev/null" 10 || fail "$1: the traced server did not end"
    wait "$tracer_job" || true
    tracer_job=
    tracer_pid=
    traced_pid=
}

# upload TAG: one upload of TAG's records over a raw connection to the
# traced server. Prints "ok" when endfile: was answered OK, otherwise where
# the exchange stopped. Each step waits at most 10 s.
upload() {
    (
        trap '' PIPE
        # The server the Listen entry waits for is the one strace runs.
        server_pid=$tracer_job wait_listening "$out" 1 10 || true
        port=$(listen_port "$out")
        [ -n "$port" ] || { echo "not listening"; exit 0; }
        { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null || { echo "refused"; exit 0; }
        IFS= read -r -t 10 -u 3 line 2>/dev/null && [ "$line" = $'Welcome\r' ] || { echo "no Welcome"; exit 0; }
        printf 'startfile:' >&3 2>/dev/null || true
        IFS= read -r -t 10 -u 3 line 2>/dev/null && [ "$line" = $'OK\r' ] || { echo "no OK to startfile:"; exit 0; }
        # One write, as a client makes it: the records arrive as one chunk.
        records "$1" >"$work/records"
        cat "$work/records" >&3 2>/dev/null || true
        # endfile: is a command only at the start of a chunk of its own: it
        # goes once the server has logged the records (or has died).
        wait_fast "grep -qF '$1;C3;x y' '$out' || ! kill -0 $tracer_job 2>/dev/null" 10 || true
        printf 'endfile:' >&3 2>/dev/null || true
        if IFS= read -r -t 10 -u 3 line 2>/dev/null && [ "$line" = $'OK\r' ]; then
            printf 'endoftrasmission' >&3 2>/dev/null || true
            echo ok
        else
            echo "no OK to endfile:"
        fi
    )
}

# joined_trace TRACE: the trace of the server's own threads (the upload's
# syncs, archive copy and import file run on a thread of their own), one call
# a line, a call that another thread interrupted put back together:
# "TID<TAB>call(...) = result". strace counts each thread's calls apart, so a
# kill at the Nth call strikes the thread that makes its Nth call first.
joined_trace() {
    awk 'NR == FNR {
        # The server'"'"'s threads never call execve after the first line; the
        # programs it starts (on-upload) do, and are left out.
        if (FNR == 1) main = $1
        else if ($2 ~ /^execve\(/ && $1 != main) started[$1] = 1
        next
    }
    {
        pid = $1
        if (pid in started) next
        sub(/^[0-9]+ +/, "")
        if ($0 ~ /<unfinished \.\.\.>$/) {
            sub(/ *<unfinished \.\.\.>$/, "")
            part[pid] = $0
            next
        }
        if ($0 ~ /^<\.\.\. [a-z0-9_]+ resumed>/) {
            sub(/^<\.\.\. [a-z0-9_]+ resumed> ?/, "")
            $0 = part[pid] $0
            delete part[pid]
        }
        print pid "\t" $0
    }' "$1" "$1"
}

# classify TRACE SEND CALL: what a run killed at CALL did before it was
# killed, on one line: killed (1 when strace killed the server, 2 when another signal ended it),
# linked (the upload was linked into pending/),
# link_synced (pending/ was synced after that), ok_sent (the send of "OK"
# after the link returned), done_recorded (the on-upload command's run was
# recorded), then the call the server was killed at.
classify() {
    joined_trace "$1" | awk -F '\t' -v send="$2" -v call="$3" '
        $2 == "+++ killed by SIGKILL +++" { if (!killed) killed = 1; next }
        $2 ~ /^\+\+\+ killed by / { killed = 2; killed_call = $2 " after " last; next }
        $2 ~ /^(\+\+\+|---)/ { next }
        { last = $2; last_of[$1] = $2 }
        $2 ~ /^link(at)?\(.*\/pending\/[^"\/]*\.acked".*\) = 0$/ { linked = 1 }
        linked && $2 ~ /^fsync\([0-9]+<[^>]*\/pending>\) = 0$/ { link_synced = 1 }
        linked && index($2, send "(") == 1 && index($2, "\"OK\\r\\n\"") && $2 ~ / = [0-9]+$/ { ok_sent = 1 }
        $2 ~ /^rename(at2?)?\(.*\.done".*\) = 0$/ { done_recorded = 1 }
        END {
            # Each thread was stopped in its own call: the one killed is the
            # one that was making the call the kill was set for.
            if (killed == 1) {
                killed_call = last
                for (thread in last_of)
                    if (index(last_of[thread], call "(") == 1 && last_of[thread] ~ / = \?$/)
                        killed_call = last_of[thread]
            }
            printf "%d %d %d %d %d %s\n", killed, linked, link_synced, ok_sent, done_recorded,
                substr(killed_call, 1, 160)
        }'
}

# check_order TRACE: the order of the server's own calls in a joined trace;
# prints what is wrong, false then. A file's sync state follows its
# descriptor, from the openat that returned it (a write leaves it unsynced,
# fsync or fdatasync syncs it); a name given to a descriptor (linkat of
# /proc/self/fd/N) or opened by name takes that file along, through renames,
# to the name it ends with.
check_order() {
    awk -F '\t' -v dir="$dir" -v import="$import" -v send="$send" -v received="$received" \
        -v crowd="$((max_clients > 1))" '
    function quoted(text, n,    i) {
        for (i = 1; i <= n; i++) {
            if (!match(text, /"[^"]*"/)) return ""
            if (i == n) return substr(text, RSTART + 1, RLENGTH - 2)
            text = substr(text, RSTART + RLENGTH)
        }
    }
    function parent(path) { sub(/\/[^\/]*$/, "", path); return path }
    function file(n) { return n ":" opened[n] }
    function problem(text) { print text; bad = 1 }
    function named(path) {
        if (name == "" || (path != dir "/archive/" name ".txt" && path != import)) return
        named_at[path] = i
        awaiting[parent(path)] = path
        if (!synced[namefd[path]]) problem(path " got its name before its data was synced")
    }
    $2 ~ /^(\+\+\+|---)/ { next }
    {
        i++
        line = $2
        call = line; sub(/\(.*/, "", call)
        result = line; sub(/.* = /, "", result)
        ok = result ~ /^[0-9]/
        fd = ""; fdpath = ""
        if (line ~ /^[a-z0-9_]+\([0-9]+</) {
            fd = substr(line, index(line, "(") + 1); sub(/<.*/, "", fd)
            fdpath = substr(line, index(line, "<") + 1); sub(/>.*/, "", fdpath)
        }
    }
    call == "openat" && ok {
        n = result; sub(/<.*/, "", n)
        opened[n]++
        synced[file(n)] = 1
        if (line !~ /O_TMPFILE/) namefd[quoted(line, 1)] = file(n)
    }
    (call == "write" || call == "pwrite64") && fd != "" {
        synced[file(fd)] = 0
        if (fdpath == received) app_written = i
    }
    (call == "fsync" || call == "fdatasync") && ok && fd != "" {
        synced[file(fd)] = 1
        if (fdpath == received) app_synced = i
        if (fdpath == dir "/pending" && linked_at && !pending_synced) pending_synced = i
        if (fdpath in awaiting) { dir_synced[awaiting[fdpath]] = i; delete awaiting[fdpath] }
    }
    (call == "link" || call == "linkat") && ok {
        from = quoted(line, 1); to = quoted(line, 2)
        if (from ~ /^\/proc\/self\/fd\/[0-9]+$/) { n = from; sub(/.*\//, "", n); namefd[to] = file(n) }
        else if (from in namefd) namefd[to] = namefd[from]
        if (to ~ /\/pending\/[^\/]*\.acked$/ && !linked_at) {
            linked_at = i
            name = to; sub(/.*\//, "", name); sub(/\.acked$/, "", name)
            if (!app_synced || app_synced < app_written)
                problem(received " was linked into pending/ before it was synced")
        }
        if (to in namefd) named(to)
    }
    (call == "rename" || call == "renameat" || call == "renameat2") && ok {
        from = quoted(line, 1); to = quoted(line, 2)
        if (from in namefd) namefd[to] = namefd[from]
        if (to ~ /\/pending\/[^\/]*\.imported$/) imported_recorded = i
        if (to == dir "/app_quordel.txt" && !placed_at) placed_at = i
        if (to in namefd) named(to)
    }
    (call == "unlink" || call == "unlinkat") && ok && quoted(line, 1) ~ /\/pending\// { forgotten = i }
    index(line, send "(") == 1 && index(line, "\"OK\\r\\n\"") && linked_at && !ok_at { ok_at = i }
    END {
        if (!linked_at) { problem("the upload was never linked into pending/"); exit 1 }
        if (!ok_at) problem("no \"OK\" after the link into pending/")
        else if (!pending_synced || pending_synced > ok_at)
            problem("\"OK\" was sent before pending/ was synced after the link")
        archive = dir "/archive/" name ".txt"
        for (k = 1; k <= 2; k++) {
            path = (k == 1) ? archive : import
            if (!(path in named_at)) problem(path " never got its name")
            else if (!(path in dir_synced)) problem(parent(path) " was not synced after " path " got its name")
        }
        if (crowd && !placed_at) problem("the upload never became app_quordel.txt")
        else if (crowd && import in named_at && placed_at > named_at[import])
            problem("the upload became app_quordel.txt after its import file was written")
        if (!imported_recorded) problem("the upload was never recorded as imported")
        else if (!(import in dir_synced) || dir_synced[import] > imported_recorded)
            problem("the upload was recorded as imported before the import file'"'"'s directory was synced")
        if (!forgotten) problem("the upload never left pending/")
        else if (!(archive in dir_synced) || dir_synced[archive] > forgotten)
            problem("the upload left pending/ before archive/ was synced")
        exit bad
    }' "$1"
}

# The calls enumerated; not every architecture has every one (rename, link,
# unlink). The send of "OK" is found by the full run.
calls=()
for call in write pwrite64 fsync fdatasync rename renameat renameat2 link linkat unlink unlinkat; do
    if strace -o /dev/null -e trace="$call" true 2>/dev/null; then calls+=("$call"); fi
done
traced=$(IFS=,; echo "${calls[*]},sendto,sendmsg")
# What classify reads, besides the call that kills.
classified=$(printf '%s\n' link linkat fsync rename renameat renameat2 | grep -xF "$(printf '%s\n' "${calls[@]}")" | paste -sd ,)

# The full run, killed nowhere.
start_run
start_traced -e trace="execve,$traced,openat"
[ "$(upload full)" = ok ] || fail "the full traced run: endfile: was not answered OK: $(cat "$out" "$err")"
stop_traced "the full traced run"
! grep -q '+++ killed by' "$trace" || fail "the full traced run was killed: $(tail -n 3 "$trace")"
joined_trace "$trace" >"$work/full.trace"

send=$(awk -F '\t' 'index($2, "\"OK\\r\\n\"") && seen { sub(/\(.*/, "", $2); print $2; exit }
    $2 ~ /\/pending\/[^"\/]*\.acked".*\) = 0$/ { seen = 1 }' "$work/full.trace")
case $send in
sendto | sendmsg | write) ;;
*) fail "no call of the full traced run sends \"OK\" after the link into pending/" ;;
esac

check_order "$work/full.trace" >"$work/order.txt" || violation "the full run: $(paste -sd ';' "$work/order.txt")"
[ -s "$work/order.txt" ] || echo "order: app_quordel.txt synced, linked into pending/, pending/ synced, then \"OK\" ($send);" \
    "the archive copy and the import file synced, named, their directories synced, then each step recorded"

# recover LABEL: the server started again untraced in the same directory,
# given time to finish what pending/ holds, and stopped with SIGTERM, which
# must end it with status 0 and no error. False after a violation.
recover() {
    local status problem=
    launch_server "$server" "$quordel" "${server_options[@]}"
    if ! wait_listening "$out" 1 10; then
        problem="the restarted server did not listen: $(cat "$out" "$err")"
    elif ! wait_fast '[ -z "$(pending_files)" ]' 10; then
        problem="pending/ still holds $(pending_files) after the restart: $(cat "$out" "$err")"
    fi
    stop_server 10 || fail "$1: the restarted server did not end on SIGTERM"
    status=$server_status
    if [ -z "$problem" ] && [ "$status" -ne 0 ]; then
        problem="the restarted server ended with status $status on SIGTERM"
    elif [ -z "$problem" ] && [ -s "$err" ]; then
        problem="errors while finishing what was left: $(cat "$err")"
    fi
    [ -z "$problem" ] || { violation "$1: $problem"; return 1; }
}

# check_run LABEL OUTCOME: the invariant after a run and its recovery, with
# what classify found in the run's trace (killed, linked, link_synced,
# ok_sent, done_recorded). Sets recovered and without_ok (0 or 1). Returns
# false after a violation.
check_run() {
    local label=$1 outcome=$2 left file name copies=0 new_copy="" uses=0 lines=0
    local expected=$work/new.expected
    recovered=0
    without_ok=0

    left=$(pending_files)
    recover "$label" || return 1
    if [ -n "$left" ]; then
        recovered=1
        for file in $left; do
            name=${file%.*}
            grep -qF "An upload acknowledged before a stop was finished now (archive/$name.txt)" "$out" \
                || { violation "$label: pending/$file was finished without the entry saying so: $(cat "$out")"; return 1; }
        done
    fi

    # archive/: the older copy as it was, and at most one more, the new
    # upload's conversion, whole.
    cmp -s "$dir/archive/$older_copy" "$work/older.expected" \
        || { violation "$label: the older archive copy changed"; return 1; }
    for name in $(entries "$dir/archive"); do
        file=$dir/archive/$name
        [ "$name" != "$older_copy" ] || continue
        [[ $name =~ ^quordel-[0-9]{8}-[0-9]{6}(_[0-9_]+)?\.txt$ ]] \
            || { violation "$label: archive/ holds a file that is no copy: $name"; return 1; }
        cmp -s "$file" "$expected" \
            || { violation "$label: archive/$name is not the upload's conversion: $(od -c "$file" | head -n 4)"; return 1; }
        copies=$((copies + 1))
        new_copy=$file
    done
    [ "$copies" -le 1 ] || { violation "$label: the upload has $copies archive copies"; return 1; }
    [ "$outcome" != ok ] || [ "$copies" -eq 1 ] \
        || { violation "$label: answered OK, but the upload has no archive copy"; return 1; }

    # The import file: the new upload where it was acknowledged, else the
    # older one; nothing beside it.
    name=$(entries "$exchange")
    [ "$name" = quordel.txt ] \
        || { violation "$label: beside the import file: $(printf '%s\n' "$name" | grep -vx quordel.txt | paste -sd ' ')"; return 1; }
    if [ "$copies" -eq 1 ]; then
        cmp -s "$import" "$expected" \
            || { violation "$label: the upload was archived, but the import file is not its conversion: $(od -c "$import" | head -n 4)"; return 1; }
    else
        cmp -s "$import" "$work/older.expected" \
            || { violation "$label: nothing was acknowledged, but the import file is not the older upload: $(od -c "$import" | head -n 4)"; return 1; }
    fi
    [ -z "$(pending_files)" ] || { violation "$label: pending/ is not empty"; return 1; }
    for name in $(entries "$dir"); do
        case $name in
        parm01.txt | app_quordel.txt | archive | pending) ;;
        # The session's own file and its mark, with several clients served.
        app_quordel-1.txt | app_quordel-1.incomplete) [ "$max_clients" -gt 1 ] || { violation "$label: left in the program directory: $name"; return 1; } ;;
        # The mark of an upload not (or not yet) acknowledged, so that a
        # later lone "endfile:" does not convert it; a kill before its
        # removal leaves it on an upload that pending/ finished anyway.
        app_quordel.incomplete) ;;
        *) violation "$label: left in the program directory: $name"; return 1 ;;
        esac
    done

    # With several clients served, app_quordel.txt changes only whole, from
    # one upload's records to the next's.
    if [ "$max_clients" -gt 1 ]; then
        if [ "$copies" -eq 1 ]; then
            cmp -s "$dir/app_quordel.txt" "$received" \
                || { violation "$label: the upload was archived, but app_quordel.txt does not hold it: $(od -c "$dir/app_quordel.txt" | head -n 4)"; return 1; }
        else
            cmp -s "$dir/app_quordel.txt" "$work/older.received" \
                || { violation "$label: nothing was acknowledged, but app_quordel.txt is not the older upload's: $(od -c "$dir/app_quordel.txt" | head -n 4)"; return 1; }
        fi
    fi

    # The on-upload command: never again for the older upload; at least once
    # for the new one where it was acknowledged, twice only where the kill
    # came before its run was recorded.
    local ran=()
    [ ! -f "$commands" ] || mapfile -t ran <"$commands"
    lines=${#ran[@]}
    if [ "$copies" -eq 1 ]; then
        for name in "${ran[@]}"; do
            [ "$name" != "$import $new_copy" ] || uses=$((uses + 1))
        done
        [ "$uses" -ge 1 ] || { violation "$label: the on-upload command did not run for the acknowledged upload"; return 1; }
        [ "$uses" -le 2 ] || { violation "$label: the on-upload command ran $uses times"; return 1; }
        if [ "$uses" -eq 2 ]; then
            [ "$killed" -eq 1 ] && [ "$done_recorded" -eq 0 ] \
                || { violation "$label: the on-upload command ran twice, though its run was recorded"; return 1; }
            ran_twice=$((ran_twice + 1))
        fi
    fi
    [ "$lines" -eq "$uses" ] \
        || { violation "$label: the on-upload command ran for something else: $(paste -sd ';' "$commands")"; return 1; }

    # Imported without "OK" only once linked into pending/; linked means
    # finished.
    if [ "$outcome" != ok ] && [ "$copies" -eq 1 ]; then
        [ "$linked" -eq 1 ] || { violation "$label: imported without \"OK\" and without a link into pending/"; return 1; }
        without_ok=1
        if [ "$link_synced" -eq 0 ]; then
            at_sync=$((at_sync + 1))
        elif [ "$ok_sent" -eq 0 ]; then
            at_send=$((at_send + 1))
        else
            violation "$label: \"OK\" was sent whole but did not arrive"
            return 1
        fi
    fi
    [ "$linked" -eq 0 ] || [ "$copies" -eq 1 ] \
        || { violation "$label: linked into pending/, but never archived"; return 1; }
    return 0
}

# The enumeration.
at_send=0
at_sync=0
ran_twice=0
summary=()
for call in "${calls[@]}" $([ "$send" = write ] || echo "$send"); do
    tried=0 oks=0 recoveries=0 imported=0 n=0 completed=0 held=yes
    while [ "$n" -lt "$max_kill_points" ]; do
        n=$((n + 1))
        if [ "$SECONDS" -gt "$budget_seconds" ]; then
            violation "out of time at $call N=$n (${SECONDS}s)"
            break 2
        fi
        label="$call N=$n"
        start_run
        start_traced -e trace="execve,$call,$classified,$send" -e inject="$call:signal=SIGKILL:when=$n"
        outcome=$(upload "$call-$n")
        stop_traced "$label"
        cp "$out" "$work/traced.out"
        read -r killed linked link_synced ok_sent done_recorded killed_at < <(classify "$trace" "$send" "$call")
        conversion "$call-$n" >"$work/new.expected"
        label="$label (killed at: ${killed_at:-nothing}; client: $outcome)"
        check_run "$label" "$outcome" || held=no
        if [ "$killed" -eq 2 ] || { [ "$killed" -eq 1 ] && [[ $killed_at != "$call("* ]]; }; then
            violation "$label: the server ended elsewhere than at the call"
            held=no
        fi
        if [ "$killed" -eq 0 ]; then
            [ "$outcome" = ok ] || { violation "$label: not killed, but endfile: was not answered OK: $(cat "$work/traced.out")"; held=no; }
            completed=1
            break
        fi
        tried=$((tried + 1))
        [ "$outcome" != ok ] || oks=$((oks + 1))
        recoveries=$((recoveries + recovered))
        imported=$((imported + without_ok))
    done
    [ "$completed" -eq 1 ] || violation "$call: still killed after $max_kill_points kill points"
    summary+=("$(printf '%-10s %7d %7d %6d %10d %11d  %s' "$call" "$n" "$tried" "$oks" "$recoveries" "$imported" "$held")")
done

printf '%-10s %7s %7s %6s %10s %11s  %s\n' call "N tried" killed OK recovered "without OK" held
printf '%s\n' "${summary[@]}"
printf 'imported without "OK": %d killed at the send of "OK", %d at the sync of pending/ after the link;' "$at_send" "$at_sync"
printf ' on-upload ran twice: %d; %ds\n' "$ran_twice" "$SECONDS"
if [ "${#violations[@]}" -gt 0 ]; then
    printf 'FAIL: %s\n' "${violations[@]}" >&2
    exit 1
fi
echo "PASS: every kill point of an upload's end left the files whole and the upload finished once"
