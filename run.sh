#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quordel.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/prepare.sh
exec build/quordel --headless "$@"
