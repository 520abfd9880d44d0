#!/bin/bash
# The server as the service runs it, where systemd is not there to run it (as
# in CI): what the unit's sandbox does that matters to the program is made
# here by hand, and a whole session runs under it.
#
# - its own unprivileged user and group (unused ids, no passwd entry), no
#   other groups, no capabilities, no new privileges;
# - a mount namespace where every file system is read-only but the state
#   directory, with a private /tmp (ProtectSystem=strict, PrivateTmp);
# - UMask=0007 and a state directory of mode 2770, owned by that user;
# - the unit's command line: --headless --dir STATE --config CONF
#   --idle-timeout=600.
#
# From outside, the build's client fetches the export (put there by "the
# shop's software": another user in the group) and uploads records; the
# import file, its archive copy and the log must be in the state directory,
# readable by the group and by nobody else, and the shop's user must read
# them; SIGTERM must end the server with status 0. Then a second session with
# the import file outside the state directory must fail to write it, with the
# program's error, and write nothing there. Runs as root.
#
# Usage: sandbox_test.sh QUORDEL QUORDEL_CLIENT
set -euo pipefail

quordel=$(realpath "$1")
client=$(realpath "$2")
source "$(dirname "$0")/support/checks.sh"
# shellcheck source=tests/support/quordel.sh
source "$(dirname "$0")/support/quordel.sh"

# An id that is neither a user nor a group here, starting the search at $1.
unused_id() {
    local id=$1 tries=0
    while getent passwd "$id" >/dev/null || getent group "$id" >/dev/null; do
        id=$((id + 1))
        tries=$((tries + 1))
        [ "$tries" -le 1000 ] || fail "no unused id from $1"
    done
    echo "$id"
}
service_id=$(unused_id 61000)
shop_id=$(unused_id $((service_id + 1)))

# The shop's software: a user of its own in the service's group.
as_shop() {
    setpriv --reuid "$shop_id" --regid "$shop_id" --groups "$service_id" "$@"
}

chmod 0711 "$work" # others may pass through, as through /var/lib
state=$work/state
conf=$work/etc/quordel.ini
outside=$work/outside
mkdir -m 2770 "$state"
chown "$service_id:$service_id" "$state"
mkdir "$work/etc" "$outside"
chmod 0777 "$outside" # only the read-only mount keeps the server out
printf '; the service settings\narchive-days = 30\nlog-days = 30\n' >"$conf"

# state_parm01 IMPORT: the service's parm01.txt, in the state directory and
# owned by the service's user, naming the import file (empty for the
# default); the server is started with --port 0, any free port.
state_parm01() {
    write_parm01 "$state" "$1"
    chown "$service_id:$service_id" "$state/parm01.txt"
}

