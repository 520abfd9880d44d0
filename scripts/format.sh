#!/usr/bin/env bash
# Checks that every C++ and C source follows .clang-format (clang-format 14).
#
#   scripts/format.sh          check: lists what differs and fails if anything does
#   scripts/format.sh --fix    rewrites the files in place
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_missing clang-format-14

mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c')
if [ "${1:-}" = "--fix" ]; then
    clang-format-14 -i "${sources[@]}"
    exit 0
fi
if ! clang-format-14 --dry-run -Werror "${sources[@]}" 2>/dev/null; then
    clang-format-14 --dry-run "${sources[@]}" 2>&1 | grep -o '^[^:]*' | sort -u >&2
    echo "These files are not formatted: run scripts/format.sh --fix" >&2
    exit 1
fi
echo "Formatting: ${#sources[@]} files as .clang-format says."
