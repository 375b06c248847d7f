#!/usr/bin/env bash
# install_check.sh CHECK BUILD_DIR: one check of what `cmake --install` and the .deb put on a
# machine. Exit 77 (skipped) when a tool is missing, unless PEL_TEST_STRICT=1.
set -euo pipefail
check="$1"
build="$(cd "$2" && pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
id=org.pellorin.Pellorin

fail() { echo "FAIL: $*" >&2; exit 1; }
need() {
    command -v "$1" >/dev/null && return 0
    [ "${PEL_TEST_STRICT:-}" = 1 ] && fail "$1 is not installed"
    echo "SKIP: $1 is not installed"; exit 77
}
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The installed program must find its resources under its own prefix, not in this checkout.
expect_resources() { # PROGRAM PREFIX
    local report
    report="$("$1" --diagnose-paths)" || fail "$1 --diagnose-paths failed"
    for res in separate.py requirements.txt; do
        grep -qxF "$res: $2/share/pellorin/$res" <<<"$report" || fail "$res not found under $2: $report"
    done
}

case "$check" in
desktop-entry)
    need desktop-file-validate
    cmake --install "$build" --prefix "$tmp/p" >/dev/null
    desktop-file-validate "$tmp/p/share/applications/$id.desktop"
    grep -qx 'Exec=pellorin %F' "$tmp/p/share/applications/$id.desktop" || fail "Exec line"
    ;;
metainfo)
    need appstreamcli
    cmake --install "$build" --prefix "$tmp/p" >/dev/null
    appstreamcli validate --no-net "$tmp/p/share/metainfo/$id.metainfo.xml"
    # Every screenshot it names is one the project keeps.
    for shot in $(sed -n 's#.*<image>.*/\([^/]*\.png\)</image>.*#\1#p' "$tmp/p/share/metainfo/$id.metainfo.xml"); do
        [ -f "$root/docs/screenshots/$shot" ] || fail "metainfo names $shot, not in docs/screenshots"
    done
    ;;
prefix)
    cmake --install "$build" --prefix "$tmp/p" >/dev/null
    for f in bin/pellorin share/icons/hicolor/scalable/apps/$id.svg \
             share/icons/hicolor/{48x48,64x64,128x128,256x256}/apps/$id.png; do
        [ -f "$tmp/p/$f" ] || fail "$f not installed"
    done
    expect_resources "$tmp/p/bin/pellorin" "$tmp/p"
    ;;
deb)
    need dpkg-deb
    need dpkg-shlibdeps
    deb="$("$root/scripts/package-deb.sh" "$build" "$tmp/out")"
    depends="$(dpkg-deb -f "$deb" Depends)"
    for lib in libsdl2 libgtk-3-0 libavcodec libc6; do
        grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
    done
    dpkg -x "$deb" "$tmp/fresh"
    expect_resources "$tmp/fresh/usr/bin/pellorin" "$tmp/fresh/usr"
    ;;
*) fail "unknown check $check" ;;
esac
echo "ok: $check"
