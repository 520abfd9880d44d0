#!/usr/bin/env bash
# Fuzzes the incoming-data handler with clang's libFuzzer for a bounded time,
# then replays every input it kept under AddressSanitizer.
#
#   fuzz/run.sh [SECONDS [WORKERS]]   300 s by default, one worker per processor
#
# Two builds (scripts/builds.sh): build-fuzz/ searches (libFuzzer and UBSan),
# and build-asan/, the sanitizers' build,
# replays with tst_handlerscenarios (ASan and UBSan). Under ASan every fresh
# large buffer of the handler costs page faults that made the search several
# times slower; a memory error shows in the replay as long as the search kept
# an input that reaches it, which is what its coverage is for.
#
# The seeds in fuzz/corpus/ are read, never changed; the inputs the fuzzer
# adds go to build-fuzz/corpus/. An input that breaks a rule or trips a
# sanitizer in the search is written to build-fuzz/artifacts/; in the replay,
# its row names it in build-fuzz/replay.log. Either way the script fails:
# copy the input to fuzz/regressions/ and the test suite replays it from then
# on.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
workers=${2:-$(nproc)}

source scripts/packages.sh
install_missing clang-14 libclang-rt-14-dev cmake make qt6-base-dev

source scripts/builds.sh
configure_fuzz
build build-fuzz fuzz_handler >/dev/null
mkdir -p build-fuzz/corpus build-fuzz/artifacts
rm -f build-fuzz/fuzz-*.log

# Every input's files are made and removed in one directory under TMPDIR; on a
# memory file system the handler's syncs cost nothing. It goes at exit, after a
# failure too: the failing input is kept in build-fuzz/artifacts/.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    TMPDIR=$(mktemp -d /dev/shm/quordel-fuzz.XXXXXX)
    export TMPDIR
    trap 'rm -rf "$TMPDIR"' EXIT
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
here=$PWD
options=(-timeout=20 -max_len=2048 -len_control=0 -dict="$here/fuzz/handler.dict"
    -artifact_prefix="$here/build-fuzz/artifacts/" -print_final_stats=1)

failed() { # the log to show, where the failing input is
    tail -n 60 "$1" >&2
    echo "The fuzzer found a fault: the input is in $2" >&2
    exit 1
}

# The workers share build-fuzz/corpus/ and each writes build-fuzz/fuzz-N.log.
echo "Fuzzing the incoming-data handler for ${seconds} s with ${workers} worker(s)..."
status=0
(cd build-fuzz && ./fuzz/fuzz_handler -jobs="$workers" -workers="$workers" \
    -max_total_time="$seconds" "${options[@]}" corpus "$here/fuzz/corpus" >fuzz.log 2>&1) \
    || status=$?
# A worker that found a fault stops without its final line.
for log in build-fuzz/fuzz-*.log; do
    grep -qE '\sDONE\s' "$log" || failed "$log" build-fuzz/artifacts/
done
[ "$status" = 0 ] || failed build-fuzz/fuzz.log build-fuzz/artifacts/
awk '/^stat::number_of_executed_units:/ { runs += $2 }
     /DONE/ { for (i = 1; i < NF; i++) if ($i == "cov:") cov = $(i + 1) }
     END { printf "%d inputs in %d s: %d per second; coverage %s\n", runs, s, runs / s, cov }' \
    s="$seconds" build-fuzz/fuzz-*.log

echo "Replaying $(ls build-fuzz/corpus | wc -l) kept inputs and the seeds under ASan..."
configure_sanitizers
build build-asan tst_handlerscenarios >/dev/null
QUORDEL_SCENARIOS=$here/build-fuzz/corpus build-asan/tests/tst_handlerscenarios replay \
    >build-fuzz/replay.log 2>&1 \
    || failed build-fuzz/replay.log "build-fuzz/corpus/ (the failing row names it)"
grep -E "^Totals:" build-fuzz/replay.log || true
