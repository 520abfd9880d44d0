#!/usr/bin/env bash
# The quordel-server package under a real systemd: a minimal Debian 12 is
# booted in a container (systemd-nspawn --boot) with a network of its own,
# joined to this machine by a veth pair, and the package is installed,
# enabled, used, reloaded, broken, stopped, removed and purged there as an
# administrator would. Each check prints one line, "ok - WHAT" or
# "FAIL - WHAT" followed by what went wrong.
#
# The root file system is made once with debootstrap and kept as a tar file
# in BUILD_DIR/systemd-test-cache, with the packages downloaded for
# quordel-server; every run unpacks it afresh. The packages the container
# installs are fetched before it boots, from this machine's network: the
# container has none but the veth pair. Whatever happens, the container is
# stopped and its root removed.
#
# Exits 77 (skipped) when this machine cannot run it: not root, no
# systemd-nspawn (package systemd-container) or debootstrap, no cgroup2, or no
# way to fetch Debian's packages. QUORDEL_DEBIAN_MIRROR and
# QUORDEL_DEBIAN_SECURITY_MIRROR choose the mirrors.
#
# Usage: systemd_test.sh DEB_DIR BUILD_DIR
#   DEB_DIR holds quordel-server_VERSION_ARCH.deb; BUILD_DIR keeps the cache.
#        systemd_test.sh --prepare BUILD_DIR
#   only makes the cached root when it is missing, so that a run soon after
#   finds it (./test.sh has it made while it builds).
set -euo pipefail

prepare_only=0
[ "${1:-}" != --prepare ] || prepare_only=1