# Runs inside the new mount namespace, as root until the last line.
# shellcheck disable=SC2016
sandbox='
set -euo pipefail
work=$1 state=$2 id=$3
shift 3
program_dir=$(dirname "$1")
# ProtectSystem=strict: every mount read-only, but the kernel file systems,
# which the unit protects by other means, and the network namespaces that
# tests running beside this one pin (and may remove meanwhile).
findmnt -rn -o TARGET,FSTYPE | while read -r target type; do
    target=$(printf "%b" "$target")
    case $target in /proc | /proc/* | /sys | /sys/* | /dev | /dev/*) continue ;; esac
    [ "$type" != nsfs ] || continue
    mount -o remount,bind,ro "$target" 2>/dev/null || ! mountpoint -q "$target" \
        || echo "sandbox: $target stays as it is" >&2
done
# PrivateTmp: an empty /tmp of its own. The work directory and the program
# (a checkout may be anywhere) may be in the old one: each is held open and
# put back in the new one (read-only).
exec 3<"$work" 4<"$program_dir"
mount -t tmpfs -o mode=1777 sandbox-tmp /tmp
put_back() {
    case $2 in /tmp/*)
        mkdir -p "$2"
        mount --no-canonicalize --bind "/proc/self/fd/$1" "$2"
        ;;
    esac
}
put_back 3 "$work"
put_back 4 "$program_dir"
exec 3<&- 4<&-
# StateDirectory: the one place the server may write.
mount --bind "$state" "$state"
mount -o remount,bind,rw "$state"
! touch "$work/probe" 2>/dev/null || { echo "sandbox: $work is writable" >&2; exit 125; }
umask 0007
cd /
exec setpriv --reuid "$id" --regid "$id" --clear-groups --no-new-privs \
    --inh-caps=-all --bounding-set=-all \
    env -i PATH=/usr/bin:/bin HOME="$state" LANG=C.UTF-8 "$@"
'

# start_session NAME: the server in the sandbox, with the unit's command
# line; its output in $work/NAME.out and .err. Sets port.
start_session() {
    local name=$1
    launch_server "$work/$name" unshare --mount --propagation private \
        bash -c "$sandbox" sandbox "$work" "$state" "$service_id" \
        "$quordel" --headless --dir "$state" --config "$conf" --idle-timeout=600 --port 0
    wait_listening "$work/$name.out" \
        || fail "$name: the server did not listen: $(cat "$work/$name.out" "$work/$name.err")"
    port=$(listen_port "$work/$name.out")
}

# stop_session NAME: SIGTERM, which must end the server with status 0.
stop_session() {
    stop_server 10 || fail "$1: the server did not end on SIGTERM"
    [ "$server_status" -eq 0 ] \
        || fail "$1: the server ended with status $server_status on SIGTERM: $(cat "$work/$1.err")"
}

# group_readable_only FILE: readable by the group, nothing for others.
group_readable_only() {
    local mode
    mode=$(stat -c %a "$1")
    [ $((0$mode & 040)) -ne 0 ] && [ $((0$mode & 07)) -eq 0 ] \
        || fail "$1 has mode $mode: the group must read it, others nothing"
    [ "$(stat -c %u "$1")" = "$service_id" ] || fail "$1 does not belong to the service's user"
}

# A session: the shop's software puts the export in place, a handheld fetches
# it and uploads its records.
state_parm01 ''
export_lines=$'A1;10\r\nB2;\xe9\r\n'
as_shop bash -c 'umask 022 && printf "%s" "$1" >"$2"' sh "$export_lines" "$state/artwce.txt" \
    || fail "the shop's user cannot write the export file into the state directory"
records=$'R1;5\r\n\tR2;\xff\r\n'
printf '%s' "$records" >"$work/records.txt"

start_session session
"$client" --quiet --port "$port" get "$work/got.txt" || fail "client get"
cmp -s "$work/got.txt" "$state/artwce.txt" || fail "the export did not arrive unchanged"
# One client at a time: the next is served once the server listens again,
# on the port the system chose at start (--port 0).
wait_listening "$work/session.out" 2 || fail "the server did not listen again"
port=$(listen_port "$work/session.out")
"$client" --quiet --port "$port" put "$work/records.txt" || fail "client put"
wait_for "[ -f '$state/quordel.txt' ]" || fail "no import file: $(cat "$work/session.err")"
stop_session session

cmp -s "$state/quordel.txt" "$work/records.txt" || fail "the import file is not the records"
archive=$(find "$state/archive" -name 'quordel-*.txt')
log=$(find "$state/log" -name 'quordel-*.log')
[ -n "$archive" ] && cmp -s "$archive" "$work/records.txt" || fail "no archive copy of the upload"
[ -n "$log" ] && grep -q ' Listen at ' "$log" || fail "no log"
for file in "$state/quordel.txt" "$archive" "$log" "$state/app_quordel.txt"; do
    group_readable_only "$file"
done
for dir in "$state/archive" "$state/log"; do
    [ $((0$(stat -c %a "$dir") & 050)) -eq $((050)) ] || fail "the group cannot list $dir"
done
as_shop cat "$state/quordel.txt" "$archive" "$log" >/dev/null \
    || fail "the shop's user cannot read what the server wrote"
[ -z "$(ls -A "$outside")" ] || fail "something was written outside the state directory"
[ ! -s "$work/session.err" ] || fail "errors in a good session: $(cat "$work/session.err")"

# The import file outside the state directory: the sandbox refuses it, the
# program says so, and nothing is written there.
state_parm01 "$outside/quordel.txt"
start_session outside
"$client" --quiet --port "$port" put "$work/records.txt" || fail "client put (import outside)"
wait_for "grep -q 'Errore : ' '$work/outside.err'" || fail "no error for an import file outside"
grep -q 'Read-only file system' "$work/outside.err" \
    || fail "the error does not say why: $(cat "$work/outside.err")"
stop_session outside
[ -z "$(ls -A "$outside")" ] || fail "the import file was written outside the state directory"

echo "PASS: a session in the service's sandbox, and nothing written outside its state directory"
