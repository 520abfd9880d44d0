#!/bin/sh
# Makes the Debian packages from a build directory into a temporary directory
# (quordel-server, the server without windows and the service, and quordel,
# the windows), unpacks them and checks what each holds and needs and how the
# Debian tools judge them: lintian (no error, no warning), appstreamcli,
# desktop-file-validate, systemd-analyze verify and security (exposure at
# most 1.5), and sh -n on the maintainer scripts. tests/systemd_test.sh
# installs them under a real systemd.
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
arch=$(dpkg --print-architecture)
server_deb=$work/out/quordel-server_${version}_$arch.deb
windows_deb=$work/out/quordel_${version}_$arch.deb
for deb in "$server_deb" "$windows_deb"; do
    [ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/out")"
done

# Both unpacked into one root, as installed together; each control apart.
root=$work/root
control=$work/control
dpkg-deb -x "$server_deb" "$root"
dpkg-deb -x "$windows_deb" "$root"
dpkg-deb -e "$server_deb" "$control"

field() { dpkg-deb -f "$1" "$2"; }
for deb in "$server_deb" "$windows_deb"; do
    [ "$(field "$deb" Section)" = net ] || fail "$(basename "$deb"): Section is '$(field "$deb" Section)', not net"
    field "$deb" Maintainer | grep -q '<.*@.*>' || fail "$(basename "$deb"): no maintainer address"
done
# Computed by dpkg-shlibdeps from each package's programs: the server needs Qt
# Core and Network and nothing graphical; the windows need the server.
server_depends=$(field "$server_deb" Depends)
echo "$server_depends" | grep -q 'libqt6network6' || fail "quordel-server names no libqt6network6: $server_depends"
if echo "$server_depends" | grep -Eq 'libqt6(gui|widgets)|libx11|libgl|libegl|libfontconfig|libxkb'; then
    fail "quordel-server depends on a graphical library: $server_depends"
fi
field "$windows_deb" Depends | grep -q "quordel-server (= $version)" \
    || fail "quordel does not depend on quordel-server $version: $(field "$windows_deb" Depends)"
# The upgrade from the single package of before 0.2.0.
for relation in Replaces Breaks; do
    field "$server_deb" "$relation" | grep -qx 'quordel (<< 0.2.0~)' \
        || fail "quordel-server's $relation is '$(field "$server_deb" "$relation")'"
done

# What goes where: the server's files in quordel-server, the windows' in quordel.
in_package() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./||' | grep -qx "$2"; }
for file in usr/bin/quordeld usr/bin/quordel-client usr/lib/systemd/system/quordel.service \
    usr/lib/sysusers.d/quordel.conf usr/lib/tmpfiles.d/quordel.conf etc/quordel/quordel.ini \
    usr/share/man/man8/quordeld.8.gz usr/share/man/man1/quordel-client.1.gz \
    usr/share/bash-completion/completions/quordeld usr/share/bash-completion/completions/quordel-client \
    usr/share/doc/quordel-server/copyright usr/share/doc/quordel-server/changelog.gz; do
    in_package "$server_deb" "$file" || fail "$file is not in quordel-server"
done
for file in usr/bin/quordel usr/share/applications/quordel.desktop \
    usr/share/metainfo/org.quordel.quordel.metainfo.xml usr/share/man/man1/quordel.1.gz \
    usr/share/bash-completion/completions/quordel usr/share/doc/quordel/copyright \
    usr/share/doc/quordel/changelog.gz; do
    in_package "$windows_deb" "$file" || fail "$file is not in quordel"
done
# quordeld loads no graphical library, whatever the package says.
if objdump -p "$root/usr/bin/quordeld" | grep -E 'NEEDED.*(Gui|Widgets|X11|GL)'; then
    fail "quordeld links a graphical library"
fi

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

# The paths the installation filled in are those of the installed system, not
# of the directory the package was staged in.
if grep -rlF "$work" "$root" >"$work/staged"; then
    fail "files name the staging directory: $(cat "$work/staged")"
fi
unit=$root/usr/lib/systemd/system/quordel.service
grep -q '^ExecStart=/usr/bin/quordeld ' "$unit" || fail "the service does not run /usr/bin/quordeld"
grep -q '^ExecReload=.*/usr/bin/quordeld --check ' "$unit" || fail "a reload does not check first"
grep -qx 'u quordel - .* /var/lib/quordel' "$root/usr/lib/sysusers.d/quordel.conf" \
    || fail "the sysusers entry does not make the user quordel with home /var/lib/quordel"

# The versions the package states agree: changelog and AppStream release.
changelog_version=$(gzip -dc "$root/usr/share/doc/quordel-server/changelog.gz" | dpkg-parsechangelog -l - -S Version)
[ "$changelog_version" = "$version" ] || fail "the changelog is at $changelog_version, the package at $version"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/org.quordel.quordel.metainfo.xml" \
    || fail "the metainfo has no release $version"

# dpkg keeps an administrator's settings file only if it is a conffile.
grep -qx /etc/quordel/quordel.ini "$control/conffiles" || fail "quordel.ini is not a conffile"
for script in postinst prerm postrm; do
    [ -f "$control/$script" ] && [ -x "$control/$script" ] || fail "$script is missing or not executable"
    sh -n "$control/$script" || fail "$script does not parse"
done

# Fails on any error or warning, or if lintian itself cannot run.
lintian --fail-on error,warning --tag-display-limit 0 "$server_deb" "$windows_deb" >"$work/lintian.log" 2>&1 || {
    cat "$work/lintian.log" >&2
    fail "lintian reports errors or warnings"
}
cat "$work/lintian.log"

appstreamcli validate --no-net "$root/usr/share/metainfo/org.quordel.quordel.metainfo.xml" \
    || fail "appstreamcli rejects the metainfo"
desktop-file-validate "$root/usr/share/applications/quordel.desktop" || fail "desktop-file-validate rejects the desktop entry"

# systemd-analyze wants the programs the unit runs to exist, and --root wants a
# whole system under it, so the unit is checked as a copy that runs the
# unpacked program; the manual its Documentation= names is the unpacked one.
mkdir "$work/unit"
sed "s|/usr/bin/quordeld|$root/usr/bin/quordeld|g" "$unit" >"$work/unit/quordel.service"
MANPATH=$root/usr/share/man systemd-analyze verify "$work/unit/quordel.service" \
    || fail "systemd-analyze verify rejects the service"
# The threshold is ten times the exposure level: 15 is 1.5.
systemd-analyze security --offline=true --threshold=15 "$work/unit/quordel.service" >"$work/security.log" 2>&1 \
    || {
        cat "$work/security.log" >&2
        fail "the service is more exposed than 1.5"
    }
tail -n 1 "$work/security.log"
echo "PASS: $(basename "$server_deb") and $(basename "$windows_deb") hold what they should and pass the Debian tools"
