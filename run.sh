#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quordel: its windows where
# there is a display, otherwise the headless server.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/prepare.sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec build/quordel "$@"
fi
echo "No display found: starting the headless server (activity on standard output; Ctrl+C ends it)."
exec build/quordel --headless "$@"
