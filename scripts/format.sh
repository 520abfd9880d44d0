#!/usr/bin/env bash
# Checks that every C++ and C source follows .clang-format (clang-format 14),
# and that only the platform implementations include the system's headers.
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

# The POSIX and systemd headers belong to the implementations in */platform/
# (NAME_posix.cpp, and NAME_systemd.cpp for libsystemd), so that another system
# needs files there and nowhere else. Exempt, as tools that drive this system
# on purpose (faults, namespaces, raw sockets, signals to the server): tests/,
# bench/ and fuzz/.
system_headers='unistd\.h|fcntl\.h|sys/[^>]*|netinet/[^>]*|arpa/[^>]*|linux/[^>]*|poll\.h'
system_headers+='|termios\.h|signal\.h|csignal|pwd\.h|grp\.h|systemd/[^>]*|dirent\.h|netdb\.h'
system_headers+='|sched\.h|spawn\.h|dlfcn\.h|pthread\.h|syslog\.h|semaphore\.h|utime\.h'
mapfile -t checked < <(printf '%s\n' "${sources[@]}" \
    | grep -vE '^(tests|bench|fuzz)/|/platform/[^/]*_(posix|systemd)\.cpp$')
misplaced=$(grep -HnoE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($system_headers)>" \
    "${checked[@]}" || true)
if [ -n "$misplaced" ]; then
    sed -E 's/^([^:]*):([0-9]*):.*(<[^>]*>)$/\1:\2: includes the system header \3/' \
        <<<"$misplaced" >&2
    echo "System headers go only in */platform/*_posix.cpp: put the call behind a header in" \
        "core/platform/ (the engine), app/platform/ (the programs' own) or common/platform/" \
        "(what the client shares)." >&2
    exit 1
fi
echo "System headers: none outside the platform implementations (tests/, bench/, fuzz/ exempt)."
