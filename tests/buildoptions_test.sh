#!/bin/bash
# The build options that leave things out: quordel configured and built with
# -DQUORDEL_GUI=OFF -DQUORDEL_SYSTEMD=OFF in a build directory of its own must
# need neither Qt GUI, Qt Widgets nor libsystemd, say in --help that it has no
# windows, and serve headless without being asked to: a client fetches the
# export from it, the next one is greeted, and SIGTERM ends it with status 0.
#
# Usage: buildoptions_test.sh CMAKE SOURCE_DIR BUILD_DIR QUORDEL_CLIENT
set -euo pipefail

cmake=$1
source_dir=$2
build_dir=$3
client=$(realpath "$4")
source "$(dirname "$0")/support/checks.sh"
# shellcheck source=tests/support/quordel.sh
source "$(dirname "$0")/support/quordel.sh"

# The quickest build (no optimisation, no debug information, a unity build)
# of the one target, on two processors; a build directory kept from an
# earlier run is only brought up to date.
"$cmake" -S "$source_dir" -B "$build_dir" -DQUORDEL_GUI=OFF -DQUORDEL_SYSTEMD=OFF \
    -DBUILD_TESTING=OFF -DQUORDEL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG= \
    -DCMAKE_UNITY_BUILD=ON \
    >"$work/configure.log" 2>&1 || fail "configure: $(tail -n 20 "$work/configure.log")"
"$cmake" --build "$build_dir" -j2 --target quordel >"$work/build.log" 2>&1 \
    || fail "build: $(tail -n 40 "$work/build.log")"
quordel=$build_dir/quordel

# ldd: what the program loads, through its libraries too. Qt Network is
# there, so that a failing ldd cannot pass for a clean list.
ldd "$quordel" >"$work/ldd.txt" || fail "ldd $quordel"
grep -q 'libQt6Network\.so' "$work/ldd.txt" || fail "ldd lists no Qt Network: $(cat "$work/ldd.txt")"
for library in libQt6Gui libQt6Widgets libsystemd; do
    ! grep -q "$library\\.so" "$work/ldd.txt" || fail "quordel loads $library: $(cat "$work/ldd.txt")"
done

"$quordel" --help >"$work/help.txt" || fail "--help ended with status $?"
grep -qxF "This program has no windows: it always serves headless, as --headless says." \
    "$work/help.txt" || fail "--help does not say that there are no windows: $(cat "$work/help.txt")"

# Started as a user starts the windows, where there is a display.
data=$work/data
mkdir "$data"
write_parm01 "$data"
printf 'A1;10\r\nB2;20\r\n' >"$data/artwce.txt"
"$quordel" --check --dir "$data" >/dev/null 2>"$work/check.err" || fail "--check: $(cat "$work/check.err")"
launch_server "$work/server" env DISPLAY=:0 "$quordel" --dir "$data" --port 0
wait_listening "$work/server.out" 1 10 || fail "the server did not listen: $(cat "$work/server.err")"
port=$(listen_port "$work/server.out")
"$client" --quiet --port "$port" get "$work/got.txt" || fail "the client's get"
cmp -s "$work/got.txt" "$data/artwce.txt" || fail "the export did not arrive unchanged"
# Listening again, it greets the next client at once.
wait_listening "$work/server.out" 2 5 || fail "the server did not listen again: $(cat "$work/server.out")"
port=$(listen_port "$work/server.out")
exec 3<>"/dev/tcp/127.0.0.1/$port"
read -r -t 5 greeting <&3 || fail "no greeting from the server"
exec 3<&-
[ "$greeting" = $'Welcome\r' ] || fail "the server greeted with '$greeting'"

stop_server 5 || fail "the server did not end on SIGTERM"
[ "$server_status" -eq 0 ] || fail "the server ended with status $server_status on SIGTERM"
echo "PASS: built without the windows and systemd, loads neither, serves headless"
