#!/usr/bin/env bash
# Makes the icon's smaller sizes, share/icons/quordel-N.png, from the 256x256
# picture the windows carry (gui/icons/quordel.png); the package installs them
# beside it and the drawing. Run from the repository root after changing the
# picture, and commit the results. -strip leaves out the time stamps
# ImageMagick would write, so that the same picture gives the same files.
set -euo pipefail
source scripts/packages.sh
install_missing imagemagick

for size in 16 22 24 32 48 64 128; do
    convert gui/icons/quordel.png -filter Lanczos -resize "${size}x${size}" -strip \
        "PNG32:share/icons/quordel-$size.png"
done
