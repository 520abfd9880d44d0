# Stages of a long run, each timed: sourced by test.sh.
#
#   stage NAME COMMAND...   runs COMMAND, saying when it starts and how long it took
#   stage_summary           the time of every stage so far, and the whole run's

stage_times=$(mktemp)
stage_begun=$SECONDS

stage() {
    local name=$1 start=$SECONDS status=0
    shift
    echo "== $name: started at $(date +%T)"
    # In the background, so that a failing step of a shell function ends it
    # as set -e says: a function called as a condition ignores set -e.
    "$@" &
    wait $! || status=$?
    local took=$((SECONDS - start)) result=""
    ((status == 0)) || result=", FAILED with status $status"
    echo "== $name: $((took / 60)) min $((took % 60)) s$result"
    printf '%-12s %3d min %2d s%s\n' "$name" $((took / 60)) $((took % 60)) "$result" >>"$stage_times"
    return "$status"
}

stage_summary() {
    local took=$((SECONDS - stage_begun))
    echo "== How long each stage took (side-by-side stages overlap):"
    cat "$stage_times"
    printf '%-12s %3d min %2d s\n' "all" $((took / 60)) $((took % 60))
}
