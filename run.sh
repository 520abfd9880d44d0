#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quordel: its windows where
# there is a display, otherwise the headless server.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/prepare.sh

# Status 1 from the windows means that they could not start, and nothing else
# ran: no display, or one that cannot be opened. The program has said why.
CANNOT_START=1
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    status=0
    build/quordel "$@" || status=$?
    [ "$status" -eq "$CANNOT_START" ] || exit "$status"
    echo "Starting the headless server instead (activity on standard output; Ctrl+C ends it)."
else
    echo "No display found: starting the headless server (activity on standard output; Ctrl+C ends it)."
fi
exec build/quordel --headless "$@"
