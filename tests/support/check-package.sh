#!/bin/sh
# check-package.sh SOURCE BUILD: the desktop entry and the AppStream metainfo validate, and
# cpack -G DEB writes a package that installs program, converter, entry, icons, screenshot,
# metainfo and manual pages, with its dependencies read from the binaries, its binaries
# stripped, a copyright file and a changelog, and that lintian passes; with
# CPACK_DEBIAN_DEBUGINFO_PACKAGE=ON it writes ozmira-dbgsym beside it too.
set -eu
source=$1
build=$2

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$source/resources/ozmira.desktop"
else
    echo "desktop-file-validate is missing: entry not validated"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net --pedantic "$source/resources/example.ozmira.ozmira.metainfo.xml"
else
    echo "appstreamcli is missing: metainfo not validated"
fi
# Software centres built on appstream-glib read it too, with limits of their own (a caption's
# length).
appstream-util validate --nonet "$source/resources/example.ozmira.ozmira.metainfo.xml"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A build folder of its own, so that a parallel test never sees a half-written package.
cd "$build"
cpack -G DEB -B "$work/out" >/dev/null
deb="$work/out/ozmira_1.0_amd64.deb"
test -f "$deb"

fields=$(dpkg-deb -f "$deb" Package Version Architecture Depends Recommends)
echo "$fields"
echo "$fields" | grep -qx 'Package: ozmira'
echo "$fields" | grep -qx 'Version: 1.0'
echo "$fields" | grep -qx 'Architecture: amd64'
echo "$fields" | grep -qx 'Recommends: fonts-wine, qt6-wayland'
for library in libavcodec59 libavformat59 libswresample4 libcurl4 libqt6widgets6; do
    echo "$fields" | grep '^Depends:' | grep -q "$library" ||
        { echo "no dependency on $library"; exit 1; }
done

dpkg-deb -x "$deb" "$work/root"
for file in usr/libexec/ozmira/ozmira usr/libexec/ozmira/Ozmira.dll \
    usr/share/applications/ozmira.desktop usr/share/icons/hicolor/scalable/apps/ozmira.svg \
    usr/share/metainfo/example.ozmira.ozmira.metainfo.xml usr/share/ozmira/screenshot.png \
    usr/share/man/man1/ozmira.1.gz usr/share/man/man1/Ozmira.dll.1.gz; do
    test -f "$work/root/$file" || { echo "missing from the package: $file"; exit 1; }
done
# A PNG's width and height: big-endian at bytes 16 to 23.
png_size() {
    od -An -tu4 --endian=big -j16 -N8 "$1" | xargs
}
for size in 16 24 32 48 64 128 256; do
    icon="$work/root/usr/share/icons/hicolor/${size}x$size/apps/ozmira.png"
    test -f "$icon" || { echo "no $size px icon"; exit 1; }
    test "$(png_size "$icon")" = "$size $size" ||
        { echo "the $size px icon has another size"; exit 1; }
done
test "$(png_size "$work/root/usr/share/ozmira/screenshot.png")" = "494 328" || { echo "the screenshot is not of the 494 x 328 window"; exit 1; }
# "Open with Ozmira" for the video types the converter reads.
entry="$work/root/usr/share/applications/ozmira.desktop"
grep -qx 'Exec=ozmira %f' "$entry"
for type in video/x-flv video/mp4 video/x-matroska video/webm video/quicktime; do
    grep '^MimeType=' "$entry" | tr ';=' '\n\n' | grep -qx "$type" ||
        { echo "the desktop entry does not take $type"; exit 1; }
done
# Both manual pages render without a warning.
for page in ozmira.1.gz Ozmira.dll.1.gz; do
    warnings=$(MANWIDTH=80 man --warnings -l "$work/root/usr/share/man/man1/$page" 2>&1 >/dev/null)
    test -z "$warnings" || { echo "$page: $warnings"; exit 1; }
    MANWIDTH=80 man -l "$work/root/usr/share/man/man1/$page" 2>/dev/null | grep -q 'EXIT STATUS'
done
test "$(readlink "$work/root/usr/bin/ozmira")" = ../libexec/ozmira/ozmira
# The packaged converter is the one whose fingerprint the program expects (the file's second
# block of 1,024 bytes, which stripping leaves in place), and it runs.
cmp -i 1024 -n 1024 "$work/root/usr/libexec/ozmira/Ozmira.dll" "$build/bin/Ozmira.dll"
for binary in ozmira Ozmira.dll; do
    file -L "$work/root/usr/libexec/ozmira/$binary" | grep -q ', stripped' ||
        { echo "$binary is not stripped"; exit 1; }
done
for file in copyright changelog.gz; do
    test -f "$work/root/usr/share/doc/ozmira/$file" || { echo "no $file"; exit 1; }
done
dpkg-deb -f "$deb" Homepage | grep -qx 'https://www.ozmira.example/'
# Debian's package checker finds no error and no warning.
if command -v lintian >/dev/null; then
    lintian --fail-on error,warning --display-level '>=warning' "$deb"
else
    echo "lintian is missing: the package is not checked against Debian's policy"
fi
# With the debug symbols: ozmira-dbgsym holds them for both binaries, under their build ids,
# and the main package's binaries are stripped all the same.
cpack -G DEB -D CPACK_DEBIAN_DEBUGINFO_PACKAGE=ON -B "$work/debug" >/dev/null
symbols="$work/debug/ozmira-dbgsym_1.0_amd64.ddeb"
test -f "$symbols" || { echo "no ozmira-dbgsym package"; exit 1; }
dpkg-deb -f "$symbols" Package Depends
dpkg-deb -f "$symbols" Package | grep -qx ozmira-dbgsym
dpkg-deb -x "$work/debug/ozmira_1.0_amd64.deb" "$work/debug/root"
dpkg-deb -x "$symbols" "$work/debug/symbols"
for binary in ozmira Ozmira.dll; do
    packaged="$work/debug/root/usr/libexec/ozmira/$binary"
    file -L "$packaged" | grep -q ', stripped' ||
        { echo "$binary is not stripped beside ozmira-dbgsym"; exit 1; }
    id=$(readelf -n "$packaged" | sed -n 's/^ *Build ID: //p')
    debug=$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug
    file "$work/debug/symbols/usr/lib/debug/.build-id/$debug" | grep -q 'with debug_info' ||
        { echo "ozmira-dbgsym has no debug symbols for $binary"; exit 1; }
done
# Stripped so, the converter keeps the fingerprint the program expects.
cmp -i 1024 -n 1024 "$work/debug/root/usr/libexec/ozmira/Ozmira.dll" "$build/bin/Ozmira.dll"
if "$work/root/usr/libexec/ozmira/Ozmira.dll" -i "$work/none.flv" >"$work/said"; then
    echo "the packaged converter read a missing file"; exit 1
fi
test "$(wc -l <"$work/said")" -eq 1
echo "package checked"
