# Sourced by the shell tests (POSIX sh): a scratch directory, removed at the
# end together with a server the test started there (server_pid) if it still
# runs; a failure that ends the test; and waiting on a condition.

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

# wait_for CONDITION [SECONDS]: evaluates CONDITION ten times a second until
# it holds, for at most SECONDS (10).
wait_for() {
    tries=0
    until eval "$1"; do
        tries=$((tries + 1))
        [ "$tries" -le $((${2:-10} * 10)) ] || return 1
        sleep 0.1
    done
}
