#!/usr/bin/env bash
# Checks that includes point one way only: from a front end down to the
# engine, and inside the engine from a room to the rooms below it, never up
# and never sideways. The order is written once, here.
#
#   scripts/rooms.sh     lists every include that points the wrong way and fails if any does
set -euo pipefail
cd "$(dirname "$0")/.."

# A folder, and the folders its files may include besides its own. A room of
# core/ may include every room above it in this list that it names.
allowed='
common            common
core/platform     common
core              common core/platform
core/net          common core/platform core
core/settings     common core/platform core core/net
core/export       common core/platform core
core/upload       common core/platform core
core/log          common core/platform core
core/session      common core/platform core core/net core/settings core/export core/upload core/log
core/server       common core/platform core core/net core/settings core/export core/upload core/log core/session
gui               common core core/net core/settings core/export core/upload core/log core/session core/server
app/platform      common
app               common core core/platform core/net core/settings core/export core/upload core/log core/session core/server gui app/platform
client            common common/platform
common/platform   common
'

mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -vE '^(tests|bench|fuzz)/')
wrong=$(awk -v allowed="$allowed" '
    BEGIN {
        n = split(allowed, lines, "\n")
        for (i = 1; i <= n; i++) {
            k = split(lines[i], word, /[ \t]+/)
            if (k < 1 || word[1] == "") continue
            known[word[1]] = 1
            may[word[1], word[1]] = 1
            for (j = 2; j <= k; j++) may[word[1], word[j]] = 1
        }
    }
    function folder(path) { sub(/\/[^\/]*$/, "", path); return path }
    /^[ \t]*#[ \t]*include[ \t]*"/ {
        target = $0
        sub(/^[^"]*"/, "", target); sub(/".*$/, "", target)
        if (target !~ /\//) next          # a header beside the file, or a moc file
        from = folder(FILENAME); to = folder(target)
        if (!(from in known)) { printf "%s: is in no room of scripts/rooms.sh\n", FILENAME; nextfile }
        if (!((from, to) in may)) printf "%s:%d: %s includes %s\n", FILENAME, FNR, from, target
    }' "${sources[@]}")
if [ -n "$wrong" ]; then
    echo "$wrong" >&2
    echo "An include points up or sideways: move the code to the room it needs," \
        "or let the lower room report by a signal or a value it returns." >&2
    exit 1
fi
echo "Rooms: the includes of ${#sources[@]} files point only down."
