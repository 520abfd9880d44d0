#!/bin/sh
# Makes the Debian package from a build directory into a temporary directory,
# unpacks it and checks what it holds and how the Debian tools judge it:
# lintian (no error), appstreamcli, desktop-file-validate, systemd-analyze
# verify and security (exposure at most 2.0), and sh -n on the maintainer
# scripts.
#
# Usage: package_test.sh CPACK BUILD_DIR
set -eu

cpack=$1
build=$(cd "$2" && pwd)
. "$(dirname "$0")/support/checks.sh"

# The package, made into the temporary directory: nothing is left in the build.
(cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") \
    >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    fail "cpack failed"
}
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$work/out/quordel_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/out")"

root=$work/root
control=$work/control
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$control"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Section)" = net ] || fail "Section is '$(field Section)', not net"
# Computed by dpkg-shlibdeps from the programs, so it names the Qt libraries.
field Depends | grep -q 'libqt6' || fail "Depends names no libqt6: $(field Depends)"
field Maintainer | grep -q '<.*@.*>' || fail "no maintainer address"

for program in quordel quordel-client; do
    [ -f "$root/usr/bin/$program" ] && [ -x "$root/usr/bin/$program" ] \
        || fail "usr/bin/$program is not a program"
done

# Each size is a PNG of that size: the signature, then the size in IHDR.
icons=$root/usr/share/icons/hicolor
for size in 16 22 24 32 48 64 128 256; do
    png=$icons/${size}x${size}/apps/quordel.png
    [ -f "$png" ] || fail "no ${size}x${size} icon"
    [ "$(od -An -tx1 -N8 "$png" | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "the ${size}x${size} icon is not a PNG"
    [ "$(od -An -tu1 -j18 -N2 "$png" | awk '{ print $1 * 256 + $2 }')" = "$size" ] \
        && [ "$(od -An -tu1 -j22 -N2 "$png" | awk '{ print $1 * 256 + $2 }')" = "$size" ] \
        || fail "the ${size}x${size} icon has another size"
done
[ -f "$icons/scalable/apps/quordel.svg" ] || fail "no scalable icon"

for file in usr/share/applications/quordel.desktop usr/share/metainfo/org.quordel.quordel.metainfo.xml \
    usr/share/bash-completion/completions/quordel usr/share/bash-completion/completions/quordel-client \
    usr/lib/systemd/system/quordel.service usr/lib/sysusers.d/quordel.conf \
    usr/share/doc/quordel/copyright usr/share/doc/quordel/changelog.gz etc/quordel/quordel.ini; do
    [ -f "$root/$file" ] || fail "$file is not in the package"
done
for page in quordel quordel-client; do
    gzip -t "$root/usr/share/man/man1/$page.1.gz" 2>/dev/null || fail "no compressed man page for $page"
done

# The paths the installation filled in are those of the installed system, not
# of the directory the package was staged in.
if grep -rlF "$work" "$root" >"$work/staged"; then
    fail "files name the staging directory: $(cat "$work/staged")"
fi
unit=$root/usr/lib/systemd/system/quordel.service
grep -q '^ExecStart=/usr/bin/quordel ' "$unit" || fail "the service does not run /usr/bin/quordel"
grep -qx 'u quordel - .* /var/lib/quordel' "$root/usr/lib/sysusers.d/quordel.conf" \
    || fail "the sysusers entry does not make the user quordel with home /var/lib/quordel"

# The versions the package states agree: changelog and AppStream release.
changelog_version=$(gzip -dc "$root/usr/share/doc/quordel/changelog.gz" | dpkg-parsechangelog -l - -S Version)
[ "$changelog_version" = "$version" ] || fail "the changelog is at $changelog_version, the package at $version"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/org.quordel.quordel.metainfo.xml" \
    || fail "the metainfo has no release $version"

# dpkg keeps an administrator's settings file only if it is a conffile.
grep -qx /etc/quordel/quordel.ini "$control/conffiles" || fail "quordel.ini is not a conffile"
for script in postinst prerm postrm; do
    [ -f "$control/$script" ] && [ -x "$control/$script" ] || fail "$script is missing or not executable"
    sh -n "$control/$script" || fail "$script does not parse"
done

# Fails on any error, or if lintian itself cannot run; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || {
    cat "$work/lintian.log" >&2
    fail "lintian reports errors"
}
cat "$work/lintian.log"

appstreamcli validate --no-net "$root/usr/share/metainfo/org.quordel.quordel.metainfo.xml" \
    || fail "appstreamcli rejects the metainfo"
desktop-file-validate "$root/usr/share/applications/quordel.desktop" || fail "desktop-file-validate rejects the desktop entry"

# systemd-analyze wants the programs the unit runs to exist, and --root wants a
# whole system under it, so the unit is checked as a copy that runs the
# unpacked program; the manual its Documentation= names is the unpacked one.
mkdir "$work/unit"
sed "s|/usr/bin/quordel|$root/usr/bin/quordel|g" "$unit" >"$work/unit/quordel.service"
MANPATH=$root/usr/share/man systemd-analyze verify "$work/unit/quordel.service" \
    || fail "systemd-analyze verify rejects the service"
# The threshold is ten times the exposure level: 20 is 2.0.
systemd-analyze security --offline=true --threshold=20 "$work/unit/quordel.service" >"$work/security.log" 2>&1 \
    || {
        cat "$work/security.log" >&2
        fail "the service is more exposed than 2.0"
    }
tail -n 1 "$work/security.log"
echo "PASS: $(basename "$deb") holds what it should and passes the Debian tools"
