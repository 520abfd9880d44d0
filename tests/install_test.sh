#!/bin/sh
# Installs the build into a temporary prefix and checks what lands there: the
# executables, the icon, the desktop entry, the service (which systemd must
# accept, with a sandbox rated 2.0 or better). Then checks where the installed
# program keeps its data without --dir, starts the installed server headless
# on a port the system chooses, fetches its export with the installed client,
# and ends it with SIGTERM, which must give exit status 0. Runs as root.
#
# Usage: install_test.sh CMAKE BUILD_DIR
set -eu

cmake=$1
build=$2
. "$(dirname "$0")/support/checks.sh"
# shellcheck source=tests/support/quordel.sh
. "$(dirname "$0")/support/quordel.sh"

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed"

for program in bin/quordel bin/quordel-client; do
    [ -f "$prefix/$program" ] && [ -x "$prefix/$program" ] || fail "$program is not installed as a program"
done
for file in share/applications/quordel.desktop share/icons/hicolor/256x256/apps/quordel.png \
    lib/systemd/system/quordel.service; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ ! -e "$prefix/libexec/quordel" ] || fail "libexec/quordel is installed, but nothing needs it"

# A 256x256 PNG: the signature, then the size in the IHDR chunk.
png=$prefix/share/icons/hicolor/256x256/apps/quordel.png
[ "$(od -An -tx1 -N8 "$png" | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "the icon is not a PNG"
[ "$(od -An -tx1 -j16 -N8 "$png" | tr -d ' \n')" = 0000010000000100 ] || fail "the icon is not 256x256"

# Every line that names an installed program names it in this prefix; the
# menu entry runs the program itself, which finds its own data directory.
desktop=$prefix/share/applications/quordel.desktop
grep -qx "Exec=$prefix/bin/quordel" "$desktop" || fail "desktop Exec line"
grep -qx "TryExec=$prefix/bin/quordel" "$desktop" || fail "desktop TryExec line"
grep -qx 'Icon=quordel' "$desktop" || fail "desktop Icon line"
grep -qx 'Type=Application' "$desktop" || fail "desktop Type line"

# The service: the settings file follows the prefix (PREFIX/etc here; /etc for
# the prefix /usr), and a reload runs the check with the same options before
# the signal, in that order, and fails when the check does.
service=$prefix/lib/systemd/system/quordel.service
options="--dir /var/lib/quordel --config $prefix/etc/quordel/quordel.ini --idle-timeout=600"
[ "$(grep '^Exec' "$service")" = "ExecStart=$prefix/bin/quordeld $options
ExecReload=/bin/sh -c '$prefix/bin/quordeld --check $options; checked=\$\$?; kill -HUP \${MAINPID} || exit; exit \$\$checked'" ] \
    || fail "service Exec lines: $(grep '^Exec' "$service")"
for line in Type=notify NotifyAccess=main WatchdogSec=30 User=quordel Group=quordel \
    StateDirectory=quordel StateDirectoryMode=2770 UMask=0007 Restart=on-failure \
    WantedBy=multi-user.target; do
    grep -qx "$line" "$service" || fail "service: no $line"
done
! grep -q '^DynamicUser=' "$service" || fail "service: a dynamic user would own nothing it left"
# The manual the unit's Documentation= names is the one just installed.
MANPATH=$prefix/share/man systemd-analyze verify "$service" >"$work/verify.log" 2>&1 \
    || fail "systemd-analyze verify: $(cat "$work/verify.log")"
# The threshold is in tenths: 20 is an exposure of 2.0.
systemd-analyze security --offline=true --threshold=20 "$service" >"$work/security.log" 2>&1 \
    || fail "the service's sandbox is rated above 2.0: $(grep '^→' "$work/security.log")"

"$prefix/bin/quordel-client" --version | grep -q '^quordel-client [0-9]' || fail "installed client --version"

# Where the installed program keeps its data without --dir. It knows it is
# installed when it runs from the bin directory configured at build time,
# which its --help names. Rather than building a second time for this prefix,
# a private mount namespace puts this prefix's bin directory on top of that
# one for the program alone (the test's own tools stay outside it).
bindir=$("$prefix/bin/quordel" --help | tr '\n' ' ' | sed -n 's/.*installed in *\([^ ]*\), .*/\1/p')
[ -d "$bindir" ] || fail "--help names no existing bin directory for the installed program: '$bindir'"
# run_quordel WHERE OPTION...: the installed program, run from the configured
# bin directory (WHERE installed) or from the prefix's (WHERE prefix).
run_quordel() {
    if [ "$1" = prefix ]; then
        shift
        "$prefix/bin/quordel" "$@"
        return
    fi
    shift
    unshare --mount --propagation private sh -c 'mount --bind "$1" "$2" && program=$2/quordel &&
        shift 2 && exec "$program" "$@"' sh "$prefix/bin" "$bindir" "$@"
}

# check_dir CASE WHERE XDG_DATA_HOME EXPECTED [OPTION...]: with HOME set to
# $work/CASE and XDG_DATA_HOME as given (empty: unset), the program must use
# EXPECTED as its program directory. One that is not the executable's is
# created when missing, with a line saying so; the windows then cannot open
# (no display), so the program ends there with status 1. --check then reports
# the bad port of the parm01.txt it reads, by its path.
check_dir() {
    name=$1 where=$2 xdg=$3 expected=$4
    shift 4
    mkdir "$work/$name"
    (
        export HOME="$work/$name"
        unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_DATA_HOME
        [ -z "$xdg" ] || export XDG_DATA_HOME="$xdg"
        status=0
        run_quordel "$where" "$@" >/dev/null 2>"$work/$name.err" || status=$?
        [ "$status" -eq 1 ] || fail "$name: status $status without a display: $(cat "$work/$name.err")"
        created="quordel: created the program directory $expected"
        if [ "$expected" = "$prefix/bin" ]; then
            ! grep -q 'created the program directory' "$work/$name.err" \
                || fail "$name: $(cat "$work/$name.err")"
        else
            grep -qxF "$created" "$work/$name.err" || fail "$name: no '$created': $(cat "$work/$name.err")"
        fi
        [ -d "$expected" ] || fail "$name: $expected is not a directory"
        # A Local Port that --check reports, naming the parm01.txt it read.
        write_parm01 "$expected" '' '' not-a-port
        status=0
        run_quordel "$where" --check "$@" >/dev/null 2>"$work/$name.err" || status=$?
        rm "$expected/parm01.txt"
        [ "$status" -eq 1 ] && grep -qF "quordel: $expected/parm01.txt: the Local Port" "$work/$name.err" \
            || fail "$name: --check did not read $expected/parm01.txt: $(cat "$work/$name.err")"
        [ -n "$xdg" ] || [ "$expected" = "$HOME/.local/share/quordel" ] \
            || [ ! -e "$HOME/.local/share/quordel" ] || fail "$name: made a per-user directory too"
    ) || exit 1
}
check_dir installed-default installed '' "$work/installed-default/.local/share/quordel"
check_dir installed-xdg installed "$work/xdg data" "$work/xdg data/quordel"
check_dir installed-dir installed '' "$work/chosen dir" --dir "$work/chosen dir"
check_dir elsewhere prefix '' "$prefix/bin"

# The installed server, headless, in a program directory of its own.
data=$work/data
mkdir "$data"
write_parm01 "$data"
printf 'A1;10\r\nB2;\351\r\n' >"$data/artwce.txt"
launch_server "$work/server" "$prefix/bin/quordel" --headless --dir "$data" --port 0
wait_listening "$work/server.out" 1 5 || fail "the installed server did not listen"
port=$(listen_port "$work/server.out")
"$prefix/bin/quordel-client" --quiet --port "$port" get "$work/got.txt" || fail "installed client get"
cmp -s "$work/got.txt" "$data/artwce.txt" || fail "the export did not arrive unchanged"

stop_server 5 || fail "the server did not end on SIGTERM"
[ "$server_status" -eq 0 ] || fail "the server ended with status $server_status on SIGTERM"
echo "PASS: installed into a temporary prefix, kept its data where it should, served and ended cleanly"
