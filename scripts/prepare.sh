#!/usr/bin/env bash
# Installs the Debian 12 packages Quordel needs to build, when missing, and
# builds it into build/ (scripts/builds.sh). Sourced by run.sh and test.sh
# from the repository root.
set -euo pipefail

source scripts/packages.sh
install_missing cmake g++ make qt6-base-dev libsystemd-dev pkg-config

source scripts/builds.sh
configure_plain
build build