if [ $# -ne 2 ]; then
    echo "usage: $0 DEB_DIR BUILD_DIR" >&2
    exit 2
fi

# Preparing, a skip is no failure: the test says it again when it runs.
skip() {
    echo "systemd_test: skipped: $*"
    ((prepare_only)) && exit 0
    exit 77
}

# What this machine must have, said once, before anything is made.
if [ -z "${QUORDEL_SYSTEMD_TEST_NAMESPACE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || skip "needs root"
    for tool in systemd-nspawn debootstrap nsenter unshare flock ip setpriv dpkg-deb; do
        command -v "$tool" >/dev/null || skip "no $tool (apt-get install systemd-container debootstrap)"
    done
    grep -qw cgroup2 /proc/filesystems || skip "the kernel has no cgroup2"
    # Everything mounted from here on (the cgroup2 hierarchy the container
    # needs, the tmpfs for nspawn's runtime files) lives in a mount namespace
    # of the test's own and goes with it.
    export QUORDEL_SYSTEMD_TEST_NAMESPACE=1
    exec unshare --mount --propagation private "$BASH" "$0" "$@"
fi

started=$SECONDS
build=$(realpath "$2")
mirror=${QUORDEL_DEBIAN_MIRROR:-http://deb.debian.org/debian}
security_mirror=${QUORDEL_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
cache=$build/systemd-test-cache
# What the cached root is made of: a change here makes a new one (the last
# field counts changes to how it is prepared).
suite=bookworm
include=systemd,systemd-sysv,dbus,iproute2
recipe="$suite $include $mirror $security_mirror 1"

# The newest, should the directory hold several versions.
# shellcheck disable=SC2012 # the names are the package's own
deb=
((prepare_only)) || deb=$(ls -t "$(realpath "$1")"/quordel-server_*.deb 2>/dev/null | head -n 1) || true
if [ -z "$deb" ] && ((!prepare_only)); then
    echo "FAIL - no quordel-server_*.deb in $deb_dir" >&2
    exit 1
fi

run=$(mktemp -d "$build/systemd-test-run.XXXXXX")
root=$run/root
machine=qdt-$$
host_link=ve-$machine
# A /30 of the benchmarking range, which no real network uses.
subnet=198.18.$(($$ % 250))
host_address=$subnet.1
container_address=$subnet.2
nspawn_pid=
pid1=
cgroup=
deb_in_root=/var/tmp/debs/$(basename "${deb:-none}")

# ----------------------------------------------------------------------------
# Reporting

failures=0
checks=0

# check NAME COMMAND...: runs COMMAND and prints one line; on failure, the
# last lines COMMAND printed follow, indented.
check() {
    local name=$1
    shift
    checks=$((checks + 1))
    if "$@" >"$run/check.out" 2>&1; then
        echo "ok - $name"
    else
        echo "FAIL - $name"
        tail -n 20 "$run/check.out" | sed 's/^/#   /'
        failures=$((failures + 1))
    fi
}

note() { echo "# $*"; }

# A failure that leaves nothing to check after it.
abort() {
    echo "FAIL - $*"
    exit 1
}

# wait_until SECONDS COMMAND...: runs COMMAND five times a second until it
# succeeds, for at most SECONDS.
wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

# Whether the mirror answers at all: tells a machine without the network from
# a real failure.
mirror_reachable() {
    /usr/lib/apt/apt-helper download-file "$mirror/dists/$suite/InRelease" "$run/InRelease" \
        >/dev/null 2>&1
}

# ----------------------------------------------------------------------------
# Teardown: whatever happened, nothing of the container is left.

teardown() {
    local status=$?
    set +e
    # A second signal must not cut the teardown short.
    trap - EXIT
    trap '' INT TERM
    # A clean shutdown first (SIGRTMIN+3 is systemd's halt), then the whole
    # cgroup killed at once: the container's processes and nspawn itself.
    if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
        [ -z "$pid1" ] || kill -RTMIN+3 "$pid1" 2>/dev/null
        wait_until 15 nspawn_ended
    fi
    if [ -n "$cgroup" ] && [ -d "$cgroup" ]; then
        if grep -q 'populated 1' "$cgroup/cgroup.events" 2>/dev/null; then
            echo 1 >"$cgroup/cgroup.kill"
            wait_until 10 grep -q 'populated 0' "$cgroup/cgroup.events"
        fi
        find "$cgroup" -depth -type d -exec rmdir {} + 2>/dev/null
    fi
    [ -z "$nspawn_pid" ] || wait "$nspawn_pid" 2>/dev/null
    ip link delete "$host_link" 2>/dev/null
    # nspawn mounts in a namespace of its own, so nothing should be mounted in
    # the root here; whatever is, rm must not go into it.
    findmnt -R -n -o TARGET --list "$root" 2>/dev/null | sort -r | xargs -r umount -l
    rm -rf --one-file-system "$run"
    exit "$status"
}
nspawn_ended() { ! kill -0 "$nspawn_pid"; }
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ----------------------------------------------------------------------------
# The cached root: Debian 12, minbase and what booting and the checks need.

make_cached_root() {
    local new=$cache/new-root
    rm -rf "$new"
    note "making the Debian $suite root in $cache (once)"
    if ! debootstrap --variant=minbase --include="$include" "$suite" "$new" "$mirror" \
        >"$cache/debootstrap.log" 2>&1; then
        mirror_reachable || skip "cannot fetch Debian's packages from $mirror"
        tail -n 20 "$cache/debootstrap.log" >&2
        abort "debootstrap $suite failed (log: $cache/debootstrap.log)"
    fi
    cat >"$new/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security_mirror $suite-security main
EOF
    # The host's name would follow it; the container is named by nspawn.
    rm -f "$new/etc/hostname"
    # Nothing else may take the dpkg lock or the processor while the checks
    # run: apt's daily jobs would start soon after boot.
    for unit in apt-daily.timer apt-daily-upgrade.timer dpkg-db-backup.timer e2scrub_all.timer; do
        ln -sf /dev/null "$new/etc/systemd/system/$unit"
    done
    cp /etc/resolv.conf "$new/etc/resolv.conf"
    if ! { chroot "$new" apt-get update -qq && chroot "$new" env DEBIAN_FRONTEND=noninteractive \
        apt-get dist-upgrade -y -qq; } >"$cache/upgrade.log" 2>&1; then
        mirror_reachable || skip "cannot fetch Debian's packages from $mirror"
        tail -n 20 "$cache/upgrade.log" >&2
        abort "updating the $suite root failed"
    fi
    chroot "$new" apt-get clean
    tar -C "$new" -cf "$cache/$suite.tar.new" .
    mv "$cache/$suite.tar.new" "$cache/$suite.tar"
    echo "$recipe" >"$cache/$suite.recipe"
    rm -rf "$new"
}

# The cached root, made first if missing or out of date, held under the lock
# that keeps two runs from making it at once.
lock_cached_root() {
    mkdir -p "$cache/archives"
    exec 9>"$cache/lock"
    flock 9
    if [ ! -f "$cache/$suite.tar" ] || [ "$(cat "$cache/$suite.recipe" 2>/dev/null)" != "$recipe" ]; then
        mirror_reachable || skip "cannot fetch Debian's packages from $mirror"
        make_cached_root
    fi
}

# A fresh copy of the cached root.
unpack_root() {
    lock_cached_root
    mkdir "$root"
    tar -C "$root" -xf "$cache/$suite.tar"
    flock -u 9
}

# ----------------------------------------------------------------------------
# Fetching, on this machine's network, what installing quordel-server needs;
# the downloads are kept for the next run. apt's "Need to get" is what a
# server without a desktop downloads for it.

download_size=
fetch_packages() {
    # Where apt's own user may read it.
    mkdir -p "$root/var/tmp/debs"
    cp "$deb" "$root$deb_in_root"
    cp "$cache/archives/"*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    local tries=0
    until chroot "$root" apt-get install --download-only -y "$deb_in_root" >"$run/download.log" 2>&1; do
        tries=$((tries + 1))
        if grep -q 'unmet dependencies\|Unable to correct problems' "$run/download.log"; then
            tail -n 20 "$run/download.log" >&2
            abort "apt cannot satisfy quordel-server's dependencies on Debian $suite"
        fi
        mirror_reachable || skip "cannot fetch Debian's packages from $mirror"
        if [ "$tries" -ge 2 ]; then
            tail -n 20 "$run/download.log" >&2
            abort "downloading quordel-server's dependencies failed"
        fi
        # The cached lists may name versions the mirror no longer has.
        chroot "$root" apt-get update -qq >>"$run/download.log" 2>&1 || true
    done
    cp "$root/var/cache/apt/archives/"*.deb "$cache/archives/" 2>/dev/null || true
    # "Need to get 18.4 MB of archives." or, with some cached,
    # "Need to get 0 B/18.4 MB of archives.": the total counts.
    download_size=$(sed -n 's|^Need to get \(.*/\)\{0,1\}\([0-9.,]* [kMG]\{0,1\}B\) of archives\.$|\2|p' \
        "$run/download.log")
    note "$(basename "$deb") alone: apt needs to get ${download_size:-nothing};" \
        "$(grep -o 'After this operation, .*' "$run/download.log" || echo 'no size given')"
}

# "18.4 MB" in bytes (apt's units are decimal).
bytes() {
    awk '{ gsub(",", "", $1); m = $2 == "B" ? 1 : $2 == "kB" ? 1e3 : $2 == "MB" ? 1e6 : $2 == "GB" ? 1e9 : -1
           if (m < 0) exit 1; printf "%d\n", $1 * m }' <<<"$1"
}

download_at_most() {
    local size
    size=$(bytes "${download_size:-0 B}") && [ "$size" -le "$1" ]
}

# ----------------------------------------------------------------------------
# Booting: the container gets a unified cgroup hierarchy, as on any current
# systemd host, and nspawn a cgroup of its own there, which lets the teardown
# kill everything at once.

boot() {
    local started=$SECONDS
    # On a host with cgroup v1 controllers /sys/fs/cgroup is a tmpfs of
    # hierarchies, and nspawn follows what it finds there: the unified
    # hierarchy goes on top, in this namespace only.
    mount -t cgroup2 cgroup2 /sys/fs/cgroup
    # nspawn keeps runtime files under /run/systemd/nspawn, which is on disk
    # on a host that does not run systemd.
    mkdir -p /run/systemd/nspawn
    mount -t tmpfs -o mode=0755 tmpfs /run/systemd/nspawn
    local own
    own=$(sed -n 's/^0:://p' /proc/self/cgroup)
    cgroup=/sys/fs/cgroup${own%/}/quordel-systemd-test-$$
    mkdir "$cgroup"
    (
        echo "$BASHPID" >"$cgroup/cgroup.procs"
        # A session of its own: a Ctrl-C reaches the test, which stops the
        # container in order, and not nspawn.
        SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 exec setsid systemd-nspawn --quiet --boot --register=no \
            --keep-unit --directory="$root" --machine="$machine" --network-veth \
            --console=read-only </dev/null >"$run/console.log" 2>&1
    ) &
    nspawn_pid=$!
    wait_until 30 find_pid1 || { tail -n 20 "$run/console.log" >&2; abort "the container did not start systemd"; }
    wait_until 120 booted || {
        tail -n 20 "$run/console.log" >&2
        abort "the container's systemd did not finish booting: '$state'"
    }
    note "booted in $((SECONDS - started)) s: $state"
    if [ "$state" = degraded ]; then
        note "failed units: $(in_ct systemctl --failed --no-legend --plain | awk '{ print $1 }' | tr '\n' ' ')"
    fi
}

# The container's PID 1: nspawn's child that runs systemd.
find_pid1() { pid1=$(pgrep -P "$nspawn_pid" -x systemd); }

# Until its manager's socket is there, systemctl cannot even ask.
state=
booted() {
    state=$(in_ct systemctl is-system-running) || true
    [ "$state" = running ] || [ "$state" = degraded ]
}

# in_ct COMMAND...: COMMAND in the container, as root, with a clean
# environment.
in_ct() {
    nsenter --target "$pid1" --all -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        HOME=/root DEBIAN_FRONTEND=noninteractive SYSTEMD_PAGER= "$@"
}

# as_shop COMMAND...: COMMAND as the shop's software, a user in the group
# quordel.
as_shop() {
    in_ct setpriv --reuid=shop --regid=shop --init-groups -- env HOME=/home/shop "$@"
}

# on_host COMMAND...: COMMAND with the container's files but this machine's
# network: its traffic crosses the veth pair.
on_host() {
    nsenter --target "$pid1" --mount -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}

link_network() {
    ip link show "$host_link" >/dev/null 2>&1 || abort "nspawn made no $host_link"
    ip address add "$host_address/30" dev "$host_link"
    ip link set "$host_link" up
    in_ct ip address add "$container_address/30" dev host0
    in_ct ip link set host0 up
}

# ----------------------------------------------------------------------------
# What the checks look at

state_dir=/var/lib/quordel
# The export, as the shop's software writes it.
export_text=$'A1;Pane;1.20\r\nB2;Latte;0.95\r\n'
# What a server without a desktop must not bring: Qt GUI and its platform
# plugins, X11, Wayland, OpenGL and Vulkan, fonts and images.
gui_packages='^(libqt6(gui|widgets|opengl|xcbqpa)6|qt6-qpa-plugins|libx11-.*|libxcb.*|libxkbcommon.*|libwayland-.*|libgl1.*|libglx.*|libegl.*|libgles.*|libopengl.*|libgbm.*|libdrm.*|libvulkan.*|mesa-.*|libfontconfig.*|fontconfig.*|fonts-.*|libfreetype.*|libharfbuzz.*|libpng.*|libjpeg.*)$'

unit_state() { in_ct systemctl show -P "$1" quordel.service; }

# is EXPECTED COMMAND...: COMMAND prints EXPECTED.
is() {
    local expected=$1 got
    shift
    got=$("$@" 2>&1) || true
    echo "$*: '$got', expected '$expected'"
    [ "$got" = "$expected" ]
}

# status_shows REGEX...: systemctl status matches every REGEX.
status_shows() {
    local status pattern
    status=$(in_ct systemctl status --no-pager --lines=0 quordel.service) || true
    echo "$status"
    for pattern in "$@"; do
        grep -Eq "$pattern" <<<"$status" || { echo "no match for: $pattern"; return 1; }
    done
}
status_lacks() { ! status_shows "$1" >/dev/null; }

# status_comes REGEX...: status_shows within 10 s; the server sends its
# status a moment after the signal that systemctl reload ends with.
status_comes() { wait_until 10 status_shows "$@" || status_shows "$@"; }

journal_has() { in_ct journalctl --unit=quordel.service --output=cat | grep -F -- "$1"; }

# The journal's last lines, to say why a check failed.
journal_tail() {
    echo "journalctl -u quordel:"
    in_ct journalctl --unit=quordel.service --output=cat --lines=8 --no-pager
    return 1
}

no_quordeld() { ! in_ct sh -c 'grep -qx quordeld /proc/[0-9]*/comm'; }

not_enabled_nor_started() {
    is disabled in_ct systemctl is-enabled quordel.service && is inactive unit_state ActiveState \
        && no_quordeld
}

# restarted_from OLD_PID: a new main process serves.
restarted_from() {
    local main
    main=$(unit_state MainPID)
    [ "$main" != 0 ] && [ "$main" != "$1" ] && [ "$(unit_state SubState)" = running ]
}

# client WHERE ARGUMENTS...: quordel-client in the container as the shop's
# user (inside, to 127.0.0.1), or on this machine to the container's address
# (host).
client() {
    local where=$1
    shift
    if [ "$where" = inside ]; then
        as_shop quordel-client --quiet --host 127.0.0.1 --wait 5 "$@"
    else
        on_host quordel-client --quiet --host "$container_address" --wait 5 "$@"
    fi
}

# get_matches WHERE PORT: the export arrives byte for byte.
get_matches() {
    local got
    got=$(client "$1" --port "$2" get - | od -c) || return 1
    echo "$got"
    [ "$got" = "$(printf %s "$export_text" | od -c)" ]
}

# put_lands WHERE PORT TAG: the records uploaded become the import file, which
# the shop's user reads.
put_lands() {
    local got
    printf '%s;1\n%s;2\n' "$3" "$3" | client "$1" --port "$2" put - || return 1
    got=$(as_shop cat "$state_dir/quordel.txt" | od -c) || return 1
    printf 'the import file:\n%s\n' "$got"
    [ "$got" = "$(printf '%s;1\r\n%s;2\r\n' "$3" "$3" | od -c)" ]
}

not_listening() {
    local status=0
    client inside --port "$1" get - >/dev/null 2>&1 || status=$?
    echo "quordel-client on port $1: status $status, 3 means nothing listens"
    [ "$status" = 3 ]
}

# set_port PORT: the Local Port, line 7 of parm01.txt, written in place so
# that the file keeps its owner and mode.
set_port() {
    in_ct sh -c "sed '7s/^[^\r]*/$1/' $state_dir/parm01.txt >/root/parm01.txt \
        && cat /root/parm01.txt >$state_dir/parm01.txt"
}

# shellcheck disable=SC2016 # dpkg-query's own field
installed_packages() { in_ct dpkg-query -W -f '${Package}\n' | sort; }

apt_in_ct() {
    in_ct apt-get "$@" >"$run/apt.log" 2>&1 || { tail -n 20 "$run/apt.log"; return 1; }
}

# ----------------------------------------------------------------------------
# The checks, in the order an administrator meets them

no_gui_packages() { ! grep -E "$gui_packages" "$run/new.txt"; }

links_no_gui() {
    in_ct ldd /usr/bin/quordeld >"$run/ldd.txt" || return 1
    ! grep -E 'libQt6(Gui|Widgets)|libX11|libxcb|libGL|libEGL|libfontconfig' "$run/ldd.txt"
}

check_install() {
    installed_packages >"$run/before.txt"
    apt_in_ct install -y "$deb_in_root" || abort "apt-get install quordel-server failed"
    installed_packages >"$run/after.txt"
    comm -13 "$run/before.txt" "$run/after.txt" >"$run/new.txt"
    note "installed with quordel-server: $(tr '\n' ' ' <"$run/new.txt")"
    check "quordel-server downloads at most 30 MB ($download_size)" download_at_most 30000000
    check "installing quordel-server alone pulls no GUI library" no_gui_packages
    check "quordeld and quordel-client are installed" in_ct test -x /usr/bin/quordeld -a -x /usr/bin/quordel-client
    check "quordeld links neither Qt GUI nor Qt Widgets" links_no_gui
    check "after install quordel.service is neither enabled nor started" not_enabled_nor_started
    check "the install made /var/lib/quordel quordel:quordel 2770" \
        is "quordel:quordel 2770" in_ct stat -c '%U:%G %a' "$state_dir"
}

enabled_and_running() {
    is enabled in_ct systemctl is-enabled quordel.service && is running unit_state SubState
}

check_start() {
    # The shop's software: a user in the group quordel puts the export file in
    # the program directory, as the README tells.
    in_ct useradd --create-home --groups quordel shop || abort "cannot add the shop's user to the group quordel"
    as_shop sh -c "printf '%s' '$export_text' >$state_dir/artwce.txt" \
        || abort "the shop's user cannot write the export file into $state_dir"
    check "the shop's user in the group quordel writes the export file" \
        is quordel in_ct stat -c %G "$state_dir/artwce.txt"
    check "systemctl enable --now quordel" in_ct systemctl enable --now quordel.service
    check "quordel.service is enabled and active (running)" enabled_and_running
    # Type=notify: "active (running)" only once READY=1 came.
    check "systemctl status: active (running), Status: \"Listening on port 2000 at $container_address...\"" \
        status_shows 'Active: active \(running\)' "Status: \"Listening on port 2000 at [^\"]*$container_address"
}

# own_dirs PID: what root makes in /tmp, /dev/shm and /run/lock, the process
# does not see through its own root.
own_dirs() {
    in_ct sh -c "for dir in /tmp /dev/shm /run/lock; do
        : >\$dir/quordel-test-probe
        if test -e /proc/$1/root\$dir/quordel-test-probe; then echo \"\$dir is the system's\"; status=1; fi
        rm \$dir/quordel-test-probe
    done; exit \${status:-0}"
}

check_sandbox() {
    local main
    main=$(unit_state MainPID)
    check "the service has its own /tmp, /dev/shm and /run/lock" own_dirs "$main"
    check "the service sees no home directory" in_ct test ! -e "/proc/$main/root/home/shop"
    check "the service runs as quordel:quordel" is quordel:quordel in_ct stat -c %U:%G "/proc/$main"
}

shared_with_group() {
    is "quordel 660" in_ct stat -c '%G %a' "$state_dir/quordel.txt" \
        && as_shop sh -c "cat $state_dir/archive/*" >/dev/null
}

check_transfers() {
    check "get inside the container, as the shop's user" get_matches inside 2000
    check "put inside the container: the shop's user reads the import file" put_lands inside 2000 IN
    check "get from the host through the veth pair" get_matches host 2000
    check "put from the host through the veth pair" put_lands host 2000 HOST
    check "the journal shows the client from the host at $host_address" journal_has "from $host_address"
    check "the import file and its archive copy are the group's: 0660, read by the shop's user" shared_with_group
}

reload_applied() {
    {
        in_ct systemctl reload quordel.service && status_comes 'Status: "Listening on port 2001[ ;"]' \
            && get_matches inside 2001 && not_listening 2000
    } || journal_tail
}

reload_fails() { ! in_ct systemctl reload quordel.service; }

refusal_shown() {
    {
        status_comes 'Active: active \(running\)' \
            'Status: "Listening on port 2001[^"]*; the last reload was refused[^"]*max-clients' \
            && get_matches inside 2001
    } || journal_tail
}

refusal_cleared() {
    in_ct systemctl reload quordel.service || return 1
    wait_until 10 status_lacks refused || { status_shows; return 1; }
    status_shows 'Status: "Listening on port 2001[ ;"]'
}

check_reload() {
    set_port 2001 || abort "cannot write parm01.txt"
    check "a good reload (port 2001 in parm01.txt) is applied" reload_applied
    in_ct sh -c 'echo "max-clients = 0" >>/etc/quordel/quordel.ini'
    check "a bad reload (max-clients = 0 in quordel.ini) fails: systemctl reload exits non-zero" reload_fails
    check "the refused reload is shown in the status; the server goes on, on port 2001" refusal_shown
    in_ct sed -i '/^max-clients = 0$/d' /etc/quordel/quordel.ini
    check "a good reload after it takes the refusal out of the status" refusal_cleared
}

# A settings file that stops the start: status 3, said in the status and the
# journal, and no restart, however long one waits.
not_restarted_after_bad_allow() {
    in_ct sh -c 'echo "allow = 1.2.3" >>/etc/quordel/quordel.ini'
    in_ct systemctl restart quordel.service && return 1
    wait_until 10 is failed unit_state ActiveState || { status_shows; return 1; }
    sleep 3
    {
        is 3 unit_state ExecMainStatus && is 0 unit_state NRestarts \
            && is failed unit_state ActiveState && status_shows 'status=3' && journal_has 'allow'
    } || journal_tail
}

# Without its settings file the service starts on the defaults, with one
# warning in the journal.
starts_without_settings() {
    in_ct mv /etc/quordel/quordel.ini /root/quordel.ini
    in_ct systemctl reset-failed quordel.service
    {
        in_ct systemctl start quordel.service && is running unit_state SubState \
            && [ "$(in_ct journalctl --unit=quordel.service --priority=warning..warning --output=cat \
                | grep -c 'quordel.ini: no such file; the program.s defaults are used')" = 1 ] \
            && get_matches inside 2001
    } || journal_tail
}

check_settings_file() {
    check "a bad allow line stops the start with status 3, and no restart follows" \
        not_restarted_after_bad_allow
    check "a missing settings file: the service starts on the defaults, with one warning" \
        starts_without_settings
    in_ct sh -c 'grep -v "^allow = 1.2.3$" /root/quordel.ini >/etc/quordel/quordel.ini'
    in_ct systemctl restart quordel.service || abort "cannot restart quordel.service"
}

# restarted WAY OLD_PID OLD_RESTARTS: a new main process that serves, with
# systemd's reason in the journal.
restarted() {
    wait_until 40 restarted_from "$2" || { status_shows; return 1; }
    journal_has "$1" && [ "$(unit_state NRestarts)" -gt "$3" ] && get_matches inside 2001
}

# The watchdog and Restart= with shorter times than the unit's, so as not to
# wait for them.
check_restarts() {
    local main restarts
    in_ct mkdir -p /etc/systemd/system/quordel.service.d
    in_ct sh -c 'printf "[Service]\nWatchdogSec=3\nRestartSec=1\n" >/etc/systemd/system/quordel.service.d/test.conf'
    in_ct systemctl daemon-reload
    in_ct systemctl restart quordel.service || abort "cannot restart quordel.service"
    main=$(unit_state MainPID)
    restarts=$(unit_state NRestarts)
    # The shell's own kill: a minimal Debian has no /bin/kill (procps).
    in_ct sh -c "kill -STOP $main"
    check "a stopped server is killed by the watchdog and started again" \
        restarted "Watchdog timeout" "$main" "$restarts"
    main=$(unit_state MainPID)
    restarts=$(unit_state NRestarts)
    in_ct sh -c "kill -KILL $main"
    check "a server killed with SIGKILL is started again (Restart=on-failure)" \
        restarted "status=9/KILL" "$main" "$restarts"
    in_ct rm -r /etc/systemd/system/quordel.service.d
    in_ct systemctl daemon-reload
}

# A clean end: the server exited (code 1 is CLD_EXITED) with status 0, not
# killed by the signal, which systemd would count as a success too.
stopped_cleanly() {
    in_ct systemctl stop quordel.service && is 1 unit_state ExecMainCode && is 0 unit_state ExecMainStatus \
        && is success unit_state Result
}

check_stop() {
    check "systemctl stop exits 0, and so does the server (ExecMainStatus 0)" stopped_cleanly
    local score
    score=$(in_ct systemd-analyze security quordel.service 2>&1 \
        | sed -n 's/^→ Overall exposure level for quordel.service: \([0-9.]*\).*/\1/p')
    check "systemd-analyze security quordel.service: ${score:-no score} (at most 1.5)" \
        awk -v score="$score" 'BEGIN { exit !(score != "" && score <= 1.5) }'
}

removed_keeping_data() {
    apt_in_ct remove -y quordel-server && is inactive unit_state ActiveState && no_quordeld \
        && in_ct test -s "$state_dir/quordel.txt" -a -s "$state_dir/artwce.txt"
}

purged() {
    local path status=0
    apt_in_ct purge -y quordel-server || return 1
    for path in "$state_dir" /etc/quordel /etc/systemd/system/multi-user.target.wants/quordel.service \
        /etc/systemd/system/quordel.service; do
        if in_ct test -e "$path" -o -L "$path"; then
            echo "$path is still there"
            status=1
        fi
    done
    return "$status"
}

reinstalled_idle() { apt_in_ct install -y "$deb_in_root" && not_enabled_nor_started; }

check_remove() {
    in_ct systemctl start quordel.service || abort "cannot start quordel.service again"
    check "apt-get remove quordel-server stops the service and keeps /var/lib/quordel" removed_keeping_data
    check "apt-get purge quordel-server removes its state, its settings, its enablement and mask" purged
    check "installed again after the purge, quordel.service is neither enabled nor started" reinstalled_idle
}

# ----------------------------------------------------------------------------

if ((prepare_only)); then
    lock_cached_root
    note "the cached root is ready in $cache"
    exit 0
fi
unpack_root
fetch_packages
boot
link_network
check_install
check_start
check_sandbox
check_transfers
check_reload
check_settings_file
check_restarts
check_stop
check_remove
note "$checks checks, $failures failed, in $((SECONDS - started)) s"
[ "$failures" -eq 0 ]
