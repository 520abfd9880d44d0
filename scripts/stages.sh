# Stages of a long run, each timed: sourced by test.sh.
#
#   stage NAME COMMAND...   runs COMMAND, saying when it starts, how long it
#                           took and how much processor time it used
#   stage_summary           the same for every stage so far, and the whole run

stage_times=$(mktemp)
stage_begun=$SECONDS

stage_clock=$(mktemp)

# Sets cpu to the processor time, in seconds, of the children this shell has
# waited for (times runs in this shell: a subshell would have none).
children_cpu() {
    times >"$stage_clock"
    cpu=$(awk 'NR == 2 {
        for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); sum += t[1] * 60 + t[2] }
        printf "%d\n", sum }' "$stage_clock")
}

# "3 min 7 s"
minutes() { printf '%d min %2d s' $(($1 / 60)) $(($1 % 60)); }

stage() {
    local name=$1 start=$SECONDS cpu status=0
    shift
    children_cpu
    local before=$cpu
    echo "== $name: started at $(date +%T)"
    # In the background, so that a failing step of a shell function ends it
    # as set -e says: a function called as a condition ignores set -e.
    "$@" &
    wait $! || status=$?
    children_cpu
    local took=$((SECONDS - start)) used=$((cpu - before)) result=""
    ((status == 0)) || result=", FAILED with status $status"
    echo "== $name: $(minutes "$took") (processor time $(minutes "$used"))$result"
    printf '%-14s %s   %s%s\n' "$name" "$(minutes "$took")" "$(minutes "$used")" "$result" \
        >>"$stage_times"
    return "$status"
}

stage_summary() {
    echo "== How long each stage took, and its processor time (stages side by side overlap):"
    cat "$stage_times"
    printf '%-14s %s\n' "all" "$(minutes $((SECONDS - stage_begun)))"
}
