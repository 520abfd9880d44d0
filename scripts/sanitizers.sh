#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ (scripts/builds.sh) and runs the whole test suite there. Qt
# itself is not instrumented; no report is suppressed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/builds.sh
configure_sanitizers
build build-asan >/dev/null
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j2
