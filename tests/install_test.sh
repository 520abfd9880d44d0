#!/bin/sh
# Installs the build into a temporary prefix and checks what lands there: the
# executables, the icon, the desktop entry and its starter, the service. Then
# starts the installed server headless on a port the system chooses, fetches
# its export with the installed client, and ends it with SIGTERM, which must
# give exit status 0.
#
# Usage: install_test.sh CMAKE BUILD_DIR
set -eu

cmake=$1
build=$2
work=$(mktemp -d)
server_pid=
cleanup() {
    if [ -n "$server_pid" ]; then kill -KILL "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Polls a condition ten times a second, at most five seconds.
wait_for() {
    tries=0
    until eval "$1"; do
        tries=$((tries + 1))
        [ "$tries" -le 50 ] || return 1
        sleep 0.1
    done
}

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed"

for program in bin/quordel bin/quordel-client libexec/quordel/quordel-desktop; do
    [ -f "$prefix/$program" ] && [ -x "$prefix/$program" ] || fail "$program is not installed as a program"
done
for file in share/applications/quordel.desktop share/icons/hicolor/256x256/apps/quordel.png \
    lib/systemd/system/quordel.service; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done

# A 256x256 PNG: the signature, then the size in the IHDR chunk.
png=$prefix/share/icons/hicolor/256x256/apps/quordel.png
[ "$(od -An -tx1 -N8 "$png" | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "the icon is not a PNG"
[ "$(od -An -tx1 -j16 -N8 "$png" | tr -d ' \n')" = 0000010000000100 ] || fail "the icon is not 256x256"

# Every line that names an installed program names it in this prefix.
desktop=$prefix/share/applications/quordel.desktop
grep -qx "Exec=\"$prefix/libexec/quordel/quordel-desktop\"" "$desktop" || fail "desktop Exec line"
grep -qx "TryExec=$prefix/bin/quordel" "$desktop" || fail "desktop TryExec line"
grep -qx 'Icon=quordel' "$desktop" || fail "desktop Icon line"
grep -qx 'Type=Application' "$desktop" || fail "desktop Type line"
service=$prefix/lib/systemd/system/quordel.service
grep -qx "ExecStart=$prefix/bin/quordel --headless --dir /var/lib/quordel --idle-timeout=600" \
    "$service" \
    || fail "service ExecStart line"
grep -qx 'DynamicUser=yes' "$service" || fail "service user"
grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$service" || fail "service reload"
grep -qx 'StateDirectory=quordel' "$service" || fail "service state directory"
grep -qx 'WantedBy=multi-user.target' "$service" || fail "service target"

"$prefix/bin/quordel-client" --version | grep -q '^quordel-client [0-9]' || fail "installed client --version"

# The desktop starter creates the user's program directory and passes it on
# (--version makes the program print and end instead of opening windows).
home=$work/home
mkdir "$home"
version=$(HOME=$home env -u XDG_DATA_HOME "$prefix/libexec/quordel/quordel-desktop" --version) \
    || fail "the desktop starter failed"
[ -d "$home/.local/share/quordel" ] || fail "the desktop starter did not create the program directory"
echo "$version" | grep -q '^quordel [0-9]' || fail "the desktop starter did not run the installed program"

# The installed server, headless, in a program directory of its own.
data=$work/data
mkdir "$data"
printf '\r\n\r\n\r\n\r\n\r\n\r\n0\r\n' >"$data/parm01.txt"
printf 'A1;10\r\nB2;\351\r\n' >"$data/artwce.txt"
"$prefix/bin/quordel" --headless --dir "$data" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
wait_for "grep -q ' Listen at ' '$work/server.out'" || fail "the installed server did not listen"
port=$(grep ' Listen at ' "$work/server.out" | tail -n 1 | sed 's/.* : //')
"$prefix/bin/quordel-client" --quiet --port "$port" get "$work/got.txt" || fail "installed client get"
cmp -s "$work/got.txt" "$data/artwce.txt" || fail "the export did not arrive unchanged"

kill -TERM "$server_pid"
wait_for "! kill -0 $server_pid 2>/dev/null" || fail "the server did not end on SIGTERM"
status=0
wait "$server_pid" || status=$?
server_pid=
[ "$status" -eq 0 ] || fail "the server ended with status $status on SIGTERM"
echo "PASS: installed into a temporary prefix, served and ended cleanly"
