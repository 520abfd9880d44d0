#!/usr/bin/env bash
# Builds the handler fuzzer with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs it for a bounded time.
#
#   fuzz/run.sh [seconds]      default 300
#
# The seeds in fuzz/corpus/ are read, never changed; the inputs the fuzzer
# adds go to build-fuzz/corpus/. An input that breaks a rule or trips a
# sanitizer is written to build-fuzz/artifacts/ and the script fails: copy it
# to fuzz/regressions/ and the test suite replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}

source scripts/packages.sh
install_missing clang-14 libclang-rt-14-dev cmake make qt6-base-dev

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DQUORDEL_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_handler >/dev/null
mkdir -p build-fuzz/corpus build-fuzz/artifacts

# Each run makes and removes a directory of files; on a memory file system
# the saves' syncs cost nothing.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    TMPDIR=$(mktemp -d /dev/shm/quordel-fuzz.XXXXXX)
    export TMPDIR
    trap 'rm -rf "$TMPDIR"' EXIT
fi

echo "Fuzzing the incoming-data handler for ${seconds} s..."
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    build-fuzz/fuzz/fuzz_handler -max_total_time="$seconds" -timeout=20 -max_len=2048 -len_control=0 \
    -dict=fuzz/handler.dict -artifact_prefix=build-fuzz/artifacts/ -print_final_stats=1 \
    build-fuzz/corpus fuzz/corpus 2>build-fuzz/fuzz.log \
    || { tail -n 60 build-fuzz/fuzz.log >&2; echo "The fuzzer found a fault: see build-fuzz/artifacts/" >&2; exit 1; }
grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb|stat::new_units_added)|cov: .* ft: " \
    build-fuzz/fuzz.log | tail -n 5 || true
echo "Corpus: $(ls build-fuzz/corpus | wc -l) inputs kept in build-fuzz/corpus/"
