#!/usr/bin/env bash
# package-deb.sh BUILD_DIR OUT_DIR: builds a .deb of the app built in BUILD_DIR into OUT_DIR and
# prints its path. Its Depends come from the libraries the binary links (dpkg-shlibdeps).
set -euo pipefail
build="$(cd "$1" && pwd)"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
arch="$(dpkg --print-architecture)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
strip --strip-unneeded "$root/usr/bin/pellorin"

# dpkg-shlibdeps reads the package names from a debian/control in the folder it runs in.
mkdir -p "$work/debian"
printf 'Source: pellorin\n\nPackage: pellorin\nArchitecture: any\n' >"$work/debian/control"
depends="$(cd "$work" && dpkg-shlibdeps -O -e root/usr/bin/pellorin 2>/dev/null |
    sed -n 's/^shlibs:Depends=//p')"
[ -n "$depends" ] || { echo "package-deb.sh: no dependencies found for the binary" >&2; exit 1; }

mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<CONTROL
Package: pellorin
Version: $version
Architecture: $arch
Maintainer: The Pellorin developers <pellorin@pellorin.invalid>
Installed-Size: $(du -sk "$root/usr" | cut -f1)
Depends: $depends
Recommends: ffmpeg, dbus-user-session | dbus-x11
Section: sound
Priority: optional
Description: practice player for musicians
 Plays a recording, or a region of it, slower or faster with its pitch kept, or
 transposed without changing the speed, with loops, hold and an equaliser.
CONTROL
deb="$out/pellorin_${version}_${arch}.deb"
dpkg-deb --root-owner-group --build "$root" "$deb" >/dev/null
echo "$deb"
